/*
 * Defines the platform's logging category, with debug messages off by default.
 */
#include "orvlogging_p.h"

Q_LOGGING_CATEGORY(ORV_PLATFORM, "tern5.platform", QtInfoMsg)
