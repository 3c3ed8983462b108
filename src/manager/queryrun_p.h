#ifndef LUMORA_QUERYRUN_P_H
#define LUMORA_QUERYRUN_P_H

#include <taskmill/jobpointer.h>

#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QVector>

namespace Lumora {

class FindMatchesJob;
class RunnerManager;

/*
 * One launch of a query, shared by the manager and the jobs started for it: the road by which the
 * jobs' completion reaches the manager's thread.
 *
 * Jobs report on worker threads. While the run is current, the reports of its jobs wait here until
 * the last job still counted is done and are then handed over in one posted call, so a query of a
 * thousand runners costs the manager's thread one event. A job whose runner left the table is
 * retired: the run no longer waits for it. Once the run is cancelled (the next launch) or a job
 * does not count, each report is posted as it comes, for the manager's bookkeeping of jobs still
 * out. A detached run (the manager is gone) drops every report.
 */
class QueryRun
{
public:
    static QSharedPointer<QueryRun> create(RunnerManager *manager);

    // Manager's thread, before the job is queued: the run waits for its report.
    void addJob(const QSharedPointer<FindMatchesJob> &job);
    // Manager's thread: the run stops waiting for @p job (its runner went away).
    void retire(FindMatchesJob *job);
    // Manager's thread: a newer launch took over; reports still to come arrive one by one.
    void cancel();
    // Manager's thread, from its destructor: every later report is dropped.
    void detach();

    // Worker thread: @p job is done.
    void jobDone(const Taskmill::JobPointer &job);

private:
    QueryRun() = default;
    // Caller holds mutex.
    void postLocked();
    // Manager's thread: hands the waiting reports to the manager.
    void deliver();

    QWeakPointer<QueryRun> m_self;

    // Guarded by m_mutex: the receiver, the jobs still counted, the reports not yet delivered and
    // whether a delivery is posted.
    QMutex m_mutex;
    RunnerManager *m_manager = nullptr;
    QSet<FindMatchesJob *> m_counted;
    QVector<Taskmill::JobPointer> m_finished;
    bool m_posted = false;
    bool m_current = true;
};

} // namespace Lumora

#endif
