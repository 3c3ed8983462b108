/*
 * Checks how a Consumer follows the activities service on the session bus, with a TestService or a
 * hand-made bus object playing the service. Apart from one lifecycle row, the playing side sits on
 * a ServiceBus, a connection separate from the consumer's, which can be cut without touching the
 * consumer. Most tests attach a StatusLog straight after building the consumer and then wait for
 * the log to grow, since news from the bus arrives only while the event loop runs. The service
 * name is shared by the whole bus and some tests need it free at their start, so a test must give
 * it up before it ends.
 */
#include <orvactivitiesconsumer.h>
#include <orvactivitiestestservice.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using OrvActivities::Consumer;
using OrvActivities::TestService;

namespace {

// Three distinct ids; the tests compare them as whole strings and their order in the lists
// matters.
const QString s_work = QStringLiteral("6f1c0a52-0c4e-4a8e-9a55-0d7d3b0e1a01");
const QString s_home = QStringLiteral("b2d4e0c1-77a3-4f8e-8e0b-5c9a1e2f3d02");
const QString s_travel = QStringLiteral("c3e5f1d2-88b4-4a9f-9f1c-6d0b2f3a4e03");
// An upper bound in milliseconds, not a delay: the waits end as soon as their condition holds, so
// only a failing test takes this long.
const int s_timeout = 20000;

// What the consumer reported, and what it held at the moment of each status report.
struct StatusLog
{
    // The three containers grow together, so the same index in each belongs to the same report.
    QVector<Consumer::ServiceStatus> statuses;
    QStringList currents;
    QVector<QStringList> lists;

    // Call it before the event loop runs again, or the first report is missed. The lambda keeps a
    // pointer to this log, so the log must stay where it is and alive while the consumer can still
    // report. It reads the consumer inside the slot, which shows whether the state was in place
    // before the status was announced.
    void watch(Consumer *consumer)
    {
        QObject::connect(consumer, &Consumer::serviceStatusChanged, consumer,
            [this, consumer](Consumer::ServiceStatus status) {
                statuses.append(status);
                currents.append(consumer->currentActivity());
                lists.append(consumer->activities());
            });
    }
};

// A connection of its own for the service, so that closing it looks like a crash to the consumer.
class ServiceBus
{
public:
    explicit ServiceBus(const QString &name)
        : m_name(name)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~ServiceBus() { close(); }
    QDBusConnection bus() const { return m_bus; }
    // Closes the connection; it really closes once no QDBusConnection refers to it any more.
    void close()
    {
        // Our own reference has to go first: disconnectFromBus() only takes the name out of Qt's
        // table, and a copy held here would keep the connection open. A second call, as from the
        // destructor after serviceCrashes(), finds nothing under the name.
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_name);
    }

private:
    QString m_name;
    QDBusConnection m_bus;
};

} // namespace

class OrvActivitiesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void noBus();
    void noService();
    void lifecycle_data();
    void lifecycle();
    void serviceAlreadyRunning();
    void serviceCrashes();
    void serviceDoesNotAnswer();
    void answerOfAnotherType();
    void deletedFromSlot_data();
    void deletedFromSlot();
};

void OrvActivitiesTest::initTestCase()
{
    // The test runs under its own session bus (dbus-run-session).
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void OrvActivitiesTest::noBus()
{
    const QString name = QStringLiteral("tern5-no-bus");
    {
        // The block ends the life of the consumer and of this handle before the connection's name
        // is dropped below.
        const QDBusConnection none
            = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent-tern5-test/bus"), name);
        QVERIFY(!none.isConnected());
        Consumer consumer(none);
        QSignalSpy statusSpy(&consumer, &Consumer::serviceStatusChanged);
        QSignalSpy currentSpy(&consumer, &Consumer::currentActivityChanged);
        // With no bus there is no answer to wait for, so the constructor itself settles on
        // NotRunning instead of Unknown. The spies were connected after that and must stay empty.
        QCOMPARE(consumer.serviceStatus(), Consumer::NotRunning);
        QVERIFY(consumer.currentActivity().isEmpty());
        QVERIFY(consumer.activities().isEmpty());
        // Only to show that nothing more happens.
        QTest::qWait(100);
        QCOMPARE(statusSpy.count(), 0);
        QCOMPARE(currentSpy.count(), 0);
    }
    QDBusConnection::disconnectFromBus(name);
}

void OrvActivitiesTest::noService()
{
    Consumer consumer;
    StatusLog log;
    log.watch(&consumer);
    QCOMPARE(consumer.serviceStatus(), Consumer::Unknown);
    // Comparing the whole log rather than its last entry means that another status reported before
    // NotRunning fails the test.
    QTRY_COMPARE_WITH_TIMEOUT(
        log.statuses, QVector<Consumer::ServiceStatus> { Consumer::NotRunning }, s_timeout);
    QCOMPARE(consumer.serviceStatus(), Consumer::NotRunning);
    QVERIFY(consumer.currentActivity().isEmpty());
    QVERIFY(consumer.activities().isEmpty());
}

void OrvActivitiesTest::lifecycle_data()
{
    // In the second row the name's owner is the consumer's own connection, so a consumer that only
    // noticed foreign owners would fail there.
    QTest::addColumn<bool>("sharedConnection");
    QTest::newRow("service on its own connection") << false;
    QTest::newRow("service on the consumer's connection") << true;
}

void OrvActivitiesTest::lifecycle()
{
    QFETCH(bool, sharedConnection);
    ServiceBus own(QStringLiteral("tern5-lifecycle"));
    const QDBusConnection serviceBus = sharedConnection ? QDBusConnection::sessionBus() : own.bus();
    QVERIFY(serviceBus.isConnected());

    Consumer consumer;
    StatusLog log;
    log.watch(&consumer);
    // Waits until the consumer has found nobody, so that the registration below is a start it sees
    // happen. serviceAlreadyRunning() covers the other order.
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 1, s_timeout);

    TestService service;
    service.setActivities({ s_work, s_home });
    service.setCurrentActivity(s_work);
    QVERIFY(service.registerOn(serviceBus));

    // The service's start is seen, and its state is in place when Running is reported.
    using Statuses = QVector<Consumer::ServiceStatus>;
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 2, s_timeout);
    QCOMPARE(log.statuses, (Statuses { Consumer::NotRunning, Consumer::Running }));
    QCOMPARE(log.currents.last(), s_work);
    QCOMPARE(log.lists.last(), (QStringList { s_work, s_home }));

    // Switching the activity.
    QSignalSpy currentSpy(&consumer, &Consumer::currentActivityChanged);
    service.setCurrentActivity(s_home);
    QVERIFY(currentSpy.wait(s_timeout));
    QCOMPARE(currentSpy.count(), 1);
    QCOMPARE(currentSpy.first().first().toString(), s_home);
    QCOMPARE(consumer.currentActivity(), s_home);

    QSignalSpy listSpy(&consumer, &Consumer::activitiesChanged);
    service.setActivities({ s_work, s_home, s_travel });
    QVERIFY(listSpy.wait(s_timeout));
    QCOMPARE(listSpy.first().first().toStringList(), (QStringList { s_work, s_home, s_travel }));
    QCOMPARE(consumer.activities(), (QStringList { s_work, s_home, s_travel }));

    // The service stops: its state is forgotten before NotRunning is reported.
    currentSpy.clear();
    service.unregister();
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 3, s_timeout);
    QCOMPARE(log.statuses.last(), Consumer::NotRunning);
    QVERIFY(log.currents.last().isEmpty());
    QVERIFY(log.lists.last().isEmpty());
    // Checked right after the status came in: the change to an empty id must have been signalled
    // by then, and just once.
    QCOMPARE(currentSpy.count(), 1);
    QVERIFY(currentSpy.first().first().toString().isEmpty());
    QVERIFY(consumer.currentActivity().isEmpty());
    QVERIFY(consumer.activities().isEmpty());

    // ... and comes back with the state it has now.
    service.setCurrentActivity(s_travel);
    QVERIFY(service.registerOn(serviceBus));
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 4, s_timeout);
    QCOMPARE(log.statuses.last(), Consumer::Running);
    QCOMPARE(log.currents.last(), s_travel);
    QCOMPARE(log.lists.last(), (QStringList { s_work, s_home, s_travel }));
}

void OrvActivitiesTest::serviceAlreadyRunning()
{
    ServiceBus own(QStringLiteral("tern5-running"));
    TestService service;
    service.setActivities({ s_work });
    service.setCurrentActivity(s_work);
    QVERIFY(service.registerOn(own.bus()));

    Consumer consumer;
    StatusLog log;
    log.watch(&consumer);
    QCOMPARE(consumer.serviceStatus(), Consumer::Unknown);
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 1, s_timeout);
    // Straight from Unknown to Running, never through NotRunning.
    QCOMPARE(log.statuses.first(), Consumer::Running);
    QCOMPARE(consumer.currentActivity(), s_work);
    QCOMPARE(consumer.activities(), QStringList { s_work });
}

void OrvActivitiesTest::serviceCrashes()
{
    ServiceBus own(QStringLiteral("tern5-crash"));
    TestService service;
    service.setActivities({ s_work, s_home });
    service.setCurrentActivity(s_home);
    QVERIFY(service.registerOn(own.bus()));

    Consumer consumer;
    StatusLog log;
    log.watch(&consumer);
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 1, s_timeout);
    QCOMPARE(consumer.currentActivity(), s_home);

    // The service's connection goes away without giving anything up.
    own.close();
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 2, s_timeout);
    QCOMPARE(log.statuses.last(), Consumer::NotRunning);
    QVERIFY(consumer.currentActivity().isEmpty());
    QVERIFY(consumer.activities().isEmpty());
}

void OrvActivitiesTest::serviceDoesNotAnswer()
{
    // Something owns the name but serves no activities object.
    ServiceBus own(QStringLiteral("tern5-impostor"));
    QDBusConnection impostor = own.bus();
    // Owning the name is all it does; with no object at the consumer's path, the calls come back
    // as errors.
    QVERIFY(impostor.registerService(Consumer::serviceName()));

    // Must precede the consumer, whose warning it swallows. QTest also fails the test if the
    // expected warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not answer as expected")));
    Consumer consumer;
    StatusLog log;
    log.watch(&consumer);
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 1, s_timeout);
    QCOMPARE(log.statuses.first(), Consumer::NotRunning);
    QVERIFY(consumer.currentActivity().isEmpty());

    // A real service taking over the name is picked up.
    impostor.unregisterService(Consumer::serviceName());
    TestService service;
    service.setActivities({ s_work });
    service.setCurrentActivity(s_work);
    QVERIFY(service.registerOn(impostor));
    QTRY_COMPARE_WITH_TIMEOUT(log.statuses.size(), 2, s_timeout);
    QCOMPARE(log.statuses.last(), Consumer::Running);
    QCOMPARE(consumer.currentActivity(), s_work);
}

// A service that answers, but CurrentActivity with a number: not taken as an id.
void OrvActivitiesTest::answerOfAnotherType()
{
    class WrongTypes : public QDBusVirtualObject
    {
    public:
        QString introspect(const QString &) const override { return QString(); }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            if (message.member() == QLatin1String("CurrentActivity")) {
                connection.send(message.createReply(QVariant(7)));
            } else {
                connection.send(message.createReply(QVariant(QStringList { s_work })));
            }
            // True tells QtDBus that the message was handled; with false it would send an error
            // reply of its own.
            return true;
        }
    } wrongTypes;
    ServiceBus own(QStringLiteral("tern5-wrongtypes"));
    QDBusConnection bus = own.bus();
    QVERIFY(bus.registerVirtualObject(Consumer::objectPath(), &wrongTypes));
    QVERIFY(bus.registerService(Consumer::serviceName()));
    // Declared after the object and its connection, so it runs before they are destroyed, and
    // after the consumer, declared later still, is gone.
    const auto unregister = qScopeGuard([&] {
        bus.unregisterService(Consumer::serviceName());
        bus.unregisterObject(Consumer::objectPath());
    });

    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("does not answer as expected.*Signature")));
    Consumer consumer;
    StatusLog log;
    log.watch(&consumer);
    QTRY_VERIFY_WITH_TIMEOUT(log.statuses.contains(Consumer::NotRunning), s_timeout);
    QVERIFY(!log.statuses.contains(Consumer::Running));
    QCOMPARE(consumer.serviceStatus(), Consumer::NotRunning);
    QVERIFY(consumer.currentActivity().isEmpty());
}

void OrvActivitiesTest::deletedFromSlot_data()
{
    QTest::addColumn<bool>("whileStopping");
    QTest::newRow("while the state is fetched") << false;
    QTest::newRow("while the state is forgotten") << true;
}

// A slot that deletes the consumer must not make it touch itself afterwards (ASan would tell).
void OrvActivitiesTest::deletedFromSlot()
{
    QFETCH(bool, whileStopping);
    ServiceBus own(QStringLiteral("tern5-delete"));
    TestService service;
    service.setActivities({ s_work, s_home });
    service.setCurrentActivity(s_work);
    QVERIFY(service.registerOn(own.bus()));

    auto *consumer = new Consumer;
    QPointer<Consumer> alive(consumer);
    // Frees the consumer when a check fails early. Once the slot has deleted it the QPointer is
    // null, and deleting null does nothing.
    const auto cleanup = qScopeGuard([&alive]() { delete alive.data(); });
    // The first row is armed from the start, so the change from no id to s_work deletes the
    // consumer. The second lets that change pass, arms once Running is reached, and deletes on the
    // change back to an empty id.
    bool armed = !whileStopping;
    connect(consumer, &Consumer::currentActivityChanged, consumer, [&armed, consumer]() {
        if (armed) {
            delete consumer;
        }
    });
    if (whileStopping) {
        QTRY_COMPARE_WITH_TIMEOUT(consumer->serviceStatus(), Consumer::Running, s_timeout);
        armed = true;
        service.unregister();
    }
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), s_timeout);
    // The other answer, or the other signals, would arrive now.
    QTest::qWait(100);
}

QTEST_GUILESS_MAIN(OrvActivitiesTest)

#include "tst_orvactivities.moc"
