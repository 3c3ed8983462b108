/*
 * Turns terminal input, signals and runner results into one screen that is repainted as a whole.
 * Bytes read by readInput become keys, handleKey edits a copy of the text, and a changed text goes
 * through setText to launch, which starts the query; the manager's signals later bring the matches
 * back. redraw paints from the members alone and leaves the cursor on the prompt line, where the
 * next redraw and leave expect it. leave does its work once: m_left then turns away later results
 * and repaints.
 */
#include "interactive.h"

#include "matchlist.h"

#include <runnermanager.h>

#include <QAction>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <unistd.h>

using Lumora::QueryMatch;
using Lumora::RunnerManager;

namespace Findra {

namespace {

// Zero lines must give no sequence at all, because terminals take a count of 0 as 1.
QString cursorUp(int lines)
{
    return lines > 0 ? QStringLiteral("\x1b[%1A").arg(lines) : QString();
}

QString actionLabel(const QAction *action)
{
    QString text = action->text();
    text.remove(QLatin1Char('&'));
    return text.isEmpty() ? action->data().toString() : text;
}

bool isSpace(uint codePoint)
{
    return QChar::isSpace(codePoint);
}

} // namespace

InteractiveScreen::InteractiveScreen(RunnerManager &manager, const Options &options, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_options(options)
{
    m_escapeTimer.setSingleShot(true);
    // No byte followed the ESC in time, so the decoder gives up what it held back. A key may leave
    // the screen, hence the test before each one.
    connect(&m_escapeTimer, &QTimer::timeout, this, [this] {
        const QVector<Key> keys = m_decoder.flushEscape();
        for (const Key &key : keys) {
            if (!m_left) {
                handleKey(key);
            }
        }
    });
    m_pendingRunTimer.setSingleShot(true);
    // As --timeout for a query: a coarse timer may fire up to 5 % early, a precise one never does.
    m_pendingRunTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pendingRunTimer, &QTimer::timeout, this, [this] {
        // A runner is slow: take the best of what the current query has so far, if anything.
        if (!m_runPending) {
            return;
        }
        m_matches = bestFirst(m_manager.matches());
        m_listCurrent = true;
        // With no match yet, m_runPending stays set and queryFinished runs the best match later.
        if (!m_matches.isEmpty()) {
            runMatch(0);
        }
    });
}

InteractiveScreen::~InteractiveScreen() = default;

// queryFinished ignores completions once m_left is set, so the answer still describes the moment
// of leaving after leave has ended the session.
bool InteractiveScreen::gaveUpWaiting() const
{
    return m_left && !m_finished;
}

// Both checks come before standard error is redirected and the terminal changed, so their messages
// show up directly and there is nothing to undo.
void InteractiveScreen::start()
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        writeText(STDERR_FILENO, QStringLiteral("findra: -i needs a terminal for input and output\n"));
        QCoreApplication::exit(1);
        return;
    }
    const QString problem = runnerProblem(m_manager, m_options.runnerId);
    if (!problem.isEmpty()) {
        writeText(STDERR_FILENO, QStringLiteral("findra: ") + problem + QLatin1Char('\n'));
        QCoreApplication::exit(1);
        return;
    }

    m_errorLog = std::make_unique<StandardErrorLog>();
    m_messages = std::make_unique<MessageBuffer>();
    m_rawMode = std::make_unique<RawMode>();
    m_signals = new SignalWatcher(this);
    connect(m_signals, &SignalWatcher::signalled, this, &InteractiveScreen::signalled);
    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_input, &QSocketNotifier::activated, this, &InteractiveScreen::readInput);

    connect(&m_manager, &RunnerManager::matchesChanged, this, &InteractiveScreen::matchesChanged);
    connect(&m_manager, &RunnerManager::queryCompleted, this, &InteractiveScreen::queryFinished);
    connect(&m_manager, &RunnerManager::setSearchTerm, this,
        [this](const QString &term, int cursor) { setText(term, cursor); });
    // runMatch clears m_runFailed before it calls the manager and reads it straight after, so the
    // signal has to arrive during that call to count.
    connect(&m_manager, &RunnerManager::runFailed, this, [this](const QueryMatch &, const QString &reason) {
        m_runFailed = true;
        m_runFailure = reason;
    });

    // The cursor counts code points, not QString units: "a" plus an emoji outside the basic plane
    // has size 3 but puts the cursor at 2.
    const QVector<uint> initial = m_options.query.toUcs4();
    setText(m_options.query, int(initial.size()));
}

// Takes at most one buffer per activation; the notifier fires again for input that is left.
void InteractiveScreen::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count == 0) {
        leave(130);
        return;
    }
    if (count < 0) {
        // An interrupted or empty read is no error: the notifier reports the next input.
        if (errno != EINTR && errno != EAGAIN) {
            leave(1);
        }
        return;
    }
    const QVector<Key> keys = m_decoder.feed(QByteArray(buffer, int(count)));
    for (const Key &key : keys) {
        // An earlier key of the same read may have left, such as Enter within pasted text; the
        // keys after it are dropped.
        if (m_left) {
            return;
        }
        handleKey(key);
    }
    // The rest of an arrow key's sequence may come in a later read, so an ESC at the end of this
    // one gets 40 ms before it counts as Escape. Each read restarts or stops that wait.
    if (m_decoder.hasPendingEscape()) {
        m_escapeTimer.start(40);
    } else {
        m_escapeTimer.stop();
    }
}

// Editing keys change local copies, and the comparison at the end decides what follows: a changed
// text starts a query, a moved cursor only repaints, and Backspace at the start does neither. Keys
// that don't edit return from their case.
void InteractiveScreen::handleKey(const Key &key)
{
    QVector<uint> text = m_text;
    int cursor = m_cursor;
    switch (key.kind) {
    case Key::Text: {
        const QVector<uint> typed = key.text.toUcs4();
        for (int i = 0; i < typed.size(); ++i) {
            text.insert(cursor++, typed.at(i));
        }
        break;
    }
    case Key::Backspace:
        if (cursor > 0) {
            text.remove(--cursor);
        }
        break;
    case Key::Delete:
        if (cursor < text.size()) {
            text.remove(cursor);
        }
        break;
    case Key::EndOfFile:
        if (text.isEmpty()) {
            leave(130);
            return;
        }
        // On a line with text this key acts as Delete.
        if (cursor < text.size()) {
            text.remove(cursor);
        }
        break;
    case Key::KillLine:
        text.remove(0, cursor);
        cursor = 0;
        break;
    // Skips the spaces before the cursor, then the word before them. With "foo bar" and two spaces
    // after it, the cursor goes from 9 to 7 to 4, and 5 code points are removed, leaving "foo ".
    case Key::KillWord: {
        int start = cursor;
        while (start > 0 && isSpace(text.at(start - 1))) {
            --start;
        }
        while (start > 0 && !isSpace(text.at(start - 1))) {
            --start;
        }
        text.remove(start, cursor - start);
        cursor = start;
        break;
    }
    case Key::KillToEnd:
        text.resize(cursor);
        break;
    case Key::Left:
        cursor = std::max(0, cursor - 1);
        break;
    case Key::Right:
        cursor = std::min(int(text.size()), cursor + 1);
        break;
    case Key::Home:
        cursor = 0;
        break;
    case Key::End:
        cursor = int(text.size());
        break;
    case Key::Up:
        moveSelection(-1);
        return;
    case Key::Down:
        moveSelection(1);
        return;
    // redraw gives the list two rows less than the terminal has, so a page of three less keeps one
    // row in view: with 24 rows, 22 are listed and the selection moves by 21. A tiny terminal
    // still moves by 1.
    case Key::PageUp:
        moveSelection(-std::max(1, terminalRows(STDOUT_FILENO) - 3));
        return;
    case Key::PageDown:
        moveSelection(std::max(1, terminalRows(STDOUT_FILENO) - 3));
        return;
    case Key::Tab:
        cycleAction(1);
        return;
    case Key::BackTab:
        cycleAction(-1);
        return;
    case Key::Enter:
        enter();
        return;
    case Key::Escape:
    case Key::Interrupt:
        leave(130);
        return;
    case Key::Redraw:
        redraw();
        return;
    case Key::Unknown:
        return;
    }
    if (text != m_text) {
        setText(QString::fromUcs4(text.constData(), int(text.size())), cursor);
    } else if (cursor != m_cursor) {
        m_cursor = cursor;
        redraw();
    }
}

// Typing, the initial query and a runner's request for another search text all come through here,
// so each cancels a waiting Enter and clears the status line.
void InteractiveScreen::setText(const QString &text, int cursor)
{
    m_text = text.toUcs4();
    m_cursor = std::clamp(cursor, 0, int(m_text.size()));
    // Whatever Enter was waiting for was meant for the text as it was.
    m_runPending = false;
    m_pendingRunTimer.stop();
    m_status.clear();
    launch();
    // When launch has left because the runner did not load, this returns without painting.
    redraw();
}

void InteractiveScreen::launch()
{
    const QString text = QString::fromUcs4(m_text.constData(), int(m_text.size()));
    const QString trimmed = text.trimmed();
    // With a single runner chosen, a blank text is still launched.
    if (trimmed.isEmpty() && m_options.runnerId.isEmpty()) {
        // Nothing to search for: drop the last query instead of asking every runner about "".
        if (m_hasQuery) {
            m_manager.reset();
        }
        m_hasQuery = false;
        m_query.clear();
        m_matches.clear();
        m_listCurrent = true;
        m_finished = true;
        m_selected = 0;
        m_actionIndex = -1;
        return;
    }
    // The manager ignores a text that trims to the query it runs already; so does the list then.
    const bool newQuery = !m_hasQuery || trimmed != m_query;
    m_manager.launchQuery(text, m_options.runnerId);
    if (!m_options.runnerId.isEmpty() && !m_manager.singleModeRunner()) {
        leave(1, QStringLiteral("findra: the runner \"%1\" could not be loaded").arg(m_options.runnerId));
        return;
    }
    // A space typed after "abc" still trims to "abc". Resetting the state then would leave the
    // list faint and the search unfinished, as no new results need follow.
    if (newQuery) {
        // Set after the call: launching may report the end of the previous query from inside it.
        m_hasQuery = true;
        m_query = trimmed;
        // m_matches is kept, so the old list stays on screen until matchesChanged replaces it.
        m_listCurrent = false;
        m_finished = false;
        m_selected = 0;
        m_selectionChosen = false;
        m_actionIndex = -1;
    }
}

void InteractiveScreen::matchesChanged(const QList<QueryMatch> &matches)
{
    if (m_left) {
        return;
    }
    // The selection stays on the best match until the user moves it; from then on it stays on the
    // match they chose while results stream in for the query.
    const QString selectedId = m_selectionChosen && m_listCurrent && m_selected < m_matches.size()
        ? m_matches.at(m_selected).id()
        : QString();
    m_matches = bestFirst(matches);
    m_listCurrent = true;
    // New results can reorder the list, so the chosen match is looked up by id: one that moved
    // from row 2 to row 4 takes the selection along. If it is gone, or none was chosen, row 0 is
    // selected.
    int selected = 0;
    for (int i = 0; i < m_matches.size() && !selectedId.isEmpty(); ++i) {
        if (m_matches.at(i).id() == selectedId) {
            selected = i;
            break;
        }
    }
    if (selected != m_selected) {
        m_actionIndex = -1;
    }
    m_selected = selected;
    redraw();
}

void InteractiveScreen::queryFinished()
{
    // Without a query, the completion belongs to one that launch dropped when the text became
    // blank.
    if (m_left || !m_hasQuery) {
        return;
    }
    m_finished = true;
    if (m_runPending) {
        // Every runner has answered the text as typed: its best match is known now.
        m_matches = bestFirst(m_manager.matches());
        m_listCurrent = true;
        if (!m_matches.isEmpty()) {
            // runMatch clears the waiting state itself.
            runMatch(0);
            return;
        }
        m_runPending = false;
        m_pendingRunTimer.stop();
        m_status = QStringLiteral("nothing to run: no matches for \"%1\"").arg(m_query);
    }
    redraw();
}

void InteractiveScreen::signalled(int signalNumber)
{
    switch (signalNumber) {
    case SIGWINCH:
        redraw();
        break;
    case SIGCONT:
        // Whoever stopped us may have changed the terminal's settings.
        if (m_rawMode) {
            m_rawMode->reapply();
        }
        redraw();
        break;
    // The usual shell convention for a death by signal: SIGTERM (15) gives 143, and SIGINT (2)
    // gives 130, the status the Escape and Ctrl-C keys use.
    default:
        leave(128 + signalNumber);
        break;
    }
}

void InteractiveScreen::moveSelection(int delta)
{
    if (m_matches.isEmpty()) {
        return;
    }
    const int selected = std::clamp(m_selected + delta, 0, int(m_matches.size()) - 1);
    // Set even when the clamp leaves the row as it was: Up on the first row pins that match while
    // more results arrive.
    m_selectionChosen = true;
    if (selected != m_selected) {
        m_selected = selected;
        m_actionIndex = -1;
        redraw();
    }
}

// The index is shifted by one so that "no action" counts as 0, and count + 1 is added because %
// keeps a negative sign in C++. With two actions, Tab goes -1, 0, 1, -1; Shift-Tab from -1
// computes (0 - 1 + 3) % 3 - 1 = 1.
void InteractiveScreen::cycleAction(int delta)
{
    if (m_selected >= m_matches.size()) {
        return;
    }
    const int count = int(m_manager.actionsForMatch(m_matches.at(m_selected)).size());
    if (count == 0) {
        return;
    }
    // -1 (no action) and every action, round and round.
    m_actionIndex = (m_actionIndex + 1 + delta + count + 1) % (count + 1) - 1;
    redraw();
}

// A current list with matches runs the selected one even while the search goes on. A current,
// finished and empty list has nothing to run. In the remaining cases, an older list or an empty
// one still being filled, the key press is remembered.
void InteractiveScreen::enter()
{
    if (!m_hasQuery) {
        return;
    }
    if (m_listCurrent && !m_matches.isEmpty()) {
        runMatch(m_selected);
        return;
    }
    if (m_listCurrent && m_finished) {
        m_status = QStringLiteral("nothing to run: no matches for \"%1\"").arg(m_query);
        redraw();
        return;
    }
    m_runPending = true;
    m_status = QStringLiteral("Enter: the best match of \"%1\" runs once the search is done").arg(m_query);
    // Seconds become milliseconds, 2.5 giving 2500, and the cap of 2e9 keeps the value within int.
    // Without a timeout only the end of the query settles the wait. Pressing Enter again restarts
    // the timer.
    if (m_options.timeoutSeconds > 0) {
        m_pendingRunTimer.start(int(std::min(m_options.timeoutSeconds * 1000, 2e9)));
    }
    redraw();
}

void InteractiveScreen::runMatch(int index)
{
    // A copy, since running may reach setText, which can empty m_matches, while the failure
    // message still needs the match's text.
    QueryMatch match = m_matches.at(index);
    // The chosen action belongs to the selected row, so a delayed Enter, which runs row 0, uses it
    // only if that row is selected. The actions are fetched anew, hence the bounds check.
    if (index == m_selected && m_actionIndex >= 0) {
        const QList<QAction *> actions = m_manager.actionsForMatch(match);
        if (m_actionIndex < actions.size()) {
            match.setSelectedAction(actions.at(m_actionIndex));
        }
    }
    // Cleared before the run, so that a query completing meanwhile cannot start a second one.
    m_runPending = false;
    m_pendingRunTimer.stop();
    QString description = QStringLiteral("ran \"%1\" (%2)").arg(oneLine(match.text()), runnerName(match));
    if (QAction *action = match.selectedAction()) {
        description += QStringLiteral(", action \"%1\"").arg(actionLabel(action));
    }
    // False when the runner asked for a new search text instead: the screen stays, with that text.
    // So it does when the run failed, saying why, so that another match can be picked.
    m_runFailed = false;
    const bool done = m_manager.runMatch(match);
    // A failure counts whatever the call returned. When neither branch applies, setText takes care
    // of showing the runner's new text.
    if (m_runFailed) {
        m_status = QStringLiteral("could not run \"%1\": %2")
                       .arg(oneLine(match.text()),
                           m_runFailure.isEmpty() ? QStringLiteral("the runner gave no reason")
                                                  : oneLine(m_runFailure));
        redraw();
    } else if (done) {
        leave(0, description);
    }
}

void InteractiveScreen::redraw()
{
    if (m_left) {
        return;
    }
    const int columns = terminalColumns(STDOUT_FILENO);
    const int rows = terminalRows(STDOUT_FILENO);
    // One column stays free so that a full line does not wrap; a wrapped line would upset the
    // count of rows to move back up.
    const int width = std::max(10, columns - 1);

    // The prompt line scrolls sideways so that the cursor stays in view.
    const QString prompt = m_options.runnerId.isEmpty()
        ? QStringLiteral("findra> ")
        : QStringLiteral("findra (%1)> ").arg(m_options.runnerId);
    const QString before = oneLine(QString::fromUcs4(m_text.constData(), m_cursor));
    const QString after
        = oneLine(QString::fromUcs4(m_text.constData() + m_cursor, int(m_text.size()) - m_cursor));
    // With 80 columns, width is 79 and the plain prompt takes 8, leaving 71. The text before the
    // cursor is served first, and what follows it gets the remainder.
    const int room = std::max(2, width - displayWidth(prompt));
    // What fits before the cursor, the rest cut at the start (a pasted page is measured once).
    const QString shownBefore = elideStart(before, room);
    const int cursorColumn = displayWidth(prompt) + displayWidth(shownBefore);
    const QString promptLine = QStringLiteral("\x1b[1m") + prompt + QStringLiteral("\x1b[0m") + shownBefore
        + elide(after, room - displayWidth(shownBefore));

    // The list, scrolled so that the selected row is visible, then one status line.
    QString note;
    if (m_selected < m_matches.size()) {
        const QList<QAction *> actions = m_manager.actionsForMatch(m_matches.at(m_selected));
        if (m_actionIndex >= 0 && m_actionIndex < actions.size()) {
            note = QStringLiteral("[%1]").arg(actionLabel(actions.at(m_actionIndex)));
        } else if (!actions.isEmpty()) {
            note = QStringLiteral("[Tab: %1 action%2]")
                       .arg(actions.size())
                       .arg(actions.size() == 1 ? QString() : QStringLiteral("s"));
        }
    }
    RowStyle style;
    style.width = width;
    style.selectable = true;
    style.selected = m_selected;
    style.selectedNote = note;
    // The previous query's matches, shown faint, match nothing of what is typed now.
    style.emphasis = m_listCurrent;
    const QStringList rowsText = formatMatches(m_matches, style);
    // Two rows are set aside for the prompt and the status line. With 24 rows, 22 remain:
    // selecting row 30 of 50 gives first = 30 - 22 + 1 = 9, so the selection is the last row
    // shown, and first never exceeds 28. This relies on one formatted row per match.
    const int listRoom = std::max(1, rows - 2);
    const int first = std::clamp(m_selected - listRoom + 1, 0, std::max(0, int(rowsText.size()) - listRoom));
    QStringList lines = rowsText.mid(first, listRoom);
    if (!m_listCurrent) {
        // Still the previous query's matches: shown faint until the new ones come.
        for (QString &line : lines) {
            line = QStringLiteral("\x1b[2m") + line + QStringLiteral("\x1b[0m");
        }
    }

    QString status = m_status;
    // A message in m_status goes before these. The range appears only when rows are hidden,
    // counted from 1: first = 9 with 22 rows reads "10 to 31 of 50".
    if (status.isEmpty() && m_hasQuery) {
        if (!m_finished) {
            status = QStringLiteral("searching…");
        } else if (m_matches.isEmpty()) {
            status = QStringLiteral("no matches");
        } else if (rowsText.size() > lines.size()) {
            status = QStringLiteral("%1 to %2 of %3")
                         .arg(first + 1)
                         .arg(first + lines.size())
                         .arg(rowsText.size());
        }
    }
    if (!status.isEmpty()) {
        lines.append(QStringLiteral("\x1b[2m") + elide(status, width) + QStringLiteral("\x1b[0m"));
    }

    // Erases from the prompt line down. Each line is preceded by a newline and none ends the
    // output, so moving up by the number of lines returns to the prompt even if the terminal
    // scrolled.
    QString out = QStringLiteral("\r\x1b[J") + promptLine;
    for (const QString &line : qAsConst(lines)) {
        out += QLatin1Char('\n') + line;
    }
    out += cursorUp(int(lines.size())) + QLatin1Char('\r');
    if (cursorColumn > 0) {
        out += QStringLiteral("\x1b[%1C").arg(cursorColumn);
    }
    writeText(STDOUT_FILENO, out);
}

void InteractiveScreen::leave(int status, const QString &message)
{
    if (m_left) {
        return;
    }
    // Set first, so that signals raised during the steps below are ignored.
    m_left = true;
    m_escapeTimer.stop();
    m_pendingRunTimer.stop();
    if (m_input) {
        m_input->setEnabled(false);
    }
    // The cursor is on the prompt line: take the whole screen area back, then the terminal.
    writeText(STDOUT_FILENO, QStringLiteral("\r\x1b[J"));
    if (m_rawMode) {
        m_rawMode->restore();
    }
    // Standard error has to be back in place before the held messages, the final message and the
    // log's name are written, or they would end up in the log themselves.
    const QString log = m_errorLog ? m_errorLog->restore() : QString();
    if (m_messages) {
        m_messages->flush();
    }
    if (!message.isEmpty()) {
        writeText(status == 0 ? STDOUT_FILENO : STDERR_FILENO, message + QLatin1Char('\n'));
    }
    if (!log.isEmpty()) {
        writeText(
            STDERR_FILENO, QStringLiteral("findra: messages were written to ") + log + QLatin1Char('\n'));
    }
    // Comes after the output; exit then ends the event loop with this status.
    endMatchSession(m_manager);
    QCoreApplication::exit(status);
}

} // namespace Findra
