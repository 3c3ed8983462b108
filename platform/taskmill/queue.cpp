#include "queue.h"
#include "queue_p.h"
#include "queuepolicy.h"

#include "orvlogging_p.h"

#include <QDeadlineTimer>

#include <QCoreApplication>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>

namespace Taskmill {

namespace {

// Set while the queue object exists; read by the post routine, which must not create it.
std::atomic<Queue *> s_queue { nullptr };
// Set once the queue has been destroyed at exit, so that late callers get null rather than a
// dangling object.
std::atomic<bool> s_queueGone { false };
// Set when the process leaves: the shutdown then waits for the running jobs only so long.
std::atomic<bool> s_exiting { false };
// Workers still in a job when the process left: never deleted, since the job may yet return into
// them (a job blocked in a system call for good); kept here so that they stay reachable.
std::vector<Thread *> s_abandoned;

struct QueueHolder
{
    Queue *queue;

    ~QueueHolder()
    {
        // Shut down before anyone can see the queue go: running jobs may still ask for it.
        s_exiting.store(true);
        queue->shutDown();
        s_queueGone.store(true);
        s_queue.store(nullptr);
        delete queue;
    }
};

// One at a time, since deleting one child may delete another.
void deleteChildren(QObject *object)
{
    while (!object->children().isEmpty()) {
        delete object->children().constLast();
    }
}

void shutDownWithApplication()
{
    Queue *queue = s_queue.load();
    if (!queue) {
        return;
    }
    s_exiting.store(true);
    queue->shutDown();
    // Children are objects waiting for jobs that are now done; they (and whatever they own) should go
    // while the application still exists, not during static destruction.
    deleteChildren(queue);
}

} // namespace

QueuePrivate::QueuePrivate(Queue *q)
    : q(q)
    , maximumThreads(qMax(2, QThread::idealThreadCount()))
{
}

/*
 * The life of a job in a worker:
 *
 *   admitted and handed to a sleeping worker by dispatchLocked() (next, running + 1), or taken by a
 *   worker that just finished one (takeAdmittedLocked(), running + 1)
 *   -> from here on it has started and shutDown() no longer takes it back
 *   -> run(), then free() on each policy, then the queue's reference is dropped, all without the lock
 *   -> running - 1; the worker takes the next admitted job itself, without sleeping, and only when
 *      there is none does it become idle
 *   -> finished() if that left the queue without work
 *
 * A worker that keeps going this way costs one lock round per job and wakes nobody: the other
 * workers are busy with jobs of their own or were woken when those jobs were queued.
 *
 * Dropping the reference before counting the job as finished means that whoever sees the queue
 * idle knows that it holds no job any more.
 */
void QueuePrivate::work(Thread *thread)
{
    ThreadPrivate *self = thread->d.get();
    QMutexLocker locker(&mutex);
    QueueEntry entry;
    for (;;) {
        if (!entry.job) {
            while (!self->next.job && !self->stop) {
                self->wake.wait(&mutex);
            }
            if (!self->next.job) {
                break;
            }
            entry = std::move(self->next);
            self->next = QueueEntry();
        }
        locker.unlock();

        entry.job->run(entry.job, thread);
        for (QueuePolicy *policy : qAsConst(entry.policies)) {
            policy->free(entry.job);
        }
        entry = QueueEntry();

        locker.relock();
        --running;
        bool retiring = false;
        if (!self->stop) {
            if (workers.size() > size_t(maximumThreads)) {
                workers.erase(std::find(workers.begin(), workers.end(), thread));
                retired.push_back(thread);
                retiring = true;
            } else if (takeAdmittedLocked(&entry)) {
                // Still busy, so the queue has work. Others are woken only if there is room
                // (the job that finished may have let more than one through its policies).
                if (running < maximumThreads && !waiting.empty()) {
                    dispatchLocked();
                    const std::vector<Thread *> woken = takeWakesLocked();
                    if (!woken.empty()) {
                        locker.unlock();
                        wake(woken);
                        locker.relock();
                    }
                }
                continue;
            } else {
                // Every waiting job was just asked and refused: nothing for the others either.
                idle.push_back(thread);
            }
        }
        if (retiring || self->stop) {
            dispatchLocked();
            const std::vector<Thread *> woken = takeWakesLocked();
            if (!woken.empty()) {
                locker.unlock();
                wake(woken);
                locker.relock();
            }
        }
        if (isIdleLocked()) {
            locker.unlock();
            Q_EMIT q->finished();
            locker.relock();
        }
        if (retiring) {
            break;
        }
    }
}

bool QueuePrivate::takeAdmittedLocked(QueueEntry *entry)
{
    if (shutDown) {
        return false;
    }
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (admitLocked(*it)) {
            *entry = std::move(*it);
            waiting.erase(it);
            waitingJobs.erase(entry->job.data());
            ++running;
            return true;
        }
    }
    return false;
}

void QueuePrivate::dispatchLocked()
{
    if (shutDown) {
        return;
    }
    auto it = waiting.begin();
    while (it != waiting.end() && running < maximumThreads) {
        if (!admitLocked(*it)) {
            ++it;
            continue;
        }
        QueueEntry entry = std::move(*it);
        it = waiting.erase(it);
        waitingJobs.erase(entry.job.data());
        ++running;
        // Fewer jobs run than the maximum, so an idle worker exists unless the pool is still growing.
        if (!idle.empty()) {
            Thread *thread = idle.back();
            idle.pop_back();
            thread->d->next = std::move(entry);
            toWake.push_back(thread);
        } else {
            auto *thread = new Thread(++lastThreadId, this);
            thread->setObjectName(QStringLiteral("Taskmill %1").arg(lastThreadId));
            thread->d->next = std::move(entry);
            workers.push_back(thread);
            thread->start();
        }
    }
}

std::vector<Thread *> QueuePrivate::takeWakesLocked()
{
    std::vector<Thread *> threads;
    threads.swap(toWake);
    return threads;
}

void QueuePrivate::wake(const std::vector<Thread *> &threads)
{
    // A worker with work in hand neither retires nor is reaped, so the pointers stay good.
    for (Thread *thread : threads) {
        thread->d->wake.wakeOne();
    }
}

bool QueuePrivate::admitLocked(const QueueEntry &entry)
{
    for (int i = 0; i < entry.policies.size(); ++i) {
        if (!entry.policies.at(i)->canRun(entry.job)) {
            for (int j = 0; j < i; ++j) {
                entry.policies.at(j)->release(entry.job);
            }
            return false;
        }
    }
    return true;
}

void QueuePrivate::reap(const std::vector<Thread *> &threads)
{
    for (Thread *thread : threads) {
        thread->wait();
        delete thread;
    }
}

/*
 * At exit the running jobs get exitBound ms in all to end. A worker whose job is still running then
 * (blocked in a system call that never returns, say) is abandoned: not joined and not deleted, with a
 * warning, so that the process can end; whatever the job holds is never released.
 */
void QueuePrivate::reapAtExit(const std::vector<Thread *> &threads)
{
    const QDeadlineTimer deadline(exitBound, Qt::PreciseTimer);
    int abandoned = 0;
    for (Thread *thread : threads) {
        if (thread->wait(deadline)) {
            delete thread;
        } else {
            s_abandoned.push_back(thread);
            ++abandoned;
        }
    }
    if (abandoned > 0) {
        qCWarning(ORV_PLATFORM).nospace() << "Job queue: " << abandoned << " job(s) still running "
                                          << exitBound << " ms after the process began to leave are "
                                          << "abandoned; their threads are not waited for";
    }
}

void QueuePrivate::shutDownPool()
{
    std::deque<QueueEntry> dropped;
    std::vector<QueueEntry> admitted;
    std::vector<Thread *> threads;
    bool ranOut = false;
    {
        QMutexLocker locker(&mutex);
        const bool hadWork = !isIdleLocked();
        shutDown = true;
        dropped.swap(waiting);
        waitingJobs.clear();
        for (Thread *thread : qAsConst(workers)) {
            // Handed over but not picked up yet: it has not started, so it must not start now.
            if (thread->d->next.job) {
                admitted.push_back(std::move(thread->d->next));
                thread->d->next = QueueEntry();
                --running;
            }
            thread->d->stop = true;
            thread->d->wake.wakeOne();
        }
        threads.swap(workers);
        threads.insert(threads.end(), retired.cbegin(), retired.cend());
        retired.clear();
        idle.clear();
        // A job cannot wait for its own thread; a later shutDown() from elsewhere joins it.
        const auto current = std::find(threads.begin(), threads.end(), QThread::currentThread());
        if (current != threads.end()) {
            retired.push_back(*current);
            threads.erase(current);
        }
        for (const QueueEntry &entry : admitted) {
            for (QueuePolicy *policy : entry.policies) {
                policy->release(entry.job);
            }
        }
        ranOut = hadWork && isIdleLocked();
    }
    // Job destructors may run here, without the lock.
    admitted.clear();
    dropped.clear();
    if (s_exiting.load()) {
        reapAtExit(threads);
    } else {
        reap(threads);
    }
    if (ranOut) {
        Q_EMIT q->finished();
    }
}

void QueuePrivate::setMaximumThreads(int count)
{
    std::vector<Thread *> surplus;
    std::vector<Thread *> woken;
    {
        QMutexLocker locker(&mutex);
        maximumThreads = qMax(1, count);
        while (workers.size() > size_t(maximumThreads) && !idle.empty()) {
            Thread *thread = idle.back();
            idle.pop_back();
            workers.erase(std::find(workers.begin(), workers.end(), thread));
            thread->d->stop = true;
            thread->d->wake.wakeOne();
            surplus.push_back(thread);
        }
        surplus.insert(surplus.end(), retired.cbegin(), retired.cend());
        retired.clear();
        dispatchLocked();
        woken = takeWakesLocked();
    }
    wake(woken);
    reap(surplus);
}

Queue::Queue()
    : d(new QueuePrivate(this))
{
    // Receivers use the queue as context object, and objects parented to it need an event loop that
    // outlives the thread that happened to ask first.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (app->thread() != thread()) {
            moveToThread(app->thread());
        }
    }
    s_queue.store(this);
    qAddPostRoutine(shutDownWithApplication);
}

Queue::~Queue()
{
    shutDown();
    // Before the private part goes, so that children may still ask the queue on their way out.
    deleteChildren(this);
}

Queue *Queue::instance()
{
    if (s_queueGone.load()) {
        return nullptr;
    }
    static QueueHolder holder { new Queue };
    return holder.queue;
}

void Queue::enqueue(const JobPointer &job)
{
    enqueue(QVector<JobPointer> { job });
}

void Queue::enqueue(const QVector<JobPointer> &jobs)
{
    std::vector<QueueEntry> entries;
    entries.reserve(size_t(jobs.size()));
    for (const JobPointer &job : jobs) {
        if (!job) {
            continue;
        }
        QueueEntry entry;
        entry.job = job;
        entry.priority = job->priority();
        {
            QMutexLocker jobLocker(job->mutex());
            entry.policies = job->queuePolicies();
        }
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        return;
    }

    QMutexLocker locker(&d->mutex);
    if (d->shutDown) {
        locker.unlock();
        qCWarning(ORV_PLATFORM) << "Job queue: a job was queued after shutdown; it will not run";
        return;
    }
    for (QueueEntry &entry : entries) {
        if (!d->waitingJobs.insert(entry.job.data()).second) {
            continue; // waiting already
        }
        const auto before = [](int priority, const QueueEntry &e) { return priority > e.priority; };
        if (d->waiting.empty() || !before(entry.priority, d->waiting.back())) {
            // The common case: at the end, after every job of the same or a higher priority.
            d->waiting.push_back(std::move(entry));
        } else {
            const auto at = std::upper_bound(d->waiting.begin(), d->waiting.end(), entry.priority, before);
            d->waiting.insert(at, std::move(entry));
        }
    }
    d->dispatchLocked();
    const std::vector<Thread *> woken = d->takeWakesLocked();
    locker.unlock();
    QueuePrivate::wake(woken);
}

bool Queue::dequeue(const JobPointer &job)
{
    QueueEntry entry;
    bool ranOut = false;
    {
        QMutexLocker locker(&d->mutex);
        if (d->waitingJobs.erase(job.data()) == 0) {
            return false;
        }
        const auto it = std::find_if(
            d->waiting.begin(), d->waiting.end(), [&job](const QueueEntry &e) { return e.job == job; });
        entry = std::move(*it);
        d->waiting.erase(it);
        ranOut = d->isIdleLocked();
    }
    // The caller holds the job too, so dropping ours cannot run its destructor here.
    entry = QueueEntry();
    if (ranOut) {
        Q_EMIT finished();
    }
    return true;
}

bool Queue::isIdle() const
{
    QMutexLocker locker(&d->mutex);
    return d->isIdleLocked();
}

void Queue::reschedule()
{
    QMutexLocker locker(&d->mutex);
    d->dispatchLocked();
    const std::vector<Thread *> woken = d->takeWakesLocked();
    locker.unlock();
    QueuePrivate::wake(woken);
}

int Queue::maximumNumberOfThreads() const
{
    QMutexLocker locker(&d->mutex);
    return d->maximumThreads;
}

void Queue::setMaximumNumberOfThreads(int count)
{
    d->setMaximumThreads(count);
}

int Queue::currentNumberOfThreads() const
{
    QMutexLocker locker(&d->mutex);
    return int(d->workers.size() + d->retired.size());
}

int Queue::queueLength() const
{
    QMutexLocker locker(&d->mutex);
    return int(d->waiting.size());
}

void Queue::shutDown()
{
    d->shutDownPool();
}

} // namespace Taskmill
