#include "orvactivitiesconsumer.h"
#include "orvactivitiesconsumer_p.h"

#include "orvactivitiesinterface.h"
#include "orvactivitiesreply_p.h"
#include "orvlogging_p.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <algorithm>

namespace OrvActivities {

namespace {
// The consumers of this thread, and the loop of waitForServiceStatus() while it waits.
thread_local QVector<ConsumerPrivate *> t_consumers;
thread_local QEventLoop *t_waitLoop = nullptr;

bool noneUnknown()
{
    return std::none_of(t_consumers.cbegin(), t_consumers.cend(),
        [](const ConsumerPrivate *consumer) { return consumer->status == Consumer::Unknown; });
}
} // namespace

ConsumerPrivate::ConsumerPrivate(Consumer *q, const QDBusConnection &connection)
    : q(q)
    , connection(connection)
{
    t_consumers.append(this);
}

ConsumerPrivate::~ConsumerPrivate()
{
    t_consumers.removeOne(this);
    // A consumer that goes while it was awaited is no longer waited for.
    statusSettled();
}

void ConsumerPrivate::statusSettled()
{
    if (t_waitLoop && noneUnknown()) {
        t_waitLoop->quit();
    }
}

void ConsumerPrivate::start()
{
    if (!connection.isConnected()) {
        status = Consumer::NotRunning;
        return;
    }
    // The watcher goes first: its match rule reaches the bus before the question below, so an
    // owner that appears after the bus answered "no owner" is still reported.
    watcher = new QDBusServiceWatcher(
        Consumer::serviceName(), connection, QDBusServiceWatcher::WatchForOwnerChange, q);
    // Queued: the watcher emits serviceRegistered or serviceUnregistered right after this signal, so a
    // slot of ours that deletes the consumer (and the watcher with it) must not run inside the emission.
    QObject::connect(
        watcher, &QDBusServiceWatcher::serviceOwnerChanged, q,
        [this](const QString &, const QString &oldOwner, const QString &newOwner) {
            ownerChanged(oldOwner, newOwner);
        },
        Qt::QueuedConnection);

    // QDBusConnectionInterface::serviceOwner() would block; ask the bus without waiting.
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetNameOwner"));
    message << Consumer::serviceName();
    whenAnswered(connection.asyncCall(message), [this](const QDBusPendingCall &call) {
        const QDBusPendingReply<QString> reply = call;
        if (reply.isError() || reply.value().isEmpty()) {
            // NameHasNoOwner: the service does not run (yet); the watcher reports its start.
            forget();
            return;
        }
        fetchFrom(reply.value());
    });
}

template<typename Handler> void ConsumerPrivate::whenAnswered(const QDBusPendingCall &call, Handler handler)
{
    auto *callWatcher = new QDBusPendingCallWatcher(call, q);
    const quint64 expected = generation;
    QObject::connect(callWatcher, &QDBusPendingCallWatcher::finished, q,
        [this, expected, handler](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            if (expected == generation) {
                handler(*w);
            }
        });
}

void ConsumerPrivate::ownerChanged(const QString &oldOwner, const QString &newOwner)
{
    ++generation;
    pendingAnswers = 0;
    service.reset();
    // An owner replaced by another counts as a stop and a start, so that the new owner's
    // Running is reported like any other.
    if (!oldOwner.isEmpty() || newOwner.isEmpty()) {
        QPointer<Consumer> guard(q);
        forget();
        if (!guard) {
            return;
        }
    }
    if (!newOwner.isEmpty()) {
        fetchFrom(newOwner);
    }
}

void ConsumerPrivate::fetchFrom(const QString &owner)
{
    service = std::make_unique<OrvActivitiesInterface>(owner, Consumer::objectPath(), connection);
    // Signals are subscribed before the calls go out; an answer then never hides a later change.
    QObject::connect(service.get(), &OrvActivitiesInterface::CurrentActivityChanged, q,
        [this](const QString &id) { setCurrent(id); });
    QObject::connect(service.get(), &OrvActivitiesInterface::ActivitiesChanged, q,
        [this](const QStringList &ids) { setActivities(ids); });

    pendingAnswers = 2;
    auto answered = [this]() {
        if (--pendingAnswers == 0) {
            setStatus(Consumer::Running);
        }
    };
    whenAnswered(service->CurrentActivity(), [this, answered](const QDBusPendingCall &call) {
        QString id;
        QDBusError error;
        if (!readCurrentActivityReply(call.reply(), &id, &error)) {
            fetchFailed(error);
        } else if (setCurrent(id)) {
            answered();
        }
    });
    whenAnswered(service->ListActivities(), [this, answered](const QDBusPendingCall &call) {
        QStringList ids;
        QDBusError error;
        if (!readActivitiesReply(call.reply(), &ids, &error)) {
            fetchFailed(error);
        } else if (setActivities(ids)) {
            answered();
        }
    });
}

void ConsumerPrivate::fetchFailed(const QDBusError &error)
{
    // ServiceUnknown: the owner left between our question and its answer; the watcher reports
    // that on its own, so it deserves no warning.
    if (error.type() != QDBusError::ServiceUnknown) {
        qCWarning(ORV_PLATFORM) << "The activities service does not answer as expected:" << error.name()
                                << error.message();
    }
    ++generation;
    pendingAnswers = 0;
    service.reset();
    forget();
}

void ConsumerPrivate::forget()
{
    // All values first, then the signals: a slot of any of them sees the final state.
    const bool currentChanged = !current.isEmpty();
    const bool activitiesChanged = !activities.isEmpty();
    const bool statusChanged = status != Consumer::NotRunning;
    current.clear();
    activities.clear();
    status = Consumer::NotRunning;
    statusSettled();

    QPointer<Consumer> guard(q);
    if (currentChanged) {
        Q_EMIT q->currentActivityChanged(QString());
    }
    if (guard && activitiesChanged) {
        Q_EMIT q->activitiesChanged(QStringList());
    }
    if (guard && statusChanged) {
        Q_EMIT q->serviceStatusChanged(Consumer::NotRunning);
    }
}

bool ConsumerPrivate::setCurrent(const QString &id)
{
    if (id == current) {
        return true;
    }
    current = id;
    QPointer<Consumer> guard(q);
    Q_EMIT q->currentActivityChanged(id);
    return !guard.isNull();
}

bool ConsumerPrivate::setActivities(const QStringList &ids)
{
    if (ids == activities) {
        return true;
    }
    activities = ids;
    QPointer<Consumer> guard(q);
    Q_EMIT q->activitiesChanged(ids);
    return !guard.isNull();
}

bool ConsumerPrivate::setStatus(Consumer::ServiceStatus newStatus)
{
    if (newStatus == status) {
        return true;
    }
    status = newStatus;
    statusSettled();
    QPointer<Consumer> guard(q);
    Q_EMIT q->serviceStatusChanged(newStatus);
    return !guard.isNull();
}

// Without an application object Qt's bus connection cannot be used safely; such a consumer
// simply never sees a service.
static QDBusConnection sessionBusIfUsable()
{
    if (QCoreApplication::instance()) {
        return QDBusConnection::sessionBus();
    }
    return QDBusConnection(QString());
}

Consumer::Consumer(QObject *parent)
    : Consumer(sessionBusIfUsable(), parent)
{
}

Consumer::Consumer(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , d(new ConsumerPrivate(this, connection))
{
    // Q_ENUM alone does not register the type by name, which queued connections (and signal
    // spies) need for serviceStatusChanged's argument.
    qRegisterMetaType<Consumer::ServiceStatus>("OrvActivities::Consumer::ServiceStatus");
    d->start();
}

Consumer::~Consumer() = default;

Consumer::ServiceStatus Consumer::serviceStatus() const
{
    return d->status;
}

QString Consumer::currentActivity() const
{
    return d->current;
}

QStringList Consumer::activities() const
{
    return d->activities;
}

bool Consumer::waitForServiceStatus(int msecs)
{
    if (noneUnknown()) {
        return true;
    }
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(std::max(msecs, 0));
    QEventLoop *const outer = t_waitLoop;
    t_waitLoop = &loop;
    loop.exec();
    t_waitLoop = outer;
    return noneUnknown();
}

QString Consumer::serviceName()
{
    return QStringLiteral("org.tern5.Activities");
}

QString Consumer::objectPath()
{
    return QStringLiteral("/Activities");
}

QString Consumer::interfaceName()
{
    return QStringLiteral("org.tern5.Activities");
}

} // namespace OrvActivities

#include "moc_orvactivitiesconsumer.cpp"
