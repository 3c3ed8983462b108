// A query's "complete": once per launch, only when every runner it may go to has answered, a
// suspended one included; and the road its changes take to the manager's thread.

#include "delayrunner.h"
#include "managerfixture.h"
#include "testenv.h"

#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Lumora;

class QueryCompleteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void waitsForSuspendedRunner_data();
    void waitsForSuspendedRunner();
    void onceForTheLastLaunchOnly();
    void queryNothingTakesCompletes();
    void changesArriveOnManagerThread();
    void fallbackRowsOnlyWithoutGoodMatches_data();
    void fallbackRowsOnlyWithoutGoodMatches();

private:
    std::unique_ptr<RunnerManager> newManager(const QList<OrvPluginMetaData> &runners)
    {
        return m_managers.newManager(runners);
    }
    ManagerFixture m_managers;
};

void QueryCompleteTest::initTestCase()
{
    QVERIFY(m_managers.isValid());
}

void QueryCompleteTest::cleanup()
{
    DelayRunner::blocker.release(100);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
    DelayRunner::blocker.acquire(DelayRunner::blocker.available());
}

void QueryCompleteTest::waitsForSuspendedRunner_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("answers");
    // Resumed, it takes the query and its match is in by the time the query completes.
    QTest::newRow("takes the query") << QString() << true;
    // Resumed, its expression rules the query out: the wait ends all the same.
    QTest::newRow("declines the query") << QStringLiteral("^zzz") << false;
}

// The query's own queryFinished comes while a runner it may go to is suspended; the query is
// complete only once that runner resumed and had its turn.
void QueryCompleteTest::waitsForSuspendedRunner()
{
    QFETCH(QString, expression);
    QFETCH(bool, answers);
    auto manager
        = newManager({ delayRunnerData(QStringLiteral("quick")), delayRunnerData(QStringLiteral("paused")) });
    AbstractRunner *paused = manager->runner(QStringLiteral("paused"));
    QVERIFY(paused);
    if (!expression.isEmpty()) {
        paused->setMatchRegex(QRegularExpression(expression));
    }
    paused->suspendMatching(true);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    QSignalSpy completed(manager.get(), &RunnerManager::queryCompleted);

    manager->launchQuery(QStringLiteral("abc"));
    QVERIFY(!manager->isQueryComplete());
    QVERIFY(finished.wait(10000));
    QCOMPARE(manager->matches().size(), 1);
    QCOMPARE(completed.count(), 0);
    QVERIFY(!manager->isQueryComplete());
    QCOMPARE(manager->pendingRunners(), QList<AbstractRunner *> { paused });

    QList<int> matchesAtCompletion;
    connect(manager.get(), &RunnerManager::queryCompleted, this,
        [&] { matchesAtCompletion.append(manager->matches().size()); });
    paused->suspendMatching(false);
    QVERIFY(completed.wait(10000));
    QCOMPARE(matchesAtCompletion, QList<int> { answers ? 2 : 1 });
    QVERIFY(manager->isQueryComplete());
    QVERIFY(manager->pendingRunners().isEmpty());

    // Never twice for one launch: the next launch's completion is the second one.
    manager->launchQuery(QStringLiteral("abcd"));
    QVERIFY(completed.wait(10000));
    QCOMPARE(completed.count(), 2);
}

// A launch superseded while its runner works never completes; neither does one abandoned by
// reset(). The last launch completes once, with its own matches.
void QueryCompleteTest::onceForTheLastLaunchOnly()
{
    auto manager = newManager({ delayRunnerData(QStringLiteral("hold")) });
    QSignalSpy completed(manager.get(), &RunnerManager::queryCompleted);
    manager->launchQuery(QStringLiteral("first"));
    manager->reset();
    QVERIFY(manager->isQueryComplete());
    manager->launchQuery(QStringLiteral("second"));
    manager->launchQuery(QStringLiteral("third"));
    QVERIFY(!manager->isQueryComplete());
    QList<QStringList> textsAtCompletion;
    connect(manager.get(), &RunnerManager::queryCompleted, this, [&] {
        QStringList texts;
        for (const QueryMatch &match : manager->matches()) {
            texts.append(match.text());
        }
        textsAtCompletion.append(texts);
    });
    DelayRunner::blocker.release(3);
    QVERIFY(completed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    // Whatever the earlier jobs still reported meanwhile.
    QCoreApplication::processEvents();
    QCOMPARE(textsAtCompletion, QList<QStringList> { QStringList { QStringLiteral("third") } });
}

// A query no runner takes, and one for a runner that does not exist, complete from the event
// loop, not from inside launchQuery().
void QueryCompleteTest::queryNothingTakesCompletes()
{
    auto manager = newManager({ delayRunnerData(QStringLiteral("quick")) });
    manager->runner(QStringLiteral("quick"))->setMinLetterCount(10);
    QSignalSpy completed(manager.get(), &RunnerManager::queryCompleted);
    manager->launchQuery(QStringLiteral("abc"));
    QCOMPARE(completed.count(), 0);
    QVERIFY(completed.wait(10000));
    manager->launchQuery(QStringLiteral("abc"), QStringLiteral("nosuchrunner"));
    QCOMPARE(completed.count(), 1);
    QVERIFY(completed.wait(10000));
    QCOMPARE(completed.count(), 2);
}

// Runners add matches on workers; the context's and the manager's signals still come on the
// manager's thread only (nothing is emitted on a worker, where a receiver would run under the
// context's locks).
void QueryCompleteTest::changesArriveOnManagerThread()
{
    auto manager
        = newManager({ delayRunnerData(QStringLiteral("drip1")), delayRunnerData(QStringLiteral("drip2")) });
    QThread *const own = QThread::currentThread();
    int foreign = 0;
    int notices = 0;
    connect(
        manager->searchContext(), &RunnerContext::matchesChanged, this,
        [&] {
            ++notices;
            foreign += QThread::currentThread() != own;
        },
        Qt::DirectConnection);
    QSignalSpy completed(manager.get(), &RunnerManager::queryCompleted);
    manager->launchQuery(QStringLiteral("drip"));
    QVERIFY(completed.wait(30000));
    QCOMPARE(manager->matches().size(), 40);
    QVERIFY(notices > 0);
    QCOMPARE(foreign, 0);
}

void QueryCompleteTest::fallbackRowsOnlyWithoutGoodMatches_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no other match") << QStringLiteral("fallback:alone") << true;
    QTest::newRow("another runner's exact match") << QStringLiteral("fallback:good") << false;
}

// A runner's fallback rows (a web search for the words typed) wait until every runner has answered,
// and are left out when another runner has a good match; without the runner's declaration such a
// row is an ordinary one.
void QueryCompleteTest::fallbackRowsOnlyWithoutGoodMatches()
{
    QFETCH(QString, query);
    QFETCH(bool, shown);
    const QJsonObject fallbackRows { { QStringLiteral("X-Tern5-Runner-Fallback-Rows"), true } };
    auto manager = newManager({ delayRunnerData(QStringLiteral("fbweb"), fallbackRows),
        delayRunnerData(QStringLiteral("holdother")), delayRunnerData(QStringLiteral("fbplain")) });
    const auto runnersOf = [](const QList<QueryMatch> &matches) {
        QStringList ids;
        for (const QueryMatch &match : matches) {
            ids.append(match.runner()->id());
        }
        ids.sort();
        return ids;
    };
    QList<QStringList> reports;
    connect(manager.get(), &RunnerManager::matchesChanged, this,
        [&](const QList<QueryMatch> &matches) { reports.append(runnersOf(matches)); });
    QSignalSpy completed(manager.get(), &RunnerManager::queryCompleted);
    manager->setReportFirstMatchesAtOnce(true);
    manager->launchQuery(query);
    // The undeclared runner's row comes at once; the fallback row waits for the held runner.
    QTRY_VERIFY_WITH_TIMEOUT(runnersOf(manager->matches()).contains(QStringLiteral("fbplain")), 10000);
    QVERIFY(!runnersOf(manager->matches()).contains(QStringLiteral("fbweb")));
    DelayRunner::blocker.release(1);
    QVERIFY(completed.wait(10000));
    QCOMPARE(runnersOf(manager->matches()).contains(QStringLiteral("fbweb")), shown);
    QVERIFY(!reports.isEmpty());
    QCOMPARE(reports.constLast().contains(QStringLiteral("fbweb")), shown);
    for (int i = 0; i + 1 < reports.size(); ++i) {
        QVERIFY2(!reports.at(i).contains(QStringLiteral("fbweb")),
            qPrintable(reports.at(i).join(QLatin1Char(','))));
    }
}

TERN5_ISOLATED_TEST_MAIN(QueryCompleteTest)

#include "tst_querycomplete.moc"
