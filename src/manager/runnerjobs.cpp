#include "runnerjobs_p.h"

#include "dbusrunner_p.h"
#include "findra_debug.h"
#include "searchproviderrunner_p.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace Lumora {

FindMatchesJob::FindMatchesJob(AbstractRunner *runner, RunnerContext *context, QObject *parent)
    : QObject(nullptr)
    , Taskmill::Job()
    , m_context(*context, nullptr)
    , m_runner(runner)
{
    Q_UNUSED(parent)
    if (runner->hasMatchRegex()) {
        m_matchRegex = runner->matchRegex();
    }
    m_ignoredTypes = runner->ignoredTypes();
    // Runners in other processes may hang: they queue behind in-process runners of the same priority.
    const bool remote = qobject_cast<DBusRunner *>(runner) || qobject_cast<SearchProviderRunner *>(runner);
    m_priority = 2 * int(runner->priority()) + (remote ? 0 : 1);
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
    // The expression first: it costs no file-system look-up.
    if (m_context.isValid() && queryPassesExpression() && !queryTypeIgnored()) {
        m_runner->match(m_context);
    }
    m_finished.store(true);
    if (m_reporter) {
        m_reporter(self);
    }
    Q_EMIT done(self);
}

bool FindMatchesJob::queryPassesExpression()
{
    // The single runner of a query is asked whatever its filters say.
    if (m_matchRegex.pattern().isEmpty() || m_context.singleRunnerQueryMode()) {
        return true;
    }
    const QString query = m_context.query();
    // Some expressions take time that grows steeply with the text (a pasted page); they are not
    // tried on long queries at all.
    if (query.size() > AbstractRunner::maxExpressionQueryLength) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    const bool passes = m_matchRegex.match(query).hasMatch();
    if (clock.elapsed() > AbstractRunner::maxExpressionMatchMsec) {
        // Too costly to try on every query: dropped, on the runner's own thread, unless the runner
        // has another one by now.
        QMetaObject::invokeMethod(
            m_runner,
            [runner = m_runner, pattern = m_matchRegex.pattern(), msec = clock.elapsed()] {
                if (runner->matchRegex().pattern() != pattern) {
                    return;
                }
                qCWarning(FINDRA).nospace()
                    << "Dropping the match expression of runner " << runner->id() << ": it took " << msec
                    << " ms on one query, more than " << AbstractRunner::maxExpressionMatchMsec << " ms";
                runner->setMatchRegex(QRegularExpression());
            },
            Qt::QueuedConnection);
    }
    return passes;
}

bool FindMatchesJob::queryTypeIgnored()
{
    return m_ignoredTypes && (m_context.type() & m_ignoredTypes);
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
    , m_taskmill(Taskmill::Queue::instance())
    , m_jobs(jobs)
    , m_runners(runners)
{
    connect(m_taskmill, &Taskmill::QueueSignals::finished, this, &DelayedJobCleaner::checkIfFinished);
    for (const QSharedPointer<FindMatchesJob> &job : jobs) {
        connect(job.data(), &FindMatchesJob::done, this, &DelayedJobCleaner::jobDone);
    }
    // A job may have reported before we connected, and the queue may already be idle: look once
    // on the next turn of the event loop, so that such a cleaner does not wait until exit.
    QTimer::singleShot(0, this, &DelayedJobCleaner::checkIfFinished);
}

DelayedJobCleaner::~DelayedJobCleaner()
{
    for (AbstractRunner *runner : qAsConst(m_runners)) {
        delete runner;
    }
}

void DelayedJobCleaner::jobDone(Taskmill::JobPointer job)
{
    const QSharedPointer<FindMatchesJob> runJob = job.dynamicCast<FindMatchesJob>();
    if (!runJob) {
        return;
    }
    m_jobs.remove(runJob);
    if (m_jobs.isEmpty()) {
        deleteLater();
    }
}

void DelayedJobCleaner::checkIfFinished()
{
    if (m_taskmill->isIdle()) {
        m_jobs.clear();
        deleteLater();
    }
}

} // namespace Lumora

#include "moc_runnerjobs_p.cpp"
