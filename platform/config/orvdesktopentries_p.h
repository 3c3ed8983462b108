#ifndef ORVDESKTOPENTRIES_P_H
#define ORVDESKTOPENTRIES_P_H

#include "orvconfigformat_p.h"
#include "tern5platform_export.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <vector>

/*
 * A Desktop Entry file as read: its bytes and an index into them. It gives what OrvConfigFormat::parse()
 * would give for the file, group for group and key for key, without building that tree: an index is
 * built once per file read and most of its entries are never asked for.
 *
 * Parsing finds the lines, the "=" and the trimmed ends in the bytes themselves; text is decoded from
 * UTF-8 only for what is asked for. That is the same as decoding each line first because every character
 * the format looks at is ASCII, and an ASCII byte never belongs to a multi-byte sequence: invalid
 * sequences turn into the same replacement characters whether or not their line is decoded as a whole.
 * Two things of the line-wise reading are kept on purpose: one byte order mark at the start of a line is
 * dropped (the UTF-8 decoder drops it there), and keys that are not ASCII are compared in their decoded
 * form, so that two spellings that decode alike are one key.
 *
 * Lookups of keys without "[" go through a small hash table that holds, for each such key, its own
 * entry and its best translation among the languages given to the constructor. Other keys are
 * searched for line by line: only explicit "Key[locale]" reads ask for them.
 */
class TERN5PLATFORM_EXPORT OrvDesktopEntries
{
public:
    OrvDesktopEntries();
    // Indexes data; languages are the locale suffixes that a key without "[" is translated to, best first.
    OrvDesktopEntries(const QByteArray &data, const QStringList &languages);

    // The stored text (escapes in place) of key in the group at path: for a key without "[", its best
    // translation or else itself (itself alone unless translated); any other key as it stands. False when
    // there is none.
    bool lookup(const QStringList &path, const QString &key, QString *stored, bool translated = true) const;
    // The keys of the group as they stand in the file, sorted.
    QStringList keyList(const QStringList &path) const;
    // Names of the groups below path that hold entries, sorted: the file's groups for the root path, no
    // other group has sub-groups.
    QStringList groupList(const QStringList &path) const;
    // True when the group at path, or one below it, holds entries.
    bool exists(const QStringList &path) const;
    // The group's entries with their escapes decoded.
    OrvConfigEntryMap entryMap(const QStringList &path) const;

private:
    struct Entry
    {
        int group;
        // The key: an offset into m_data, or ~offset into m_keys for a key that is not ASCII.
        int key;
        int keyLength;
        int value;
        int valueLength;
        // For the index: the key's length up to "[", and what the entry is to that key there: -1 none
        // (a key with "[" that is no translation to one of the languages), 0 the key itself, 1 + i its
        // translation to languages[i].
        int baseLength;
        int rank;
    };
    struct Group
    {
        QString name; // empty for the root group, which has none
        int entryCount = 0;
    };
    // A key without "[" of one group, with its entry and its best translation's.
    struct Slot
    {
        int group = -1; // -1: free
        int key = 0; // as in Entry
        int keyLength = 0;
        uint hash = 0;
        int plain = -1;
        int translated = -1;
        int rank = 0; // of the translation: its index in the languages
    };

    const char *keyData(int key) const
    {
        return key >= 0 ? m_data.constData() + key : m_keys.constData() + ~key;
    }
    QString keyText(const Entry &entry) const;
    QString valueText(const Entry &entry) const;
    int groupIndex(const QStringList &path) const;
    int findSlot(int group, const char *key, int length, uint hash) const;
    void index();

    QByteArray m_data;
    QByteArray m_keys;
    std::vector<Entry> m_entries; // in file order
    QVector<Group> m_groups; // [0] is the root group
    std::vector<Slot> m_slots; // open addressing, a power of two in size
};

#endif
