/*
 * Turns query text into a program with an argument list and launches it. Parsing tries the shell
 * prefix first and otherwise splits the text and resolves its first word to an executable; every
 * failure on the way leaves the kind at None. Starting refuses such a command, so callers can
 * parse, test validity and start later from the same value.
 */
#include "commandline.h"

#include "applicationlauncher.h"
#include "desktopexec.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString findProgram(const QString &name)
{
    if (name.startsWith(QLatin1String("~/"))) {
        return findProgram(QDir::homePath() + name.mid(1));
    }
    if (!name.contains(QLatin1Char('/'))) {
        return QStandardPaths::findExecutable(name);
    }
    // A relative path with a slash, such as "bin/tool", is refused, so the result never depends on
    // the working folder.
    if (!QDir::isAbsolutePath(name)) {
        return QString();
    }
    const QFileInfo info(name);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

} // namespace

QString CommandLine::shell()
{
    return QStringLiteral("/bin/sh");
}

CommandLine CommandLine::parse(const QString &query, const QString &shellPrefix)
{
    CommandLine command;
    const QString trimmed = query.trimmed();
    if (!shellPrefix.isEmpty() && trimmed.startsWith(shellPrefix)) {
        const QString text = trimmed.mid(shellPrefix.size()).trimmed();
        if (!text.isEmpty()) {
            command.kind = Shell;
            command.program = shell();
            command.arguments = QStringList { QStringLiteral("-c"), text };
            command.text = text;
        }
        // A prefix with nothing after it stays invalid here and is not retried as a direct
        // command.
        return command;
    }
    // The splitter keeps "%%" for the field codes of desktop entries; doubling every "%" first makes
    // each one plain text, whether quoted or not.
    QString escaped = trimmed;
    escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
    QStringList words;
    QString error;
    if (!DesktopExec::split(escaped, &words, &error) || words.isEmpty() || words.constFirst().isEmpty()) {
        return command;
    }
    // Undoes the doubling after the split: "date +%H" went in as "date +%%H" and its argument
    // comes out as "+%H" again.
    for (QString &word : words) {
        word.replace(QLatin1String("%%"), QLatin1String("%"));
    }
    const QString program = findProgram(words.constFirst());
    if (program.isEmpty()) {
        return command;
    }
    command.kind = Direct;
    command.program = program;
    command.arguments = words.mid(1);
    command.text = trimmed;
    return command;
}

QStringList CommandLine::terminalArguments() const
{
    // Arguments stay separate list items, so one containing blanks needs no quoting.
    return QStringList { QStringLiteral("-e"), program } + arguments;
}

// On failure error is written without a null check, so it must point to a string; on success it is
// left untouched. True means only that the process, or the terminal around it, was launched, not
// that the command succeeded.
bool CommandLine::start(bool inTerminal, QString *error) const
{
    if (!isValid()) {
        *error = QStringLiteral("not a command");
        return false;
    }
    QString program = this->program;
    QStringList arguments = this->arguments;
    if (inTerminal) {
        program = ApplicationLauncher::findTerminal();
        if (program.isEmpty()) {
            *error = QStringLiteral("no terminal emulator found (tried %1)")
                         .arg(ApplicationLauncher::terminalCandidates().join(QStringLiteral(", ")));
            return false;
        }
        arguments = terminalArguments();
    }
    // Detached: the process is handed to init at once, so it never stays behind as our zombie.
    if (!QProcess::startDetached(program, arguments, QDir::homePath())) {
        *error = QStringLiteral("could not start %1").arg(program);
        return false;
    }
    return true;
}
