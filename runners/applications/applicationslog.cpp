/*
 * Defines the runner's log category, with debug output off by default.
 */
#include "applicationslog.h"

Q_LOGGING_CATEGORY(APPLICATIONS_RUNNER, "tern5.runner.applications", QtInfoMsg)
