// The per-runner job limit: runners are told apart by id, whatever they are called.

#include "delayrunner.h"
#include "runnerjobs_p.h"
#include "testenv.h"

#include <orvpluginmetadata.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Lumora;

class RunnerJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void sameNameCountsApart();
};

// The linked-in test runner under @p id with a display name of its own.
static OrvPluginMetaData namedRunner(const QString &id, const QString &name)
{
    const QJsonObject json { { QStringLiteral("OrvPlugin"),
        QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), name },
            { QStringLiteral("EnabledByDefault"), true } } } };
    return OrvPluginMetaData(json, QStringLiteral("tern5test/delayrunner"));
}

void RunnerJobsTest::initTestCase()
{
    // Room for both runners' cap + 1 jobs at once.
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(8);
}

void RunnerJobsTest::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// A plugin that calls itself what another runner is called must not take that runner's share of
// the workers: each gets its own cap + 1 jobs.
void RunnerJobsTest::sameNameCountsApart()
{
    auto release = qScopeGuard([] { DelayRunner::blocker.release(100); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunnerManager manager(dir.filePath(QStringLiteral("managerrc")));
    manager.loadRunner(namedRunner(QStringLiteral("calculator"), QStringLiteral("Calculator")));
    manager.loadRunner(namedRunner(QStringLiteral("impostor"), QStringLiteral("Calculator")));
    QCOMPARE(manager.runners().size(), 2);
    DefaultRunnerPolicy &policy = DefaultRunnerPolicy::instance();
    policy.setCap(2);

    // Every launch leaves the previous jobs blocked (stale) and starts one more of each runner. A
    // job whose query was replaced before it started would skip matching and end at once, so each
    // launch waits until both jobs are inside match().
    for (int i = 1; i <= 3; ++i) {
        manager.launchQuery(QStringLiteral("block%1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(DelayRunner::running.load(), 2 * i, 10000);
    }
    QCOMPARE(policy.runCount(QStringLiteral("calculator")), 3);
    QCOMPARE(policy.runCount(QStringLiteral("impostor")), 3);
    // Admission is decided as jobs are queued: the fourth query's two jobs, one per runner, wait.
    manager.launchQuery(QStringLiteral("block4"));
    QCOMPARE(Taskmill::Queue::instance()->queueLength(), 2);
    QCOMPARE(DelayRunner::running.load(), 6);

    release.dismiss();
    DelayRunner::blocker.release(100);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    QCOMPARE(policy.runCount(QStringLiteral("calculator")), 0);
    QCOMPARE(policy.runCount(QStringLiteral("impostor")), 0);
    DelayRunner::blocker.acquire(DelayRunner::blocker.available());
}

TERN5_ISOLATED_TEST_MAIN(RunnerJobsTest)

#include "tst_runnerjobs.moc"
