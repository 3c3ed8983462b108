#ifndef FINDRA_QUERYCOMMAND_H
#define FINDRA_QUERYCOMMAND_H

#include "options.h"

#include <querymatch.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace Lumora {
class RunnerManager;
}

namespace Findra {

class MessageBuffer;

/**
 * findra TEXT...: one query, its matches printed best first, and optionally one of them run.
 *
 * On a terminal the list is redrawn in place whenever the manager reports new matches, with a
 * progress line below it while runners are still busy; elsewhere the list is printed once, when the
 * query is finished (suspended runners included: RunnerManager::queryCompleted) or the time-out is reached.
 * Ends the application's event loop with the exit status when it is done.
 */
class QueryCommand : public QObject
{
    Q_OBJECT

public:
    QueryCommand(Lumora::RunnerManager &manager, const Options &options, QObject *parent = nullptr);
    ~QueryCommand() override;

    /// Starts the query; call with the event loop running.
    void start();
    /// True when the command gave up waiting: some runner's job may still be running.
    bool gaveUpWaiting() const;

private:
    void matchesChanged();
    void conclude(bool finished);
    void runMatch(const QList<Lumora::QueryMatch> &matches);
    void drawLive();
    void clearLive();
    void exit(int status);

    Lumora::RunnerManager &m_manager;
    const Options m_options;
    const bool m_live;
    bool m_done = false;
    bool m_gaveUp = false;
    int m_liveLines = 0;
    std::unique_ptr<MessageBuffer> m_messages; // while the list is redrawn in place
    QTimer m_timeout;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

} // namespace Findra

#endif
