#ifndef LUMORA_QUERYRUN_P_H
#define LUMORA_QUERYRUN_P_H

#include "runnercontext_p.h"

#include <taskmill/jobpointer.h>

#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVector>

namespace Lumora {

class FindMatchesJob;

/*
 * One launch of a query, shared by the manager, the jobs started for it and the context record of
 * its query: the one road by which what happens on worker threads reaches the manager's thread.
 *
 * Two things travel on it: a job is done, and the query's matches changed. Both are kept here and
 * handed over in one posted call; while one is on its way, later ones ride on it. While the run is
 * current, the reports of its jobs wait until the last job still counted is done, so a query of a
 * thousand runners costs the manager's thread one event for their ends. A job whose runner left the
 * table is retired: the run no longer waits for it. Once the run is cancelled (the next launch) or a
 * job does not count, each report goes as it comes, for the bookkeeping of jobs still out; change
 * notices of a cancelled run are dropped (its record is stale). A run handed to another receiver
 * (the manager is going) delivers there; a detached run drops everything.
 */
class QueryRun : public RecordListener
{
public:
    // Who the run delivers to, on the thread of its context object.
    class Receiver
    {
    public:
        virtual ~Receiver();
        virtual void jobDone(const Taskmill::JobPointer &job) = 0;
        virtual void matchesChanged() = 0;
    };

    // @p target is the object on whose thread @p receiver is called; it outlives the receiver's
    // use or detaches the run first.
    static QSharedPointer<QueryRun> create(QObject *target, Receiver *receiver);
    ~QueryRun() override;

    // Manager's thread, before the job is queued: the run waits for its report.
    void addJob(const QSharedPointer<FindMatchesJob> &job);
    // Manager's thread: the run stops waiting for @p job (its runner went away).
    void retire(FindMatchesJob *job);
    // Manager's thread: a newer launch took over; reports still to come arrive one by one.
    void cancel();
    // Manager's thread: every later report goes to @p receiver, on @p target's thread, one by one.
    void handOver(QObject *target, Receiver *receiver);
    // Manager's thread, from its destructor: every later report is dropped.
    void detach();

    // Worker thread: @p job is done.
    void jobDone(const Taskmill::JobPointer &job);
    // Any thread: the matches of the run's record changed.
    void recordChanged() override;

private:
    QueryRun() = default;
    // Caller holds mutex.
    void postLocked();
    // Receiver's thread: hands what waits to the receiver.
    void deliver();

    QWeakPointer<QueryRun> m_self;

    // Guarded by m_mutex: the receiver, the jobs still counted, the reports not yet delivered, a
    // change not yet delivered and whether a delivery is posted.
    QMutex m_mutex;
    QObject *m_target = nullptr;
    Receiver *m_receiver = nullptr;
    QSet<FindMatchesJob *> m_counted;
    QVector<Taskmill::JobPointer> m_finished;
    bool m_changed = false;
    bool m_posted = false;
    bool m_current = true;
};

} // namespace Lumora

#endif
