#ifndef TASKMILL_QUEUE_P_H
#define TASKMILL_QUEUE_P_H

#include "queue.h"
#include "thread.h"

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <unordered_set>
#include <vector>

namespace Taskmill {

// A job as the queue holds it: the policies and priority are read once, when it is queued.
struct QueueEntry
{
    JobPointer job;
    QList<QueuePolicy *> policies;
    int priority = 0;
};

// A worker's state; every field is guarded by QueuePrivate::mutex.
class ThreadPrivate
{
public:
    ThreadPrivate(int id, QueuePrivate *queue)
        : id(id)
        , queue(queue)
    {
    }

    const int id;
    QueuePrivate *const queue;
    // The admitted job handed to this worker and not yet picked up; null while idle or running.
    QueueEntry next;
    // Leave the loop once the job in hand, if any, is done.
    bool stop = false;
    QWaitCondition wake;
};

class QueuePrivate
{
public:
    explicit QueuePrivate(Queue *q);

    // The body of every worker thread.
    void work(Thread *thread);

    // Hands admitted jobs to workers while there is room. Calls policies; mutex held.
    void dispatchLocked();
    // Takes the first waiting job that its policies admit off the queue for the calling worker,
    // counting it as running. False after shutdown or when every waiting job is refused. Mutex held.
    bool takeAdmittedLocked(QueueEntry *entry);
    // Wakes the workers that dispatchLocked() gave work, after the caller released the mutex:
    // a worker woken while the mutex is held would only block on it again at once.
    std::vector<Thread *> takeWakesLocked();
    static void wake(const std::vector<Thread *> &threads);
    // Asks the job's policies in turn; on a refusal gives back the admissions already made. Mutex held.
    bool admitLocked(const QueueEntry &entry);
    bool isIdleLocked() const { return waiting.empty() && running == 0; }
    void setMaximumThreads(int count);
    void shutDownPool();
    // Joins and deletes threads that have left (or are about to leave) their loop. Mutex not held.
    static void reap(const std::vector<Thread *> &threads);
    // The same at exit, waiting exitBound ms at most for jobs still running. Mutex not held.
    static void reapAtExit(const std::vector<Thread *> &threads);
    static constexpr int exitBound = 5000;

    Queue *const q;

    mutable QMutex mutex;
    // Highest priority first; within a priority in arrival order. A deque: jobs mostly start from
    // the front, and a batch of a thousand must not shift the rest a thousand times.
    std::deque<QueueEntry> waiting;
    // The jobs in waiting, to refuse one queued twice without a search.
    std::unordered_set<const JobInterface *> waitingJobs;
    // All live worker threads, busy or idle.
    std::vector<Thread *> workers;
    // The idle ones among them, the most recently used last.
    std::vector<Thread *> idle;
    // Threads that left their loop because the maximum was lowered; joined by the next
    // setMaximumNumberOfThreads() or shutDown().
    std::vector<Thread *> retired;
    // Workers handed a job by dispatchLocked() and not woken yet.
    std::vector<Thread *> toWake;
    // Jobs handed to a worker and not yet finished (their reference dropped).
    int running = 0;
    int maximumThreads;
    int lastThreadId = 0;
    bool shutDown = false;
};

} // namespace Taskmill

#endif
