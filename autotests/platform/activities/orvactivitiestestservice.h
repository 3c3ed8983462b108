#ifndef ORVACTIVITIESTESTSERVICE_H
#define ORVACTIVITIESTESTSERVICE_H

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

namespace OrvActivities {

/**
 * A small activities service for tests: serves the interface OrvActivities::Consumer talks to
 * ("org.tern5.Activities" at "/Activities") from state the test sets.
 *
 *     OrvActivities::TestService service;
 *     service.setActivities({a, b});
 *     service.setCurrentActivity(a);
 *     QVERIFY(service.registerOn(QDBusConnection::sessionBus()));
 *     ... consumers see Running, a, {a, b} ...
 *     service.setCurrentActivity(b);  // consumers see the switch
 *     service.unregister();           // consumers see NotRunning
 *
 * The service may share the connection of the consumers under test or use one of its own
 * (QDBusConnection::connectToBus); closing that connection looks to consumers like a crash.
 * Lives on the thread of its connection's users; not thread-safe.
 */
class TestService : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit TestService(QObject *parent = nullptr);
    ~TestService() override;

    /// Exports the object and claims the service name on @p connection; false (with nothing left
    /// registered) when either fails, for example because another service owns the name.
    bool registerOn(const QDBusConnection &connection);
    /// Gives the name and the object up; does nothing when not registered.
    void unregister();
    bool isRegistered() const { return m_registered; }

    /// Each setter emits its D-Bus signal when the value changes, also while not registered.
    void setCurrentActivity(const QString &id);
    void setActivities(const QStringList &ids);
    /// A slow service: each call over the bus is answered @p msecs later, with the value it had
    /// when it came. 0 (the default) answers at once.
    void setReplyDelay(int msecs) { m_replyDelay = msecs; }

public Q_SLOTS:
    // The D-Bus interface, called through the generated adaptor on the connection's thread.
    QString CurrentActivity() const;
    QStringList ListActivities() const;

Q_SIGNALS:
    // Relayed to the bus by the adaptor.
    void CurrentActivityChanged(const QString &id);
    void ActivitiesChanged(const QStringList &ids);

private:
    // The value itself, or, with a reply delay, a default while the reply goes out later.
    template<typename T> T answer(const T &value) const;

    // The connection's name, not a QDBusConnection: a copy held here would keep the connection
    // open after the test closed it with QDBusConnection::disconnectFromBus().
    QString m_connectionName;
    bool m_registered = false;
    int m_replyDelay = 0;
    QString m_current;
    QStringList m_activities;
};

} // namespace OrvActivities

#endif
