#ifndef ORVLOGGING_P_H
#define ORVLOGGING_P_H

#include <QLoggingCategory>

// Logging category of the platform layer: "tern5.platform".
Q_DECLARE_LOGGING_CATEGORY(ORV_PLATFORM)

#endif
