#ifndef LUMORA_DBUSRUNNER_P_H
#define LUMORA_DBUSRUNNER_P_H

#include "abstractrunner.h"
#include "dbusnames_p.h"
#include "dbusutils_p.h"
#include "tern5runner_export.h"

#include <QDBusMessage>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <optional>

class QAction;
class QDBusArgument;

/*
 * A runner that stands in for runner services in other processes. It forwards match(), run() and the
 * session's end to one bus name, or to every bus name starting with a prefix when the metadata's
 * service name ends in "*", and turns the replies into matches and actions.
 *
 * Everything a service sends is checked against the shape it must have before it is read: a reading
 * of the wrong shape would take the whole process down inside the D-Bus library. Malformed parts are
 * dropped with a warning; the rest of a reply is used. For the same reason every call is checked
 * against the bus's naming rules (dbusnames_p.h) before it is built: a runner whose metadata names a
 * service, prefix or object path the bus would refuse is told off once, at construction, and never
 * calls anything.
 *
 * Metadata read besides the base class's keys:
 *   "X-Lumora-DBusRunner-Service"        bus name, or a prefix when it ends in "*"
 *   "X-Lumora-DBusRunner-Path"           object path of the runner object in every service
 *   "X-Lumora-DBusRunner-ActionsTimeout" milliseconds an Actions call may take, default 2000
 *                                        (defaultActionsTimeout); all services are asked at once, and
 *                                        the answers that came in time are used
 *   "X-Lumora-Runner-Unique-Results", "X-Lumora-API", "X-Lumora-Request-Actions-Once",
 *   "X-Lumora-Runner-Syntaxes", "X-Lumora-Runner-Syntax-Descriptions"
 */
class TERN5RUNNER_EXPORT DBusRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    // The bound of an Actions call when the metadata sets none.
    static constexpr int defaultActionsTimeout = 2000;

    DBusRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    ~DBusRunner() override;

    // False, after a warning naming the metadata's file, when the metadata names a service (or
    // prefix) or an object path that breaks the bus's naming rules; true otherwise, also when either
    // is empty (the constructor reports that as an invalid entry). The constructor checks this itself;
    // a loader may call it first to leave such a runner out altogether.
    static bool checkBusAddress(const OrvPluginMetaData &metaData);

    // On a job thread: returns when every service has answered or its call has failed, or as soon as
    // the context goes stale (the manager moved on to another query): the calls still out are left
    // behind and their replies dropped, so that a service that never answers holds no worker beyond
    // its query. Reply handling and the wait run in a local event loop on the job thread.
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
    // The match's icon holds the image as it is; a pixmap is made only when the front end asks the
    // icon for one. A process without a QGuiApplication cannot have pixmaps at all: there the match
    // gets no icon and keeps its icon name.
    static QImage decodeImage(const RemoteImage &image);

    // The bound of each Actions call, in milliseconds.
    int actionsTimeout() const { return m_actionsTimeout; }

public Q_SLOTS:
    void teardown();
    void createQActionsFromRemoteActions(const QMap<QString, RemoteActions> &remoteActions);

private Q_SLOTS:
    // The bus daemon's NameOwnerChanged: keeps the services under the prefix up to date, and asks a
    // service that appears for its configuration when the runner speaks "DBus2" and no service of the
    // prefix was asked yet.
    void serviceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    // Asks every one of @p services for its actions at once and waits at most actionsTimeout() for
    // the answers (less when @p context goes stale first); the services that answered in time are in
    // the result.
    QMap<QString, RemoteActions> requestActions(
        const QStringList &services, const Lumora::RunnerContext &context);
    // The call of @p method on @p service's runner object; nothing, after a warning, when a name in
    // it breaks the bus's rules (the D-Bus library would abort the process on it).
    std::optional<QDBusMessage> methodCall(const QString &service, const QString &method) const;
    // Asks the first of the services (in name order) for its configuration; nothing without one.
    void requestConfig();
    // Asks @p service for its configuration. Matching is suspended until every Config call in flight
    // has been answered or has failed.
    void requestConfig(const QString &service);

    QMutex m_mutex;
    QString m_path;
    int m_actionsTimeout = defaultActionsTimeout;
    // Set at the end of a construction whose metadata names a usable service and path; a runner
    // without one never calls anything.
    bool m_usable = false;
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
