#ifndef TASKMILL_QUEUEPOLICY_H
#define TASKMILL_QUEUEPOLICY_H

#include "jobpointer.h"

namespace Taskmill {

/*
 * Decides when a queued job may start. A policy is shared by any number of jobs and queues and is
 * called from any queue thread, also concurrently with itself, so it guards its own state.
 *
 * Every admission (canRun() answering true) is matched by exactly one later call for the same job:
 * free() once the job has run, or release() when the queue gives the admission back without
 * running the job (another policy of the job refused it, or the queue shut down first).
 *
 * canRun() and release() are called with the queue's internal lock held, free() and destructed()
 * without it. Therefore a policy must not call the queue, must not wait for anything that waits for
 * the queue, and should answer quickly: its own short lock or an atomic read is what it is for.
 */
class TERN5PLATFORM_EXPORT QueuePolicy
{
public:
    QueuePolicy() = default;
    virtual ~QueuePolicy();

    /*
     * Whether @p job may start now. Asked each time the queue looks at the waiting job (when it is
     * queued, when any job finishes, on Queue::reschedule()), so possibly many times; the job starts
     * only when all of its policies answer true in one pass. Policies are asked in assignment order
     * and the first refusal ends the pass. Any thread that drives the queue (the one queueing a job,
     * a worker that finished one, the one asking to reschedule), queue lock held.
     */
    virtual bool canRun(JobPointer job) = 0;

    // @p job, which this policy admitted, has run. Once per admission; on the worker thread that ran it.
    virtual void free(JobPointer job) = 0;

    /*
     * The admission of @p job is given back without the job having run. Once per such admission;
     * any thread that drives the queue, queue lock held.
     */
    virtual void release(JobPointer job) = 0;

    /*
     * @p job, to which this policy was assigned, is being destroyed; only its address is of use (its
     * derived parts are gone). On the thread that drops the job's last handle.
     */
    virtual void destructed(JobInterface *job) = 0;

private:
    Q_DISABLE_COPY(QueuePolicy)
};

} // namespace Taskmill

#endif
