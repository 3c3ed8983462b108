#ifndef TASKMILL_JOBINTERFACE_H
#define TASKMILL_JOBINTERFACE_H

#include "tern5platform_export.h"

#include <QList>
#include <QMetaType>
#include <QSharedPointer>

class QMutex;

namespace Taskmill {

class JobInterface;
class QueuePolicy;
class Thread;

/*
 * The handle by which jobs are queued and passed around. The queue keeps one while a job waits or
 * runs; a job is destroyed with its last handle, on whichever thread drops it.
 */
typedef QSharedPointer<JobInterface> JobPointer;

/*
 * A unit of work for the Queue. Most jobs derive from Job, which keeps the policy list and a mutex;
 * implement this interface directly only to keep those yourself.
 */
class TERN5PLATFORM_EXPORT JobInterface
{
public:
    JobInterface() = default;
    // Runs on the thread that drops the last JobPointer: a queue worker or any thread of the program.
    virtual ~JobInterface();

    /*
     * The work. Called by the queue at most once per time the job is queued, on a worker thread, with
     * the handle the queue holds and the thread it runs on. Runs concurrently with other jobs (and
     * with any other thread of the program); it may call the queue.
     */
    virtual void run(JobPointer self, Thread *thread) = 0;

    /*
     * Higher runs first; jobs of one priority run in the order they were queued. Read once, on the
     * thread that calls Queue::enqueue(), before the queue takes its lock.
     */
    virtual int priority() const = 0;

    /*
     * A mutex guarding the job's policy list (and whatever else the implementation likes), or null.
     * The queue holds it, when not null, while it reads queuePolicies(). Any thread.
     */
    virtual QMutex *mutex() const = 0;

    /*
     * Adds a policy the queue must ask before starting the job; the job does not own it. Policies are
     * asked in the order they were assigned. Takes effect the next time the job is queued. When
     * other threads may already see the job, call it with mutex() held.
     */
    virtual void assignQueuePolicy(QueuePolicy *policy) = 0;

    /*
     * The assigned policies, in assignment order. Called by the queue from the thread that queues the
     * job, with mutex() held; the list must stay valid (the policies alive) until the job is
     * destroyed.
     */
    virtual QList<QueuePolicy *> queuePolicies() const = 0;

private:
    Q_DISABLE_COPY(JobInterface)
};

} // namespace Taskmill

// The meta type needs the complete JobInterface, so it is declared here rather than with the typedef
// alone. The library registers it under the name "Taskmill::JobPointer" when it is loaded, so that
// signals carrying a job reach receivers on other threads.
Q_DECLARE_METATYPE(Taskmill::JobPointer)

#endif
