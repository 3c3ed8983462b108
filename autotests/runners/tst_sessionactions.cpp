// The session actions runner: which action a query names, the second Enter, what the login manager
// is asked and told, and the plugin behind a runner manager.
//
// The login manager is fakelogind on a system bus this test starts for itself; main() points
// DBUS_SYSTEM_BUS_ADDRESS at it and aborts unless the process's system bus is that bus, so nothing
// here can reach the machine's own login manager. The session bus is a private one as well
// (dbus-run-session).

#include "confirmationgate.h"
#include "managerfixture.h"
#include "serviceprocess.h"
#include "sessionaction.h"
#include "sessionservices.h"
#include "testenv.h"

#include <querymatch.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Lumora;

namespace {

QString s_systemBusAddress;

QString busId(QDBusConnection bus)
{
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetId")));
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
}

// The bus the runner talks to and the fake's own connection to it.
QDBusConnection privateSystemBus()
{
    return QDBusConnection::connectToBus(s_systemBusAddress, QStringLiteral("test-system"));
}

// "id" for an exact hit, "id?" for a possible one.
QStringList describe(const QVector<SessionActionHit> &hits)
{
    QStringList list;
    for (const SessionActionHit &hit : hits) {
        const SessionActionInfo &info = sessionActions().at(int(hit.action));
        list.append(hit.exact ? info.id : info.id + QLatin1Char('?'));
    }
    return list;
}

} // namespace

class SessionActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void find_data();
    void find();
    void gate();
    void withoutLoginManager();
    void availability();
    void perform_data();
    void perform();
    void plugin();

private:
    bool startLogin(const QStringList &answers);
    bool startSessionServices();
    // Lines the fake printed since it started or since the last call, then forgotten.
    QStringList takeCalls(ServiceProcess &fake);

    std::unique_ptr<ServiceProcess> m_login;
    std::unique_ptr<ServiceProcess> m_session;
    const QStringList m_answers { QStringLiteral("Suspend=yes"), QStringLiteral("Hibernate=na"),
        QStringLiteral("Reboot=challenge"), QStringLiteral("PowerOff=yes") };
};

bool SessionActionsTest::startLogin(const QStringList &answers)
{
    QStringList args { QStringLiteral("--system"), s_systemBusAddress };
    for (const QString &answer : answers) {
        args << QStringLiteral("--answer") << answer;
    }
    m_login = std::make_unique<ServiceProcess>();
    if (!m_login->startUntilLine(QStringLiteral(FAKELOGIND), args, QStringLiteral("ready"))) {
        return false;
    }
    m_login->lines.clear();
    return true;
}

bool SessionActionsTest::startSessionServices()
{
    m_session = std::make_unique<ServiceProcess>();
    if (!m_session->startUntilLine(
            QStringLiteral(FAKELOGIND), { QStringLiteral("--session") }, QStringLiteral("ready"))) {
        return false;
    }
    m_session->lines.clear();
    return true;
}

QStringList SessionActionsTest::takeCalls(ServiceProcess &fake)
{
    QStringList calls;
    calls.swap(fake.lines);
    return calls;
}

void SessionActionsTest::initTestCase()
{
    // Checked in main() already; here so that the log says which bus this is.
    QVERIFY(!busId(privateSystemBus()).isEmpty());
    QCOMPARE(busId(QDBusConnection::systemBus()), busId(privateSystemBus()));
    qunsetenv("XDG_SESSION_ID");
}

void SessionActionsTest::cleanup()
{
    m_login.reset();
    m_session.reset();
    qunsetenv("XDG_SESSION_ID");
}

void SessionActionsTest::find_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("hits");

    QTest::newRow("lock") << "lock" << QStringList { QStringLiteral("lock") };
    QTest::newRow("case and blanks") << "  LOCK   Screen " << QStringList { QStringLiteral("lock") };
    QTest::newRow("shutdown") << "shutdown" << QStringList { QStringLiteral("poweroff") };
    QTest::newRow("power off") << "Power off" << QStringList { QStringLiteral("poweroff") };
    QTest::newRow("reboot") << "reboot" << QStringList { QStringLiteral("reboot") };
    QTest::newRow("confirming form") << "restart?" << QStringList { QStringLiteral("reboot") };
    QTest::newRow("sleep") << "sleep" << QStringList { QStringLiteral("suspend") };
    QTest::newRow("log out") << "log out" << QStringList { QStringLiteral("logout") };
    QTest::newRow("prefix") << "shut" << QStringList { QStringLiteral("poweroff?") };
    QTest::newRow("one prefix, two actions")
        << "suspend" << QStringList { QStringLiteral("suspend"), QStringLiteral("hibernate?") };
    QTest::newRow("three letters") << "res" << QStringList { QStringLiteral("reboot?") };
    QTest::newRow("two letters are too few") << "re" << QStringList();
    QTest::newRow("a word inside is not a prefix") << "off" << QStringList();
    QTest::newRow("longer than the word") << "locked" << QStringList();
    QTest::newRow("other text") << "hello world" << QStringList();
    QTest::newRow("only a question mark") << "?" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
}

void SessionActionsTest::find()
{
    QFETCH(QString, query);
    QFETCH(QStringList, hits);
    QCOMPARE(describe(findSessionActions(query)), hits);
}

// The second request within the window goes through, once; late, for another key or never armed
// it does not.
void SessionActionsTest::gate()
{
    qint64 now = 1000;
    ConfirmationGate gate(5000, [&now] { return now; });

    QVERIFY(!gate.confirm(QStringLiteral("reboot")));
    gate.arm(QStringLiteral("reboot"));
    QVERIFY(gate.isArmed(QStringLiteral("reboot")));
    QVERIFY(!gate.isArmed(QStringLiteral("poweroff")));
    QVERIFY(!gate.confirm(QStringLiteral("poweroff")));
    // Asking for another action closed the gate.
    QVERIFY(!gate.confirm(QStringLiteral("reboot")));

    gate.arm(QStringLiteral("reboot"));
    now += 5000;
    QVERIFY(gate.confirm(QStringLiteral("reboot")));
    QVERIFY(!gate.confirm(QStringLiteral("reboot")));

    gate.arm(QStringLiteral("reboot"));
    now += 5001;
    QVERIFY(!gate.isArmed(QStringLiteral("reboot")));
    QVERIFY(!gate.confirm(QStringLiteral("reboot")));

    // Arming again starts the window again.
    gate.arm(QStringLiteral("reboot"));
    now += 4000;
    gate.arm(QStringLiteral("reboot"));
    now += 4000;
    QVERIFY(gate.confirm(QStringLiteral("reboot")));
}

// No login manager on the bus and no session services: nothing is offered and nothing is started.
void SessionActionsTest::withoutLoginManager()
{
    SessionServices services(privateSystemBus(), QDBusConnection::sessionBus());
    const SessionAvailability available = services.availability();
    QVERIFY(!available.loginManager);
    for (const SessionActionInfo &info : sessionActions()) {
        QVERIFY2(!available.offers(info.action), qPrintable(info.id));
    }
    QVERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(SessionServices::loginService));
}

// The questions are asked once, and again after invalidate() or once the answers are old; "yes" and
// "challenge" are offered, "no" and "na" not.
void SessionActionsTest::availability()
{
    QVERIFY(startLogin(m_answers));
    // The login manager the runner sees is the fake process, on the test's own bus.
    const QDBusReply<uint> owner
        = QDBusConnection::systemBus().interface()->servicePid(SessionServices::loginService);
    QCOMPARE(qint64(owner.value()), m_login->process->processId());

    SessionServices services(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    SessionAvailability available = services.availability();
    QVERIFY(available.loginManager);
    QVERIFY(!available.screenSaver);
    QVERIFY(available.offers(SessionAction::Lock));
    QVERIFY(available.offers(SessionAction::Logout));
    QVERIFY(available.offers(SessionAction::Suspend));
    QVERIFY(!available.offers(SessionAction::Hibernate));
    QVERIFY(available.offers(SessionAction::Reboot));
    QVERIFY(available.offers(SessionAction::PowerOff));
    QTRY_COMPARE_WITH_TIMEOUT(m_login->lines.size(), 4, 30000);
    QStringList calls = takeCalls(*m_login);
    std::sort(calls.begin(), calls.end());
    QCOMPARE(calls,
        (QStringList { QStringLiteral("CanHibernate"), QStringLiteral("CanPowerOff"),
            QStringLiteral("CanReboot"), QStringLiteral("CanSuspend") }));

    services.availability();
    services.availability();
    QCOMPARE(services.rounds(), 1);

    // What the system can do changed; the kept answer holds until the runner asks again.
    QDBusMessage set
        = QDBusMessage::createMethodCall(SessionServices::loginService, QStringLiteral("/org/tern5/test"),
            QStringLiteral("org.tern5.test.FakeLogin"), QStringLiteral("SetAnswer"));
    set << QStringLiteral("PowerOff") << QStringLiteral("no");
    QCOMPARE(QDBusConnection::systemBus().call(set).type(), QDBusMessage::ReplyMessage);
    QVERIFY(services.availability().offers(SessionAction::PowerOff));
    services.invalidate();
    QVERIFY(!services.availability().offers(SessionAction::PowerOff));
    QCOMPARE(services.rounds(), 2);

    services.setMaxAge(0);
    services.availability();
    QCOMPARE(services.rounds(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(m_login->lines.size(), 8, 30000);
    QCOMPARE(takeCalls(*m_login).count(QStringLiteral("CanPowerOff")), 2);
}

void SessionActionsTest::perform_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<bool>("sessionServices");
    QTest::addColumn<QString>("loginCall");
    QTest::addColumn<QString>("sessionCall");

    QTest::newRow("suspend") << "suspend"
                             << "" << false << "Suspend true"
                             << "";
    QTest::newRow("reboot, challenge") << "reboot"
                                       << "" << false << "Reboot true"
                                       << "";
    QTest::newRow("power off") << "poweroff"
                               << "" << true << "PowerOff true"
                               << "";
    QTest::newRow("hibernate, not available") << "hibernate"
                                              << "" << false << ""
                                              << "";
    QTest::newRow("lock the session named") << "lock"
                                            << "c7" << false << "LockSession c7"
                                            << "";
    QTest::newRow("lock the caller's session") << "lock"
                                               << "" << false << "Session.Lock"
                                               << "";
    QTest::newRow("lock through the screen saver") << "lock"
                                                   << "c7" << true << ""
                                                   << "ScreenSaver.Lock";
    QTest::newRow("log out of the session named") << "logout"
                                                  << "c7" << false << "TerminateSession c7"
                                                  << "";
    QTest::newRow("log out of the caller's session") << "logout"
                                                     << "" << false << "Session.Terminate"
                                                     << "";
    QTest::newRow("log out through the session manager") << "logout"
                                                         << "" << true << ""
                                                         << "Logout 1";
}

// Each action reaches the one service that should do it, with the arguments it should get.
void SessionActionsTest::perform()
{
    QFETCH(QString, action);
    QFETCH(QString, sessionId);
    QFETCH(bool, sessionServices);
    QFETCH(QString, loginCall);
    QFETCH(QString, sessionCall);

    QVERIFY(startLogin(m_answers));
    if (sessionServices) {
        QVERIFY(startSessionServices());
    }
    if (!sessionId.isEmpty()) {
        qputenv("XDG_SESSION_ID", sessionId.toUtf8());
    }
    SessionServices services(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    const SessionAvailability available = services.availability();
    QCOMPARE(available.screenSaver, sessionServices);
    // The answers were printed before they were sent; forget them once they are here.
    QTRY_COMPARE_WITH_TIMEOUT(m_login->lines.size(), 4, 30000);
    takeCalls(*m_login);

    QDBusPendingCall call = services.perform(sessionActionById(action)->action, available);
    call.waitForFinished();
    QCOMPARE(call.isError(), loginCall.isEmpty() && sessionCall.isEmpty());
    // The fakes print their line before they reply; the line may still be on its way to us.
    const QStringList expectedLogin = loginCall.isEmpty() ? QStringList() : QStringList { loginCall };
    const QStringList expectedSession = sessionCall.isEmpty() ? QStringList() : QStringList { sessionCall };
    if (!expectedLogin.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_login->lines.isEmpty(), 30000);
    }
    if (!expectedSession.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->lines.isEmpty(), 30000);
    }
    QCOMPARE(takeCalls(*m_login), expectedLogin);
    if (m_session) {
        QCOMPARE(takeCalls(*m_session), expectedSession);
    }
}

// The plugin behind a runner manager: the rows the queries give, the second Enter of a restart, and
// what the login manager was asked and told; its questions asked once for all the queries, and again
// when another login manager takes over.
void SessionActionsTest::plugin()
{
    QVERIFY(startLogin(m_answers));
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_sessionactionsrc"));
    const auto query = [&manager](const QString &term) {
        return queryBestFirst(manager, term, QStringLiteral("sessionactions"));
    };
    QSignalSpy searchTerm(&manager, &RunnerManager::setSearchTerm);

    QList<QueryMatch> matches = query(QStringLiteral("hibernate"));
    QVERIFY(matches.isEmpty());

    matches = query(QStringLiteral("suspend"));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.at(0).text(), QStringLiteral("Suspend"));
    QVERIFY(manager.runMatch(matches.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(m_login->lines.contains(QStringLiteral("Suspend true")), 30000);
    QVERIFY(searchTerm.isEmpty());
    QCOMPARE(manager.history().value(0), QStringLiteral("suspend"));

    // The first Enter only brings back the query in its confirming form.
    matches = query(QStringLiteral("reboot"));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.at(0).text(), QStringLiteral("Restart"));
    QVERIFY(!manager.runMatch(matches.at(0)));
    QCOMPARE(searchTerm.size(), 1);
    QCOMPARE(searchTerm.at(0).at(0).toString(), QStringLiteral("reboot?"));
    QCOMPARE(searchTerm.at(0).at(1).toInt(), 7);
    QCOMPARE(manager.history().value(0), QStringLiteral("suspend"));
    matches = query(QStringLiteral("reboot?"));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.at(0).text(), QStringLiteral("Press Enter again to restart"));
    QVERIFY(manager.runMatch(matches.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(m_login->lines.contains(QStringLiteral("Reboot true")), 30000);

    // Confirming one action does not confirm another.
    matches = query(QStringLiteral("shut down"));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.at(0).text(), QStringLiteral("Shut down"));
    QVERIFY(!manager.runMatch(matches.at(0)));
    matches = query(QStringLiteral("shut down?"));
    QCOMPARE(matches.at(0).text(), QStringLiteral("Press Enter again to shut down"));
    QVERIFY(manager.runMatch(matches.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(m_login->lines.contains(QStringLiteral("PowerOff true")), 30000);

    matches = query(QStringLiteral("lock"));
    QCOMPARE(matches.size(), 1);
    QVERIFY(manager.runMatch(matches.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(m_login->lines.contains(QStringLiteral("Session.Lock")), 30000);

    QCOMPARE(m_login->lines.count(QStringLiteral("CanReboot")), 1);
    for (const QString &line : qAsConst(m_login->lines)) {
        QVERIFY2(!line.startsWith(QLatin1String("Hibernate")), qPrintable(line));
    }

    // Another login manager, which cannot power off, replaces the first: the runner asks again.
    m_login.reset();
    QVERIFY(startLogin({ QStringLiteral("Suspend=yes"), QStringLiteral("PowerOff=no") }));
    int round = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        query(++round % 2 ? QStringLiteral("shutdown") : QStringLiteral("power off")).isEmpty(), 30000);
    QVERIFY(m_login->lines.contains(QStringLiteral("CanPowerOff")));

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// Starts the test's own system bus and points the process at it before anything can use D-Bus;
// aborts when the system bus the process would use is any other.
int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(home);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tern5-no-system-bus");
    QCoreApplication app(argc, argv);

    // The bus lives exactly as long as this process: the shell ends it once our end of its
    // standard input closes, as it does when the test ends in any way, crashes included.
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("dbus-daemon --config-file=\"$1\" --nofork --print-address=1 --address=\"$2\" & "
                           "read -r _; kill $!"),
            QStringLiteral("sh"), QStringLiteral(TERN5_TEST_DATA_DIR "/sessionactions/system-bus.conf"),
            QStringLiteral("unix:path=") + home.filePath(QStringLiteral("system_bus_socket")) });
    if (!daemon.waitForStarted(30000) || !daemon.waitForReadyRead(30000)) {
        qFatal("could not start the test's own system bus");
    }
    s_systemBusAddress = QString::fromUtf8(daemon.readLine().trimmed());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", s_systemBusAddress.toUtf8());
    const QString id = busId(privateSystemBus());
    if (id.isEmpty() || busId(QDBusConnection::systemBus()) != id) {
        qFatal("the system bus is not the test's own (%s): refusing to run", qPrintable(s_systemBusAddress));
    }

    int result;
    {
        SessionActionsTest tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
    }
    daemon.closeWriteChannel();
    daemon.waitForFinished(10000);
    return result;
}

#include "tst_sessionactions.moc"
