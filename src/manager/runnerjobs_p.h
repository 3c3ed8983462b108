#ifndef LUMORA_RUNNERJOBS_P_H
#define LUMORA_RUNNERJOBS_P_H

#include "abstractrunner.h"
#include "queryrun_p.h"
#include "runnercontext.h"
#include "runnereligibility_p.h"
#include "typingdelay.h"

#include <taskmill/job.h>
#include <taskmill/jobpointer.h>
#include <taskmill/queue.h>
#include <taskmill/queuepolicy.h>

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSharedPointer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>

namespace Lumora {

/**
 * One runner's matching for one query, run on a worker thread of the job queue.
 *
 * Holds its own context object sharing the manager's context record as it was when the job was
 * made; once the manager resets, that record is stale and the job skips matching.
 */
class Leftovers;

class FindMatchesJob : public Taskmill::Job
{

public:
    /// Manager's thread. @p rule is the runner's eligibility as the query starts; the job tries its
    /// costly half on the worker.
    FindMatchesJob(AbstractRunner *runner, RunnerContext *context, const RunnerEligibility &rule);
    ~FindMatchesJob() override;

    /// Orders the queue: from the runner's priority, in-process runners first within one.
    int priority() const override;
    /// Worker thread: matches unless the context went stale or the runner does not take the query
    /// (its expression, its ignored types), then reports.
    void run(Taskmill::JobPointer self, Taskmill::Thread *thread) override;

    AbstractRunner *runner() const;
    /// The per-runner limit's count for this job's runner (by id), looked up when the job was made;
    /// null for jobs of slow runners, which are not limited.
    std::atomic<int> *runCounter() const { return m_runCounter; }
    /// Whether the delay the job waits for runs; readable from any thread.
    bool isDelayRunning() const;
    // A slow runner's job waits while the typing delay's gate holds.
    void setTypingGate(const QSharedPointer<const TypingDelay::Gate> &gate);
    /// Whether the manager still wants this job's report (false once its runner was dropped).
    /// Manager's thread only.
    bool reportsToManager() const { return m_reportsToManager; }
    // The runner's match() has returned; readable from any thread.
    bool isFinished() const { return m_finished.load(); }
    void setReportsToManager(bool reports) { m_reportsToManager = reports; }
    /// Called on the worker thread when the job is done. Set before the job is queued, never after:
    /// cheaper than a signal connection made for every job.
    using Reporter = std::function<void(const Taskmill::JobPointer &self)>;
    void setReporter(Reporter reporter) { m_reporter = std::move(reporter); }
    /// What the previous query left to free, shared by the jobs of this one; set before the job is
    /// queued.
    void setLeftovers(const QSharedPointer<Leftovers> &leftovers) { m_leftovers = leftovers; }

    /// After the report: how long the runner's expression took on the query, when it was tried.
    qint64 expressionMsec() const { return m_expressionMsec; }
    /// The expression the job tried (the runner's when the job was made).
    QString expressionPattern() const { return m_rule.matchRegex.pattern(); }

private:
    RunnerContext m_context;
    AbstractRunner *m_runner;
    // Read here, on the manager's thread, so the worker never reads the runner's settings while
    // they change.
    RunnerEligibility m_rule;
    int m_priority = 0;
    // Written by the worker before its report, read after it.
    qint64 m_expressionMsec = -1;
    // Found once here, on the manager's thread, so that admitting the job is one atomic operation
    // rather than a lookup by id under a lock shared by every worker.
    std::atomic<int> *m_runCounter = nullptr;
    // Shared with the manager and outliving it, so that a job held back by the delay can still ask
    // after the manager (and its timer) are gone.
    QSharedPointer<const TypingDelay::Gate> m_typingGate;
    bool m_reportsToManager = true;
    std::atomic<bool> m_finished { false };
    Reporter m_reporter;
    QSharedPointer<Leftovers> m_leftovers;
};

/*
 * What the previous query leaves behind when the next one starts: its matches and its finished
 * jobs, which hold the last references to its context record. Freed by the first job of the next
 * query on its worker, before its runner builds anything: not on the user-interface thread, and not
 * on one thread while another allocates, which costs a runner that adds many matches more than its
 * own work. A query without jobs frees them from the event loop.
 */
class Leftovers
{
public:
    // Manager's thread, before the next query's jobs are queued.
    void add(QList<QueryMatch> matches);
    void add(QSet<QSharedPointer<FindMatchesJob>> jobs);
    // Any thread: frees everything, once; later calls do nothing.
    void release();

private:
    std::atomic<bool> m_released { false };
    QList<QueryMatch> m_matches;
    QSet<QSharedPointer<FindMatchesJob>> m_jobs;
};

/// Admits at most cap + 1 jobs of one runner (by id) at once. Called from any queue thread.
// Exported for the tests, which check its counts; not part of the installed API.
class TERN5RUNNER_EXPORT DefaultRunnerPolicy : public Taskmill::QueuePolicy
{
public:
    ~DefaultRunnerPolicy() override;
    static DefaultRunnerPolicy &instance();

    bool canRun(Taskmill::JobPointer job) override;
    void free(Taskmill::JobPointer job) override;
    void release(Taskmill::JobPointer job) override;
    void destructed(Taskmill::JobInterface *job) override;

    void setCap(int cap) { m_cap = cap; }
    int cap() const { return m_cap; }
    /// The number of admitted jobs of the runner with the id @p runnerId (for checks and tests).
    int runCount(const QString &runnerId) const;
    /// The count of the runner with the id @p runnerId, made at 0 on first use. Counts are never
    /// removed, so the pointer stays good for the life of the program.
    std::atomic<int> *counter(const QString &runnerId);

private:
    DefaultRunnerPolicy();

    std::atomic<int> m_cap { 2 };
    // Guards the table, not the counts: those are atomics, changed without it.
    mutable QMutex m_mutex;
    QHash<QString, std::atomic<int> *> m_runCounts;
    // Where the counts live; a deque does not move its elements as it grows.
    std::deque<std::atomic<int>> m_countStore;
};

/// Holds slow runners' jobs back while the manager's typing delay runs. Keeps no state.
class DelayedRunnerPolicy : public Taskmill::QueuePolicy
{
public:
    ~DelayedRunnerPolicy() override;
    static DelayedRunnerPolicy &instance();

    bool canRun(Taskmill::JobPointer job) override;
    void free(Taskmill::JobPointer job) override;
    void release(Taskmill::JobPointer job) override;
    void destructed(Taskmill::JobInterface *job) override;

private:
    DelayedRunnerPolicy();
};

/**
 * Keeps runners that must go alive until their jobs are done, then deletes them. Lives on the
 * queue object's thread as its child; deletes itself.
 *
 * It hears of the jobs' ends by the road of their runs: from the manager, or, once the manager is
 * gone, from the runs handed over to it. Jobs that will not run (taken off the queue) or whose
 * runner is done with them already are not waited for.
 */
class DelayedJobCleaner : public QObject, public QueryRun::Receiver
{
    Q_OBJECT

public:
    DelayedJobCleaner(
        const QSet<QSharedPointer<FindMatchesJob>> &jobs, const QSet<AbstractRunner *> &runners);
    ~DelayedJobCleaner() override;

    // Queue object's thread.
    void jobDone(const Taskmill::JobPointer &job) override;
    void matchesChanged() override { }
    // Takes over what @p other waits for and deletes; @p other goes.
    void adopt(DelayedJobCleaner *other);
    // @p run reports here now; it is detached when the cleaner goes, so that nothing it reports
    // later is sent to a cleaner that is gone.
    void keep(const QSharedPointer<QueryRun> &run) { m_runs.append(run); }

private:
    void finishIfDone();

    QSet<QSharedPointer<FindMatchesJob>> m_jobs;
    QSet<AbstractRunner *> m_runners;
    QVector<QSharedPointer<QueryRun>> m_runs;
};

} // namespace Lumora

#endif
