#ifndef ORVACTIVITIESREPLY_P_H
#define ORVACTIVITIESREPLY_P_H

#include "tern5platform_export.h"

#include <QDBusError>
#include <QStringList>

class QDBusMessage;

namespace OrvActivities {

/*
 * What the consumer takes from the service's answers to CurrentActivity (signature "s") and
 * ListActivities ("as"). The rules are those of a typed QDBusPendingReply, which the consumer used
 * to read the answers with directly:
 *  - an error reply is that error;
 *  - any other message that is not a method reply (no answer yet) is an error too;
 *  - a reply whose signature does not start with the expected one is an InvalidSignature error
 *    (further arguments after the expected ones are ignored);
 *  - otherwise the first argument is the value, taken as it stands: any text for the current
 *    activity, any list of ids.
 * On success the value is written and the error left untouched; on failure only the error.
 */
TERN5PLATFORM_EXPORT bool readCurrentActivityReply(const QDBusMessage &reply, QString *id, QDBusError *error);
TERN5PLATFORM_EXPORT bool readActivitiesReply(const QDBusMessage &reply, QStringList *ids, QDBusError *error);

} // namespace OrvActivities

#endif
