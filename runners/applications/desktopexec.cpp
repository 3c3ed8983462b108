/*
 * Turns the command line of a desktop entry into argument lists without a shell. The constructor
 * splits the line with split(), checks the field codes of each argument and stores the arguments
 * unexpanded, with "%%" still doubled. commandLines() then decides between one command for all
 * URLs and one per URL, and expand() fills in the codes for each. Because the checks come first,
 * expand() relies on every "%" being followed by a known code, and an invalid line yields no
 * commands.
 */
#include "desktopexec.h"

#include <QFileInfo>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// Characters that only mean something to a shell; unquoted, they show the line was written for one.
bool isShellOnly(QChar c)
{
    switch (c.unicode()) {
    case '\'':
    case '\\':
    case '`':
    case '$':
    case '|':
    case '&':
    case ';':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

bool isEscapableInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// Checks the field codes of one argument; "%F", "%U" and "%i" only as the whole argument.
QString checkFieldCodes(const QString &argument, bool isProgram, bool *oneFile, bool *list, bool *urls)
{
    // Returns an empty string when the argument is fine, else the reason. The flags are only ever
    // raised, so the caller can gather them over all arguments.
    const int size = argument.size();
    for (int i = 0; i < size; ++i) {
        if (argument.at(i) != QLatin1Char('%')) {
            continue;
        }
        if (i + 1 == size) {
            return QStringLiteral("a lone \"%\" at the end of \"%1\"").arg(argument);
        }
        // Steps over the code as well, so that "%%f" reads as a literal percent sign and the
        // letter f, not as "%f".
        const QChar code = argument.at(++i);
        if (code == QLatin1Char('%')) {
            continue;
        }
        if (isProgram) {
            return QStringLiteral("a field code in the program \"%1\"").arg(argument);
        }
        switch (code.unicode()) {
        case 'f':
        case 'u':
            *oneFile = true;
            *urls = *urls || code == QLatin1Char('u');
            break;
        case 'F':
        case 'U':
        case 'i':
            // These can expand to several arguments or to none, which has no meaning inside a
            // longer one such as "--open=%F".
            if (size != 2) {
                return QStringLiteral("%%1 must stand alone, not in \"%2\"").arg(code).arg(argument);
            }
            if (code != QLatin1Char('i')) {
                *list = true;
                *urls = *urls || code == QLatin1Char('U');
            }
            break;
        case 'c':
        case 'k':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
            break;
        default:
            return QStringLiteral("unknown field code %%1").arg(code);
        }
    }
    return QString();
}

QString localPathOrUrl(const QUrl &url)
{
    // Local files become plain paths even for "%u" and "%U"; other URLs stay percent-encoded.
    return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
}

} // namespace

bool DesktopExec::split(const QString &commandLine, QStringList *arguments, QString *error)
{
    QStringList result;
    QString current;
    // Kept apart from current being empty, so that a quoted empty string counts: app "" gives
    // {app, (empty)}.
    bool inArgument = false;
    bool inQuotes = false;
    const int size = commandLine.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = commandLine.at(i);
        // "%%" is a literal percent sign anywhere. Any other "%" inside quotes, or one whose code
        // would be the first character of a quoted part (%"f"), is a field code inside quotes: its
        // expansion would become part of text the program parses ("sh -c \"mpv %f\"" turns a file
        // name into shell code), so the line is refused.
        if (c == QLatin1Char('%')) {
            // A null character at the end of the line. An unquoted "%" there passes through as
            // text and is refused later by checkFieldCodes().
            const QChar next = i + 1 < size ? commandLine.at(i + 1) : QChar();
            if (next == QLatin1Char('%')) {
                // Stays doubled, because a single "%" would later be taken for the start of a
                // field code. program() and expand() reduce it to one.
                current += QLatin1String("%%");
                inArgument = true;
                ++i;
                continue;
            }
            if (inQuotes || next == QLatin1Char('"')) {
                if (!inQuotes) {
                    *error = QStringLiteral("a field code split by a quote");
                } else if (next.isLetter()) {
                    *error = QStringLiteral("the field code \"%%1\" inside quotes").arg(next);
                } else {
                    *error = QStringLiteral("a \"%\" inside quotes");
                }
                return false;
            }
        }
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Closing a quote does not end the argument, only a blank does: a"b c"d is the
                // single argument ab cd.
                inQuotes = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == size || !isEscapableInQuotes(commandLine.at(i + 1))) {
                    *error = i + 1 == size
                        ? QStringLiteral("a backslash at the end of the line")
                        : QStringLiteral("the escape \"\\%1\" inside quotes").arg(commandLine.at(i + 1));
                    return false;
                }
                current += commandLine.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (isBlank(c)) {
            if (inArgument) {
                result.append(current);
                current.clear();
                inArgument = false;
            }
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"')) {
            inQuotes = true;
        } else if (isShellOnly(c)) {
            *error = QStringLiteral("the unquoted character \"%1\"").arg(c);
            return false;
        } else {
            current += c;
        }
    }
    if (inQuotes) {
        *error = QStringLiteral("a quote left open");
        return false;
    }
    // The last argument has no blank after it to close it. *arguments is written only on success.
    if (inArgument) {
        result.append(current);
    }
    *arguments = result;
    return true;
}

DesktopExec::DesktopExec(const QString &commandLine)
{
    QStringList arguments;
    QString error;
    if (!split(commandLine, &arguments, &error)) {
        m_error = error;
        return;
    }
    // The second test catches a line that starts with a quoted empty string.
    if (arguments.isEmpty() || arguments.constFirst().isEmpty()) {
        m_error = QStringLiteral("no program");
        return;
    }
    bool oneFile = false;
    bool list = false;
    bool urls = false;
    for (int i = 0; i < arguments.size(); ++i) {
        error = checkFieldCodes(arguments.at(i), i == 0, &oneFile, &list, &urls);
        if (!error.isEmpty()) {
            m_error = error;
            return;
        }
    }
    m_arguments = arguments;
    // A list code wins over a single one: with both "%f" and "%F" there is one command, where "%f"
    // takes the first local file.
    m_oneFilePerCommand = oneFile && !list;
    m_usesUrls = urls;
    m_error.clear();
}

QString DesktopExec::program() const
{
    // The program holds no field codes but may hold "%%".
    return isValid() ? QString(m_arguments.constFirst()).replace(QLatin1String("%%"), QLatin1String("%"))
                     : QString();
}

QString DesktopExec::executableName() const
{
    if (!isValid()) {
        return QString();
    }
    // The index of the argument that names the application: 0, or the one "env" would run. For
    // "env -u LANG A=1 mpv %U" it moves from 1 over "-u LANG" to 3, over "A=1" to 4, and the
    // result is "mpv".
    int i = 0;
    if (QFileInfo(program()).fileName() == QLatin1String("env")) {
        i = 1;
        while (i < m_arguments.size()
            && (m_arguments.at(i).contains(QLatin1Char('='))
                || m_arguments.at(i).startsWith(QLatin1Char('-')))) {
            // The options that take a value in the next argument.
            const QString &option = m_arguments.at(i);
            const bool takesValue = option == QLatin1String("-u") || option == QLatin1String("--unset")
                || option == QLatin1String("-C") || option == QLatin1String("--chdir");
            i += takesValue ? 2 : 1;
        }
        // Falls back to "env" itself when nothing follows the options, or when the argument holds
        // a "%", since arguments after the program are stored unexpanded.
        if (i >= m_arguments.size() || m_arguments.at(i).contains(QLatin1Char('%'))) {
            i = 0;
        }
    }
    return QFileInfo(i == 0 ? program() : m_arguments.at(i)).fileName();
}

QVector<QStringList> DesktopExec::commandLines(const QList<QUrl> &urls, const Fields &fields) const
{
    if (!isValid()) {
        return {};
    }
    // Covers list codes and lines without any file code, where the URLs cannot ask for more than
    // one process.
    if (!m_oneFilePerCommand) {
        return { expand(urls, fields) };
    }
    // One file at a time: %f takes local files only, %u every URL.
    QList<QUrl> usable;
    for (const QUrl &url : urls) {
        if (m_usesUrls || url.isLocalFile()) {
            usable.append(url);
        }
    }
    // With nothing usable the application still starts once, without a file. For "%f", two local
    // files and one https URL give two commands, while the https URL alone gives one with no file.
    if (usable.size() <= 1) {
        return { expand(usable, fields) };
    }
    QVector<QStringList> commands;
    commands.reserve(usable.size());
    for (const QUrl &url : qAsConst(usable)) {
        commands.append(expand({ url }, fields));
    }
    return commands;
}

QStringList DesktopExec::expand(const QList<QUrl> &urls, const Fields &fields) const
{
    // The file codes see only local files; other URLs are dropped for them but remain for "%u" and
    // "%U".
    QStringList files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile()) {
            files.append(url.toLocalFile());
        }
    }

    // program() has already reduced "%%", so the loop starts at the argument after it.
    QStringList out { program() };
    for (int i = 1; i < m_arguments.size(); ++i) {
        const QString &argument = m_arguments.at(i);
        // Codes that may add any number of arguments are handled here, and their continue moves on
        // to the next argument. Other two-character codes such as "%f" leave the switch and are
        // expanded below.
        if (argument.size() == 2 && argument.at(0) == QLatin1Char('%')) {
            switch (argument.at(1).unicode()) {
            case 'F':
                out += files;
                continue;
            case 'U':
                for (const QUrl &url : urls) {
                    out.append(localPathOrUrl(url));
                }
                continue;
            case 'i':
                if (!fields.icon.isEmpty()) {
                    out << QStringLiteral("--icon") << fields.icon;
                }
                continue;
            default:
                break;
            }
        }
        QString expanded;
        bool hadCode = false;
        bool hadText = false;
        const int size = argument.size();
        for (int j = 0; j < size; ++j) {
            const QChar c = argument.at(j);
            if (c != QLatin1Char('%')) {
                expanded += c;
                hadText = true;
                continue;
            }
            // The constructor made sure a valid code follows.
            const QChar code = argument.at(++j);
            switch (code.unicode()) {
            case '%':
                expanded += c;
                hadText = true;
                break;
            case 'f':
                if (!files.isEmpty()) {
                    // Inserted text is not scanned again, so a file named "100%f" keeps its name.
                    expanded += files.constFirst();
                }
                break;
            case 'u':
                if (!urls.isEmpty()) {
                    expanded += localPathOrUrl(urls.constFirst());
                }
                break;
            case 'c':
                expanded += fields.name;
                break;
            case 'k':
                expanded += fields.desktopFile;
                break;
            default: // deprecated codes
                break;
            }
            hadCode = true;
        }
        // Drops an argument made only of codes that came out empty, so that "%f" without a file
        // does not pass an empty argument. "--file=%f" stays as "--file=", and a quoted empty
        // string from the entry stays because it held no code.
        if (hadText || !hadCode || !expanded.isEmpty()) {
            out.append(expanded);
        }
    }
    return out;
}
