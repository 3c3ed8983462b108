/*
 * Checks a bus reply before its value is taken out. Both readers go through checkReply() and touch
 * their output only when it returns true, so a caller looks at the returned bool first and then at
 * either the value or the error.
 */
#include "orvactivitiesreply_p.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace OrvActivities {

namespace {

// The test is that the signature begins with the expected one: "sas" passes for "s" because the
// match is at index 0, while "as" fails for "s" because the match is at index 1.
bool checkReply(const QDBusMessage &reply, const QString &expectedSignature, QDBusError *error)
{
    switch (reply.type()) {
    case QDBusMessage::ReplyMessage:
        break;
    case QDBusMessage::ErrorMessage:
        *error = QDBusError(reply);
        return false;
    default:
        *error = QDBusError(QDBusError::NoReply, QStringLiteral("No reply from the activities service"));
        return false;
    }
    // A null signature starts with nothing, not even the empty one.
    if (reply.signature().indexOf(expectedSignature) != 0) {
        *error = QDBusError(QDBusError::InvalidSignature,
            QStringLiteral("Unexpected reply signature: got \"%1\", expected \"%2\"")
                .arg(reply.signature(), expectedSignature));
        return false;
    }
    return true;
}

} // namespace

bool readCurrentActivityReply(const QDBusMessage &reply, QString *id, QDBusError *error)
{
    if (!checkReply(reply, QStringLiteral("s"), error)) {
        return false;
    }
    *id = qdbus_cast<QString>(reply.arguments().value(0));
    return true;
}

bool readActivitiesReply(const QDBusMessage &reply, QStringList *ids, QDBusError *error)
{
    if (!checkReply(reply, QStringLiteral("as"), error)) {
        return false;
    }
    *ids = qdbus_cast<QStringList>(reply.arguments().value(0));
    return true;
}

} // namespace OrvActivities
