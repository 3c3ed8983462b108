#ifndef ORVFILEUTILS_H
#define ORVFILEUTILS_H

#include "tern5platform_export.h"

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

} // namespace OrvFileUtils

#endif
