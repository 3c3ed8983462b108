#ifndef ORVSHELL_H
#define ORVSHELL_H

#include "tern5platform_export.h"

#include <QString>

namespace OrvShell {

/**
 * Replaces a leading "~" or "~user" (up to the first "/") by that user's home folder. Text that
 * does not start with a tilde, and "~user" for an unknown user, come back unchanged.
 */
TERN5PLATFORM_EXPORT QString tildeExpand(const QString &path);

} // namespace OrvShell

#endif
