#ifndef ORVFILEUTILS_H
#define ORVFILEUTILS_H

#include "tern5platform_export.h"

#include <QByteArray>
#include <QStringList>

namespace OrvFileUtils {

/**
 * Lists the files directly inside @p dirs (not in their sub-folders) whose names match one of the
 * wildcard patterns in @p nameFilters ("*.desktop", "plugin?.json"; matched case-sensitively against
 * the whole name). An empty @p nameFilters matches every file.
 *
 * Each file name comes once: when several folders hold a file of the same name, the copy in the
 * earliest folder of @p dirs wins, so a user folder listed before the system folders hides their
 * copies. The result holds paths (folder joined with the name), in folder order and, within one
 * folder, ordered by name (plain code-point order, whatever the locale or the file system's order).
 *
 * Only regular files count, symbolic links to them included; folders, broken links, hidden files
 * (names starting with ".") and folders that are empty strings, missing or unreadable are skipped.
 *
 * Safe to call from any thread.
 */
TERN5PLATFORM_EXPORT QStringList findAllUniqueFiles(const QStringList &dirs, const QStringList &nameFilters);

/// How readUntrustedFile() may take the path.
enum class Links {
    Follow, ///< a symbolic link is followed to what it names
    Refuse, ///< a symbolic link as the last part of the path is refused
};

/**
 * Reads the whole of a file that someone else may have put at @p path (a peer, another user's
 * process, a file another program may swap while we look): only a regular file of at most
 * @p maxBytes is read, and nothing else can make the call block or read without end. The file is
 * opened without blocking and looked at through the open descriptor, so that a FIFO or a device put in
 * the file's place, before or after any earlier look at the path, is refused rather than waited on;
 * what it grows to while being read is cut at @p maxBytes + 1 and refused.
 *
 * Returns false, with @p error (if given) saying why, when the path cannot be opened, is not a regular
 * file, or holds more than @p maxBytes bytes; @p contents is left empty then.
 *
 * Safe to call from any thread; holds no lock.
 */
TERN5PLATFORM_EXPORT bool readUntrustedFile(const QString &path, qint64 maxBytes, QByteArray *contents,
    QString *error = nullptr, Links links = Links::Follow);

} // namespace OrvFileUtils

#endif
