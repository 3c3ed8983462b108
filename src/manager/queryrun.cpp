#include "queryrun_p.h"

#include "runnerjobs_p.h"

#include <QMutexLocker>

namespace Lumora {

QueryRun::Receiver::~Receiver() = default;

QSharedPointer<QueryRun> QueryRun::create(QObject *target, Receiver *receiver)
{
    QSharedPointer<QueryRun> run(new QueryRun);
    run->m_self = run;
    run->m_target = target;
    run->m_receiver = receiver;
    return run;
}

QueryRun::~QueryRun() = default;

void QueryRun::addJob(const QSharedPointer<FindMatchesJob> &job)
{
    {
        QMutexLocker locker(&m_mutex);
        m_counted.insert(job.data());
    }
    job->setReporter([run = m_self.toStrongRef()](const Taskmill::JobPointer &self) { run->jobDone(self); });
}

void QueryRun::retire(FindMatchesJob *job)
{
    QMutexLocker locker(&m_mutex);
    if (m_counted.remove(job) && m_counted.isEmpty() && !m_finished.isEmpty()) {
        // It was the one the finished jobs were waiting for.
        postLocked();
    }
}

void QueryRun::cancel()
{
    QMutexLocker locker(&m_mutex);
    m_current = false;
    m_counted.clear();
    m_changed = false;
    if (!m_finished.isEmpty()) {
        postLocked();
    }
}

void QueryRun::handOver(QObject *target, Receiver *receiver)
{
    QMutexLocker locker(&m_mutex);
    m_current = false;
    m_counted.clear();
    m_changed = false;
    m_target = target;
    m_receiver = receiver;
    // A delivery posted to the old target is lost with it: post again.
    m_posted = false;
    if (!m_finished.isEmpty()) {
        postLocked();
    }
}

void QueryRun::detach()
{
    QMutexLocker locker(&m_mutex);
    m_target = nullptr;
    m_receiver = nullptr;
    m_counted.clear();
    m_finished.clear();
    m_changed = false;
}

void QueryRun::jobDone(const Taskmill::JobPointer &job)
{
    QMutexLocker locker(&m_mutex);
    if (!m_receiver) {
        return;
    }
    m_finished.append(job);
    const bool counted = m_counted.remove(static_cast<FindMatchesJob *>(job.data()));
    if (m_current && counted && !m_counted.isEmpty()) {
        // A change notice must not wait for the other jobs' ends.
        if (m_changed) {
            postLocked();
        }
        return;
    }
    postLocked();
}

void QueryRun::recordChanged()
{
    QMutexLocker locker(&m_mutex);
    if (!m_receiver || !m_current) {
        return;
    }
    m_changed = true;
    postLocked();
}

void QueryRun::postLocked()
{
    if (m_posted || !m_receiver) {
        return;
    }
    m_posted = true;
    QMetaObject::invokeMethod(
        m_target, [run = m_self.toStrongRef()] { run->deliver(); }, Qt::QueuedConnection);
}

void QueryRun::deliver()
{
    QVector<Taskmill::JobPointer> finished;
    Receiver *receiver;
    bool changed;
    {
        QMutexLocker locker(&m_mutex);
        m_posted = false;
        receiver = m_receiver;
        changed = m_changed;
        m_changed = false;
        // While the run is current, finished jobs wait for the last counted one (a change notice
        // may bring this delivery earlier).
        if (!m_current || m_counted.isEmpty()) {
            finished.swap(m_finished);
        }
    }
    if (!receiver) {
        return;
    }
    // Changes first: the query's last matches go out before its end.
    if (changed) {
        receiver->matchesChanged();
    }
    for (const Taskmill::JobPointer &job : qAsConst(finished)) {
        receiver->jobDone(job);
    }
}

} // namespace Lumora
