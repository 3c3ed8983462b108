#ifndef TASKMILL_QUEUE_H
#define TASKMILL_QUEUE_H

#include "jobpointer.h"
#include "queuesignals.h"

#include <QVector>

#include <memory>

namespace Taskmill {

class QueuePrivate;

/*
 * The process-wide job queue: a pool of worker threads that runs queued jobs, highest priority
 * first and in arrival order within a priority, each once every policy assigned to it admits it.
 *
 * Worker threads are started as jobs need them, up to maximumNumberOfThreads(), and stay until the
 * maximum is lowered or the queue shuts down. A job refused by one of its policies stays queued and
 * is looked at again whenever a job is queued or finishes and on reschedule(); jobs behind it are
 * not held up by it.
 *
 * Every member function may be called from any thread, and from within a running job.
 *
 * Shutdown: when the application object is destroyed (or, without one, when the library is
 * unloaded at process exit) the queue shuts down: see shutDown(). At the same moment it deletes
 * its QObject children, so that objects parented to it go while the application still exists.
 */
class TERN5PLATFORM_EXPORT Queue : public QueueSignals
{
    Q_OBJECT

public:
    /*
     * The queue, created on first use (any thread). It lives on the application's thread when an
     * application object exists at that moment, otherwise on the creating thread. Null only while
     * the process is past the queue's destruction at exit. Owned by the library: never delete it.
     */
    static Queue *instance();
    ~Queue() override;

    /*
     * Queues @p job: it will run once on a worker thread unless it is dequeued first. The queue keeps
     * a reference until then and reads the job's priority() and queuePolicies() now. A null job, a
     * job already waiting, and any job after shutDown() are ignored.
     */
    void enqueue(const JobPointer &job);
    /*
     * Queues every job of @p jobs as enqueue() does, in order, under one lock: workers are woken once
     * all are queued, so that the first ones do not compete with the caller for the queue meanwhile.
     */
    void enqueue(const QVector<JobPointer> &jobs);

    /*
     * Takes @p job off the queue if it has not started: it will not run and the queue drops its
     * reference. Returns false, and leaves the job alone, when it is running or not queued. Emits
     * finished() when this leaves the queue without work.
     */
    bool dequeue(const JobPointer &job);

    // True exactly when no job is queued or running.
    bool isIdle() const;

    // Looks again now, on the calling thread, at the jobs that their policies held back.
    void reschedule();

    /*
     * How many jobs may run at once, one per worker thread. Defaults to the ideal thread count of
     * the machine, at least 2; values below 1 count as 1. Lowering it lets running jobs finish and
     * stops idle surplus threads before returning.
     */
    int maximumNumberOfThreads() const;
    void setMaximumNumberOfThreads(int count);

    // Worker threads that exist now, busy or idle.
    int currentNumberOfThreads() const;
    // Jobs waiting to start (not counting running ones).
    int queueLength() const;

    /*
     * Stops for good: no job starts from now on, later enqueue() calls are ignored, waiting jobs
     * are dropped (admissions already given are released), and the call returns once the running
     * jobs have finished and the worker threads have ended, so a running job must not wait for the
     * calling thread. Called from within a job it does all but the waiting, which the shutdown at
     * exit then does. At exit (the application's end, or static destruction without one) the
     * running jobs get 5 s: a job still running then is abandoned with a warning, so that a job
     * blocked for good cannot keep the process from ending.
     */
    void shutDown();

private:
    Queue();
    friend class QueuePrivate;
    const std::unique_ptr<QueuePrivate> d;
};

} // namespace Taskmill

#endif
