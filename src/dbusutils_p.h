#ifndef LUMORA_DBUSUTILS_P_H
#define LUMORA_DBUSUTILS_P_H

// The records of the remote runner interface and their D-Bus marshalling.
//
// Header-only on purpose: the library's client and the reference service both compile it, so the two
// sides of the bus marshal identically while the service links nothing but Qt.

#include "querymatch.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace Lumora {
// The interface every remote runner service exports; the interface description uses the same name.
inline constexpr char remoteRunnerInterface[] = "org.lumora.findra1";
}

struct RemoteMatch {
    QString id;
    QString text;
    QString iconName;
    Lumora::QueryMatch::Type type = Lumora::QueryMatch::NoMatch;
    qreal relevance = 0;
    QVariantMap properties;
};

struct RemoteAction {
    QString id;
    QString text;
    QString iconName;
};

struct RemoteImage {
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

inline const QDBusArgument &operator>>(const QDBusArgument &argument, RemoteMatch &match)
{
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName;
    int type = 0;
    argument >> type;
    // Any service may send any integer; a value outside the enumeration's range must not be stored
    // in it, so it is pulled to the nearest end.
    if (type < Lumora::QueryMatch::NoMatch) {
        type = Lumora::QueryMatch::NoMatch;
    } else if (type > Lumora::QueryMatch::ExactMatch) {
        type = Lumora::QueryMatch::ExactMatch;
    }
    match.type = static_cast<Lumora::QueryMatch::Type>(type);
    double relevance = 0;
    argument >> relevance;
    match.relevance = relevance;
    argument.beginMap();
    match.properties.clear();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        // Structures and arrays of structures stay undecoded (a QDBusArgument inside the variant):
        // only the consumer of a key knows what type it expects there.
        match.properties.insert(key, value.variant());
    }
    argument.endMap();
    argument.endStructure();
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
    const int ids[] = {qDBusRegisterMetaType<RemoteMatch>(), qDBusRegisterMetaType<RemoteMatches>(),
                       qDBusRegisterMetaType<RemoteAction>(), qDBusRegisterMetaType<RemoteActions>(),
                       qDBusRegisterMetaType<RemoteImage>()};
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
