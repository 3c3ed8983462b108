#include "orvi18n.h"

#include <QCoreApplication>

QString orvi18n(const char *text)
{
    // translate() already falls back to the source text; it also works without an application.
    return QCoreApplication::translate("tern5", text);
}
