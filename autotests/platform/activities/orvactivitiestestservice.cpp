/*
 * Answers activity queries over D-Bus from values held in memory and signals their changes.
 * registerOn() drops any earlier registration, exports the object and claims the name;
 * unregister() undoes this and also runs on destruction. Bus calls reach the two getters, which
 * both reply through answer(), at once or after the set delay.
 */
#include "orvactivitiestestservice.h"

#include "orvactivitiesadaptor.h"

#include <orvactivitiesconsumer.h>

#include <QDBusMessage>
#include <QTimer>

namespace OrvActivities {

TestService::TestService(QObject *parent)
    : QObject(parent)
{
    // Owned by this object; relays its signals to the bus.
    new OrvActivitiesAdaptor(this);
}

TestService::~TestService()
{
    unregister();
}

bool TestService::registerOn(const QDBusConnection &connection)
{
    unregister();
    QDBusConnection bus = connection;
    // The object is exported before the name is claimed, so a client that sees the name appear can
    // already call it.
    if (!bus.registerObject(Consumer::objectPath(), this)) {
        return false;
    }
    if (!bus.registerService(Consumer::serviceName())) {
        bus.unregisterObject(Consumer::objectPath());
        return false;
    }
    m_connectionName = bus.name();
    m_registered = true;
    return true;
}

void TestService::unregister()
{
    if (!m_registered) {
        return;
    }
    m_registered = false;
    // A connection closed by the test (a simulated crash) has nothing left to give up.
    QDBusConnection bus(m_connectionName);
    if (bus.isConnected()) {
        bus.unregisterService(Consumer::serviceName());
        bus.unregisterObject(Consumer::objectPath());
    }
    m_connectionName.clear();
}

template<typename T> T TestService::answer(const T &value) const
{
    // A direct C++ call has no D-Bus message to reply to, so it gets the value at once despite a
    // delay.
    if (m_replyDelay <= 0 || !calledFromDBus()) {
        return value;
    }
    setDelayedReply(true);
    // The reply is built now, so a change during the delay does not alter it.
    const QDBusMessage reply = message().createReply(QVariant::fromValue(value));
    const QString connectionName = connection().name();
    QTimer::singleShot(
        m_replyDelay, this, [connectionName, reply] { QDBusConnection(connectionName).send(reply); });
    // Not sent to the caller, because setDelayedReply() has turned off the automatic reply.
    return T();
}

QString TestService::CurrentActivity() const
{
    return answer(m_current);
}

QStringList TestService::ListActivities() const
{
    return answer(m_activities);
}

void TestService::setCurrentActivity(const QString &id)
{
    if (id != m_current) {
        m_current = id;
        Q_EMIT CurrentActivityChanged(id);
    }
}

void TestService::setActivities(const QStringList &ids)
{
    if (ids != m_activities) {
        m_activities = ids;
        Q_EMIT ActivitiesChanged(ids);
    }
}

} // namespace OrvActivities
