#ifndef LUMORA_DBUSRUNNER_P_H
#define LUMORA_DBUSRUNNER_P_H

#include "abstractrunner.h"
#include "dbusnames_p.h"
#include "dbusutils_p.h"
#include "tern5runner_export.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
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
    // Milliseconds after which a Match call still in flight no longer holds up the service's next
    // one: the service may be hung, and a query should not wait out the call's whole time-out for it.
    static constexpr int matchCallPatience = 5000;

    DBusRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    ~DBusRunner() override;

    // False, after a warning naming the metadata's file, when the metadata names a service (or
    // prefix) or an object path that breaks the bus's naming rules; true otherwise, also when either
    // is empty (the constructor reports that as an invalid entry). The constructor checks this itself;
    // a loader may call it first to leave such a runner out altogether.
    static bool checkBusAddress(const OrvPluginMetaData &metaData);

    // On a job thread; may run concurrently with itself. Returns when every service has answered or
    // its call has failed, or as soon as the context goes stale (the manager moved on to another
    // query): the calls still out are left behind and their replies dropped, so that a service that
    // never answers holds no worker beyond its query. Reply handling and the wait run in a local event
    // loop on the job thread.
    //
    // At most one Match call is in flight per service, and the newest query wins: a service that
    // answers one call at a time would otherwise answer every superseded text before the one the user
    // sees. A job whose service is still busy with an older call waits for that call to end, then
    // sends its own, unless a newer job wants the service by then: that job's text is the one sent,
    // and the older job gets nothing from this service. A call out for longer than
    // matchCallPatience counts as lost, and the next call no longer waits for it.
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
    enum class LaneTurn {
        Sent, // the job's call went out; @p watch is that call
        Busy, // an older call is still in flight; @p watch is that call
        Superseded, // a newer job wants the service: this job's call is never sent
    };
    // Sends @p call for the job holding @p ticket when that job is the newest that wants @p service
    // and the service has no Match call in flight (or only a lost one). When busy, @p patienceLeft
    // is how long the call in flight may still hold up the next one.
    LaneTurn takeMatchLane(const QString &service, quint64 ticket, const QDBusMessage &call,
        std::optional<QDBusPendingCall> &watch, qint64 &patienceLeft);
    bool isMatchLaneSuperseded(const QString &service, quint64 ticket);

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

    // The match lock guards the Match lanes, one per service: the call last sent there and the
    // newest job that wants it. It is held while a call is handed to the bus connection (which takes
    // its own locks and never calls back into the runner); no other lock is taken under it.
    struct MatchLane
    {
        // The last call sent; in flight until it is finished.
        std::optional<QDBusPendingCall> call;
        // When that call counts as lost.
        QDeadlineTimer lostAt;
        // The ticket of the newest job that wants the service.
        quint64 newest = 0;
    };
    QMutex m_matchLock;
    quint64 m_matchTickets = 0;
    QHash<QString, MatchLane> m_matchLanes;
};

namespace Lumora {
// Converts a desktop file declaring a remote runner into a metadata record of the plugin layout.
TERN5RUNNER_EXPORT OrvPluginMetaData parseMetaDataFromDesktopFile(const QString &fileName);
}

#endif
