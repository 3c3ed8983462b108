#ifndef ORVACTIVITIESCONSUMER_H
#define ORVACTIVITIESCONSUMER_H

#include "tern5platform_export.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QDBusConnection;

namespace OrvActivities {

class ConsumerPrivate;

/**
 * Client of the activities service: tells which activity is current and which activities exist.
 *
 * The service is a process on the session bus that owns the name "org.tern5.Activities" and serves
 * the interface "org.tern5.Activities" (installed as share/dbus-1/interfaces/org.tern5.Activities.xml)
 * at the object path "/Activities":
 *
 *     CurrentActivity() -> s          the current activity's id, "" when there is none
 *     ListActivities() -> as          the ids of every existing activity
 *     signal CurrentActivityChanged(s id)
 *     signal ActivitiesChanged(as ids)
 *
 * Status. A new consumer is Unknown while it asks the bus whether the service runs and, if so, asks
 * the service for its state; all of that is asynchronous, the constructor never waits for the bus
 * or the service. Without a connected bus (or without a QCoreApplication, for the session-bus
 * constructor) it is NotRunning from the start, and stays so. Once both answers are in, the status
 * becomes Running; if the name has no owner, NotRunning. When the service goes away the consumer
 * forgets its state (no current activity, no activities) and reports NotRunning; when it comes
 * back, the state is fetched again and Running reported once it is in. A service that owns the name
 * but fails to answer (an error, a wrong signature, no reply within D-Bus' time-out) is taken as
 * NotRunning, with one warning, until its owner changes.
 *
 * Values. currentActivity() and activities() are the last values the service reported; both are
 * empty while the service does not run. The value signals are emitted whenever a value changes,
 * also while a fetch is under way; when the service appears or disappears they come before
 * serviceStatusChanged(), so that a slot of that signal sees the values of the new status.
 *
 * Threads: a consumer belongs to the thread that created it, which must run an event loop; its
 * getters are meant for that thread, and every signal is emitted there, from the event loop, never
 * from the constructor.
 */
class TERN5PLATFORM_EXPORT Consumer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentActivity READ currentActivity NOTIFY currentActivityChanged)
    Q_PROPERTY(QStringList activities READ activities NOTIFY activitiesChanged)
    Q_PROPERTY(
        OrvActivities::Consumer::ServiceStatus serviceStatus READ serviceStatus NOTIFY serviceStatusChanged)

public:
    enum ServiceStatus {
        NotRunning = 0, ///< no service, no bus, or a service that does not answer
        Unknown = 1, ///< waiting for the first answers
        Running = 2, ///< the service runs and its state has been read
    };
    Q_ENUM(ServiceStatus)

    /// Watches the service on the session bus.
    explicit Consumer(QObject *parent = nullptr);
    /// Watches the service on @p connection (a private bus of a test, a peer-to-peer bus, ...).
    explicit Consumer(const QDBusConnection &connection, QObject *parent = nullptr);
    ~Consumer() override;

    ServiceStatus serviceStatus() const;
    /// The current activity's id; empty when there is none or the service does not run.
    QString currentActivity() const;
    /// The ids of every existing activity; empty when the service does not run.
    QStringList activities() const;

    /**
     * Runs the calling thread's events until no consumer of this thread is Unknown any more, or
     * until @p msecs (0 or more) have passed; returns whether none is Unknown. Meant for a program
     * that reads the state once and then ends, such as a command-line tool, and has nothing else to
     * do meanwhile: a consumer's getters give the service's values only once it has left Unknown.
     * Consumers created while it waits are waited for too. Not to be called from a consumer's slot.
     */
    static bool waitForServiceStatus(int msecs);

    /// "org.tern5.Activities", the bus name the service owns.
    static QString serviceName();
    /// "/Activities", the path of the service's object.
    static QString objectPath();
    /// "org.tern5.Activities", the interface the object serves.
    static QString interfaceName();

Q_SIGNALS:
    /// Emitted on the consumer's thread when serviceStatus() changes.
    void serviceStatusChanged(OrvActivities::Consumer::ServiceStatus status);
    /// Emitted on the consumer's thread when currentActivity() changes.
    void currentActivityChanged(const QString &id);
    /// Emitted on the consumer's thread when activities() changes.
    void activitiesChanged(const QStringList &activities);

private:
    friend class ConsumerPrivate;
    const std::unique_ptr<ConsumerPrivate> d;
};

} // namespace OrvActivities

#endif
