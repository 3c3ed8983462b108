/*
 * Runs a single query and shows its matches, live on a terminal or once at the end elsewhere.
 * start() checks the runners, connects the manager's signals and launches the query; new matches
 * and a 100 ms tick redraw the block through drawLive(). Either completion or the time-out reaches
 * conclude(), which m_done lets through only once; it removes the live block, prints the final
 * list and goes on to runMatch() or exit(). Matches go to standard output and messages about them
 * to standard error.
 */
#include "querycommand.h"

#include "matchlist.h"
#include "terminal.h"

#include <runnermanager.h>

#include <QAction>
#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>

#include <unistd.h>

using Lumora::QueryMatch;
using Lumora::RunnerManager;

namespace Findra {

namespace {

// Errors stay off standard output, so a program that reads the matches or the JSON lines from a
// pipe does not meet them there.
void printError(const QString &message)
{
    writeText(STDERR_FILENO, QStringLiteral("findra: ") + message + QLatin1Char('\n'));
}

QString seconds(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" s");
}

QString cursorUp(int lines)
{
    // No sequence is sent for 0, because terminals take a count of 0 as 1 and would move up a
    // line.
    return lines > 0 ? QStringLiteral("\x1b[%1A").arg(lines) : QString();
}

} // namespace

QueryCommand::QueryCommand(RunnerManager &manager, const Options &options, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_options(options)
    // Machine-readable output is never redrawn; it is written once, as a whole.
    , m_live(!options.json && ::isatty(STDOUT_FILENO))
{
    m_timeout.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; --timeout promises never to stop before the time asked.
    m_timeout.setTimerType(Qt::PreciseTimer);
    // false marks the time-out; the completed query passes true.
    connect(&m_timeout, &QTimer::timeout, this, [this] { conclude(false); });
    // The regular tick keeps the elapsed time moving while no new matches arrive.
    m_tick.setInterval(100);
    connect(&m_tick, &QTimer::timeout, this, &QueryCommand::drawLive);
}

// Defined here because the header only declares MessageBuffer, and unique_ptr needs the complete
// type to delete it.
QueryCommand::~QueryCommand() = default;

bool QueryCommand::gaveUpWaiting() const
{
    return m_gaveUp;
}

void QueryCommand::start()
{
    const QString problem = runnerProblem(m_manager, m_options.runnerId);
    if (!problem.isEmpty()) {
        printError(problem);
        exit(1);
        return;
    }
    // Connected before the launch, so that signals sent while launchQuery() runs are not missed.
    connect(&m_manager, &RunnerManager::matchesChanged, this, &QueryCommand::matchesChanged);
    connect(&m_manager, &RunnerManager::queryCompleted, this, [this] { conclude(true); });

    m_clock.start();
    m_manager.launchQuery(m_options.query, m_options.runnerId);
    if (!m_options.runnerId.isEmpty() && !m_manager.singleModeRunner()) {
        printError(QStringLiteral("the runner \"%1\" could not be loaded").arg(m_options.runnerId));
        // exit() processes pending events, and a queued queryCompleted would otherwise get into
        // conclude() and print a result as well.
        m_done = true;
        exit(1);
        return;
    }
    if (m_options.timeoutSeconds > 0) {
        // Converts to milliseconds and caps at 2e9, about 23 days, since a larger product might
        // not fit an int. 1.5 seconds become 1500.
        m_timeout.start(int(std::min(m_options.timeoutSeconds * 1000, 2e9)));
    }
    if (m_live) {
        m_messages = std::make_unique<MessageBuffer>();
        m_tick.start();
        drawLive();
    }
}

void QueryCommand::matchesChanged()
{
    // Signals can still arrive after conclude(), and a redraw then would write into the final
    // output.
    if (m_live && !m_done) {
        drawLive();
    }
}

void QueryCommand::drawLive()
{
    const int columns = terminalColumns(STDOUT_FILENO);
    const int rows = terminalRows(STDOUT_FILENO);
    const QList<QueryMatch> matches = bestFirst(m_manager.matches());

    // The whole block has to stay on screen to be redrawn: at most rows - 1 lines, the progress line
    // included, so the cursor's line below it fits too.
    RowStyle style;
    // One column stays free so that no line reaches the edge and wraps; cursorUp() counts lines,
    // and a wrapped one would take two.
    style.width = columns - 1;
    style.emphasis = true;
    QStringList lines = formatMatches(matches, style);
    // Two screen rows are set aside, for the progress line and the cursor. With 24 rows, room is
    // 22: of 30 matches 21 are shown, "and 9 more" is the 22nd line and the progress line the
    // 23rd.
    const int room = std::max(1, rows - 2);
    if (lines.size() > room) {
        const int shown = room - 1;
        const int hidden = int(lines.size()) - shown;
        lines = lines.mid(0, shown);
        lines.append(QStringLiteral("  … and %1 more").arg(hidden));
    }
    const QString waiting = describeRunners(m_manager.pendingRunners());
    QString progress = QStringLiteral("searching… %1").arg(seconds(m_clock.elapsed() / 1000.0));
    if (!waiting.isEmpty()) {
        progress += QStringLiteral("; waiting for ") + waiting;
    }
    // The text is cut before the codes for dim and reset are added, so the cut cannot remove the
    // reset.
    lines.append(QStringLiteral("\x1b[2m") + elide(progress, columns - 1) + QStringLiteral("\x1b[0m"));

    // Moves up over the previous block, erases from there to the end of the screen and writes the
    // new block, all in a single call. On the first draw m_liveLines is 0 and the cursor stays
    // where it is.
    writeText(STDOUT_FILENO,
        cursorUp(m_liveLines) + QStringLiteral("\r\x1b[J") + lines.join(QLatin1Char('\n'))
            + QLatin1Char('\n'));
    // Has to equal the number of line breaks just written, since the next redraw and clearLive()
    // move up by it.
    m_liveLines = int(lines.size());
}

void QueryCommand::clearLive()
{
    if (m_liveLines > 0) {
        writeText(STDOUT_FILENO, cursorUp(m_liveLines) + QStringLiteral("\r\x1b[J"));
        m_liveLines = 0;
    }
}

void QueryCommand::conclude(bool finished)
{
    // Completion and time-out can both fire, and exit() processes events, so a second call has to
    // do nothing.
    if (m_done) {
        return;
    }
    m_done = true;
    m_timeout.stop();
    m_tick.stop();
    // The live block goes first, then the held messages, then the final list; text written before
    // the block is cleared would throw off the count of lines to move up.
    clearLive();
    if (m_messages) {
        m_messages->flush();
    }

    // Ranked afresh from the manager's current matches, so --run N counts in this final list and
    // not in the last live drawing.
    const QList<QueryMatch> matches = bestFirst(m_manager.matches());
    if (m_options.json) {
        QByteArray out;
        for (int i = 0; i < matches.size(); ++i) {
            const QueryMatch &match = matches.at(i);
            out += jsonLine(matchToJson(match, i + 1, m_manager.actionsForMatch(match))) + '\n';
        }
        writeBytes(STDOUT_FILENO, out);
    } else if (!matches.isEmpty()) {
        // On a terminal (where the list was live) the matched parts are in bold; a pipe gets plain text.
        RowStyle style;
        // The width stays 0, so the final list is printed uncut, unlike the live one.
        style.emphasis = m_live;
        writeText(STDOUT_FILENO, formatMatches(matches, style).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // After a time-out the matches found so far have been printed above and can still be run; the
    // exit status does not change because of it.
    if (!finished) {
        m_gaveUp = true;
        // The list of pending runners can be empty when the timer fires just before completion is
        // reported, hence the other wording.
        const QString busy = describeRunners(m_manager.pendingRunners());
        printError(QStringLiteral("stopped waiting after %1; ").arg(seconds(m_options.timeoutSeconds))
            + (busy.isEmpty() ? QStringLiteral("the query was about to finish")
                              : QStringLiteral("still busy: ") + busy));
    }
    if (matches.isEmpty()) {
        printError(QStringLiteral("no matches for \"%1\"").arg(m_options.query.trimmed()));
    }
    if (m_options.runIndex > 0) {
        runMatch(matches);
        return;
    }
    exit(0);
}

void QueryCommand::runMatch(const QList<QueryMatch> &matches)
{
    // An empty list ends here too, for any match number.
    if (m_options.runIndex > matches.size()) {
        printError(QStringLiteral("there is no match %1 to run; the list has %2")
                       .arg(m_options.runIndex)
                       .arg(matches.size()));
        exit(1);
        return;
    }
    // parseOptions() lets only numbers from 1 on through, so the index is never negative. The
    // match is copied because an action may be set on it below.
    QueryMatch match = matches.at(m_options.runIndex - 1);
    if (!m_options.actionId.isEmpty()) {
        const QList<QAction *> actions = m_manager.actionsForMatch(match);
        QAction *chosen = nullptr;
        QStringList ids;
        // The loop runs to the end even after a hit, as the ids collected are listed in the
        // message when none fits.
        for (QAction *action : actions) {
            ids.append(action->data().toString());
            if (ids.constLast() == m_options.actionId) {
                chosen = action;
            }
        }
        if (!chosen) {
            printError(QStringLiteral("match %1 has no action \"%2\"; its actions: %3")
                           .arg(m_options.runIndex)
                           .arg(m_options.actionId,
                               ids.isEmpty() ? QStringLiteral("none") : ids.join(QStringLiteral(", "))));
            exit(1);
            return;
        }
        match.setSelectedAction(chosen);
    }

    // A runner may answer by asking for a new search text instead of (or besides) acting.
    connect(&m_manager, &RunnerManager::setSearchTerm, this, [this](const QString &term, int cursor) {
        // In JSON mode the request is a further line after the matches, told apart by its
        // "setSearchTerm" key.
        if (m_options.json) {
            const QJsonObject request { { QStringLiteral("setSearchTerm"), term },
                { QStringLiteral("cursor"), cursor } };
            writeBytes(STDOUT_FILENO, jsonLine(request) + '\n');
        } else {
            writeText(
                STDOUT_FILENO, QStringLiteral("search term: %1 (cursor at %2)\n").arg(term).arg(cursor));
        }
    });
    // The runner says so when the match could not be run (runMatch() emits this before it returns).
    bool failed = false;
    connect(&m_manager, &RunnerManager::runFailed, this,
        [this, &failed](const QueryMatch &, const QString &reason) {
            failed = true;
            printError(
                QStringLiteral("could not run %1: %2")
                    .arg(m_options.runIndex)
                    .arg(reason.isEmpty() ? QStringLiteral("the runner gave no reason") : oneLine(reason)));
        });
    writeText(STDERR_FILENO,
        QStringLiteral("findra: running %1: %2 (%3)%4\n")
            .arg(m_options.runIndex)
            .arg(oneLine(match.text()), runnerName(match),
                m_options.actionId.isEmpty() ? QString() : QStringLiteral(", action ") + m_options.actionId));
    m_manager.runMatch(match);
    // The slot holds a reference to the local variable failed, so this connection must not outlive
    // the function. The one for setSearchTerm stays, so a request that arrives while exit()
    // processes events is still printed.
    disconnect(&m_manager, &RunnerManager::runFailed, this, nullptr);
    exit(failed ? 1 : 0);
}

// The session is ended before the event loop is told to stop. This call does not end the process
// and returns to its caller, which is why callers that have more code below return right after it.
void QueryCommand::exit(int status)
{
    endMatchSession(m_manager);
    QCoreApplication::exit(status);
}

} // namespace Findra
