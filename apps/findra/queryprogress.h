#ifndef FINDRA_QUERYPROGRESS_H
#define FINDRA_QUERYPROGRESS_H

#include <QList>
#include <QObject>

namespace Lumora {
class AbstractRunner;
class RunnerManager;
}

namespace Findra {

/**
 * Tells when the manager's current query is over, suspended runners included.
 *
 * The manager's queryFinished means that no job of the query is left. A runner whose matching is
 * suspended, though (a D-Bus runner waiting for its service's configuration), gets no job when the
 * query starts, only once it resumes, and that may well be after a queryFinished that came without
 * it; a second queryFinished follows its job. So the query is done at a queryFinished, or at a
 * resumption after one, when no runner is busy with it and none that it may go to is suspended.
 * A runner that resumes and does not take the query (its configuration rules the text out) ends
 * the wait as well.
 */
class QueryProgress : public QObject
{
    Q_OBJECT

public:
    explicit QueryProgress(Lumora::RunnerManager &manager, QObject *parent = nullptr);
    ~QueryProgress() override;

    /// Call after launchQuery() started a new query: done() comes once for it.
    void launched();
    /// True once done() was emitted for the last query launched (and before the first).
    bool isDone() const;
    /// What the query still waits for: the runners busy with it and the suspended ones it may go
    /// to, sorted by id.
    QList<Lumora::AbstractRunner *> pendingRunners() const;

Q_SIGNALS:
    void done();

private:
    QList<Lumora::AbstractRunner *> candidates() const;
    void queryFinished();
    void matchingSuspended(bool suspended);
    void check();

    Lumora::RunnerManager &m_manager;
    bool m_finishedSeen = true; // a queryFinished came since the launch
    bool m_done = true;
};

} // namespace Findra

#endif
