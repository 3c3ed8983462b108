#ifndef DESKTOPEXEC_H
#define DESKTOPEXEC_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

/*
 * The command line of a desktop entry ("Exec" and the "Exec" of its actions), parsed once and
 * expanded into argument lists for each launch. Nothing here ever goes through a shell.
 *
 * The value reaches us with the file's string escapes already decoded (OrvDesktopFile turns "\\\\"
 * into "\\"). What is left is the command-line quoting:
 *
 *   - arguments are separated by blanks (space, tab, newline);
 *   - double quotes group text into one argument and may start or end in the middle of a word
 *     (--title="A B" gives --title=A B); inside them \" \` \$ \\ stand for the character, any other
 *     backslash, and a quote left open, make the line invalid;
 *   - outside quotes ' \ ` $ | & ; < > make the line invalid: they ask for a shell we do not run.
 *     ~ * ? # ( ) are taken literally, as a program started without a shell sees them.
 *
 * Field codes stand outside quotes: a "%" inside them, or one whose code letter starts a quoted part
 * (%"f"), makes the line invalid, since the expansion would land inside text the program goes on to
 * parse (sh -c "mpv %f" would run a file name as shell code). Only "%%" may appear inside quotes.
 * Field codes, expanded once (an expansion is never scanned again):
 *   %f  one local file          %F  every local file, one argument each
 *   %u  one URL                 %U  every URL, one argument each
 *   %i  "--icon" <Icon>, nothing when there is no icon
 *   %c  the translated name     %k  the desktop file's path        %%  a percent sign
 *   %d %D %n %N %v %m           deprecated: removed
 * Any other "%x", or a "%" at the end of an argument, makes the line invalid. %F, %U and %i expand to
 * several arguments and must therefore stand alone as an argument; the program itself must be free
 * of field codes. An argument that consisted of field codes only and expands to nothing is dropped;
 * one with text left ("--file=%f" without a file gives "--file=") stays.
 *
 * Local files are passed as paths, also for %u and %U; other URLs as URL text. %f and %F take only
 * the local files of the list. A line with %f or %u but neither %F nor %U handles one file at a
 * time, so a launch with several files gives one command line per file.
 */
class DesktopExec
{
public:
    // What the field codes other than the file ones expand to.
    struct Fields
    {
        QString icon;
        QString name;
        QString desktopFile;
    };

    DesktopExec() = default;
    explicit DesktopExec(const QString &commandLine);

    bool isValid() const { return m_error.isEmpty(); }
    // Why the line is invalid; empty when it is valid.
    QString errorString() const { return m_error; }

    // The arguments with the quoting undone and the field codes still in place.
    QStringList arguments() const { return m_arguments; }
    // The program as written (name or path); empty for an invalid line.
    QString program() const;
    // The name of the program being started: the base name of the program, looking through
    // "env [VAR=value...]" wrappers.
    QString executableName() const;

    // The command lines (program first) for one launch with @p urls; none for an invalid line.
    QVector<QStringList> commandLines(const QList<QUrl> &urls, const Fields &fields) const;

    // Splits @p commandLine into arguments, undoing the quoting. False with @p error set when the
    // line is malformed or has a field code inside quotes; the codes themselves are checked later.
    static bool split(const QString &commandLine, QStringList *arguments, QString *error);

private:
    QStringList expand(const QList<QUrl> &urls, const Fields &fields) const;

    QStringList m_arguments;
    QString m_error = QStringLiteral("empty command line");
    bool m_oneFilePerCommand = false;
    bool m_usesUrls = false;
};

#endif
