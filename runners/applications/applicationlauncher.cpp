/*
 * Plans the processes for a desktop entry and then starts them. commands() picks the command line
 * of the entry or of one action, expands it, resolves the program and, if needed, a terminal, and
 * returns either at least one command or none with *error set. start() launches that list, so a
 * planning failure means nothing has been started yet.
 */
#include "applicationlauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ApplicationLauncher {

QStringList terminalCandidates()
{
    // The distribution's choice first, then emulators that all take "-e program args".
    return { QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm"), QStringLiteral("urxvt"),
        QStringLiteral("alacritty"), QStringLiteral("foot") };
}

QString findTerminal(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        const QString found = QStandardPaths::findExecutable(candidate);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QString();
}

static QString resolveProgram(const QString &program)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        // Directories usually carry the execute bit too, hence isFile(). A relative path such as
        // "bin/app" is looked up from this process's current directory, not from the command's
        // working directory.
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

QVector<Command> commands(
    const ApplicationEntry &entry, const QString &actionId, const QList<QUrl> &urls, QString *error)
{
    const DesktopExec *exec = &entry.exec;
    if (!actionId.isEmpty()) {
        const DesktopAction *action = entry.action(actionId);
        if (!action) {
            *error = QStringLiteral("%1 has no action \"%2\"").arg(entry.path, actionId);
            return {};
        }
        // An action replaces only the command line; the terminal flag and the working directory
        // below still come from the entry.
        exec = &action->exec;
    }
    const QVector<QStringList> lines = exec->commandLines(urls, entry.fields());
    // An empty result means a bad command line, not a lack of files: without URLs there is still
    // one line.
    if (lines.isEmpty()) {
        *error = QStringLiteral("%1: Exec: %2").arg(entry.path, exec->errorString());
        return {};
    }
    const QString program = resolveProgram(exec->program());
    if (program.isEmpty()) {
        *error = QStringLiteral("%1: program \"%2\" not found").arg(entry.path, exec->program());
        return {};
    }
    QString terminal;
    if (entry.terminal) {
        terminal = findTerminal();
        if (terminal.isEmpty()) {
            *error = QStringLiteral("%1: no terminal emulator found (tried %2)")
                         .arg(entry.path, terminalCandidates().join(QStringLiteral(", ")));
            return {};
        }
    }
    const QString workingDirectory
        = entry.workingDirectory.isEmpty() ? QDir::homePath() : entry.workingDirectory;

    QVector<Command> result;
    result.reserve(lines.size());
    for (const QStringList &line : lines) {
        Command command;
        command.workingDirectory = workingDirectory;
        if (terminal.isEmpty()) {
            command.program = program;
            // The first item is the program as the entry wrote it, which the resolved path
            // replaces: {mpv, a, b} becomes /usr/bin/mpv with {a, b}.
            command.arguments = line.mid(1);
        } else {
            command.program = terminal;
            command.arguments = QStringList { QStringLiteral("-e"), program } + line.mid(1);
        }
        result.append(command);
    }
    return result;
}

bool start(const QVector<Command> &commands, QString *error)
{
    bool ok = !commands.isEmpty();
    for (const Command &command : commands) {
        if (!QProcess::startDetached(command.program, command.arguments, command.workingDirectory)) {
            *error = QStringLiteral("could not start %1").arg(command.program);
            // Carries on with the rest; when several fail, *error names the last.
            ok = false;
        }
    }
    return ok;
}

} // namespace ApplicationLauncher
