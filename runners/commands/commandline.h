#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

/*
 * A query read as a command to run.
 *
 * Without the shell prefix the query is split as a desktop entry's command line is (blanks separate
 * arguments, double quotes group them, see DesktopExec::split) and its first word must name an
 * executable program: on PATH, or by an absolute or "~/" path. The program is then started from
 * the argument list, never through a shell, so ; | & $ ` < > ' and unquoted backslashes make the
 * query no command at all, while * ? ~ # ( ) reach the program as they stand. "%" is an ordinary
 * character here.
 *
 * With the shell prefix (">" unless configured otherwise) the rest of the query, trimmed, is the
 * one argument of "/bin/sh -c": the only way a shell ever sees query text.
 */
struct CommandLine
{
    enum Kind {
        None,
        Direct,
        Shell,
    };

    Kind kind = None;
    // The program as found (a full path) and its arguments.
    QString program;
    QStringList arguments;
    // What is run, for the user: the query without the prefix.
    QString text;

    bool isValid() const { return kind != None; }

    static CommandLine parse(const QString &query, const QString &shellPrefix);
    static QString shell();

    // The program and arguments that run this command inside @p terminal ("terminal -e ...").
    QStringList terminalArguments() const;

    // Starts the command detached from the home folder, inside the terminal emulator found as the
    // applications runner finds one when @p inTerminal. False with @p error set when it did not start.
    bool start(bool inTerminal, QString *error) const;
};

#endif
