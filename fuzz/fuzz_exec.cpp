// The applications runner's parser of desktop-entry command lines (runners/applications/desktopexec.h).
//
// Input: one byte choosing which of a few URLs (local files, with spaces and percent signs, and remote
// ones) a launch gets, then the command line as UTF-8.
//
// Checks: a valid line splits into the arguments it reports; quoting those arguments again (each in
// double quotes, with \" \` \$ \\ escaped, the field codes left between quoted parts) gives a line that
// parses to the same arguments, while quoting them whole is refused exactly when one holds a field
// code other than "%%"; every command line of a launch starts with the program and there is one per
// file exactly when the line takes one file at a time; arguments without field codes come through
// unchanged and in order; the texts that field codes expand to are never expanded again, whatever "%"
// they hold.

#include "fuzzcommon.h"

#include <desktopexec.h>

#include <cstring>

namespace {

// The argument in double quotes, with \" \` \$ \\ escaped; with @p codesOutside, every field code
// (a "%" and the character after it, "%%" included) is left between two quoted parts.
QString quoted(const QString &argument, bool codesOutside)
{
    QString out = QStringLiteral("\"");
    for (int i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (codesOutside && c == QLatin1Char('%') && i + 1 < argument.size()) {
            out += QLatin1Char('"') + argument.mid(i, 2) + QLatin1Char('"');
            ++i;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out + QLatin1Char('"');
}

// True when @p argument holds a field code other than "%%".
bool hasFieldCode(const QString &argument)
{
    for (int i = 0; i + 1 < argument.size(); ++i) {
        if (argument.at(i) == QLatin1Char('%')) {
            if (argument.at(i + 1) != QLatin1Char('%')) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

const QList<QUrl> &allUrls()
{
    static const QList<QUrl> urls {
        QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
        QUrl(QStringLiteral("https://example.org/x?y=%25f#frag")),
        QUrl::fromLocalFile(QStringLiteral("/home/ann/100%f.png")),
        QUrl(QStringLiteral("sftp://host/dir/")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/--option")),
    };
    return urls;
}

bool hasFileCode(const QString &argument, const char *codes)
{
    for (int i = 0; i + 1 < argument.size(); ++i) {
        if (argument.at(i) != QLatin1Char('%')) {
            continue;
        }
        if (argument.at(i + 1) != QLatin1Char('%') && std::strchr(codes, argument.at(i + 1).toLatin1())) {
            return true;
        }
        ++i;
    }
    return false;
}

// True when needles occur in haystack in this order.
bool isSubsequence(const QStringList &needles, const QStringList &haystack)
{
    int at = 0;
    for (const QString &needle : needles) {
        while (at < haystack.size() && haystack.at(at) != needle) {
            ++at;
        }
        if (at == haystack.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t urlMask = input.byte();
    const QByteArray lineBytes = input.rest();
    const QString line = QString::fromUtf8(lineBytes);

    QList<QUrl> urls;
    for (int i = 0; i < allUrls().size(); ++i) {
        if (urlMask & (1 << i)) {
            urls.append(allUrls().at(i));
        }
    }

    const DesktopExec exec(line);
    QStringList split;
    QString error;
    const bool splits = DesktopExec::split(line, &split, &error);
    if (!exec.isValid()) {
        FUZZ_CHECK(!exec.errorString().isEmpty(), Fuzz::show(line));
        FUZZ_CHECK(exec.program().isEmpty() && exec.commandLines(urls, {}).isEmpty(), Fuzz::show(line));
        return 0;
    }
    FUZZ_CHECK(
        splits && split == exec.arguments(), Fuzz::show(line) + QStringLiteral(": ") + Fuzz::show(split));
    const QStringList arguments = exec.arguments();
    FUZZ_CHECK(!arguments.isEmpty() && !exec.program().isEmpty(), Fuzz::show(line));
    (void)exec.executableName();

    QStringList requotedParts;
    QStringList fullyQuotedParts;
    bool anyFieldCode = false;
    for (const QString &argument : arguments) {
        requotedParts.append(quoted(argument, true));
        fullyQuotedParts.append(quoted(argument, false));
        anyFieldCode = anyFieldCode || hasFieldCode(argument);
    }
    const QString requoted = requotedParts.join(QLatin1Char(' '));
    const DesktopExec again(requoted);
    FUZZ_CHECK(again.isValid() && again.arguments() == arguments,
        Fuzz::show(line) + QStringLiteral(" requoted as ") + Fuzz::show(requoted) + QStringLiteral(": ")
            + again.errorString() + QLatin1Char(' ') + Fuzz::show(again.arguments()));
    // Field codes inside quotes are refused; "%%" is the one code allowed there.
    const QString fullyQuoted = fullyQuotedParts.join(QLatin1Char(' '));
    const DesktopExec inQuotes(fullyQuoted);
    FUZZ_CHECK(inQuotes.isValid() == !anyFieldCode,
        Fuzz::show(line) + QStringLiteral(" quoted whole as ") + Fuzz::show(fullyQuoted)
            + QStringLiteral(": ") + inQuotes.errorString());

    // Field texts full of field codes: an expansion that is scanned again would show.
    DesktopExec::Fields fields;
    fields.icon = QStringLiteral("icon%f");
    fields.name = QStringLiteral("Name %u %%");
    fields.desktopFile = QStringLiteral("/apps/x%k.desktop");
    const QVector<QStringList> commands = exec.commandLines(urls, fields);
    FUZZ_CHECK(!commands.isEmpty(), Fuzz::show(line));

    bool list = false;
    bool single = false;
    QStringList literal;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        list = list || argument == QLatin1String("%F") || argument == QLatin1String("%U");
        single = single || hasFileCode(argument, "fu");
        if (!argument.contains(QLatin1Char('%'))) {
            literal.append(argument);
        }
    }
    int usable = 0;
    const bool takesUrls = std::any_of(
        arguments.cbegin() + 1, arguments.cend(), [](const QString &a) { return hasFileCode(a, "uU"); });
    for (const QUrl &url : urls) {
        usable += url.isLocalFile() || takesUrls ? 1 : 0;
    }
    const int expectedCommands = single && !list && usable > 1 ? usable : 1;
    FUZZ_CHECK(commands.size() == expectedCommands,
        Fuzz::show(line)
            + QStringLiteral(": %1 command lines, expected %2").arg(commands.size()).arg(expectedCommands));
    for (const QStringList &command : commands) {
        FUZZ_CHECK(!command.isEmpty() && command.constFirst() == exec.program(),
            Fuzz::show(line) + QStringLiteral(" -> ") + Fuzz::show(command));
        FUZZ_CHECK(isSubsequence(literal, command.mid(1)),
            Fuzz::show(line) + QStringLiteral(" lost literal arguments: ") + Fuzz::show(command));
        if (arguments.contains(QStringLiteral("%c"))) {
            FUZZ_CHECK(command.contains(fields.name),
                Fuzz::show(line) + QStringLiteral(" -> ") + Fuzz::show(command));
        }
        if (arguments.contains(QStringLiteral("%i"))) {
            bool found = false;
            for (int at = 1; at + 1 < command.size() && !found; ++at) {
                found = command.at(at) == QLatin1String("--icon") && command.at(at + 1) == fields.icon;
            }
            FUZZ_CHECK(found, Fuzz::show(line) + QStringLiteral(" -> ") + Fuzz::show(command));
        }
    }
    return 0;
}
