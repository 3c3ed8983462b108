#ifndef LUMORA_DBUSUTILS_P_H
#define LUMORA_DBUSUTILS_P_H

// The records of the remote runner interface, their D-Bus marshalling and the one validating decoder
// of a Match reply (readRemoteMatch() and forEachRemoteMatch()).
//
// Header-only on purpose: the library's client and the reference service both compile it, so the two
// sides of the bus marshal identically while the service links nothing but Qt, and every reader of
// matches (the client, Qt D-Bus demarshalling RemoteMatches in the service's tests, the reply fuzz
// target) refuses the same records.

#include "querymatch.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <cmath>
#include <utility>

namespace Lumora {
// The interface every remote runner service exports; the interface description uses the same name.
inline constexpr char remoteRunnerInterface[] = "org.lumora.findra1";
}

struct RemoteMatch
{
    QString id;
    QString text;
    QString iconName;
    Lumora::QueryMatch::Type type = Lumora::QueryMatch::NoMatch;
    qreal relevance = 0;
    QVariantMap properties;
};

struct RemoteAction
{
    QString id;
    QString text;
    QString iconName;
};

struct RemoteImage
{
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray data;
};

using RemoteMatches = QList<RemoteMatch>;
using RemoteActions = QList<RemoteAction>;

inline QDBusArgument &operator<<(QDBusArgument &argument, const RemoteMatch &match)
{
    argument.beginStructure();
    argument << match.id << match.text << match.iconName;
    argument << static_cast<int>(match.type);
    argument << static_cast<double>(match.relevance);
    argument.beginMap(QVariant::String, qMetaTypeId<QDBusVariant>());
    // QVariantMap iterates in ascending key order, which is the order the entries go out in.
    for (auto it = match.properties.cbegin(), end = match.properties.cend(); it != end; ++it) {
        argument.beginMapEntry();
        argument << it.key() << QDBusVariant(it.value());
        argument.endMapEntry();
    }
    argument.endMap();
    argument.endStructure();
    return argument;
}

namespace Lumora {

// The signature of a Match reply's first argument.
inline constexpr char remoteMatchesSignature[] = "a(sssida{sv})";

// Where the decoder below reports what it refuses when its caller names no category of its own: the
// Qt D-Bus demarshalling operators (a reply or an argument typed as RemoteMatches) have none to pass.
// The library's client passes its own category instead.
inline const QLoggingCategory &remoteProtocolCategory()
{
    static const QLoggingCategory category("tern5.findra.remote", QtInfoMsg);
    return category;
}

// The values a match type may have on the wire: those of QueryMatch::Type, nothing in between.
inline bool isKnownRemoteMatchType(int type)
{
    switch (type) {
    case QueryMatch::NoMatch:
    case QueryMatch::CompletionMatch:
    case QueryMatch::PossibleMatch:
    case QueryMatch::InformationalMatch:
    case QueryMatch::HelperMatch:
    case QueryMatch::ExactMatch:
        return true;
    default:
        return false;
    }
}

// The D-Bus signature of a value that came out of a message: undecoded containers carry their own,
// basic values are described by their Qt type; "<unknown>" for anything else (an invalid variant).
inline QString remoteSignatureOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return value.value<QDBusArgument>().currentSignature();
    }
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        return QStringLiteral("v");
    }
    const char *signature = QDBusMetaType::typeToSignature(value.userType());
    return signature ? QString::fromLatin1(signature) : QStringLiteral("<unknown>");
}

/*
 * Reads a dictionary of signature a{sv} at which @p argument stands (the caller has checked the
 * signature). Values are taken as they come: a structure or an array stays a QDBusArgument.
 */
inline QVariantMap readVariantMap(const QDBusArgument &argument)
{
    QVariantMap map;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        map.insert(key, value.variant());
    }
    argument.endMap();
    return map;
}

/*
 * THE reader of one (sssida{sv}) record: the only place that turns the wire record into a RemoteMatch.
 * Every reader of matches goes through it: the library's client (DBusRunner, via forEachRemoteMatch),
 * the demarshalling operators Qt D-Bus calls for RemoteMatch and RemoteMatches, and with them the
 * reference service's tests and the reply fuzz target.
 *
 * @p argument must stand at a structure of exactly that signature (the caller has checked it). The
 * record is consumed whether or not it is used. A record without id, with a relevance that is not a
 * finite number, or with a type that is not one of QueryMatch::Type is refused: a warning naming
 * @p sender goes to @p category, @p match is left empty (a default RemoteMatch, which has no id) and
 * the result is false. A type outside the enumeration is never stored in it.
 *
 * Property values are taken as they come; one that is itself a structure or an array stays undecoded
 * (a QDBusArgument in the variant): only the consumer of a key knows what type it expects there.
 */
inline bool readRemoteMatch(const QDBusArgument &argument, RemoteMatch &match, const QString &sender,
    const QLoggingCategory &category = remoteProtocolCategory())
{
    QString id;
    QString text;
    QString iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> text >> iconName >> type >> relevance;
    properties = readVariantMap(argument);
    argument.endStructure();

    if (id.isEmpty()) {
        qCWarning(category) << "Dropping a match without id from" << sender;
    } else if (!std::isfinite(relevance)) {
        qCWarning(category) << "Dropping match" << id << "from" << sender << "with relevance" << relevance;
    } else if (!isKnownRemoteMatchType(type)) {
        qCWarning(category) << "Dropping match" << id << "from" << sender << "of unknown type" << type;
    } else {
        match.id = std::move(id);
        match.text = std::move(text);
        match.iconName = std::move(iconName);
        match.type = static_cast<QueryMatch::Type>(type);
        match.relevance = relevance;
        match.properties = std::move(properties);
        return true;
    }
    match = RemoteMatch();
    return false;
}

/*
 * A Match reply's first argument, @p reply, as it came out of the message, record by record: checks
 * that it is an undecoded a(sssida{sv}) array (anything else is not read at all: a reading of the
 * wrong shape would take the process down inside Qt D-Bus), then calls @p consumer with every record
 * readRemoteMatch() accepts, in order. Returns false, after the warning "Invalid matches from" sender
 * "of signature" ..., for a reply of another shape.
 */
template<typename Consumer>
bool forEachRemoteMatch(
    const QVariant &reply, const QString &sender, const QLoggingCategory &category, Consumer &&consumer)
{
    if (reply.userType() != qMetaTypeId<QDBusArgument>()
        || remoteSignatureOf(reply) != QLatin1String(remoteMatchesSignature)) {
        qCWarning(category) << "Invalid matches from" << sender << "of signature" << remoteSignatureOf(reply);
        return false;
    }
    const QDBusArgument argument = reply.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        RemoteMatch match;
        if (readRemoteMatch(argument, match, sender, category)) {
            consumer(std::move(match));
        }
    }
    argument.endArray();
    return true;
}

// forEachRemoteMatch() collected into a list; @p ok (when given) tells whether the reply had the
// right shape.
inline QList<RemoteMatch> decodeRemoteMatches(const QVariant &reply, const QString &sender,
    const QLoggingCategory &category = remoteProtocolCategory(), bool *ok = nullptr)
{
    QList<RemoteMatch> matches;
    const bool valid = forEachRemoteMatch(
        reply, sender, category, [&matches](RemoteMatch &&match) { matches.append(std::move(match)); });
    if (ok) {
        *ok = valid;
    }
    return matches;
}

// What the demarshalling operators name as the sender in their warnings: Qt D-Bus does not tell them.
inline QString remoteArgumentSender()
{
    return QStringLiteral("a D-Bus argument");
}

} // namespace Lumora

// One record on its own: readRemoteMatch(); a refused record reads as an empty one (no id).
inline const QDBusArgument &operator>>(const QDBusArgument &argument, RemoteMatch &match)
{
    Lumora::readRemoteMatch(argument, match, Lumora::remoteArgumentSender());
    return argument;
}

// A list of records, as Qt D-Bus reads a reply or an argument typed as RemoteMatches. It takes the
// place of Qt's generic list reader (a plain function wins over that template), so that a refused
// record is dropped here exactly as the client drops it, rather than kept as an empty one.
inline const QDBusArgument &operator>>(const QDBusArgument &argument, RemoteMatches &matches)
{
    argument.beginArray();
    matches.clear();
    while (!argument.atEnd()) {
        RemoteMatch match;
        if (Lumora::readRemoteMatch(argument, match, Lumora::remoteArgumentSender())) {
            matches.append(std::move(match));
        }
    }
    argument.endArray();
    return argument;
}

inline QDBusArgument &operator<<(QDBusArgument &argument, const RemoteAction &action)
{
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, RemoteAction &action)
{
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

inline QDBusArgument &operator<<(QDBusArgument &argument, const RemoteImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, RemoteImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(RemoteMatch)
Q_DECLARE_METATYPE(RemoteMatches)
Q_DECLARE_METATYPE(RemoteAction)
Q_DECLARE_METATYPE(RemoteActions)
Q_DECLARE_METATYPE(RemoteImage)

namespace Lumora {
// Registers the records with the meta-type system under their own names and with Qt D-Bus. Must run
// before the first call that carries them; running it again is harmless.
inline void registerRemoteRunnerTypes()
{
    qRegisterMetaType<RemoteMatch>("RemoteMatch");
    qRegisterMetaType<RemoteMatches>("RemoteMatches");
    qRegisterMetaType<RemoteAction>("RemoteAction");
    qRegisterMetaType<RemoteActions>("RemoteActions");
    qRegisterMetaType<RemoteImage>("RemoteImage");
    const int ids[] = { qDBusRegisterMetaType<RemoteMatch>(), qDBusRegisterMetaType<RemoteMatches>(),
        qDBusRegisterMetaType<RemoteAction>(), qDBusRegisterMetaType<RemoteActions>(),
        qDBusRegisterMetaType<RemoteImage>() };
    // Qt D-Bus works a custom type's signature out the first time it is asked for and stores it, and a
    // second thread that asked at the same moment stores its own over it, freeing the first while its
    // caller still reads it (two job threads sending their first Match calls at once). Asked here, on
    // the registering thread, the stored signatures are never replaced.
    for (int id : ids) {
        QDBusMetaType::typeToSignature(id);
    }
}
}

#endif
