#include "orvconfigformat_p.h"

#include <cstring>

namespace {

enum class Context { Key, Value, GroupName, ListElement };

// A stray CR counts as a blank too: the writer escapes every CR, so one at the end of a line is noise.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// True when the character at pos is preceded by an odd number of backslashes.
bool isEscaped(const QString &text, int pos)
{
    int backslashes = 0;
    while (pos - backslashes - 1 >= 0 && text.at(pos - backslashes - 1) == QLatin1Char('\\')) {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// Trims unescaped blanks at both ends; an escaped space or tab ("\ " from a hand-edited file) stays.
QString trimmed(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isBlank(text.at(begin))) {
        ++begin;
    }
    // A CR at the end goes even after a backslash: a value is written back as it was read, and a CR
    // before the line break would be taken for the end of a CRLF line the next time.
    while (end > begin
        && (text.at(end - 1) == QLatin1Char('\r')
            || (isBlank(text.at(end - 1)) && !isEscaped(text, end - 1)))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

bool needsEscape(const QString &text, Context context)
{
    const int last = text.size() - 1;
    for (int i = 0; i <= last; ++i) {
        const ushort u = text.at(i).unicode();
        if (u < 0x20 || u == 0x7f || u == '\\' || (u == ' ' && (i == 0 || i == last))) {
            return true;
        }
        switch (context) {
        case Context::Key:
            if (u == '=' || (i == 0 && (u == '[' || u == '#' || u == 0xfeff))) {
                return true;
            }
            break;
        case Context::GroupName:
            if (u == '[' || u == ']') {
                return true;
            }
            break;
        case Context::ListElement:
            if (u == ',') {
                return true;
            }
            break;
        case Context::Value:
            break;
        }
    }
    return false;
}

QString escape(const QString &text, Context context)
{
    // Most text needs no escape; hand it back shared rather than copying it character by character.
    if (!needsEscape(text, context)) {
        return text;
    }
    static const char hexDigits[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 8);
    const int last = text.size() - 1;
    for (int i = 0; i <= last; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        switch (u) {
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        case ' ':
            // Blanks at the ends would be trimmed away when the line is read back.
            if (i == 0 || i == last) {
                out += QLatin1String("\\s");
                continue;
            }
            break;
        case '=':
            if (context == Context::Key) {
                out += QLatin1String("\\=");
                continue;
            }
            break;
        case '[':
            // A line starting with "[" is a group header.
            if (context == Context::GroupName || (context == Context::Key && i == 0)) {
                out += QLatin1String("\\[");
                continue;
            }
            break;
        case '#':
            // A line starting with "#" is a comment.
            if (context == Context::Key && i == 0) {
                out += QLatin1String("\\#");
                continue;
            }
            break;
        case 0xfeff:
            // Qt's UTF-8 decoder drops a byte order mark at the start of each line it is given, so a
            // key starting with one would lose it when read back.
            if (context == Context::Key && i == 0) {
                out += QLatin1Char('\\');
                out += c;
                continue;
            }
            break;
        case ']':
            if (context == Context::GroupName) {
                out += QLatin1String("\\]");
                continue;
            }
            break;
        case ',':
            if (context == Context::ListElement) {
                out += QLatin1String("\\,");
                continue;
            }
            break;
        default:
            break;
        }
        if (u < 0x20 || u == 0x7f) {
            out += QLatin1String("\\x");
            out += QLatin1Char(hexDigits[u >> 4]);
            out += QLatin1Char(hexDigits[u & 0xf]);
            continue;
        }
        out += c;
    }
    return out;
}

QString decodeNative(const QString &stored)
{
    QString out;
    out.reserve(stored.size());
    const int size = stored.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = stored.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (i + 1 == size) {
            out += c; // a lone backslash at the end stands for itself
            break;
        }
        const QChar next = stored.at(++i);
        switch (next.unicode()) {
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'x':
            if (i + 2 < size && hexValue(stored.at(i + 1)) >= 0 && hexValue(stored.at(i + 2)) >= 0) {
                out += QChar(ushort(hexValue(stored.at(i + 1)) * 16 + hexValue(stored.at(i + 2))));
                i += 2;
            } else {
                out += next;
            }
            break;
        default:
            // "\\", "\=", "\[", "\]", "\,", "\#" and anything unknown: the character itself.
            out += next;
            break;
        }
    }
    return out;
}

QString decodeDesktop(const QString &stored)
{
    // Most values hold no escape: hand them back shared.
    if (!stored.contains(QLatin1Char('\\'))) {
        return stored;
    }
    QString out;
    out.reserve(stored.size());
    const int size = stored.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = stored.at(i);
        if (c != QLatin1Char('\\') || i + 1 == size) {
            out += c;
            continue;
        }
        const QChar next = stored.at(i + 1);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // Not an escape of the format: keep the backslash, as other readers of the file do.
            out += c;
            out += next;
            break;
        }
        ++i;
    }
    return out;
}

// "[a][b\]c]" -> {"a", "b]c"}. An unterminated last name runs to the end of the line; text after the last
// complete name is ignored.
QStringList parseNativeHeader(const QString &line)
{
    QStringList path;
    const int size = line.size();
    int i = 0;
    while (i < size && line.at(i) == QLatin1Char('[')) {
        ++i;
        QString name;
        bool closed = false;
        while (i < size) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('\\') && i + 1 < size) {
                name += c;
                name += line.at(i + 1);
                i += 2;
                continue;
            }
            ++i;
            if (c == QLatin1Char(']')) {
                closed = true;
                break;
            }
            name += c;
        }
        path.append(decodeNative(trimmed(name)));
        if (!closed) {
            break;
        }
        while (i < size && isBlank(line.at(i))) {
            ++i;
        }
    }
    return path;
}

// Desktop Entry group names hold no brackets, so the name runs from "[" to the last "]".
QStringList parseDesktopHeader(const QString &line)
{
    const int close = line.lastIndexOf(QLatin1Char(']'));
    return { close > 0 ? line.mid(1, close - 1) : line.mid(1) };
}

int findUnescaped(const QString &text, QChar wanted)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == wanted) {
            return i;
        }
    }
    return -1;
}

} // namespace

OrvConfigTree OrvConfigFormat::parse(const QByteArray &data, Syntax syntax)
{
    OrvConfigTree tree;
    QStringList group;
    const char *bytes = data.constData();
    const int size = data.size();
    int pos = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < size) {
        int next = data.indexOf('\n', pos);
        if (next < 0) {
            next = size;
        }
        int end = next;
        // A NUL byte cannot belong to a text file: what follows it on the line is dropped.
        if (const void *nul = std::memchr(bytes + pos, '\0', size_t(end - pos))) {
            end = int(static_cast<const char *>(nul) - bytes);
        }
        if (end > pos && bytes[end - 1] == '\r') {
            --end;
        }
        // Invalid UTF-8 turns into replacement characters, on this line only.
        const QString line = trimmed(QString::fromUtf8(bytes + pos, end - pos));
        pos = next + 1;

        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            group = syntax == Native ? parseNativeHeader(line) : parseDesktopHeader(line);
            continue;
        }
        const int eq
            = syntax == Native ? findUnescaped(line, QLatin1Char('=')) : line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue; // not an entry
        }
        const QString key = trimmed(line.left(eq));
        tree[group].insert(syntax == Native ? decodeNative(key) : key, trimmed(line.mid(eq + 1)));
    }
    return tree;
}

QByteArray OrvConfigFormat::serialize(const OrvConfigTree &tree)
{
    QString out;
    // The root group sorts first, so its entries come before any header as they must.
    for (auto group = tree.cbegin(), end = tree.cend(); group != end; ++group) {
        if (group->isEmpty()) {
            continue;
        }
        if (!group.key().isEmpty()) {
            if (!out.isEmpty()) {
                out += QLatin1Char('\n');
            }
            for (const QString &name : group.key()) {
                out.append(QLatin1Char('['));
                out.append(escape(name, Context::GroupName));
                out.append(QLatin1Char(']'));
            }
            out.append(QLatin1Char('\n'));
        }
        // Piece by piece: "out += a + b" would reserve the exact new size each time and copy the whole
        // file once per line.
        for (auto entry = group->cbegin(), entryEnd = group->cend(); entry != entryEnd; ++entry) {
            out.append(escape(entry.key(), Context::Key));
            out.append(QLatin1Char('='));
            out.append(entry.value());
            out.append(QLatin1Char('\n'));
        }
    }
    return out.toUtf8();
}

QString OrvConfigFormat::encodeString(const QString &value)
{
    return escape(value, Context::Value);
}

/*
 * Elements are joined with "," (escaped inside an element as "\,"). A list whose last element is empty
 * gets one more "," so that it differs from the list without that element:
 *   {}          -> ""
 *   {""}        -> ","
 *   {"a", ""}   -> "a,,"
 *   {"a", "b"}  -> "a,b"
 * Reading drops one trailing unescaped separator, and "a,b," therefore reads as {"a", "b"} too.
 */
QString OrvConfigFormat::encodeList(const QStringList &list)
{
    QString out;
    for (int i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += QLatin1Char(',');
        }
        out += escape(list.at(i), Context::ListElement);
    }
    if (!list.isEmpty() && list.constLast().isEmpty()) {
        out += QLatin1Char(',');
    }
    return out;
}

QString OrvConfigFormat::decodeString(const QString &stored, Syntax syntax)
{
    return syntax == Native ? decodeNative(stored) : decodeDesktop(stored);
}

QStringList OrvConfigFormat::decodeList(const QString &stored, Syntax syntax)
{
    QStringList list;
    if (stored.isEmpty()) {
        return list;
    }
    const QChar separator = syntax == Native ? QLatin1Char(',') : QLatin1Char(';');
    QString element;
    bool endsWithSeparator = false;
    const int size = stored.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = stored.at(i);
        endsWithSeparator = false;
        if (c == QLatin1Char('\\') && i + 1 < size) {
            const QChar next = stored.at(++i);
            if (syntax == DesktopEntry && next == separator) {
                element += next; // "\;" is only an escape inside lists
            } else {
                element += c;
                element += next;
            }
        } else if (c == separator) {
            list.append(decodeString(element, syntax));
            element.clear();
            endsWithSeparator = true;
        } else {
            element += c;
        }
    }
    if (!endsWithSeparator) {
        list.append(decodeString(element, syntax));
    }
    return list;
}

bool OrvConfigFormat::toBool(const QString &text, bool fallback)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1") || word == QLatin1String("yes")
        || word == QLatin1String("on")) {
        return true;
    }
    if (word == QLatin1String("false") || word == QLatin1String("0") || word == QLatin1String("no")
        || word == QLatin1String("off")) {
        return false;
    }
    return fallback;
}

bool OrvConfigFormat::isPrefix(const QStringList &prefix, const QStringList &path)
{
    return path.size() >= prefix.size() && std::equal(prefix.cbegin(), prefix.cend(), path.cbegin());
}

void OrvConfigFormat::removeSubtree(OrvConfigTree &tree, const QStringList &path)
{
    // Paths are ordered element by element, so a group and everything below it are one run of keys.
    auto it = tree.lowerBound(path);
    while (it != tree.end() && isPrefix(path, it.key())) {
        it = tree.erase(it);
    }
}
