#ifndef FINDRA_INTERACTIVE_H
#define FINDRA_INTERACTIVE_H

#include "options.h"
#include "terminal.h"

#include <querymatch.h>

#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace Lumora {
class RunnerManager;
}

namespace Findra {

/**
 * findra -i: a prompt with the matches of what is typed below it, redrawn in place.
 *
 * Every edit of the text starts a new query; the list follows the manager's matchesChanged. Up and
 * Down move the selection, Tab and Shift-Tab cycle through the selected match's actions, Enter runs
 * the selected match, Escape, Ctrl-C and Ctrl-D (on an empty line) leave. Enter pressed while the list
 * still shows an older query's matches (or nothing yet) waits for the current query and then runs
 * its best match; typing on cancels that.
 *
 * The terminal is in raw mode while the screen lives and is restored whichever way it ends:
 * a key, a run match, SIGINT, SIGTERM or SIGHUP. Meanwhile standard error goes to a log file (see
 * StandardErrorLog), which is named on leaving when anything was written to it.
 */
class InteractiveScreen : public QObject
{
    Q_OBJECT

public:
    InteractiveScreen(Lumora::RunnerManager &manager, const Options &options, QObject *parent = nullptr);
    ~InteractiveScreen() override;

    /// Checks the runners and the terminal and shows the prompt; call with the event loop running.
    void start();
    /// True when the screen was left while the current query was still running.
    bool gaveUpWaiting() const;

private:
    void readInput();
    void handleKey(const Key &key);
    void setText(const QString &text, int cursor);
    void launch();
    void matchesChanged(const QList<Lumora::QueryMatch> &matches);
    void queryFinished();
    void signalled(int signalNumber);
    void moveSelection(int delta);
    void cycleAction(int delta);
    void enter();
    void runMatch(int index);
    void redraw();
    void leave(int status, const QString &message = QString());

    Lumora::RunnerManager &m_manager;
    const Options m_options;
    std::unique_ptr<RawMode> m_rawMode;
    std::unique_ptr<StandardErrorLog> m_errorLog;
    std::unique_ptr<MessageBuffer> m_messages;
    SignalWatcher *m_signals = nullptr;
    QSocketNotifier *m_input = nullptr;
    KeyDecoder m_decoder;
    QTimer m_escapeTimer; // a lone ESC is the Escape key only once nothing follows it
    QTimer m_pendingRunTimer; // how long an early Enter waits for a slow runner

    QVector<uint> m_text; // code points, so the cursor never splits a character
    int m_cursor = 0;
    bool m_hasQuery = false; // a query is under way or done (the text is not blank)
    QString m_query; // the trimmed text of that query
    bool m_listCurrent = true; // the list shows that query's matches, not an older one's
    bool m_selectionChosen = false; // the user moved the selection during this query
    bool m_finished = true; // that query is done, suspended runners included
    QList<Lumora::QueryMatch> m_matches; // best first
    int m_selected = 0;
    int m_actionIndex = -1; // the selected match's chosen action, -1: none
    bool m_runPending = false; // Enter waits for the current query's matches
    QString m_status;
    QString m_runFailure; // why the match just run failed, set by RunnerManager::runFailed
    bool m_runFailed = false;
    bool m_left = false;
};

} // namespace Findra

#endif
