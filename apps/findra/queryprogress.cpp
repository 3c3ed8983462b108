/*
 * Merges the manager's queryFinished and the runners' matchingSuspended into one done() per
 * launch. Both handlers lead to check(), which emits only after a queryFinished was seen and while
 * pendingRunners() is empty. launched() must come for each new query, as it resets the two flags
 * and connects the runners that query may go to.
 */
#include "queryprogress.h"

#include <abstractrunner.h>
#include <runnermanager.h>

#include <algorithm>

using Lumora::AbstractRunner;
using Lumora::RunnerManager;

namespace Findra {

QueryProgress::QueryProgress(RunnerManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    connect(&m_manager, &RunnerManager::queryFinished, this, &QueryProgress::queryFinished);
}

QueryProgress::~QueryProgress() = default;

void QueryProgress::launched()
{
    m_finishedSeen = false;
    m_done = false;
    // Queued: the manager starts a resumed runner's job from its own connection to the signal,
    // which must have run by the time we look whether the runner is busy.
    for (AbstractRunner *runner : candidates()) {
        // launched() runs once per query, so without UniqueConnection a runner would gain another
        // connection each time.
        connect(runner, &AbstractRunner::matchingSuspended, this, &QueryProgress::matchingSuspended,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
}

bool QueryProgress::isDone() const
{
    return m_done;
}

QList<AbstractRunner *> QueryProgress::candidates() const
{
    if (m_manager.singleMode()) {
        AbstractRunner *runner = m_manager.singleModeRunner();
        return runner ? QList<AbstractRunner *> { runner } : QList<AbstractRunner *>();
    }
    return m_manager.runners();
}

QList<AbstractRunner *> QueryProgress::pendingRunners() const
{
    QList<AbstractRunner *> pending = m_manager.busyRunners();
    const QList<AbstractRunner *> candidates = this->candidates();
    for (AbstractRunner *runner : candidates) {
        // A runner can be busy and suspended at once; the contains() test keeps it from being
        // listed twice.
        if (runner->isMatchingSuspended() && !pending.contains(runner)) {
            pending.append(runner);
        }
    }
    std::sort(pending.begin(), pending.end(),
        [](const AbstractRunner *a, const AbstractRunner *b) { return a->id() < b->id(); });
    return pending;
}

void QueryProgress::queryFinished()
{
    m_finishedSeen = true;
    check();
}

void QueryProgress::matchingSuspended(bool suspended)
{
    if (!suspended) {
        check();
    }
}

void QueryProgress::check()
{
    if (m_done || !m_finishedSeen || !pendingRunners().isEmpty()) {
        return;
    }
    // Set before the signal: a slot that calls launched() would otherwise have its reset
    // overwritten.
    m_done = true;
    Q_EMIT done();
}

} // namespace Findra
