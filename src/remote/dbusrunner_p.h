#ifndef LUMORA_DBUSRUNNER_P_H
#define LUMORA_DBUSRUNNER_P_H

#include "abstractrunner.h"
#include "dbusutils_p.h"
#include "tern5runner_export.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>

class QAction;
class QDBusArgument;
class QDBusMessage;

/*
 * A runner that stands in for runner services in other processes. It forwards match(), run() and the
 * session's end to one bus name, or to every bus name starting with a prefix when the metadata's
 * service name ends in "*", and turns the replies into matches and actions.
 *
 * Everything a service sends is checked against the shape it must have before it is read: a reading
 * of the wrong shape would take the whole process down inside the D-Bus library. Malformed parts are
 * dropped with a warning; the rest of a reply is used.
 */
class TERN5RUNNER_EXPORT DBusRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    DBusRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    ~DBusRunner() override;

    // On a job thread: returns when every service has answered or its call has failed.
    void match(Lumora::RunnerContext &context) override;
    // Sends Run and returns at once.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override;
    // Asks the service for its configuration when the runner speaks "DBus2". With no service to ask
    // (a prefix nobody on the bus has yet) the request waits for the first service that appears.
    void reloadConfiguration() override;
    QList<QAction *> actionsForMatch(const Lumora::QueryMatch &match) override;

    // The reply of one Match call, read into matches of this runner. @p reply is the call's first
    // argument, read by the protocol's one decoder (Lumora::forEachRemoteMatch() of dbusutils_p.h):
    // anything but an a(sssida{sv}) array gives no match and a warning; records it refuses (no id, a
    // relevance that is no finite number, an unknown type) and bad properties are dropped one by one
    // with a warning each.
    QList<Lumora::QueryMatch> matchesFromReply(const QString &service, const QVariant &reply);
    // Applies one Config reply from @p service.
    void applyConfig(const QString &service, const QVariantMap &config);

    // Pixel data of an "icon-data" property; a null image when it is out of range or not 8-bit RGB(A).
    static QImage decodeImage(const RemoteImage &image);

public Q_SLOTS:
    void teardown();
    void createQActionsFromRemoteActions(const QMap<QString, RemoteActions> &remoteActions);

private Q_SLOTS:
    // The bus daemon's NameOwnerChanged: keeps the services under the prefix up to date, and asks a
    // service that appears for its configuration when the runner speaks "DBus2" and no service of the
    // prefix was asked yet.
    void serviceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    QMap<QString, RemoteActions> requestActions(const QStringList &services);
    // Asks the first of the services (in name order) for its configuration; nothing without one.
    void requestConfig();
    // Asks @p service for its configuration. Matching is suspended until every Config call in flight
    // has been answered or has failed.
    void requestConfig(const QString &service);

    QMutex m_mutex;
    QString m_path;
    // Set for a service name ending in "*": every bus name starting with it is served.
    QString m_prefix;
    QSet<QString> m_matchingServices;
    QHash<QString, QList<QAction *>> m_actions;
    bool m_hasUniqueResults = false;
    bool m_requestActionsOnce = false;
    // The flags are read on the runner's thread by teardown() while a job may be setting them, so
    // they are atomic rather than guarded by m_mutex, which a job can hold for a while.
    std::atomic<bool> m_actionsOnceRequested { false };
    std::atomic<bool> m_actionsForSessionRequested { false };
    std::atomic<bool> m_matchWasCalled { false };
    bool m_callLifecycleMethods = false;
    QSet<QString> m_requestedActionServices;
    // Runner's thread only. Bus names asked for Config since their owner took them; a name leaves the
    // set when its owner lets go of it, so that once none is left the next service is asked.
    QSet<QString> m_configRequestedServices;
    // Runner's thread only: Config calls in flight.
    int m_pendingConfigCalls = 0;
};

namespace Lumora {
// Converts a desktop file declaring a remote runner into a metadata record of the plugin layout.
TERN5RUNNER_EXPORT OrvPluginMetaData parseMetaDataFromDesktopFile(const QString &fileName);
}

#endif
