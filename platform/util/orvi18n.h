#ifndef ORVI18N_H
#define ORVI18N_H

#include "tern5platform_export.h"

#include <QString>

/**
 * Looks @p text up in the translation catalogues installed in the application (QTranslator, context
 * "tern5"); the untranslated text when there is no translation.
 */
TERN5PLATFORM_EXPORT QString orvi18n(const char *text);

#endif
