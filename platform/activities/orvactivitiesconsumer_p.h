#ifndef ORVACTIVITIESCONSUMER_P_H
#define ORVACTIVITIESCONSUMER_P_H

#include "orvactivitiesconsumer.h"

#include <QDBusConnection>

#include <memory>

class OrvActivitiesInterface;
class QDBusError;
class QDBusPendingCall;
class QDBusServiceWatcher;

namespace OrvActivities {

class ConsumerPrivate
{
public:
    ConsumerPrivate(Consumer *q, const QDBusConnection &connection);
    ~ConsumerPrivate();

    void start();
    void ownerChanged(const QString &oldOwner, const QString &newOwner);
    void fetchFrom(const QString &owner);
    void fetchFailed(const QDBusError &error);
    // Forgets the service's state and reports NotRunning.
    void forget();

    // Runs handler(call) once the call is answered, unless the owner changed in between.
    template<typename Handler> void whenAnswered(const QDBusPendingCall &call, Handler handler);

    // Each setter emits its signal when the value changes and returns false when a slot of that
    // signal deleted the consumer, so that the caller stops touching it.
    bool setCurrent(const QString &id);
    bool setActivities(const QStringList &ids);
    bool setStatus(Consumer::ServiceStatus status);
    // Ends Consumer::waitForServiceStatus() once no consumer of this thread is Unknown.
    static void statusSettled();

    Consumer *const q;
    QDBusConnection connection;
    QDBusServiceWatcher *watcher = nullptr; // child of q
    // Talks to the current owner by its unique name, so that calls and signals of an earlier
    // owner can never be taken for the current one's.
    std::unique_ptr<OrvActivitiesInterface> service;
    // Bumped whenever the owner changes or a fetch fails; answers to older calls are dropped.
    quint64 generation = 0;
    int pendingAnswers = 0;

    Consumer::ServiceStatus status = Consumer::Unknown;
    QString current;
    QStringList activities;
};

} // namespace OrvActivities

#endif
