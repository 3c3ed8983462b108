// The ends of a query that the session driver's tests leave open: a query that can start nothing
// still finishes, and a job whose query is gone never asks its runner.

#include "delayrunner.h"
#include "managerfixture.h"
#include "testenv.h"

#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

using namespace Lumora;

class QueryLifecycleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void unknownSingleRunnerStillFinishes();
    void queuedJobOfGoneManagerSkipsItsRunner();

private:
    ManagerFixture m_managers;
};

void QueryLifecycleTest::initTestCase()
{
    QVERIFY(m_managers.isValid());
    // One worker: while one job holds it, every other job of the query waits in the queue.
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(1);
    DelayRunner::clock.start();
}

void QueryLifecycleTest::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// A front end waiting for queryFinished to stop its busy indicator must hear it for a runner id
// that names no runner too, from its event loop, with the earlier query's matches cleared.
void QueryLifecycleTest::unknownSingleRunnerStillFinishes()
{
    auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
    QSignalSpy changed(manager.get(), &RunnerManager::matchesChanged);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);
    manager->launchQuery(QStringLiteral("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(manager->matches().size(), 1);
    changed.clear();

    manager->launchQuery(QStringLiteral("abc"), QStringLiteral("nosuchrunner"));
    QCOMPARE(finished.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    QVERIFY(!changed.isEmpty());
    QVERIFY(changed.last().at(0).value<QList<QueryMatch>>().isEmpty());
    QVERIFY(manager->matches().isEmpty());
}

// Jobs still queued when the manager goes run later, on a context that is gone: their runners must
// not be asked (a remote runner would get a call for a window that closed).
void QueryLifecycleTest::queuedJobOfGoneManagerSkipsItsRunner()
{
    // Both runners wait for the test before they look at a query; whichever the worker takes
    // first holds it, and the other one's job stays queued.
    auto manager = m_managers.newManager(
        { delayRunnerData(QStringLiteral("hold1")), delayRunnerData(QStringLiteral("hold2")) });
    auto *one = static_cast<DelayRunner *>(manager->runner(QStringLiteral("hold1")));
    auto *two = static_cast<DelayRunner *>(manager->runner(QStringLiteral("hold2")));
    QVERIFY(one && two);
    // The queue says on its worker thread when it ran out of work.
    QSemaphore ranOut;
    const QMetaObject::Connection connection
        = connect(Taskmill::Queue::instance(), &Taskmill::Queue::finished, [&ranOut] { ranOut.release(); });
    // Enough for a runner that is asked although it should not be, so that nothing hangs; what is
    // left over goes afterwards.
    bool released = false;
    const auto release = qScopeGuard([&connection, &released] {
        if (!released) {
            DelayRunner::blocker.release(2);
        }
        QObject::disconnect(connection);
    });

    const QString query = QStringLiteral("abc");
    manager->launchQuery(query);
    QTRY_VERIFY_WITH_TIMEOUT(one->startTime(query) >= 0 || two->startTime(query) >= 0, 10000);
    DelayRunner *queued = one->startTime(query) >= 0 ? two : one;
    QVERIFY(queued->seenQueries().isEmpty());
    const QPointer<AbstractRunner> queuedAlive = queued;

    manager.reset();
    released = true;
    DelayRunner::blocker.release(2);
    // No event loop runs from here until the check: the runners are deleted by the cleaner only
    // on this thread, once it hears that their jobs are done.
    QVERIFY(ranOut.tryAcquire(1, 10000));
    QVERIFY(!queuedAlive.isNull());
    QCOMPARE(queued->seenQueries(), QStringList());

    DelayRunner::blocker.tryAcquire(DelayRunner::blocker.available());
    QTRY_VERIFY_WITH_TIMEOUT(queuedAlive.isNull(), 10000);
}

TERN5_ISOLATED_TEST_MAIN(QueryLifecycleTest)

#include "tst_querylifecycle.moc"
