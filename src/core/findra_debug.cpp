/*
 * Creates the logging category on first use, debug messages off by default.
 */
#include "findra_debug.h"

const QLoggingCategory &FINDRA()
{
    static const QLoggingCategory category("tern5.findra", QtInfoMsg);
    return category;
}
