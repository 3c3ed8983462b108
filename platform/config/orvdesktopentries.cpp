/*
 * Turns the bytes of a Desktop Entry file into an index and answers reads from it. The constructor
 * cuts the bytes into lines and stores each "key=value" line as offsets with its group number and
 * translation rank; index() then builds a hash table over these entries. lookup() goes from path
 * to group number and from key to slot, and decodes just the value it found, while keyList() and
 * entryMap() walk the entries in file order. Offsets point into the two byte arrays held by the
 * object, and these stay as they are once the constructor is done.
 */
#include "orvdesktopentries_p.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

const char s_bom[] = "\xEF\xBB\xBF";

bool isBom(const char *bytes, int length)
{
    // The length is tested first, so a piece shorter than three bytes is not read past its end.
    return length >= 3 && std::memcmp(bytes, s_bom, 3) == 0;
}

// A stray CR counts as a blank too, as in the configuration format's reader.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// True when the byte at pos is preceded, back to begin, by an odd number of backslashes.
bool isEscaped(const char *bytes, int begin, int pos)
{
    int backslashes = 0;
    while (pos - backslashes - 1 >= begin && bytes[pos - backslashes - 1] == '\\') {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// Narrows [*begin, *end) by the blanks at both ends; an escaped blank at the end stays, a CR never does.
void trim(const char *bytes, int *begin, int *end)
{
    int b = *begin;
    int e = *end;
    while (b < e && isBlank(bytes[b])) {
        ++b;
    }
    // Backslashes are counted back to b, not to the start of the line, so those outside the piece
    // have no say. With "a\" and two blanks, the last blank follows a blank and goes, the one
    // before it follows a single backslash and stays.
    while (e > b && (bytes[e - 1] == '\r' || (isBlank(bytes[e - 1]) && !isEscaped(bytes, b, e - 1)))) {
        --e;
    }
    *begin = b;
    *end = e;
}

bool isAscii(const char *bytes, int length)
{
    for (int i = 0; i < length; ++i) {
        if (bytes[i] & 0x80) {
            return false;
        }
    }
    return true;
}

/*
 * Text of a piece of a line. QString::fromUtf8() drops a byte order mark at the start of what it is
 * given; only one at the start of a line is dropped (by the parser), so here each is a character.
 */
QString decode(const char *bytes, int length)
{
    // Leading marks are counted and put back by hand: two marks followed by "A" give marks = 2 and
    // a text of three characters.
    int marks = 0;
    while (isBom(bytes + 3 * marks, length - 3 * marks)) {
        ++marks;
    }
    if (marks == 0) {
        return QString::fromUtf8(bytes, length);
    }
    return QString(marks, QChar(0xfeff)) + QString::fromUtf8(bytes + 3 * marks, length - 3 * marks);
}

// The group number goes into the seed, so equal keys of different groups usually start probing at
// different slots. index() and lookup() must both hash through here with the same group number and
// length, or stored keys are not found.
uint hashOf(int group, const char *bytes, int length)
{
    // FNV-1a.
    uint hash = 2166136261u ^ uint(group);
    for (int i = 0; i < length; ++i) {
        hash ^= uchar(bytes[i]);
        hash *= 16777619u;
    }
    return hash;
}

// The UTF-8 form of a key being looked up, on the stack when it is short ASCII.
class KeyBytes
{
public:
    explicit KeyBytes(const QString &key)
    {
        const int size = key.size();
        const QChar *chars = key.constData();
        // A key with a character outside ASCII leaves the loop early and takes the toUtf8() path
        // below, whatever its length.
        if (size <= int(sizeof(m_stack))) {
            int i = 0;
            while (i < size && chars[i].unicode() < 0x80) {
                m_stack[i] = char(chars[i].unicode());
                ++i;
            }
            if (i == size) {
                m_data = m_stack;
                m_size = size;
                return;
            }
        }
        // A lone surrogate has no UTF-8 form, and no key in a file decodes to one.
        for (int i = 0; i < size; ++i) {
            // A high surrogate followed by a low one is skipped as a pair; a surrogate on its own,
            // or two high ones in a row, make the key invalid, and lookup() then reports it as not
            // found.
            if (chars[i].isHighSurrogate() && i + 1 < size && chars[i + 1].isLowSurrogate()) {
                ++i;
            } else if (chars[i].isSurrogate()) {
                m_valid = false;
                return;
            }
        }
        m_heap = key.toUtf8();
        m_data = m_heap.constData();
        m_size = m_heap.size();
    }
    bool isValid() const { return m_valid; }
    const char *data() const { return m_data; }
    int size() const { return m_size; }

private:
    // m_data may point into m_stack of the same object, so a copy would point into the original.
    Q_DISABLE_COPY(KeyBytes)
    char m_stack[64];
    QByteArray m_heap;
    const char *m_data = nullptr;
    int m_size = 0;
    bool m_valid = true;
};

} // namespace

OrvDesktopEntries::OrvDesktopEntries()
{
    // groupIndex() gives 0 for the root path, so group 0 has to exist even without a file. The
    // slot table stays empty here; lookup() returns on the entry count of 0 before it would probe
    // it.
    m_groups.append(Group());
}

OrvDesktopEntries::OrvDesktopEntries(const QByteArray &data, const QStringList &languages)
    : m_data(data)
{
    m_groups.append(Group());
    // Suffixes are kept in UTF-8 so that they can be compared with the bytes of a key directly;
    // their order is the order of preference.
    QVector<QByteArray> suffixes;
    suffixes.reserve(languages.size());
    for (const QString &language : languages) {
        suffixes.append(language.toUtf8());
    }

    const char *bytes = m_data.constData();
    const int size = m_data.size();
    // A real file has a line for every 30 to 60 bytes.
    m_entries.reserve(size_t(size / 32 + 8));
    int group = 0;
    int pos = isBom(bytes, size) ? 3 : 0;
    // Real files hold no NUL byte: look for one line by line only when there is one.
    const bool hasNul = std::memchr(bytes, '\0', size_t(size)) != nullptr;
    while (pos < size) {
        const void *newline = std::memchr(bytes + pos, '\n', size_t(size - pos));
        const int next = newline ? int(static_cast<const char *>(newline) - bytes) : size;
        int end = next;
        // A NUL byte cannot belong to a text file: what follows it on the line is dropped.
        if (hasNul) {
            if (const void *nul = std::memchr(bytes + pos, '\0', size_t(end - pos))) {
                end = int(static_cast<const char *>(nul) - bytes);
            }
        }
        if (end > pos && bytes[end - 1] == '\r') {
            --end;
        }
        int begin = pos;
        if (isBom(bytes + begin, end - begin)) {
            begin += 3;
        }
        // pos moves on before the continue statements below. Without a final newline next equals
        // size, so pos becomes size + 1 and the loop ends.
        pos = next + 1;
        trim(bytes, &begin, &end);

        if (begin == end || bytes[begin] == '#') {
            continue;
        }
        if (bytes[begin] == '[') {
            // Group names hold no brackets, so the name runs from "[" to the last "]", or to the end of
            // the line when there is none.
            int close = end - 1;
            while (close > begin && bytes[close] != ']') {
                --close;
            }
            // "[A]x" and "[A" both give "A"; a lone "[" leaves close at begin and gives an empty
            // name.
            const int nameEnd = close > begin ? close : end;
            const QString name = decode(bytes + begin + 1, nameEnd - begin - 1);
            group = -1;
            // A repeated header continues the earlier group. The search starts at 1 because the
            // root group's name is empty too, and "[]" must not be taken for it.
            for (int i = 1; i < m_groups.size(); ++i) {
                if (m_groups.at(i).name == name) {
                    group = i;
                    break;
                }
            }
            if (group < 0) {
                group = m_groups.size();
                Group added;
                added.name = name;
                m_groups.append(added);
            }
            continue;
        }
        // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c".
        const void *equals = std::memchr(bytes + begin, '=', size_t(end - begin));
        if (!equals) {
            continue; // not an entry
        }
        Entry entry;
        entry.group = group;
        int keyBegin = begin;
        int keyEnd = int(static_cast<const char *>(equals) - bytes);
        entry.value = keyEnd + 1;
        int valueEnd = end;
        // For "Name = Foo" at offset 0 the "=" is at 5: the key becomes offset 0, length 4, and
        // the value offset 7, length 3.
        trim(bytes, &keyBegin, &keyEnd);
        trim(bytes, &entry.value, &valueEnd);
        entry.valueLength = valueEnd - entry.value;
        entry.key = keyBegin;
        entry.keyLength = keyEnd - keyBegin;
        if (!isAscii(bytes + keyBegin, entry.keyLength)) {
            // Compared in the form it decodes to: invalid sequences are replacement characters then.
            const QByteArray canonical = decode(bytes + keyBegin, entry.keyLength).toUtf8();
            // The complement is negative even for offset 0 (~0 is -1), which tells keyData() to
            // look in m_keys. It is taken before the append, while size() is still where this key
            // will start.
            entry.key = ~m_keys.size();
            entry.keyLength = canonical.size();
            m_keys.append(canonical);
        }

        // Fetched after the append, which may move the bytes of m_keys.
        const char *key = keyData(entry.key);
        const void *bracket = std::memchr(key, '[', size_t(entry.keyLength));
        entry.rank = -1;
        if (!bracket) {
            entry.baseLength = entry.keyLength;
            entry.rank = 0;
        } else if (key[entry.keyLength - 1] == ']') {
            // "Name[de]" has length 8 and its bracket at 4, so the locale is 8 - 4 - 2 = 2 bytes
            // long; with the languages fr, de its rank is 2. A key with "[" that does not end in
            // "]" gets no baseLength, and its rank of -1 keeps index() from reading it.
            entry.baseLength = int(static_cast<const char *>(bracket) - key);
            const char *locale = key + entry.baseLength + 1;
            const int localeLength = entry.keyLength - entry.baseLength - 2;
            for (int i = 0; i < suffixes.size(); ++i) {
                const QByteArray &suffix = suffixes.at(i);
                if (suffix.size() == localeLength
                    && std::memcmp(suffix.constData(), locale, size_t(localeLength)) == 0) {
                    entry.rank = 1 + i;
                    break;
                }
            }
        }
        m_entries.push_back(entry);
        // Entries of rank -1 count as well, since explicit lookups and keyList() still find them.
        ++m_groups[group].entryCount;
    }
    index();
}

void OrvDesktopEntries::index()
{
    int indexed = 0;
    for (const Entry &entry : m_entries) {
        indexed += entry.rank >= 0;
    }
    int capacity = 8;
    // At least half of the slots stay free, which is what ends the probing in findSlot(). Five
    // indexed entries give 16 slots, none gives 8.
    while (capacity < 2 * indexed) {
        capacity *= 2;
    }
    m_slots.resize(size_t(capacity));
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const Entry &entry = m_entries[size_t(i)];
        if (entry.rank < 0) {
            continue;
        }
        const char *key = keyData(entry.key);
        const uint hash = hashOf(entry.group, key, entry.baseLength);
        const int found = findSlot(entry.group, key, entry.baseLength, hash);
        Slot &slot = m_slots[size_t(found)];
        if (slot.group < 0) {
            slot.group = entry.group;
            slot.key = entry.key;
            slot.keyLength = entry.baseLength;
            slot.hash = hash;
        }
        // A key given twice keeps its last value.
        if (entry.rank == 0) {
            // Entries come in file order, so overwriting keeps the last one. For translations "<="
            // does this within one language, while a worse language cannot replace a better one:
            // with de_DE, de, a "Name[de]" after "Name[de_DE]" compares 1 <= 0 and is passed over.
            slot.plain = i;
        } else if (slot.translated < 0 || entry.rank - 1 <= slot.rank) {
            slot.translated = i;
            slot.rank = entry.rank - 1;
        }
    }
}

// Returns the slot of the key, or the free slot where it would go, so callers must test
// slot.group. Slots are not freed again, hence a free one proves that the key is absent. The mask
// works as a remainder because the size is a power of two.
int OrvDesktopEntries::findSlot(int group, const char *key, int length, uint hash) const
{
    const int mask = int(m_slots.size()) - 1;
    for (int i = int(hash) & mask;; i = (i + 1) & mask) {
        const Slot &slot = m_slots[size_t(i)];
        if (slot.group < 0
            || (slot.hash == hash && slot.group == group && slot.keyLength == length
                && std::memcmp(keyData(slot.key), key, size_t(length)) == 0)) {
            return i;
        }
    }
}

QString OrvDesktopEntries::keyText(const Entry &entry) const
{
    return decode(keyData(entry.key), entry.keyLength);
}

QString OrvDesktopEntries::valueText(const Entry &entry) const
{
    return decode(m_data.constData() + entry.value, entry.valueLength);
}

int OrvDesktopEntries::groupIndex(const QStringList &path) const
{
    if (path.isEmpty()) {
        return 0;
    }
    if (path.size() == 1) {
        for (int i = 1; i < m_groups.size(); ++i) {
            if (m_groups.at(i).name == path.constFirst()) {
                return i;
            }
        }
    }
    // Groups do not nest here, so a path of two or more names matches nothing.
    return -1;
}

bool OrvDesktopEntries::lookup(
    const QStringList &path, const QString &key, QString *stored, bool translated) const
{
    const int group = groupIndex(path);
    if (group < 0 || m_groups.at(group).entryCount == 0) {
        return false;
    }
    const KeyBytes bytes(key);
    if (!bytes.isValid()) {
        return false;
    }
    if (std::memchr(bytes.data(), '[', size_t(bytes.size()))) {
        // Searched backwards so that the last of several equal keys wins, as in the table.
        for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
            const Entry &entry = *it;
            if (entry.group == group && entry.keyLength == bytes.size()
                && std::memcmp(keyData(entry.key), bytes.data(), size_t(bytes.size())) == 0) {
                *stored = valueText(entry);
                return true;
            }
        }
        return false;
    }
    const Slot &slot = m_slots[size_t(
        findSlot(group, bytes.data(), bytes.size(), hashOf(group, bytes.data(), bytes.size())))];
    // A free slot has -1 in both fields and ends as not found. So does a key that has translations
    // but no plain entry when translated is false. *stored is left untouched then.
    const int found = translated && slot.translated >= 0 ? slot.translated : slot.plain;
    if (slot.group < 0 || found < 0) {
        return false;
    }
    *stored = valueText(m_entries[size_t(found)]);
    return true;
}

QStringList OrvDesktopEntries::keyList(const QStringList &path) const
{
    const int group = groupIndex(path);
    if (group < 0 || m_groups.at(group).entryCount == 0) {
        return {};
    }
    // The set folds repeated keys into one name.
    QSet<QString> keys;
    for (const Entry &entry : m_entries) {
        if (entry.group == group) {
            keys.insert(keyText(entry));
        }
    }
    QStringList list(keys.cbegin(), keys.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QStringList OrvDesktopEntries::groupList(const QStringList &path) const
{
    QStringList names;
    if (!path.isEmpty()) {
        return names;
    }
    for (int i = 1; i < m_groups.size(); ++i) {
        // A header without entries is not listed, in line with exists().
        if (m_groups.at(i).entryCount > 0) {
            names.append(m_groups.at(i).name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool OrvDesktopEntries::exists(const QStringList &path) const
{
    if (path.isEmpty()) {
        // The root is above all groups, so an entry in any of them is enough.
        return !m_entries.empty();
    }
    const int group = groupIndex(path);
    return group > 0 && m_groups.at(group).entryCount > 0;
}

OrvConfigEntryMap OrvDesktopEntries::entryMap(const QStringList &path) const
{
    OrvConfigEntryMap map;
    const int group = groupIndex(path);
    if (group < 0) {
        return map;
    }
    for (const Entry &entry : m_entries) {
        if (entry.group == group) {
            // Translations stay separate entries here, under their full key. Escapes are decoded,
            // unlike in the text that lookup() gives.
            map.insert(keyText(entry),
                OrvConfigFormat::decodeString(valueText(entry), OrvConfigFormat::DesktopEntry));
        }
    }
    return map;
}
