#include "runnerjobs_p.h"

#include <QMutexLocker>

namespace Lumora {

FindMatchesJob::FindMatchesJob(AbstractRunner *runner, RunnerContext *context, const RunnerEligibility &rule)
    : Taskmill::Job()
    , m_context(*context, nullptr)
    , m_runner(runner)
    , m_rule(rule)
{
    // Runners in other processes may hang: they queue behind in-process runners of the same priority.
    m_priority = 2 * int(runner->priority()) + (runner->runsOutOfProcess() ? 0 : 1);
    QMutex *mutex = this->mutex();
    if (mutex) {
        mutex->lock();
    }
    if (runner->speed() == AbstractRunner::SlowSpeed) {
        assignQueuePolicy(&DelayedRunnerPolicy::instance());
    } else {
        m_runCounter = DefaultRunnerPolicy::instance().counter(runner->id());
        assignQueuePolicy(&DefaultRunnerPolicy::instance());
    }
    if (mutex) {
        mutex->unlock();
    }
}

FindMatchesJob::~FindMatchesJob() = default;

/*
 * Twice the runner's priority, plus one for runners in this process: among runners of the same
 * priority, those whose answer is a function call go before those that wait for another process,
 * which may hang; a worker held by a hung service never keeps a quick runner's answer waiting.
 */
int FindMatchesJob::priority() const
{
    return m_priority;
}

void FindMatchesJob::run(Taskmill::JobPointer self, Taskmill::Thread *thread)
{
    Q_UNUSED(thread)
    if (m_leftovers) {
        m_leftovers->release();
        m_leftovers.reset();
    }
    // The type of the query is worked out by the first job that asks, on its worker: it looks for
    // files and programs, which may take long on a slow or network file system; the query's other
    // jobs share it.
    if (m_context.isValid() && m_rule.admitsContext(m_context, &m_expressionMsec)) {
        m_runner->match(m_context);
    }
    m_finished.store(true);
    if (m_reporter) {
        m_reporter(self);
    }
}

AbstractRunner *FindMatchesJob::runner() const
{
    return m_runner;
}

bool FindMatchesJob::isDelayRunning() const
{
    return m_typingGate && m_typingGate->isHolding();
}

void FindMatchesJob::setTypingGate(const QSharedPointer<const TypingDelay::Gate> &gate)
{
    m_typingGate = gate;
}

void Leftovers::add(QList<QueryMatch> matches)
{
    m_matches += std::move(matches);
}

void Leftovers::add(QSet<QSharedPointer<FindMatchesJob>> jobs)
{
    m_jobs += std::move(jobs);
}

void Leftovers::release()
{
    if (m_released.exchange(true)) {
        return;
    }
    m_matches.clear();
    m_jobs.clear();
}

DefaultRunnerPolicy::DefaultRunnerPolicy() = default;
DefaultRunnerPolicy::~DefaultRunnerPolicy() = default;

DefaultRunnerPolicy &DefaultRunnerPolicy::instance()
{
    static DefaultRunnerPolicy policy;
    return policy;
}

std::atomic<int> *DefaultRunnerPolicy::counter(const QString &runnerId)
{
    QMutexLocker locker(&m_mutex);
    std::atomic<int> *&count = m_runCounts[runnerId];
    if (!count) {
        count = &m_countStore.emplace_back(0);
    }
    return count;
}

/*
 * A runner is refused only when its count is greater than the cap, so up to cap + 1 of its jobs
 * run at once (3 with the cap of 2). Counts are keyed by the runner's id: runners that share a
 * display name are still counted apart.
 */
bool DefaultRunnerPolicy::canRun(Taskmill::JobPointer job)
{
    std::atomic<int> *count = static_cast<FindMatchesJob *>(job.data())->runCounter();
    const int cap = m_cap.load(std::memory_order_relaxed);
    int seen = count->load(std::memory_order_relaxed);
    do {
        if (seen > cap) {
            return false;
        }
    } while (
        !count->compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    return true;
}

void DefaultRunnerPolicy::free(Taskmill::JobPointer job)
{
    static_cast<FindMatchesJob *>(job.data())->runCounter()->fetch_sub(1, std::memory_order_acq_rel);
}

void DefaultRunnerPolicy::release(Taskmill::JobPointer job)
{
    free(job);
}

void DefaultRunnerPolicy::destructed(Taskmill::JobInterface *job)
{
    Q_UNUSED(job)
}

int DefaultRunnerPolicy::runCount(const QString &runnerId) const
{
    QMutexLocker locker(&m_mutex);
    const std::atomic<int> *count = m_runCounts.value(runnerId, nullptr);
    return count ? count->load() : 0;
}

DelayedRunnerPolicy::DelayedRunnerPolicy() = default;
DelayedRunnerPolicy::~DelayedRunnerPolicy() = default;

DelayedRunnerPolicy &DelayedRunnerPolicy::instance()
{
    static DelayedRunnerPolicy policy;
    return policy;
}

bool DelayedRunnerPolicy::canRun(Taskmill::JobPointer job)
{
    return !static_cast<FindMatchesJob *>(job.data())->isDelayRunning();
}

void DelayedRunnerPolicy::free(Taskmill::JobPointer job)
{
    Q_UNUSED(job)
}

void DelayedRunnerPolicy::release(Taskmill::JobPointer job)
{
    free(job);
}

void DelayedRunnerPolicy::destructed(Taskmill::JobInterface *job)
{
    Q_UNUSED(job)
}

DelayedJobCleaner::DelayedJobCleaner(
    const QSet<QSharedPointer<FindMatchesJob>> &jobs, const QSet<AbstractRunner *> &runners)
    : QObject(Taskmill::Queue::instance())
    , m_runners(runners)
{
    Taskmill::Queue *queue = Taskmill::Queue::instance();
    for (const QSharedPointer<FindMatchesJob> &job : jobs) {
        // A job that leaves the queue now never runs; one whose runner returned needs it no more.
        if (!queue->dequeue(job) && !job->isFinished()) {
            m_jobs.insert(job);
        }
    }
    // Not at once: the caller may still hold what it handed over.
    QTimer::singleShot(0, this, &DelayedJobCleaner::finishIfDone);
}

DelayedJobCleaner::~DelayedJobCleaner()
{
    for (const QSharedPointer<QueryRun> &run : qAsConst(m_runs)) {
        run->detach();
    }
    for (AbstractRunner *runner : qAsConst(m_runners)) {
        delete runner;
    }
}

void DelayedJobCleaner::jobDone(const Taskmill::JobPointer &job)
{
    const QSharedPointer<FindMatchesJob> runJob = job.dynamicCast<FindMatchesJob>();
    if (!runJob) {
        return;
    }
    if (m_jobs.remove(runJob)) {
        finishIfDone();
    }
}

void DelayedJobCleaner::adopt(DelayedJobCleaner *other)
{
    m_jobs += other->m_jobs;
    m_runners += other->m_runners;
    m_runs += other->m_runs;
    other->m_jobs.clear();
    other->m_runners.clear();
    other->m_runs.clear();
    other->deleteLater();
}

void DelayedJobCleaner::finishIfDone()
{
    if (m_jobs.isEmpty()) {
        deleteLater();
    }
}

} // namespace Lumora

#include "moc_runnerjobs_p.cpp"
