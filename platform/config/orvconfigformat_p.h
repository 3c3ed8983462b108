#ifndef ORVCONFIGFORMAT_P_H
#define ORVCONFIGFORMAT_P_H

#include "tern5platform_export.h"

#include <QMap>
#include <QString>
#include <QStringList>

// Entries of one group: key -> value as it stands in the file, escapes still in place, so that a value
// can be read later as text or as a list.
using OrvConfigEntryMap = QMap<QString, QString>;
// A whole file: group path (empty for the root group) -> entries. Groups without entries are not kept.
using OrvConfigTree = QMap<QStringList, OrvConfigEntryMap>;

/*
 * Reading and writing the two file syntaxes, and the codecs between values and their stored text.
 *
 * Desktop Entry files are read through OrvDesktopEntries, which indexes a file without building its tree;
 * parse() reads them the plain way, line by line, and is what that index is tested against (and so
 * exported for the tests).
 */
class TERN5PLATFORM_EXPORT OrvConfigFormat
{
public:
    enum Syntax {
        Native, // our own configuration files (docs/config-format.md)
        DesktopEntry, // Desktop Entry files, read-only
    };

    // Reads as much as makes sense: damaged lines are skipped, a duplicate key keeps its last value.
    static OrvConfigTree parse(const QByteArray &data, Syntax syntax);
    // Native syntax only; always valid UTF-8 that parse() reads back to the same tree.
    static QByteArray serialize(const OrvConfigTree &tree);

    static QString encodeString(const QString &value);
    static QString encodeList(const QStringList &list);
    static QString decodeString(const QString &stored, Syntax syntax);
    static QStringList decodeList(const QString &stored, Syntax syntax);

    // Value as bool, or fallback when the text is none of the accepted words.
    static bool toBool(const QString &text, bool fallback);

    // Removes from tree the group at path and everything below it.
    static void removeSubtree(OrvConfigTree &tree, const QStringList &path);
    static bool isPrefix(const QStringList &prefix, const QStringList &path);
};

#endif
