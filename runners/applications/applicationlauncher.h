#ifndef APPLICATIONLAUNCHER_H
#define APPLICATIONLAUNCHER_H

#include "applicationindex.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

// Turns an entry (or one of its actions) into processes, started the way a desktop starts them:
// detached, from an argument list, never through a shell.
namespace ApplicationLauncher {

struct Command
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

// Terminal emulators tried for "Terminal=true" entries, in this order; each takes "-e program args".
QStringList terminalCandidates();
// The first of @p candidates found on PATH, as a full path; empty when there is none.
QString findTerminal(const QStringList &candidates = terminalCandidates());

/*
 * The processes to start for @p entry, or for its action @p actionId when that is not empty, with
 * @p urls for the file field codes. The program is resolved on PATH. A terminal entry runs inside
 * the terminal found by findTerminal(). The working directory is the entry's "Path", or the home
 * folder. On failure (unknown action, program or terminal not found) returns none and sets *error.
 */
QVector<Command> commands(
    const ApplicationEntry &entry, const QString &actionId, const QList<QUrl> &urls, QString *error);

// Starts each command detached; false when one of them failed to start (the others are started all
// the same).
bool start(const QVector<Command> &commands, QString *error);

} // namespace ApplicationLauncher

#endif
