#ifndef ORVFILEUTILS_P_H
#define ORVFILEUTILS_P_H

#include "orvfileutils.h"

#include <sys/stat.h>

namespace OrvFileUtils {

/*
 * The one way the platform opens a file somebody else may have put there; readUntrustedFile() and
 * the configuration reader are built on it.
 *
 * The path is opened read-only with O_NONBLOCK (a FIFO would otherwise wait for a writer), O_NOCTTY
 * and, with Links::Refuse, O_NOFOLLOW; then the open descriptor, not the path, is looked at, so that
 * whatever is swapped in at any moment is judged as what was actually opened.
 *
 * Opened: *fd is a regular file's descriptor (the caller closes it), *info what fstat() said of it.
 * Missing: nothing there (a dangling link included). NotRegular: *info says what was found, no
 * descriptor is left open. Failed: *error is the errno value. Holds no lock; never blocks.
 */
enum class OpenResult { Opened, Missing, NotRegular, Failed };
OpenResult openUntrusted(const QByteArray &encodedPath, Links links, int *fd, struct stat *info, int *error);

} // namespace OrvFileUtils

#endif
