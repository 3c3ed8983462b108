#ifndef FINDRA_MATCHLIST_H
#define FINDRA_MATCHLIST_H

// How findra shows matches and runners: the ranking, the text rows and the JSON records, and the
// helpers that ask the manager about its runners.

#include <querymatch.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class OrvPluginMetaData;
class QAction;

namespace Lumora {
class AbstractRunner;
class RunnerManager;
}

namespace Findra {

/// @p matches ranked best first (the reverse of the match ordering; ties keep their order).
QList<Lumora::QueryMatch> bestFirst(QList<Lumora::QueryMatch> matches);

/// "ExactMatch", "PossibleMatch", ...; a value outside the enumeration as its number.
QString matchTypeName(Lumora::QueryMatch::Type type);

/// Where a runner comes from: "D-Bus" (its API starts with "DBus"), "legacy" (a desktop file with no
/// API), or "plugin".
QString runnerSource(const OrvPluginMetaData &metaData);

/// The runner's name, or "?" for a match whose runner is gone.
QString runnerName(const Lumora::QueryMatch &match);

struct RowStyle
{
    int width = 0; // columns a row may take; 0: no limit, and nothing is cut
    bool selectable = false; // rows start with a selection marker column
    int selected = -1; // the selected row, drawn in reverse video
    QString selectedNote; // shown at the end of the selected row
    bool emphasis = false; // the matched parts of text and subtext in bold (for a terminal)
};

/// One line per match: position, relevance, runner name, text and subtext, in aligned columns.
QStringList formatMatches(const QList<Lumora::QueryMatch> &matches, const RowStyle &style = RowStyle());

/// Every field of a match, with its 1-based @p position in the list and the ids of @p actions. The
/// matched ranges are "textRanges" and "subtextRanges": arrays of [start, length] pairs in UTF-16
/// code units, as QueryMatch holds them.
QJsonObject matchToJson(const Lumora::QueryMatch &match, int position, const QList<QAction *> &actions);
/// @p object as one compact line of UTF-8.
QByteArray jsonLine(const QJsonObject &object);

/// "Name (id), Name (id)".
QString describeRunners(const QList<Lumora::AbstractRunner *> &runners);

/**
 * Makes sure there is something to ask before a query: loads the runners and checks that @p runnerId
 * (when given) is installed. Returns an empty string when all is well, or the message to print.
 */
QString runnerProblem(Lumora::RunnerManager &manager, const QString &runnerId);

/**
 * Ends the manager's match session (runners tear down, launch counts are saved) and lets what the
 * runners sent on the session bus leave the process: a round trip to the bus daemon, which handles
 * a connection's messages in order, proves that everything sent before it has been passed on.
 */
void endMatchSession(Lumora::RunnerManager &manager);

} // namespace Findra

#endif
