#ifndef FINDRA_DEBUG_H
#define FINDRA_DEBUG_H

#include "tern5runner_export.h"

#include <QLoggingCategory>

// The runner library's logging category, "tern5.findra": progress at debug level, bad input
// (unknown API, unloadable plugin, malformed remote data) at warning level.
TERN5RUNNER_EXPORT const QLoggingCategory &FINDRA();

#endif
