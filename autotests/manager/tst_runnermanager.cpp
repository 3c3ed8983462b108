// The session driver: throttled change notices, finished signals, filters, sessions and the
// manager going away while its jobs run.

#include "delayrunner.h"
#include "managerfixture.h"
#include "runnerjobs_p.h"
#include "testenv.h"

#include <orvpluginmetadata.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Lumora;

// Takes matchesChanged through a connection made by name, as front ends written against the
// string-based API do.
class NamedReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QueryMatch> last;
    int calls = 0;
public Q_SLOTS:
    void take(const QList<Lumora::QueryMatch> &matches)
    {
        last = matches;
        ++calls;
    }
};

class RunnerManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void matchTypesKnownByName();
    void throttledTimeline();
    void steadyStreamIsThrottled_data();
    void steadyStreamIsThrottled();
    void firstMatchesAtOnce();
    void interruptedQueryFinishesTwice();
    void endedQueryFinishesAtNextLaunch();
    void sameTextStartsNothing();
    void filters_data();
    void filters();
    void queryNobodyTakesIsAnsweredLater();
    void unknownRunnerIdResets();
    void sessionPrepareAndTeardown();
    void perRunnerCap();
    void destroyWhileMatching();
    void slowRunnerWaitsForTypingToStop();
    void resumedRunnerKeepsItsFilters_data();
    void resumedRunnerKeepsItsFilters();
    void resumedRunnerStaysOutOfSingleMode();
    void expressionNeverBlocksTheManager();
    void typingStress();

private:
    // The queue is process-wide; each test leaves it idle (cleanup()).
    ManagerFixture m_managers;
};

void RunnerManagerTest::initTestCase()
{
    QVERIFY(m_managers.isValid());
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(8);
    DelayRunner::clock.start();
}

void RunnerManagerTest::init()
{
    DelayRunner::maxRunning = 0;
}

void RunnerManagerTest::cleanup()
{
    // Nothing may still run for the next test.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// Runs first, before any function-pointer connection or spy could have registered the types.
void RunnerManagerTest::matchTypesKnownByName()
{
    QVERIFY(QMetaType::type("Lumora::QueryMatch") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<Lumora::QueryMatch>") != QMetaType::UnknownType);

    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    NamedReceiver receiver;
    QVERIFY(connect(manager.get(), SIGNAL(matchesChanged(QList<Lumora::QueryMatch>)), &receiver,
        SLOT(take(QList<Lumora::QueryMatch>)), Qt::QueuedConnection));
    manager->launchQuery(QStringLiteral("fooDelay0"));
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.last.isEmpty(), 10000);
    QCOMPARE(receiver.last.first().text(), QStringLiteral("fooDelay0"));
}

void RunnerManagerTest::throttledTimeline()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    QCOMPARE(manager->runners().size(), 1);
    QSignalSpy changed(manager.get(), &RunnerManager::matchesChanged);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);

    QElapsedTimer clock;
    clock.start();
    // The runner answers after 800 ms, well after the 250 ms refresh period even on a busy machine.
    manager->launchQuery(QStringLiteral("fooDelay800"));
    QCOMPARE(changed.count(), 0);

    // The empty list is held back for the refresh period, then shown while the runner still works.
    QVERIFY(changed.wait(5000));
    QVERIFY2(clock.elapsed() >= 249, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(changed.at(0).at(0).value<QList<QueryMatch>>().isEmpty());
    QCOMPARE(finished.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(clock.elapsed() >= 800);
    QCOMPARE(changed.count(), 2);
    const QList<QueryMatch> matches = changed.at(1).at(0).value<QList<QueryMatch>>();
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.first().text(), QStringLiteral("fooDelay800"));

    // An empty query is reported at once, and finishes after the event loop ran.
    manager->launchQuery(QString());
    QCOMPARE(changed.count(), 3);
    QVERIFY(changed.at(2).at(0).value<QList<QueryMatch>>().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
}

// Matches trickling in for most of a second are reported at most once per refresh period; only the
// last report, when the query ends, may come sooner.
void RunnerManagerTest::steadyStreamIsThrottled_data()
{
    QTest::addColumn<bool>("firstAtOnce");
    QTest::newRow("default") << false;
    QTest::newRow("first matches at once") << true;
}

void RunnerManagerTest::steadyStreamIsThrottled()
{
    QFETCH(bool, firstAtOnce);
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    manager->setReportFirstMatchesAtOnce(firstAtOnce);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    QVector<qint64> times;
    QElapsedTimer clock;
    connect(manager.get(), &RunnerManager::matchesChanged, this, [&] { times.append(clock.elapsed()); });
    clock.start();
    manager->launchQuery(QStringLiteral("drip"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QCOMPARE(manager->matches().size(), 20);
    QVERIFY2(times.size() >= 2, qPrintable(QString::number(times.size())));
    if (!firstAtOnce) {
        QVERIFY2(times.first() >= 249, qPrintable(QString::number(times.first())));
    }
    for (int i = 1; i + 1 < times.size(); ++i) {
        QVERIFY2(times.at(i) - times.at(i - 1) >= 249,
            qPrintable(QStringLiteral("report %1 came %2 ms after the one before")
                           .arg(i)
                           .arg(times.at(i) - times.at(i - 1))));
    }
}

// With the option on, the first match is reported as soon as it reaches this thread, while another
// runner still works.
void RunnerManagerTest::firstMatchesAtOnce()
{
    auto manager = m_managers.newManager(
        { delayRunnerData(QStringLiteral("hold")), delayRunnerData(QStringLiteral("signal")) });
    manager->setReportFirstMatchesAtOnce(true);
    QSignalSpy changed(manager.get(), &RunnerManager::matchesChanged);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    auto release = qScopeGuard([] { DelayRunner::blocker.release(); });

    manager->launchQuery(QStringLiteral("abc"));
    // This thread stays out of its event loop until the match is in: its notice is then waiting
    // here, well before the refresh period is over.
    QVERIFY(DelayRunner::added.tryAcquire(1, 10000));
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QList<QueryMatch>>().size(), 1);
    QCOMPARE(finished.count(), 0);

    release.dismiss();
    DelayRunner::blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(manager->matches().size(), 2);
    QCOMPARE(changed.last().at(0).value<QList<QueryMatch>>().size(), 2);
}

void RunnerManagerTest::interruptedQueryFinishesTwice()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    manager->launchQuery(QStringLiteral("fooDelay1000"));
    QTRY_VERIFY_WITH_TIMEOUT(DelayRunner::running.load() > 0, 10000);
    manager->launchQuery(QStringLiteral("fooDelay300"));
    QCOMPARE(finished.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    // Only the current query's match is listed, never the interrupted one's.
    const QList<QueryMatch> matches = manager->matches();
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.first().text(), QStringLiteral("fooDelay300"));
}

// A query whose jobs are all done, but whose reports have not reached this thread yet when the next
// query is launched, still gets its queryFinished: from that launch.
void RunnerManagerTest::endedQueryFinishesAtNextLaunch()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    // The queue says on its worker thread when it ran out of work.
    QSemaphore ranOut;
    const QMetaObject::Connection connection
        = connect(Taskmill::Queue::instance(), &Taskmill::Queue::finished, [&ranOut] { ranOut.release(); });
    const auto disconnect = qScopeGuard([&connection] { QObject::disconnect(connection); });
    manager->launchQuery(QStringLiteral("fooDelay1"));
    // No event loop runs here, so the finished job's report waits in this thread's event queue.
    QVERIFY(ranOut.tryAcquire(1, 10000));
    QVERIFY(Taskmill::Queue::instance()->isIdle());
    QCOMPARE(finished.count(), 0);
    manager->launchQuery(QStringLiteral("fooDelay2"));
    QCOMPARE(finished.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    const QList<QueryMatch> matches = manager->matches();
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.first().text(), QStringLiteral("fooDelay2"));
}

void RunnerManagerTest::sameTextStartsNothing()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    QSignalSpy changed(manager.get(), &RunnerManager::matchesChanged);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    // On a new manager the empty text equals the empty current query.
    manager->launchQuery(QString());
    QTest::qWait(50);
    QCOMPARE(changed.count() + finished.count(), 0);

    manager->launchQuery(QStringLiteral("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    const int changes = changed.count();
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    const int seen = runner->seenQueries().size();
    manager->launchQuery(QStringLiteral("  abc "));
    QTest::qWait(300);
    QCOMPARE(changed.count(), changes);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(runner->seenQueries().size(), seen);
}

void RunnerManagerTest::filters_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("runs");
    const QJsonObject letters { { QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 3 } };
    const QJsonObject regex { { QStringLiteral("X-Lumora-Runner-Match-Regex"), QStringLiteral("^=") } };
    QTest::newRow("too short") << letters << "ab" << false;
    QTest::newRow("long enough") << letters << "abc" << true;
    QTest::newRow("expression misses") << regex << "1+1" << false;
    QTest::newRow("expression matches") << regex << "=1+1" << true;
}

void RunnerManagerTest::filters()
{
    QFETCH(QJsonObject, metadata);
    QFETCH(QString, query);
    QFETCH(bool, runs);
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("filtered"), metadata) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    manager->launchQuery(query);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(runner->seenQueries().contains(query), runs);
}

void RunnerManagerTest::queryNobodyTakesIsAnsweredLater()
{
    const QJsonObject letters { { QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 10 } };
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("picky"), letters) });
    QSignalSpy changed(manager.get(), &RunnerManager::matchesChanged);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    manager->launchQuery(QStringLiteral("short"));
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(changed.count() >= 1);
    QVERIFY(changed.last().at(0).value<QList<QueryMatch>>().isEmpty());
}

void RunnerManagerTest::unknownRunnerIdResets()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    manager->launchQuery(QStringLiteral("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(manager->matches().size(), 1);
    manager->launchQuery(QStringLiteral("abc"), QStringLiteral("nosuchrunner"));
    QVERIFY(manager->matches().isEmpty());
    QVERIFY(manager->query().isEmpty());
    QVERIFY(Taskmill::Queue::instance()->isIdle());
}

void RunnerManagerTest::sessionPrepareAndTeardown()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    manager->matchSessionComplete();
    QCOMPARE(runner->teardownCount, 0);

    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    manager->launchQuery(QStringLiteral("abc"));
    QCOMPARE(runner->prepareCount, 1);
    manager->launchQuery(QStringLiteral("abcd"));
    QCOMPARE(runner->prepareCount, 1);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    // Whether the first query still counted as interrupted depends on how far its job got.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(manager->matches().size(), 1, 10000);
    manager->matchSessionComplete();
    QCOMPARE(runner->teardownCount, 1);
    manager->launchQuery(QStringLiteral("abcde"));
    QCOMPARE(runner->prepareCount, 2);

    // A session that ends while a job still runs is not torn down under it.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    manager->matchSessionComplete();
    QCOMPARE(runner->teardownCount, 2);
    auto release = qScopeGuard([] { DelayRunner::blocker.release(); });
    manager->launchQuery(QStringLiteral("block"));
    QCOMPARE(runner->prepareCount, 3);
    QTRY_COMPARE_WITH_TIMEOUT(DelayRunner::running.load(), 1, 10000);
    manager->matchSessionComplete();
    QCOMPARE(runner->teardownCount, 2);
    release.dismiss();
    DelayRunner::blocker.release();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    manager->matchSessionComplete();
    QCOMPARE(runner->teardownCount, 3);
}

void RunnerManagerTest::perRunnerCap()
{
    auto release = qScopeGuard([] { DelayRunner::blocker.release(100); });
    auto manager = m_managers.newManager(
        { delayRunnerData(QStringLiteral("blocking")), delayRunnerData(QStringLiteral("other")) });
    DefaultRunnerPolicy::instance().setCap(2);
    auto *blocking = static_cast<DelayRunner *>(manager->runner(QStringLiteral("blocking")));
    auto *other = static_cast<DelayRunner *>(manager->runner(QStringLiteral("other")));
    // Only "blocking" takes these queries; "other" gets a job by letter count below.
    blocking->setMinLetterCount(0);
    other->setMinLetterCount(7);

    // Each launch leaves the previous jobs running (stale) and starts one more of "blocking".
    for (int i = 1; i <= 4; ++i) {
        manager->launchQuery(QStringLiteral("block%1").arg(i));
        if (i < 4) {
            QTRY_COMPARE_WITH_TIMEOUT(DelayRunner::running.load(), i, 10000);
        }
    }
    // The fourth waits while three run: the cap admits cap + 1 jobs of one runner.
    QTest::qWait(200);
    QCOMPARE(DelayRunner::running.load(), 3);
    QCOMPARE(DefaultRunnerPolicy::instance().runCount(blocking->id()), 3);

    // Another runner's job is admitted meanwhile.
    manager->launchQuery(QStringLiteral("block5 other"));
    QTRY_VERIFY_WITH_TIMEOUT(other->seenQueries().contains(QStringLiteral("block5 other")), 10000);

    release.dismiss();
    DelayRunner::blocker.release(100);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    QCOMPARE(DefaultRunnerPolicy::instance().runCount(blocking->id()), 0);
    QCOMPARE(DefaultRunnerPolicy::instance().runCount(other->id()), 0);
    // The fourth query's job was taken off the queue by the fifth launch and never ran.
    QVERIFY(!blocking->seenQueries().contains(QStringLiteral("block4")));
    DelayRunner::blocker.acquire(DelayRunner::blocker.available());
}

void RunnerManagerTest::destroyWhileMatching()
{
    for (int i = 0; i < 100; ++i) {
        auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
        QPointer<AbstractRunner> runner = manager->runners().first();
        manager->launchQuery(QStringLiteral("fooDelay20"));
        QTRY_VERIFY_WITH_TIMEOUT(
            DelayRunner::running.load() > 0 || Taskmill::Queue::instance()->isIdle(), 10000);
        manager.reset();
        // The runner lives on until its job is done, then the cleaner deletes it.
        QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 10000);
    }
}

void RunnerManagerTest::slowRunnerWaitsForTypingToStop()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("slow")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    runner->setSpeed(AbstractRunner::SlowSpeed);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);

    // A burst of queries 100 ms apart: each launch takes the slow runner's unstarted job off the
    // queue, as long as it came before the 400 ms delay was over.
    QStringList queries;
    qint64 lastLaunch = 0;
    bool burstStayedUnder400 = true;
    for (int i = 0; i < 5; ++i) {
        const QString query = QStringLiteral("typed%1").arg(i);
        const qint64 now = DelayRunner::clock.elapsed();
        if (i > 0 && now - lastLaunch >= 400) {
            burstStayedUnder400 = false;
        }
        lastLaunch = now;
        manager->launchQuery(query);
        queries.append(query);
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(runner->startTime(queries.last()) >= 0, 10000);
    // The delay timer is a precise one; a millisecond is left for the two clocks' rounding.
    QVERIFY2(runner->startTime(queries.last()) - lastLaunch >= 399,
        qPrintable(QString::number(runner->startTime(queries.last()) - lastLaunch)));
    if (burstStayedUnder400) {
        QCOMPARE(runner->seenQueries(), QStringList { queries.last() });
    }
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    QCOMPARE(manager->matches().size(), 1);
}

void RunnerManagerTest::resumedRunnerKeepsItsFilters_data()
{
    QTest::addColumn<int>("minLetters");
    QTest::addColumn<QString>("regex");
    QTest::addColumn<bool>("asked");
    QTest::newRow("enough letters") << 4 << QString() << true;
    QTest::newRow("too few letters") << 5 << QString() << false;
    QTest::newRow("expression matches") << 0 << QStringLiteral("^ab") << true;
    QTest::newRow("expression does not match") << 0 << QStringLiteral("^x") << false;
}

// A runner that resumes matching mid-query is asked only if it would have been asked at launch.
void RunnerManagerTest::resumedRunnerKeepsItsFilters()
{
    QFETCH(int, minLetters);
    QFETCH(QString, regex);
    QFETCH(bool, asked);
    auto manager = m_managers.newManager(
        { delayRunnerData(QStringLiteral("paused")), delayRunnerData(QStringLiteral("other")) });
    auto *paused = static_cast<DelayRunner *>(manager->runner(QStringLiteral("paused")));
    auto *other = static_cast<DelayRunner *>(manager->runner(QStringLiteral("other")));
    paused->setMinLetterCount(minLetters);
    paused->setMatchRegex(QRegularExpression(regex));
    paused->suspendMatching(true);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);

    manager->launchQuery(QStringLiteral("abcd"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(other->seenQueries(), QStringList { QStringLiteral("abcd") });
    QVERIFY(paused->seenQueries().isEmpty());

    paused->suspendMatching(false);
    if (asked) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        QCOMPARE(paused->seenQueries(), QStringList { QStringLiteral("abcd") });
    } else {
        // (An expression is tried by a job of its own, which then ends without asking the runner.)
        QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
        QCoreApplication::processEvents();
        QVERIFY(paused->seenQueries().isEmpty());
    }
}

// A single-runner query belongs to its runner alone: another runner that resumes matching while it
// runs (a remote runner whose settings arrive late) is not asked, with or without its filters.
void RunnerManagerTest::resumedRunnerStaysOutOfSingleMode()
{
    auto manager = m_managers.newManager(
        { delayRunnerData(QStringLiteral("chosen")), delayRunnerData(QStringLiteral("late")) });
    auto *chosen = static_cast<DelayRunner *>(manager->runner(QStringLiteral("chosen")));
    auto *late = static_cast<DelayRunner *>(manager->runner(QStringLiteral("late")));
    // Its expression would reject the query: in single-runner mode it must not be skipped for it.
    late->setMatchRegex(QRegularExpression(QStringLiteral("^x")));
    late->suspendMatching(true);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);

    manager->launchQuery(QStringLiteral("abcd"), QStringLiteral("chosen"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(chosen->seenQueries(), QStringList { QStringLiteral("abcd") });

    late->suspendMatching(false);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    QCoreApplication::processEvents();
    QVERIFY(late->seenQueries().isEmpty());
    QCOMPARE(finished.count(), 1);
    for (const QueryMatch &match : manager->matches()) {
        QCOMPARE(match.runner(), chosen);
    }

    // Out of the mode it takes queries again, its expression deciding.
    late->setMatchRegex(QRegularExpression());
    manager->launchQuery(QStringLiteral("abcde"));
    QTRY_COMPARE_WITH_TIMEOUT(late->seenQueries(), QStringList { QStringLiteral("abcde") }, 10000);
}

// A runner's match expression is tried on the job's worker, and not at all on a pasted page: the
// manager's thread never waits for it.
void RunnerManagerTest::expressionNeverBlocksTheManager()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("expr")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    // Takes seconds on 10,000 characters that it does not match.
    runner->setMatchRegex(QRegularExpression(QStringLiteral("(.+)\\1\\1$")));
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    const QString paste = QString(10000, QLatin1Char('a')) + QLatin1Char('b');
    QElapsedTimer clock;
    clock.start();
    manager->launchQuery(paste);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(runner->seenQueries().isEmpty());

    // Within the bound, the expression still decides.
    runner->setMatchRegex(QRegularExpression(QStringLiteral("^a+$")));
    const QString longest(AbstractRunner::maxExpressionQueryLength, QLatin1Char('a'));
    manager->launchQuery(longest);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    QCOMPARE(runner->seenQueries(), QStringList { longest });
    manager->launchQuery(longest + QLatin1Char('a'));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10000);
    QCOMPARE(runner->seenQueries(), QStringList { longest });
}

void RunnerManagerTest::typingStress()
{
    // 20 runners, some slow, some taking a moment, none de-duplicating, so every runner's match of
    // the last query must be listed, and nothing of any earlier query.
    QList<OrvPluginMetaData> data;
    const QJsonObject plain { { QStringLiteral("X-Lumora-Runner-Unique-Results"), false } };
    for (int i = 0; i < 20; ++i) {
        const QString id = (i % 3 == 0 ? QStringLiteral("sleepy%1") : QStringLiteral("runner%1")).arg(i);
        data.append(delayRunnerData(id, plain));
    }
    auto manager = m_managers.newManager(data);
    QCOMPARE(manager->runners().size(), 20);
    for (AbstractRunner *runner : manager->runners()) {
        if (runner->id().endsWith(QLatin1Char('5')) || runner->id().endsWith(QLatin1Char('0'))) {
            static_cast<DelayRunner *>(runner)->setSpeed(AbstractRunner::SlowSpeed);
        }
    }
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    QString last;
    for (int i = 0; i < 2000; ++i) {
        last = QStringLiteral("query%1").arg(i);
        manager->launchQuery(last);
        QTest::qWait(1);
    }
    finished.clear();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);

    const QList<QueryMatch> matches = manager->matches();
    QSet<QString> runnersSeen;
    for (const QueryMatch &m : matches) {
        QCOMPARE(m.text(), last);
        runnersSeen.insert(m.runner()->id());
    }
    QCOMPARE(matches.size(), 20);
    QCOMPARE(runnersSeen.size(), 20);
    for (AbstractRunner *runner : manager->runners()) {
        QCOMPARE(DefaultRunnerPolicy::instance().runCount(runner->id()), 0);
    }
}

TERN5_ISOLATED_TEST_MAIN(RunnerManagerTest)

#include "tst_runnermanager.moc"
