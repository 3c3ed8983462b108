#include "queryrun_p.h"

#include "runnerjobs_p.h"
#include "runnermanager.h"

#include <QMutexLocker>

namespace Lumora {

QSharedPointer<QueryRun> QueryRun::create(RunnerManager *manager)
{
    QSharedPointer<QueryRun> run(new QueryRun);
    run->m_self = run;
    run->m_manager = manager;
    return run;
}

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
    if (!m_finished.isEmpty()) {
        postLocked();
    }
}

void QueryRun::detach()
{
    QMutexLocker locker(&m_mutex);
    m_manager = nullptr;
    m_counted.clear();
    m_finished.clear();
}

void QueryRun::jobDone(const Taskmill::JobPointer &job)
{
    QMutexLocker locker(&m_mutex);
    if (!m_manager) {
        return;
    }
    m_finished.append(job);
    const bool counted = m_counted.remove(static_cast<FindMatchesJob *>(job.data()));
    if (m_current && counted && !m_counted.isEmpty()) {
        return;
    }
    postLocked();
}

void QueryRun::postLocked()
{
    if (m_posted || !m_manager) {
        return;
    }
    m_posted = true;
    QMetaObject::invokeMethod(
        m_manager, [run = m_self.toStrongRef()] { run->deliver(); }, Qt::QueuedConnection);
}

void QueryRun::deliver()
{
    QVector<Taskmill::JobPointer> finished;
    RunnerManager *receiver;
    {
        QMutexLocker locker(&m_mutex);
        finished.swap(m_finished);
        m_posted = false;
        receiver = m_manager;
    }
    if (!receiver) {
        return;
    }
    for (const Taskmill::JobPointer &job : qAsConst(finished)) {
        receiver->jobDone(job);
    }
}

} // namespace Lumora
