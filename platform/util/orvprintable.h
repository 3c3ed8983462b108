#ifndef ORVPRINTABLE_H
#define ORVPRINTABLE_H

#include "tern5platform_export.h"

#include <QString>

/*
 * Text from outside (a file name, a value of a desktop file, a string a bus peer sent) made safe to
 * print in a log message or on a terminal: control characters (C0, DEL, C1), and format characters
 * such as the bidirectional overrides that reorder what a terminal shows, are written as escapes:
 * "\x1b" for code points below 256, "\u{202e}" above; a backslash becomes "\\". Everything else is
 * kept as it is, so ordinary text of any script reads unchanged.
 */
TERN5PLATFORM_EXPORT QString orvPrintable(const QString &text);

#endif
