/*
 * Ranks query matches and turns them into text rows or JSON records, and asks the runner manager
 * about its runners before and after a query. The text path takes two passes: formatMatches()
 * first measures the names and texts, then builds each row plain, notes where the matched ranges
 * landed, cuts the row to the width and only then adds escape sequences, so that positions and
 * widths are worked out on visible text. The JSON path keeps the raw strings and ranges.
 * runnerProblem() belongs before the query is launched, endMatchSession() after the matches have
 * been printed or run.
 */
#include "matchlist.h"

#include "terminal.h"

#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <runnercontext.h>
#include <runnermanager.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

using Lumora::AbstractRunner;
using Lumora::QueryMatch;
using Lumora::RunnerManager;

namespace Findra {

// The list is taken by value, so the caller's copy keeps its order. Positions shown to the user,
// and the N of --run N, count in the order returned here.
QList<QueryMatch> bestFirst(QList<QueryMatch> matches)
{
    // operator< says which of two ranks lower; swapping the arguments ranks the best first.
    std::stable_sort(
        matches.begin(), matches.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
    return matches;
}

QString matchTypeName(QueryMatch::Type type)
{
    // There is no default label, so a compiler can warn when the enumeration gains a value that
    // has no name here.
    switch (type) {
    case QueryMatch::NoMatch:
        return QStringLiteral("NoMatch");
    case QueryMatch::CompletionMatch:
        return QStringLiteral("CompletionMatch");
    case QueryMatch::PossibleMatch:
        return QStringLiteral("PossibleMatch");
    case QueryMatch::InformationalMatch:
        return QStringLiteral("InformationalMatch");
    case QueryMatch::HelperMatch:
        return QStringLiteral("HelperMatch");
    case QueryMatch::ExactMatch:
        return QStringLiteral("ExactMatch");
    }
    return QString::number(int(type));
}

QString runnerSource(const OrvPluginMetaData &metaData)
{
    // Only the start of the API value is compared, so "DBus" and "DBus2" both count as D-Bus. This
    // test comes first, which means a D-Bus runner described by a .desktop file is not taken for a
    // legacy one.
    const QString api = metaData.value(QStringLiteral("X-Lumora-API"));
    if (api.startsWith(QLatin1String("DBus"))) {
        return QStringLiteral("D-Bus");
    }
    if (api.isEmpty() && metaData.fileName().endsWith(QLatin1String(".desktop"))) {
        return QStringLiteral("legacy");
    }
    return QStringLiteral("plugin");
}

QString runnerName(const QueryMatch &match)
{
    const AbstractRunner *runner = match.runner();
    return runner ? runner->name() : QStringLiteral("?");
}

namespace {

// Column widths are those of the widest entry, within a cap, so that one long runner name or text
// does not push every other row far to the right.
int columnWidth(const QStringList &cells, int cap)
{
    // Widths are counted in terminal columns by displayWidth(), not in UTF-16 units. With a cap of
    // 24, cells of 6 and 9 columns give 9, cells of 6 and 31 give 24, and an empty list gives 0.
    int width = 0;
    for (const QString &cell : cells) {
        width = std::max(width, displayWidth(cell));
    }
    return std::min(width, cap);
}

// Where the text of a cell lands in the row: from offset on, shown characters of it (fewer than the
// text has when it was cut to fit).
struct Placed
{
    // Both numbers count UTF-16 units, like the ranges, and not terminal columns.
    int offset;
    int shown;
    QVector<Lumora::TextRange> ranges;
};

// The cell's ranges as ranges of the row, cut where the cell was cut.
void placeRanges(const Placed &cell, QVector<Lumora::TextRange> *rowRanges)
{
    for (const Lumora::TextRange &range : cell.ranges) {
        // A range of the cell is clipped first and shifted second. With offset 20 and 7 characters
        // shown, the range {5, 4} ends at 7 instead of 9 and becomes {25, 2} in the row; a range
        // that starts at 7 or later is dropped.
        const int end = std::min(range.start + range.length, cell.shown);
        if (range.start < end) {
            rowRanges->append({ cell.offset + range.start, end - range.start });
        }
    }
}

// How much of text survives elide(): all of it, or what comes before the ellipsis.
int shownLength(const QString &text, const QString &elided)
{
    // The ellipsis is a single UTF-16 unit, so a cut text of 10 units has 9 units of the original
    // left. The lower bound of 0 covers a cut that leaves nothing at all.
    return elided == text ? int(text.size()) : std::max(0, int(elided.size()) - 1);
}

// True when pos falls between the two UTF-16 halves of one character. For a text that is a single
// emoji (two units) that is position 1; the very start and the very end never split anything.
bool splitsPair(const QString &text, int pos)
{
    return pos > 0 && pos < text.size() && text.at(pos - 1).isHighSurrogate()
        && text.at(pos).isLowSurrogate();
}

// row with the ranges (row positions, sorted, apart, within the first shown characters) in bold. The end
// is "normal intensity" rather than a reset, so that the reverse video of a selected row stays on.
QString emphasized(QString row, QVector<Lumora::TextRange> ranges, int shown)
{
    // Going from the last range to the first keeps the remaining positions valid, because each
    // insertion only moves what lies behind it.
    std::sort(ranges.begin(), ranges.end(),
        [](const Lumora::TextRange &a, const Lumora::TextRange &b) { return a.start > b.start; });
    for (const Lumora::TextRange &range : qAsConst(ranges)) {
        int start = range.start;
        int end = std::min(range.start + range.length, shown);
        // Never between the two halves of a character.
        if (splitsPair(row, start)) {
            --start;
        }
        if (splitsPair(row, end)) {
            ++end;
        }
        // A range that lies wholly in the part that was cut off ends up with its end at or before
        // its start.
        if (start >= end) {
            continue;
        }
        // The end code goes in first for the same reason: inserting at start would shift end. For
        // "abcdef" and the range {1, 2}, the code for normal intensity lands at 3, then the one
        // for bold at 1, which leaves "bc" in bold.
        row.insert(end, QStringLiteral("\x1b[22m"));
        row.insert(start, QStringLiteral("\x1b[1m"));
    }
    return row;
}

} // namespace

QStringList formatMatches(const QList<QueryMatch> &matches, const RowStyle &style)
{
    // Names and texts are flattened to one line once and used for both measuring and printing, so
    // the column widths fit what is printed.
    QStringList names, texts;
    for (const QueryMatch &match : matches) {
        names.append(oneLine(runnerName(match)));
        texts.append(oneLine(match.text()));
    }
    // The width of the largest position: 12 matches need two digits, so the first row starts with
    // " 1".
    const int positionWidth = int(QString::number(matches.size()).size());
    const int nameWidth = columnWidth(names, 24);
    const int textWidth = columnWidth(texts, 48);
    // Without a width limit, names and texts stay whole even where they are wider than their
    // capped column.
    const bool cut = style.width > 0;

    QStringList rows;
    for (int i = 0; i < matches.size(); ++i) {
        const QueryMatch &match = matches.at(i);
        const bool selected = i == style.selected;
        QString row;
        if (style.selectable) {
            row += selected ? QStringLiteral("> ") : QStringLiteral("  ");
        }
        row += QString::number(i + 1).rightJustified(positionWidth) + QStringLiteral("  ")
            + QString::number(match.relevance(), 'f', 2) + QStringLiteral("  ")
            + padded(cut ? elide(names.at(i), nameWidth) : names.at(i), nameWidth) + QStringLiteral("  ");
        QVector<Lumora::TextRange> ranges;
        const QString text = cut ? elide(texts.at(i), textWidth) : texts.at(i);
        if (style.emphasis) {
            // The offset is the row's length so far, so this has to happen before the text is
            // appended. The matched ranges index match.text() but are applied to its one-line
            // form, which relies on both having the same positions.
            placeRanges({ int(row.size()), shownLength(texts.at(i), text), match.matchedRanges() }, &ranges);
        }
        row += padded(text, textWidth);
        // The subtext is the last free-form column, so it is neither padded nor capped; only the
        // cut of the whole row can shorten it.
        const QString subtext = oneLine(match.subtext());
        if (!subtext.isEmpty()) {
            row += QStringLiteral("  ");
            if (style.emphasis) {
                placeRanges({ int(row.size()), int(subtext.size()), match.subtextMatchedRanges() }, &ranges);
            }
            row += subtext;
        }
        if (!match.isEnabled()) {
            row += QStringLiteral("  (disabled)");
        }
        if (selected && !style.selectedNote.isEmpty()) {
            row += QStringLiteral("  ") + style.selectedNote;
        }
        // The padding of the text column would otherwise trail behind rows without a subtext, and
        // could make a row count as too long.
        while (row.endsWith(QLatin1Char(' '))) {
            row.chop(1);
        }
        // Taken after the trailing spaces are gone, so that bold never reaches past the end of the
        // row.
        int shown = int(row.size());
        if (cut) {
            const QString whole = row;
            // This second cut applies to the assembled row and may remove parts of ranges that
            // survived the cell's own cut; emphasized() clips them again with the new value of
            // shown.
            row = elide(row, style.width);
            shown = shownLength(whole, row);
        }
        if (!ranges.isEmpty()) {
            row = emphasized(row, ranges, shown);
        }
        // Reverse video is wrapped around the row last, since a code at the front would shift the
        // positions that emphasized() works with.
        if (selected) {
            row = QStringLiteral("\x1b[7m") + row + QStringLiteral("\x1b[0m");
        }
        rows.append(row);
    }
    return rows;
}

namespace {

QJsonArray rangesToJson(const QVector<Lumora::TextRange> &ranges)
{
    QJsonArray array;
    for (const Lumora::TextRange &range : ranges) {
        array.append(QJsonArray { range.start, range.length });
    }
    return array;
}

} // namespace

// Strings go in as the match holds them, without oneLine(), so the ranges index exactly the text
// beside them. A match whose runner is gone gets an empty runnerId and runnerName, not the "?" of
// the text rows.
QJsonObject matchToJson(const QueryMatch &match, int position, const QList<QAction *> &actions)
{
    const AbstractRunner *runner = match.runner();
    QJsonArray urls;
    const QList<QUrl> matchUrls = match.urls();
    for (const QUrl &url : matchUrls) {
        urls.append(url.toString());
    }
    QJsonArray actionIds;
    for (const QAction *action : actions) {
        // An action's id is the string in its data(), the same value that QueryCommand::runMatch()
        // compares with --action.
        actionIds.append(action->data().toString());
    }
    // QJsonObject sorts its keys, so the order written here is not the order printed.
    return QJsonObject {
        { QStringLiteral("position"), position },
        { QStringLiteral("id"), match.id() },
        { QStringLiteral("text"), match.text() },
        { QStringLiteral("subtext"), match.subtext() },
        { QStringLiteral("type"), matchTypeName(match.type()) },
        { QStringLiteral("relevance"), match.relevance() },
        { QStringLiteral("category"), match.matchCategory() },
        { QStringLiteral("runnerId"), runner ? runner->id() : QString() },
        { QStringLiteral("runnerName"), runner ? runner->name() : QString() },
        { QStringLiteral("iconName"), match.iconName() },
        { QStringLiteral("mimeType"), match.mimeType() },
        { QStringLiteral("urls"), urls },
        { QStringLiteral("actions"), actionIds },
        { QStringLiteral("enabled"), match.isEnabled() },
        { QStringLiteral("multiLine"), match.isMultiLine() },
        { QStringLiteral("textRanges"), rangesToJson(match.matchedRanges()) },
        { QStringLiteral("subtextRanges"), rangesToJson(match.subtextMatchedRanges()) },
    };
}

// The compact form has no line breaks, and those inside strings are escaped, so a record always
// fits one line. The caller adds the final line break.
QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString describeRunners(const QList<AbstractRunner *> &runners)
{
    QStringList names;
    for (const AbstractRunner *runner : runners) {
        // Both values go into one arg() call, so a "%2" inside a runner's name is left as it is.
        // An empty list gives an empty string, which callers use as the sign that no runner is
        // pending.
        names.append(QStringLiteral("%1 (%2)").arg(runner->name(), runner->id()));
    }
    return names.join(QStringLiteral(", "));
}

namespace {

// The library's list of runner folders, once discovery ran: it adds its own to Qt's library paths.
QString searchedFolders()
{
    QString text;
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    text += QStringLiteral("  runner plugins in:\n");
    for (const QString &path : libraryPaths) {
        text += QStringLiteral("    %1/tern5/findra\n").arg(path);
    }
    const QStringList dataPaths = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    text += QStringLiteral("  D-Bus runner desktop files in:\n");
    for (const QString &path : dataPaths) {
        text += QStringLiteral("    %1/findra/dbusplugins\n").arg(path);
    }
    text += QStringLiteral("  legacy runner desktop files in:\n");
    for (const QString &path : dataPaths) {
        text += QStringLiteral("    %1/orvservices5\n").arg(path);
    }
    return text;
}

} // namespace

QString runnerProblem(RunnerManager &manager, const QString &runnerId)
{
    // Discovery has to run before searchedFolders() is called, because that function reads the
    // library paths as discovery left them.
    const QVector<OrvPluginMetaData> installed = RunnerManager::runnerMetaDataList();
    if (installed.isEmpty()) {
        // The arg() call applies to the last literal only, so paths from searchedFolders() are not
        // scanned for placeholders. With a data folder of ~/.local/share the hint names
        // ~/.local/share/tern5/plugins/tern5/findra.
        return QStringLiteral("no runners are installed. Looked for:\n") + searchedFolders()
            + QStringLiteral(
                "(QT_PLUGIN_PATH adds plugin folders, XDG_DATA_DIRS data folders; runner plugins "
                "of your own go to %1/tern5/findra.)")
                  .arg(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                      + QStringLiteral("/tern5/plugins"));
    }
    QStringList ids;
    for (const OrvPluginMetaData &metaData : installed) {
        ids.append(metaData.pluginId());
    }
    // Sorting gives the messages a steady order and makes the id picked by constFirst() below
    // independent of the discovery order.
    ids.sort();
    if (!runnerId.isEmpty()) {
        // For a named runner only its installation is checked here. Whether it can be loaded shows
        // after launchQuery(), where QueryCommand::start() looks at singleModeRunner().
        if (!ids.contains(runnerId)) {
            return QStringLiteral("there is no runner \"%1\"; installed runners: %2")
                .arg(runnerId, ids.join(QStringLiteral(", ")));
        }
        return QString();
    }
    // Asking for any runner loads the enabled ones.
    manager.runner(ids.constFirst());
    if (manager.runners().isEmpty()) {
        return QStringLiteral("none of the installed runners is enabled (%1); ask one with --runner ID")
            .arg(ids.join(QStringLiteral(", ")));
    }
    return QString();
}

// The order matters: ending the session can make runners queue work, processing events lets that
// work send its messages, and the bus round trip then waits for those messages to be passed on.
// Processing events can also deliver signals to the caller's own slots, so callers must be ready
// for that.
void endMatchSession(RunnerManager &manager)
{
    manager.matchSessionComplete();
    // Runners may have queued work on this thread (replies, teardown calls) before they send.
    QCoreApplication::processEvents();
    // Only runners in other processes talk on the bus; asking for it would connect to it.
    const QList<AbstractRunner *> runners = manager.runners();
    const bool remote = std::any_of(runners.cbegin(), runners.cend(),
        [](const AbstractRunner *runner) { return runner->runsOutOfProcess(); });
    if (!remote) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // interface() returns null on a connection that is not open, hence the test. The answer of the
    // call is of no interest; what counts is that it blocks until the bus daemon has replied.
    if (bus.isConnected()) {
        bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    }
}

} // namespace Findra
