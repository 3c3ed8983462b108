#include <taskmill/job.h>
#include <taskmill/queue.h>
#include <taskmill/queuepolicy.h>
#include <taskmill/thread.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>

#include <QThread>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Taskmill;

namespace {

// Generous: the CI machine may have two loaded cores and runs this under sanitizers.
constexpr int Timeout = 30000;

void raiseTo(std::atomic<int> &peak, int value)
{
    int seen = peak.load();
    while (seen < value && !peak.compare_exchange_weak(seen, value)) { }
}

class FunctionJob : public Job
{
public:
    explicit FunctionJob(std::function<void()> work, int priority = 0)
        : m_work(std::move(work))
        , m_priority(priority)
    {
    }

    int priority() const override { return m_priority; }

    void run(JobPointer self, Thread *thread) override
    {
        m_selfMatches = self.data() == this;
        m_onGivenThread = thread && thread == QThread::currentThread();
        m_threadId = thread ? thread->id() : 0;
        ++m_started;
        m_work();
        ++m_ended;
    }

    int started() const { return m_started; }
    int ended() const { return m_ended; }
    bool selfMatches() const { return m_selfMatches; }
    bool onGivenThread() const { return m_onGivenThread; }
    int threadId() const { return m_threadId; }

private:
    std::function<void()> m_work;
    const int m_priority;
    std::atomic<int> m_started { 0 };
    std::atomic<int> m_ended { 0 };
    std::atomic<bool> m_selfMatches { false };
    std::atomic<bool> m_onGivenThread { false };
    std::atomic<int> m_threadId { 0 };
};

// Jobs that call pass() wait there until the test opens the gate for them.
struct Gate
{
    void pass()
    {
        entered.release();
        open.acquire();
    }
    QSemaphore entered;
    QSemaphore open;
};

/*
 * Records, per job, what the queue asked and told. It admits while admitting() is set, while fewer
 * than limit() admissions are outstanding (when a limit is set), and refuses every n-th question
 * when refuseEvery() is set. A free() or release() with no admission left to match is a violation.
 */
class CountingPolicy : public QueuePolicy
{
public:
    struct Counts
    {
        int asked = 0;
        int admitted = 0;
        int freed = 0;
        int released = 0;
        int destructed = 0;
    };

    explicit CountingPolicy(bool admitting)
        : m_admitting(admitting)
    {
    }

    void setAdmitting(bool admitting) { m_admitting = admitting; }
    void setLimit(int limit) { m_limit = limit; }
    void setRefuseEvery(int n) { m_refuseEvery = n; }

    bool canRun(JobPointer job) override
    {
        QMutexLocker locker(&m_mutex);
        ++m_asked;
        ++m_counts[job.data()].asked;
        const bool refuse = !m_admitting || (m_limit > 0 && m_held >= m_limit)
            || (m_refuseEvery > 0 && m_asked % m_refuseEvery == 0);
        if (refuse) {
            return false;
        }
        ++m_counts[job.data()].admitted;
        m_peakHeld = qMax(m_peakHeld, ++m_held);
        return true;
    }
    void free(JobPointer job) override { giveBack(job.data(), &Counts::freed); }
    void release(JobPointer job) override { giveBack(job.data(), &Counts::released); }
    void destructed(JobInterface *job) override
    {
        QMutexLocker locker(&m_mutex);
        ++m_counts[job].destructed;
    }

    Counts counts(const JobInterface *job) const
    {
        QMutexLocker locker(&m_mutex);
        return m_counts.value(job);
    }
    int held() const
    {
        QMutexLocker locker(&m_mutex);
        return m_held;
    }
    int peakHeld() const
    {
        QMutexLocker locker(&m_mutex);
        return m_peakHeld;
    }
    int violations() const
    {
        QMutexLocker locker(&m_mutex);
        return m_violations;
    }
    int totalReleased() const
    {
        QMutexLocker locker(&m_mutex);
        int total = 0;
        for (const Counts &c : m_counts) {
            total += c.released;
        }
        return total;
    }

private:
    void giveBack(const JobInterface *job, int Counts::*what)
    {
        QMutexLocker locker(&m_mutex);
        Counts &c = m_counts[job];
        if (c.freed + c.released >= c.admitted) {
            ++m_violations;
        }
        ++(c.*what);
        --m_held;
    }

    mutable QMutex m_mutex;
    QHash<const JobInterface *, Counts> m_counts;
    std::atomic<bool> m_admitting;
    std::atomic<int> m_limit { 0 };
    std::atomic<int> m_refuseEvery { 0 };
    int m_asked = 0;
    int m_held = 0;
    int m_peakHeld = 0;
    int m_violations = 0;
};

class Reporter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void done(Taskmill::JobPointer job);
};

class ChildProbe : public QObject
{
public:
    using QObject::QObject;
    ~ChildProbe() override
    {
        std::printf(QCoreApplication::instance() ? "child deleted with application\n"
                                                 : "child deleted after application\n");
        std::fflush(stdout);
    }
};

/*
 * Run in a process of its own: one worker runs a job of about 200 ms while a second job waits, and
 * main returns at once. The queue must wait for the first job, start neither the second nor the one
 * the first queues at its end, and let the process exit cleanly.
 */
int shutdownChild(int argc, char *argv[], bool withApplication)
{
    std::unique_ptr<QCoreApplication> app;
    if (withApplication) {
        app.reset(new QCoreApplication(argc, argv));
    }
    Queue *queue = Queue::instance();
    queue->setMaximumNumberOfThreads(1);
    new ChildProbe(queue);
    QSemaphore started;
    queue->enqueue(JobPointer(new FunctionJob([&started, queue] {
        started.release();
        QThread::msleep(200);
        // Queued before the shutdown it is dropped, after it refused: it never runs either way.
        queue->enqueue(JobPointer(new FunctionJob([] {
            std::printf("late job ran\n");
            std::fflush(stdout);
        })));
        std::printf("first job finished\n");
        std::fflush(stdout);
    })));
    queue->enqueue(JobPointer(new FunctionJob([] {
        std::printf("second job ran\n");
        std::fflush(stdout);
    })));
    started.acquire();
    return 0;
}

// A job blocked for good in a system call (a read of a pipe whose writer never writes): the process
// ends all the same, shortly after the exit bound.
int stuckChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Queue *queue = Queue::instance();
    static int fds[2];
    if (::pipe(fds) != 0) {
        return 3;
    }
    QSemaphore started;
    queue->enqueue(JobPointer(new FunctionJob([&started] {
        started.release();
        char byte;
        const ssize_t got = ::read(fds[0], &byte, 1);
        std::printf("the read returned %d\n", int(got));
        std::fflush(stdout);
    })));
    started.acquire();
    std::printf("leaving\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestTaskmill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void finishedWhenWorkRunsOut_data();
    void finishedWhenWorkRunsOut();
    void runsByPriorityThenArrival();
    void heldBackJobStartsWhenLookedAtAgain_data();
    void heldBackJobStartsWhenLookedAtAgain();
    void refusalGivesBackEarlierAdmissions();
    void dequeue();
    void dropsJobAfterRun();
    void jobTravelsInQueuedSignals();
    void maximumNumberOfThreads_data();
    void maximumNumberOfThreads();
    void admissionsBalanceUnderLoad();
    void shutdownAtExit_data();
    void shutdownAtExit();
    void stuckJobAtExit();

private:
    QSharedPointer<FunctionJob> makeJob(
        std::function<void()> work, int priority = 0, const QList<QueuePolicy *> &policies = {});
    CountingPolicy *makePolicy(bool admitting);
    bool drainQueue();
    void quiesce();

    Queue *m_queue = nullptr;
    int m_defaultThreads = 0;
    std::unique_ptr<Gate> m_gate;
    std::vector<std::unique_ptr<CountingPolicy>> m_policies;
    QVector<QWeakPointer<JobInterface>> m_jobs;
};

QSharedPointer<FunctionJob> TestTaskmill::makeJob(
    std::function<void()> work, int priority, const QList<QueuePolicy *> &policies)
{
    QSharedPointer<FunctionJob> job(new FunctionJob(std::move(work), priority));
    for (QueuePolicy *policy : policies) {
        job->assignQueuePolicy(policy);
    }
    m_jobs.append(job);
    return job;
}

CountingPolicy *TestTaskmill::makePolicy(bool admitting)
{
    m_policies.emplace_back(new CountingPolicy(admitting));
    return m_policies.back().get();
}

// Lets every job of the test go (run or dequeued) so that nothing outlives the state it uses, also
// when a check failed half-way.
bool TestTaskmill::drainQueue()
{
    m_gate->open.release(100000);
    for (const auto &policy : m_policies) {
        policy->setLimit(0);
        policy->setRefuseEvery(0);
        policy->setAdmitting(true);
    }
    for (const QWeakPointer<JobInterface> &weak : qAsConst(m_jobs)) {
        if (const JobPointer job = weak.toStrongRef()) {
            m_queue->dequeue(job);
        }
    }
    QDeadlineTimer deadline(Timeout);
    while (!m_queue->isIdle() && !deadline.hasExpired()) {
        m_queue->reschedule();
        QTest::qWait(10);
    }
    return m_queue->isIdle();
}

/*
 * A worker emits finished() just after the queue became idle, so an emission of the previous test
 * may still be on its way. With a single worker, a job that has run proves that the worker has left
 * its previous emission; that job's own emission is waited for here.
 */
void TestTaskmill::quiesce()
{
    m_queue->setMaximumNumberOfThreads(1);
    QObject context;
    std::atomic<int> emitted { 0 };
    connect(m_queue, &QueueSignals::finished, &context, [&emitted] { ++emitted; });
    m_queue->enqueue(makeJob([] {}));
    QTRY_VERIFY_WITH_TIMEOUT(emitted > 0, Timeout);
}

void TestTaskmill::initTestCase()
{
    QVERIFY(QMetaType::type("Taskmill::JobPointer") != QMetaType::UnknownType);

    // The first use of the queue in this process, on purpose from a thread that then goes away.
    Queue *fromThread = nullptr;
    std::unique_ptr<QThread> thread(QThread::create([&fromThread] { fromThread = Queue::instance(); }));
    thread->start();
    QVERIFY(thread->wait(Timeout));
    m_queue = Queue::instance();
    QCOMPARE(fromThread, m_queue);
    QCOMPARE(m_queue->thread(), QCoreApplication::instance()->thread());

    m_defaultThreads = m_queue->maximumNumberOfThreads();
    QCOMPARE(m_defaultThreads, qMax(2, QThread::idealThreadCount()));
    m_queue->setMaximumNumberOfThreads(0);
    QCOMPARE(m_queue->maximumNumberOfThreads(), 1);
}

void TestTaskmill::init()
{
    QVERIFY(m_queue->isIdle());
    m_queue->setMaximumNumberOfThreads(m_defaultThreads);
    m_gate.reset(new Gate);
}

void TestTaskmill::cleanup()
{
    if (!drainQueue()) {
        // Jobs still hang on to the gate and the policies: keep them rather than crash.
        m_gate.release();
        for (auto &policy : m_policies) {
            policy.release();
        }
        QFAIL("the queue did not drain");
    }
    m_jobs.clear();
    m_policies.clear();
    m_gate.reset();
}

void TestTaskmill::finishedWhenWorkRunsOut_data()
{
    QTest::addColumn<bool>("byDequeue");
    QTest::newRow("last jobs finish") << false;
    QTest::newRow("last waiting job dequeued") << true;
}

void TestTaskmill::finishedWhenWorkRunsOut()
{
    QFETCH(bool, byDequeue);
    const auto drain = qScopeGuard([this] { drainQueue(); });
    quiesce();
    if (QTest::currentTestFailed()) {
        return;
    }

    int emitted = 0;
    bool idleWhenReceived = true;
    QObject context;
    connect(m_queue, &QueueSignals::finished, &context, [&] {
        ++emitted;
        idleWhenReceived = idleWhenReceived && m_queue->isIdle();
    });

    QVERIFY(m_queue->isIdle());
    if (byDequeue) {
        // Held back by its policy, the job keeps the queue busy while nothing runs.
        CountingPolicy *policy = makePolicy(false);
        const auto job = makeJob([] {}, 0, { policy });
        m_queue->enqueue(job);
        QVERIFY(!m_queue->isIdle());
        QCOMPARE(emitted, 0);
        QVERIFY(m_queue->dequeue(job));
        QVERIFY(m_queue->isIdle());
        QCOMPARE(emitted, 1); // on this thread, before dequeue() returned
        QCOMPARE(job->started(), 0);
    } else {
        const auto blocker = makeJob([this] { m_gate->pass(); });
        m_queue->enqueue(blocker);
        QVERIFY(!m_queue->isIdle());
        QVERIFY(m_gate->entered.tryAcquire(1, Timeout));
        const auto second = makeJob([] {});
        const auto third = makeJob([] {});
        m_queue->enqueue(second);
        m_queue->enqueue(third);
        QVERIFY(!m_queue->isIdle());
        m_gate->open.release();
        QTRY_COMPARE_WITH_TIMEOUT(emitted, 1, Timeout);
        QVERIFY(m_queue->isIdle());
        QCOMPARE(third->ended(), 1);
    }
    // Only to prove that no second emission follows.
    QTest::qWait(50);
    QCOMPARE(emitted, 1);
    QVERIFY(idleWhenReceived);
}

void TestTaskmill::runsByPriorityThenArrival()
{
    QStringList order;
    QMutex orderMutex;
    const auto drain = qScopeGuard([this] { drainQueue(); });
    m_queue->setMaximumNumberOfThreads(1);

    m_queue->enqueue(makeJob([this] { m_gate->pass(); }));
    QVERIFY(m_gate->entered.tryAcquire(1, Timeout));

    const QVector<QPair<QString, int>> jobs = {
        { QStringLiteral("a"), 0 },
        { QStringLiteral("b"), 2 },
        { QStringLiteral("c"), -1 },
        { QStringLiteral("d"), 2 },
        { QStringLiteral("e"), 0 },
        { QStringLiteral("f"), 1 },
    };
    QVector<QSharedPointer<FunctionJob>> queued;
    for (const auto &job : jobs) {
        const QString name = job.first;
        queued.append(makeJob(
            [&order, &orderMutex, name] {
                QMutexLocker locker(&orderMutex);
                order.append(name);
            },
            job.second));
        m_queue->enqueue(queued.constLast());
    }
    // Queueing a waiting job again changes nothing.
    m_queue->enqueue(queued.constFirst());
    QCOMPARE(m_queue->queueLength(), jobs.size());

    m_gate->open.release();
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->isIdle(), Timeout);
    QCOMPARE(order,
        QStringList({ QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("f"), QStringLiteral("a"),
            QStringLiteral("e"), QStringLiteral("c") }));
}

void TestTaskmill::heldBackJobStartsWhenLookedAtAgain_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("reschedule") << QStringLiteral("reschedule");
    QTest::newRow("another job finishes") << QStringLiteral("finish");
    QTest::newRow("another job is queued") << QStringLiteral("enqueue");
}

void TestTaskmill::heldBackJobStartsWhenLookedAtAgain()
{
    QFETCH(QString, trigger);
    const auto drain = qScopeGuard([this] { drainQueue(); });
    m_queue->setMaximumNumberOfThreads(2);

    CountingPolicy *policy = makePolicy(false);
    const auto held = makeJob([] {}, 0, { policy });
    m_queue->enqueue(held);
    QCOMPARE(policy->counts(held.data()).asked, 1);

    // A job without policies is queued behind it, asks again on the way and starts.
    const auto other = makeJob([this] { m_gate->pass(); });
    m_queue->enqueue(other);
    QVERIFY(m_gate->entered.tryAcquire(1, Timeout));
    QCOMPARE(policy->counts(held.data()).asked, 2);
    if (trigger != QLatin1String("finish")) {
        // Its end makes the queue look at the held job once more, still refused.
        m_gate->open.release();
        QTRY_COMPARE_WITH_TIMEOUT(policy->counts(held.data()).asked, 3, Timeout);
    }
    QCOMPARE(held->started(), 0);
    QVERIFY(!m_queue->isIdle());
    QCOMPARE(m_queue->queueLength(), 1);

    // Admitting again starts nothing by itself...
    policy->setAdmitting(true);
    QCOMPARE(m_queue->queueLength(), 1);
    // ...until the queue looks again.
    if (trigger == QLatin1String("reschedule")) {
        m_queue->reschedule();
        QCOMPARE(m_queue->queueLength(), 0);
    } else if (trigger == QLatin1String("finish")) {
        m_gate->open.release();
    } else {
        m_queue->enqueue(makeJob([] {}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(held->ended(), 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->isIdle(), Timeout);

    const CountingPolicy::Counts counts = policy->counts(held.data());
    QCOMPARE(counts.admitted, 1);
    QCOMPARE(counts.freed, 1);
    QCOMPARE(counts.released, 0);
    QCOMPARE(policy->violations(), 0);
}

void TestTaskmill::refusalGivesBackEarlierAdmissions()
{
    const auto drain = qScopeGuard([this] { drainQueue(); });
    CountingPolicy *first = makePolicy(true);
    CountingPolicy *second = makePolicy(false);
    // Assigning the first policy twice must not make it admit twice.
    const auto job = makeJob([] {}, 0, { first, second, first });

    m_queue->enqueue(job);
    m_queue->reschedule();
    m_queue->reschedule();
    // Three passes so far, each admitted by the first policy, refused by the second, given back.
    CountingPolicy::Counts counts = first->counts(job.data());
    QCOMPARE(counts.asked, 3);
    QCOMPARE(counts.admitted, 3);
    QCOMPARE(counts.released, 3);
    QCOMPARE(counts.freed, 0);
    QCOMPARE(second->counts(job.data()).asked, 3);
    QCOMPARE(second->counts(job.data()).admitted, 0);
    QCOMPARE(job->started(), 0);

    second->setAdmitting(true);
    m_queue->reschedule();
    QTRY_COMPARE_WITH_TIMEOUT(job->ended(), 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->isIdle(), Timeout);

    counts = first->counts(job.data());
    QCOMPARE(counts.admitted, 4);
    QCOMPARE(counts.released, 3);
    QCOMPARE(counts.freed, 1);
    counts = second->counts(job.data());
    QCOMPARE(counts.admitted, 1);
    QCOMPARE(counts.released, 0);
    QCOMPARE(counts.freed, 1);
    QCOMPARE(first->violations(), 0);
    QCOMPARE(second->violations(), 0);
}

void TestTaskmill::dequeue()
{
    std::atomic<int> waitingRuns { 0 };
    const auto drain = qScopeGuard([this] { drainQueue(); });
    m_queue->setMaximumNumberOfThreads(1);

    const auto running = makeJob([this] { m_gate->pass(); });
    m_queue->enqueue(running);
    QVERIFY(m_gate->entered.tryAcquire(1, Timeout));

    auto waiting = makeJob([&waitingRuns] { ++waitingRuns; });
    const QWeakPointer<JobInterface> weakWaiting = waiting;
    m_queue->enqueue(waiting);
    QVERIFY(m_queue->dequeue(waiting));
    QCOMPARE(m_queue->queueLength(), 0);
    QVERIFY(!m_queue->dequeue(waiting));
    QVERIFY(!m_queue->dequeue(running));
    QVERIFY(!m_queue->dequeue(JobPointer()));
    QVERIFY(!m_queue->dequeue(makeJob([] {})));
    // The queue let go of the dequeued job.
    waiting.reset();
    QVERIFY(weakWaiting.isNull());

    m_gate->open.release();
    QTRY_COMPARE_WITH_TIMEOUT(running->ended(), 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->isIdle(), Timeout);
    QCOMPARE(waitingRuns.load(), 0);
}

void TestTaskmill::dropsJobAfterRun()
{
    const auto drain = qScopeGuard([this] { drainQueue(); });
    CountingPolicy *policy = makePolicy(true);
    auto job = makeJob([] {}, 0, { policy });
    const QWeakPointer<JobInterface> weak = job;
    const JobInterface *address = job.data();

    m_queue->enqueue(job);
    job.reset();
    // Watch closely: the moment the queue is idle it must hold no job any more.
    QDeadlineTimer deadline(Timeout);
    while (!m_queue->isIdle() && !deadline.hasExpired()) {
        QThread::yieldCurrentThread();
    }
    QVERIFY(m_queue->isIdle());
    QVERIFY(weak.isNull());
    const CountingPolicy::Counts counts = policy->counts(address);
    QCOMPARE(counts.freed, 1);
    QCOMPARE(counts.destructed, 1);
}

void TestTaskmill::jobTravelsInQueuedSignals()
{
    Reporter reporter;
    QObject context;
    JobPointer received;
    QThread *receivedOn = nullptr;
    connect(&reporter, &Reporter::done, &context, [&](const JobPointer &job) {
        received = job;
        receivedOn = QThread::currentThread();
    });
    QSharedPointer<FunctionJob> job;
    const auto drain = qScopeGuard([this] { drainQueue(); });

    job = makeJob([&reporter, &job] { Q_EMIT reporter.done(job); });
    m_queue->enqueue(job);
    QTRY_VERIFY_WITH_TIMEOUT(received, Timeout);
    QCOMPARE(received, JobPointer(job));
    QCOMPARE(receivedOn, QThread::currentThread());
    QVERIFY(job->selfMatches());
    QVERIFY(job->onGivenThread());
    QVERIFY(job->threadId() > 0);
}

void TestTaskmill::maximumNumberOfThreads_data()
{
    QTest::addColumn<int>("maximum");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
}

void TestTaskmill::maximumNumberOfThreads()
{
    QFETCH(int, maximum);
    std::atomic<int> current { 0 };
    std::atomic<int> peak { 0 };
    const auto drain = qScopeGuard([this] { drainQueue(); });
    m_queue->setMaximumNumberOfThreads(maximum);
    QCOMPARE(m_queue->maximumNumberOfThreads(), maximum);

    const int count = maximum + 2;
    QVector<QSharedPointer<FunctionJob>> jobs;
    for (int i = 0; i < count; ++i) {
        jobs.append(makeJob([this, &current, &peak] {
            raiseTo(peak, ++current);
            m_gate->pass();
            --current;
        }));
        m_queue->enqueue(jobs.constLast());
    }
    QVERIFY(m_gate->entered.tryAcquire(maximum, Timeout));
    QCOMPARE(current.load(), maximum);
    QCOMPARE(m_queue->queueLength(), count - maximum);
    QVERIFY(m_queue->currentNumberOfThreads() <= maximum);

    m_gate->open.release(count);
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->isIdle(), Timeout);
    QCOMPARE(peak.load(), maximum);
    for (const auto &job : qAsConst(jobs)) {
        QCOMPARE(job->ended(), 1);
    }

    // Lowering the maximum ends the idle threads beyond it.
    m_queue->setMaximumNumberOfThreads(1);
    QCOMPARE(m_queue->currentNumberOfThreads(), 1);
}

/*
 * Many jobs queued from two threads while the test thread dequeues some and asks to reschedule; each
 * job is under a limit of two outstanding admissions and a policy that refuses every third question
 * (so the limit's admissions are often given back). Every job runs exactly once unless dequeued, and
 * the books of both policies balance.
 */
void TestTaskmill::admissionsBalanceUnderLoad()
{
    constexpr int Count = 300;
    std::atomic<int> current { 0 };
    std::atomic<int> peak { 0 };
    QVector<QSharedPointer<FunctionJob>> jobs;
    const auto drain = qScopeGuard([this] { drainQueue(); });
    m_queue->setMaximumNumberOfThreads(4);

    CountingPolicy *limit = makePolicy(true);
    limit->setLimit(2);
    CountingPolicy *picky = makePolicy(true);
    picky->setRefuseEvery(3);
    for (int i = 0; i < Count; ++i) {
        jobs.append(makeJob(
            [&current, &peak] {
                raiseTo(peak, ++current);
                QThread::yieldCurrentThread();
                --current;
            },
            i % 3, { limit, picky }));
    }

    std::vector<std::unique_ptr<QThread>> producers;
    for (int p = 0; p < 2; ++p) {
        producers.emplace_back(QThread::create([this, &jobs, p] {
            for (int i = p; i < Count; i += 2) {
                m_queue->enqueue(jobs.at(i));
            }
        }));
        producers.back()->start();
    }
    QVector<bool> dequeued(Count, false);
    for (int i = 0; i < Count; i += 10) {
        dequeued[i] = m_queue->dequeue(jobs.at(i));
    }
    for (const auto &producer : producers) {
        QVERIFY(producer->wait(Timeout));
    }

    // Nothing may be running when a job is refused, so keep asking the queue to look again.
    const auto allDone = [&] {
        m_queue->reschedule();
        return m_queue->isIdle();
    };
    QTRY_VERIFY_WITH_TIMEOUT(allDone(), Timeout);

    for (int i = 0; i < Count; ++i) {
        QCOMPARE(jobs.at(i)->started(), dequeued.at(i) ? 0 : 1);
    }
    QVERIFY(peak.load() <= 2);
    QCOMPARE(limit->violations(), 0);
    QCOMPARE(picky->violations(), 0);
    QCOMPARE(limit->held(), 0);
    QCOMPARE(picky->held(), 0);
    QVERIFY(limit->peakHeld() <= 2);
    QVERIFY(limit->totalReleased() > 0);
}

void TestTaskmill::shutdownAtExit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("childLine");
    QTest::newRow("with application")
        << QStringLiteral("app") << QStringLiteral("child deleted with application");
    QTest::newRow("without application")
        << QStringLiteral("noapp") << QStringLiteral("child deleted after application");
}

// A job that never returns does not keep the process from ending: it is abandoned, saying so.
void TestTaskmill::stuckJobAtExit()
{
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--stuck-child") });
    QVERIFY(child.waitForFinished(Timeout));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(err));
    QVERIFY2(child.exitCode() == 0, qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("Sanitizer")), qPrintable(err));
    QVERIFY2(out.contains(QLatin1String("leaving")), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("the read returned")), qPrintable(out));
    QVERIFY2(err.contains(QLatin1String("1 job(s) still running")), qPrintable(err));
    // It waited for the job first.
    QVERIFY2(clock.elapsed() >= 4990, qPrintable(QString::number(clock.elapsed())));
}

void TestTaskmill::shutdownAtExit()
{
    QFETCH(QString, mode);
    QFETCH(QString, childLine);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--shutdown-child"), mode });
    QVERIFY(child.waitForFinished(Timeout));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(err));
    QVERIFY2(child.exitCode() == 0, qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
        qPrintable(err));
    QVERIFY2(out.contains(QLatin1String("first job finished")), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("second job ran")), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("late job ran")), qPrintable(out));
    QVERIFY2(out.contains(childLine), qPrintable(out));
}

int main(int argc, char *argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--shutdown-child") == 0) {
        return shutdownChild(argc, argv, qstrcmp(argv[2], "app") == 0);
    }
    if (argc > 1 && qstrcmp(argv[1], "--stuck-child") == 0) {
        return stuckChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestTaskmill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_taskmill.moc"
