// The reference remote runner service, driven over a private session bus exactly as a client
// would drive it, plus round trips of the wire records between two bus connections. Every Match
// reply is read with the protocol's one decoder (Lumora::decodeRemoteMatches() of dbusutils_p.h),
// the same one the library's client reads replies with.

#include "dbusrunner_p.h"
#include "dbusutils_p.h"
#include "serviceprocess.h"

#include <orvpluginmetadata.h>
#include <runnercontext.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

using Lumora::QueryMatch;

namespace {
// Runs the service as a child process and compares its replies and printed lines with exact
// expectations. The tests of the service give it a bus name from uniqueBusName(), launch it with
// start() and call it through callMatch() or a QDBusInterface, and cleanup() ends the processes
// after each test. The round-trip tests use no service: they open a second bus connection in this
// process, export an echo on it and compare what comes back. initTestCase() registers the record
// types first, as marshalling them depends on it.
const QString wrenPath = QStringLiteral("/wren");
const QString runnerInterface = QString::fromLatin1(Lumora::remoteRunnerInterface);

using Service = ServiceProcess;

// Echoes records back, keeping what it received: a peer on a second connection, so that every
// record really crosses the bus in both directions.
class Echo : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tern5.test.Echo")
public:
    // What the echo's side decoded from the latest call. Comparing it separately from the reply
    // shows on which of the two trips a record changed.
    RemoteMatches receivedMatches;

public Q_SLOTS:
    // The typed parameter makes Qt D-Bus decode the records before the slot runs, and the return
    // value is encoded anew, so one call takes a record through writing and reading twice.
    RemoteMatches echoMatches(const RemoteMatches &matches)
    {
        receivedMatches = matches;
        return matches;
    }
    RemoteActions echoActions(const RemoteActions &actions) { return actions; }
    RemoteImage echoImage(const RemoteImage &image) { return image; }
};

// Sends every call's arguments back untouched, whatever their signature: the receiver sees what a
// client reading a reply sees, an undecoded argument.
class RawEcho : public QDBusVirtualObject
{
public:
    // No description is offered, and none is needed, because the callers build their messages by
    // hand.
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Arguments of a complex type arrive here as QDBusArgument values and go out again as they
        // are, so no record is read or filtered on the way. Returning true tells Qt D-Bus that the
        // message was handled; false would make it answer with an error.
        connection.send(message.createReply(message.arguments()));
        return true;
    }
};

// Calls the echo on @p peer. The echo lives on this thread, so the call keeps the event loop
// running while it waits; a QDBusInterface is avoided because its constructor would introspect the
// echo with a call that blocks this very thread.
QDBusMessage callEcho(const QDBusConnection &peer, const QString &method, const QVariant &argument)
{
    // The peer is addressed by its unique connection name, so it needs no registered service name.
    // The interface string has to equal the one in the Q_CLASSINFO of Echo, or the slot is not
    // found.
    QDBusMessage call = QDBusMessage::createMethodCall(
        peer.baseService(), QStringLiteral("/echo"), QStringLiteral("org.tern5.test.Echo"), method);
    call << argument;
    return QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
}
} // namespace

class TestSampleRemote : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void match_data();
    void match();
    void matchRecord();
    void customIcon();
    void iconWithoutGuiApplication();
    void delay();
    void actions();
    void run_data();
    void run();
    void lifecycle_data();
    void lifecycle();
    void usage_data();
    void usage();
    void secondInstanceStaysSilent();
    void introspection();

    void roundTripProperties_data();
    void roundTripProperties();
    void unknownTypeDropped();
    void roundTripActionsAndImage();

private:
    // Starts the service and returns once it owns @p busName.
    Service *start(const QString &busName, const QStringList &extraArgs = {});
    QString uniqueBusName(const QString &stem) const;
    RemoteMatches callMatch(const QString &busName, const QString &term);

    // Owns the processes of the running test. The vector holds pointers, so a Service stays at its
    // address when another is added, and what start() returned remains valid until cleanup().
    std::vector<std::unique_ptr<Service>> m_services;
    // Counts calls of start() and is not reset between tests, so a later test or data row does not
    // meet a bus name that an earlier process may still be giving up.
    int m_counter = 0;
};

void TestSampleRemote::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    Lumora::registerRemoteRunnerTypes();
}

void TestSampleRemote::cleanup()
{
    // Each service is terminated as it goes.
    m_services.clear();
}

// The number changes in start(), not here, so a test asks for the name once and keeps it. With the
// counter at 4 the stem "match" gives "org.tern5.test.match4"; the start() that follows raises the
// counter to 5 and the next data row gets "org.tern5.test.match5".
QString TestSampleRemote::uniqueBusName(const QString &stem) const
{
    return QStringLiteral("org.tern5.test.") + stem + QString::number(m_counter);
}

// Returns null when startOnBus() reports failure, so callers verify the pointer before using it.
// The entry stays in m_services in that case too, and cleanup() disposes of it like the others.
Service *TestSampleRemote::start(const QString &busName, const QStringList &extraArgs)
{
    ++m_counter;
    // Standard error is the usage tests' to read.
    m_services.push_back(std::make_unique<Service>(QProcess::SeparateChannels));
    Service *service = m_services.back().get();
    return service->startOnBus(
               QStringLiteral(SAMPLEREMOTE_PATH), QStringList { busName } + extraArgs, busName, 20000)
        ? service
        : nullptr;
}

// Sends one Match call and blocks until it is answered, which is fine here because the service
// lives in another process. A failed call gives an empty list, just as a term without matches
// does; the warning in the test log tells them apart.
RemoteMatches TestSampleRemote::callMatch(const QString &busName, const QString &term)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(busName, wrenPath, runnerInterface, QStringLiteral("Match"));
    call << term;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "Match failed:" << reply.errorName() << reply.errorMessage();
        return {};
    }
    // The reply as the client reads it: the first argument, undecoded, through the one decoder.
    bool ok = false;
    // value(0) gives an invalid variant when the reply has no arguments, where at(0) would read
    // out of range, so the decoder gets to judge that case as well.
    const RemoteMatches matches = Lumora::decodeRemoteMatches(
        reply.arguments().value(0), busName, Lumora::remoteProtocolCategory(), &ok);
    if (!ok) {
        qWarning() << "Match reply of the wrong shape:" << reply.signature();
    }
    return matches;
}

// An empty expectedId means that no match may come back. The rows fix the order of the service's
// choices: the whole term "fooCostomIcon" gives id2, a term beginning with "fooDelay" gives id3,
// and another term containing a lower-case "foo" gives id1. That is why "fooCostomIconX" falls
// through to id1.
void TestSampleRemote::match_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("expectedId");

    QTest::newRow("foo") << QStringLiteral("foo") << QStringLiteral("id1");
    QTest::newRow("foo inside a word") << QStringLiteral("barfoobar") << QStringLiteral("id1");
    QTest::newRow("non-ASCII term") << QStringLiteral("foo\u00e9") << QStringLiteral("id1");
    QTest::newRow("capital F") << QStringLiteral("Foo") << QString();
    QTest::newRow("no foo") << QStringLiteral("bar") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("icon, exact term") << QStringLiteral("fooCostomIcon") << QStringLiteral("id2");
    QTest::newRow("icon term with a suffix") << QStringLiteral("fooCostomIconX") << QStringLiteral("id1");
    QTest::newRow("delay without a number") << QStringLiteral("fooDelay") << QStringLiteral("id3");
    QTest::newRow("delay with text") << QStringLiteral("fooDelayabc") << QStringLiteral("id3");
    // A negative number read as unsigned would sleep for weeks and the call would time out.
    QTest::newRow("negative delay") << QStringLiteral("fooDelay-1") << QStringLiteral("id3");
    QTest::newRow("delay with a capital F") << QStringLiteral("FooDelay10") << QString();
}

// Each data row gets a fresh process, so its output can be compared as a whole: exactly one line,
// not merely a list that contains it.
void TestSampleRemote::match()
{
    QFETCH(QString, term);
    QFETCH(QString, expectedId);

    const QString name = uniqueBusName(QStringLiteral("match"));
    Service *service = start(name);
    QVERIFY(service);

    const RemoteMatches matches = callMatch(name, term);
    QStringList ids;
    for (const RemoteMatch &m : matches) {
        ids << m.id;
    }
    // Comparing lists checks the number of matches along with the id, so a second, unexpected
    // match fails the row.
    QCOMPARE(ids, expectedId.isEmpty() ? QStringList() : QStringList { expectedId });
    // Every term is reported, whether it matched or not.
    QTRY_COMPARE(service->lines, QStringList { QStringLiteral("Matching:") + term });
}

// Checks the record for a plain term field by field, then the one for a delayed term, which
// differs in having no "multiline" property.
void TestSampleRemote::matchRecord()
{
    const QString name = uniqueBusName(QStringLiteral("record"));
    QVERIFY(start(name));

    const RemoteMatches foo = callMatch(name, QStringLiteral("foo"));
    QCOMPARE(foo.size(), 1);
    const RemoteMatch &m = foo.first();
    QCOMPARE(m.id, QStringLiteral("id1"));
    QCOMPARE(m.text, QStringLiteral("Match 1"));
    QCOMPARE(m.iconName, QStringLiteral("icon1"));
    QCOMPARE(m.type, QueryMatch::ExactMatch);
    QCOMPARE(m.relevance, 0.8);
    // A QVariantMap keeps its keys sorted, so this comparison does not depend on the order in
    // which the service wrote them. It also fails on a property that is not expected.
    QCOMPARE(m.properties.keys(), (QStringList { QStringLiteral("actions"), QStringLiteral("multiline") }));
    QCOMPARE(m.properties.value(QStringLiteral("actions")).toStringList(),
        QStringList { QStringLiteral("action1") });
    // The type is checked apart from the value because toBool() would also convert a number or a
    // string.
    QCOMPARE(m.properties.value(QStringLiteral("multiline")).userType(), int(QMetaType::Bool));
    QCOMPARE(m.properties.value(QStringLiteral("multiline")).toBool(), true);

    // A delay of 0 selects the delayed record without making the test wait.
    const RemoteMatches delayed = callMatch(name, QStringLiteral("fooDelay0"));
    QCOMPARE(delayed.size(), 1);
    QCOMPARE(delayed.first().iconName, QStringLiteral("icon1"));
    QCOMPARE(delayed.first().type, QueryMatch::ExactMatch);
    QCOMPARE(delayed.first().properties.keys(), QStringList { QStringLiteral("actions") });
    QCOMPARE(delayed.first().properties.value(QStringLiteral("actions")).toStringList(),
        QStringList { QStringLiteral("action1") });
}

void TestSampleRemote::customIcon()
{
    const QString name = uniqueBusName(QStringLiteral("icon"));
    QVERIFY(start(name));

    const RemoteMatches matches = callMatch(name, QStringLiteral("fooCostomIcon"));
    QCOMPARE(matches.size(), 1);
    const RemoteMatch &m = matches.first();
    QCOMPARE(m.id, QStringLiteral("id2"));
    QCOMPARE(m.text, QStringLiteral("Match 1"));
    QVERIFY(m.iconName.isEmpty());
    QCOMPARE(m.type, QueryMatch::ExactMatch);
    QCOMPARE(m.relevance, 0.8);
    QCOMPARE(m.properties.keys(), QStringList { QStringLiteral("icon-data") });

    // The image arrives undecoded; the receiver checks its shape before reading it.
    const QVariant iconData = m.properties.value(QStringLiteral("icon-data"));
    QCOMPARE(iconData.userType(), qMetaTypeId<QDBusArgument>());
    const QDBusArgument argument = iconData.value<QDBusArgument>();
    QCOMPARE(argument.currentType(), QDBusArgument::StructureType);
    // The letters follow the order in which the fields are read below: width, height and row
    // stride as integers, the alpha flag as a boolean, bits per sample and channels as integers,
    // then the bytes.
    QCOMPARE(argument.currentSignature(), QStringLiteral("(iiibiiay)"));

    RemoteImage image;
    argument >> image;
    QCOMPARE(image.width, 10);
    QCOMPARE(image.height, 10);
    // 10 pixels of 4 channels with 8 bits each take 40 bytes, so the rows have no padding and 10
    // of them make the 400 bytes checked below.
    QCOMPARE(image.rowStride, 40);
    QCOMPARE(image.hasAlpha, true);
    QCOMPARE(image.bitsPerSample, 8);
    QCOMPARE(image.channels, 4);
    QCOMPARE(image.data.size(), 400);
    // Opaque blue in red, green, blue, alpha byte order.
    for (int i = 0; i < image.data.size(); i += 4) {
        // The casts matter because char may be signed, and a byte of 255 would then compare as -1.
        QCOMPARE(quint8(image.data.at(i)), quint8(0));
        QCOMPARE(quint8(image.data.at(i + 1)), quint8(0));
        QCOMPARE(quint8(image.data.at(i + 2)), quint8(255));
        QCOMPARE(quint8(image.data.at(i + 3)), quint8(255));
    }
}

// This test runs on a QCoreApplication, as a command-line front end does. There the image cannot
// become a pixmap: the client's match comes without an icon and with everything else.
void TestSampleRemote::iconWithoutGuiApplication()
{
    // Depends on the guiless main at the end. Under a QGuiApplication the pixmap could be made and
    // the last check of this test would no longer hold.
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    const QString name = uniqueBusName(QStringLiteral("coreicon"));
    QVERIFY(start(name));
    // Stands in for an installed plugin description: it points the client at the bus name and
    // object path of the process just started.
    const QJsonObject json { { QStringLiteral("OrvPlugin"),
                                 QJsonObject { { QStringLiteral("Id"), QStringLiteral("remote") },
                                     { QStringLiteral("Name"), QStringLiteral("remote") } } },
        { QStringLiteral("X-Lumora-DBusRunner-Service"), name },
        { QStringLiteral("X-Lumora-DBusRunner-Path"), wrenPath },
        { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus") } };
    DBusRunner runner(nullptr, OrvPluginMetaData(json, QString()), {});
    Lumora::RunnerContext context;
    context.setQuery(QStringLiteral("fooCostomIcon"));
    // On a thread of its own, as a job runs it.
    std::unique_ptr<QThread> worker(QThread::create([&] { runner.match(context); }));
    worker->start();
    // Waiting this way keeps the main thread's event loop running while the worker is in match().
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 30000);

    const QList<QueryMatch> matches = context.matches();
    QCOMPARE(matches.size(), 1);
    const QueryMatch match = matches.first();
    // The client puts its own id and an underscore before the id from the service, so "remote" and
    // "id2" become "remote_id2".
    QCOMPARE(match.id(), QStringLiteral("remote_id2"));
    QCOMPARE(match.text(), QStringLiteral("Match 1"));
    QCOMPARE(match.type(), QueryMatch::ExactMatch);
    QCOMPARE(match.relevance(), 0.8);
    QCOMPARE(match.data().toList(), QVariantList { name });
    QVERIFY(match.icon().isNull());
}

// Checks first that the number in the term is a delay in milliseconds, then that the delay holds
// up other calls too.
void TestSampleRemote::delay()
{
    const QString name = uniqueBusName(QStringLiteral("delay"));
    Service *service = start(name);
    QVERIFY(service);

    QElapsedTimer timer;
    timer.start();
    const RemoteMatches matches = callMatch(name, QStringLiteral("fooDelay500"));
    // Just the lower bound is tested, since a busy machine can make the reply arrive later but not
    // earlier.
    QVERIFY2(timer.elapsed() >= 500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.first().id, QStringLiteral("id3"));

    // One thread: a call sent while a delayed reply is pending is answered only after it.
    QDBusInterface iface(name, wrenPath, runnerInterface);
    timer.restart();
    QDBusPendingCall slow = iface.asyncCall(QStringLiteral("Match"), QStringLiteral("fooDelay300"));
    // Sent directly after the slow call without waiting for it. If the service answered calls side
    // by side, this reply would arrive well before 300 ms and the check below would fail.
    QDBusPendingCall quick = iface.asyncCall(QStringLiteral("Actions"));
    quick.waitForFinished();
    QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!quick.isError());
    slow.waitForFinished();
    QVERIFY(!slow.isError());
}

void TestSampleRemote::actions()
{
    const QString name = uniqueBusName(QStringLiteral("actions"));
    Service *service = start(name);
    QVERIFY(service);

    QDBusInterface iface(name, wrenPath, runnerInterface);
    // QDBusReply turns the answer into the typed list and becomes invalid if the signature does
    // not fit, so isValid() covers the shape of the reply as well as call errors.
    const QDBusReply<RemoteActions> reply = iface.call(QStringLiteral("Actions"));
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    const RemoteActions actions = reply.value();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0).id, QStringLiteral("action1"));
    QCOMPARE(actions.at(0).text, QStringLiteral("Action 1"));
    QCOMPARE(actions.at(0).iconName, QStringLiteral("document-browser"));
    QCOMPARE(actions.at(1).id, QStringLiteral("action2"));
    QCOMPARE(actions.at(1).text, QStringLiteral("Action 2"));
    QCOMPARE(actions.at(1).iconName, QStringLiteral("document-browser"));

    // Actions prints nothing: the next call's line is the first one.
    callMatch(name, QStringLiteral("bar"));
    QTRY_COMPARE(service->lines, QStringList { QStringLiteral("Matching:bar") });
}

// The expected line is "Running:", the match id, a colon and the action id. Running the match
// itself sends an empty action id, which leaves the colon at the end: "Running:id1:". The last row
// shows that ids the service never handed out are printed all the same.
void TestSampleRemote::run_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("actionId");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("match itself") << QStringLiteral("id1") << QString() << QByteArray("Running:id1:");
    QTest::newRow("with action") << QStringLiteral("id1") << QStringLiteral("action1")
                                 << QByteArray("Running:id1:action1");
    QTest::newRow("unknown id") << QStringLiteral("nope") << QStringLiteral("x")
                                << QByteArray("Running:nope:x");
}

void TestSampleRemote::run()
{
    QFETCH(QString, id);
    QFETCH(QString, actionId);
    QFETCH(QByteArray, line);

    const QString name = uniqueBusName(QStringLiteral("run"));
    Service *service = start(name);
    QVERIFY(service);

    // Clients do not wait for Run; neither does this call, the output line is the proof.
    QDBusInterface iface(name, wrenPath, runnerInterface);
    // With NoBlock there is no answer to look at, so the test can just rule out an error while
    // sending.
    QVERIFY(iface.callWithArgumentList(QDBus::NoBlock, QStringLiteral("Run"), { id, actionId }).type()
        != QDBusMessage::ErrorMessage);
    QTRY_COMPARE(service->lines, QStringList { QString::fromUtf8(line) });
}

// Exactly one argument after the bus name, whatever its text, makes the service print its Config
// and Teardown calls. With none or with two it answers the same calls without printing them.
void TestSampleRemote::lifecycle_data()
{
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<bool>("printed");

    QTest::newRow("bus name only") << QStringList() << false;
    QTest::newRow("one more argument") << QStringList { QStringLiteral("whatever") } << true;
    QTest::newRow("two more arguments") << QStringList { QStringLiteral("a"), QStringLiteral("b") } << false;
}

void TestSampleRemote::lifecycle()
{
    QFETCH(QStringList, extraArgs);
    QFETCH(bool, printed);

    const QString name = uniqueBusName(QStringLiteral("life"));
    Service *service = start(name, extraArgs);
    QVERIFY(service);

    QDBusInterface iface(name, wrenPath, runnerInterface);
    const QDBusReply<QVariantMap> config = iface.call(QStringLiteral("Config"));
    QVERIFY2(config.isValid(), qPrintable(config.error().message()));
    const QVariantMap map = config.value();
    QCOMPARE(map.keys(), (QStringList { QStringLiteral("MatchRegex"), QStringLiteral("MinLetterCount") }));
    QCOMPARE(map.value(QStringLiteral("MatchRegex")), QVariant(QStringLiteral("^fo")));
    // toInt() would also accept a number sent as a string, so the type on the wire is checked
    // first.
    QCOMPARE(map.value(QStringLiteral("MinLetterCount")).userType(), int(QMetaType::Int));
    QCOMPARE(map.value(QStringLiteral("MinLetterCount")).toInt(), 4);

    // Teardown has to be answered, and it does not end the process: the Match call further down
    // still gets through.
    const QDBusMessage teardown = iface.call(QStringLiteral("Teardown"));
    QCOMPARE(teardown.type(), QDBusMessage::ReplyMessage);

    // Calls are answered in order, so once the Match line is out every earlier line is too.
    callMatch(name, QStringLiteral("bar"));
    QStringList expected;
    // The order of the lines is part of the expectation, Config before Teardown before Matching,
    // as the calls were made.
    if (printed) {
        expected << QStringLiteral("Config") << QStringLiteral("Teardown");
    }
    expected << QStringLiteral("Matching:bar");
    QTRY_COMPARE(service->lines, expected);
}

// A bus name that is present but empty must be refused just like a missing one.
void TestSampleRemote::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("empty bus name") << QStringList { QString() };
}

// Uses a plain QProcess, not start(), because this process is expected to exit without ever taking
// a bus name.
void TestSampleRemote::usage()
{
    QFETCH(QStringList, args);

    QProcess process;
    process.start(QStringLiteral(SAMPLEREMOTE_PATH), args);
    QVERIFY(process.waitForFinished(20000));
    // A crash could also leave a non-zero exit code, so the normal exit is verified before the
    // code is looked at.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardError().contains("Usage"));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// Starts the service twice under one name and shows that calls to the name reach the first process
// alone, while the second keeps running and still answers on its own connection.
void TestSampleRemote::secondInstanceStaysSilent()
{
    const QString name = uniqueBusName(QStringLiteral("twice"));
    Service *first = start(name);
    QVERIFY(first);

    // The second instance cannot own the name; find it by its unique connection name instead.
    Service *second = start(name);
    QVERIFY(second);
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const uint secondPid = uint(second->process->processId());
    QString secondUnique;
    // Goes through the names on the bus and keeps the unique one, which begins with a colon, whose
    // process id is that of the second instance. A connection that closes between the two queries
    // gives an error reply whose value is 0, so it is passed over.
    auto findSecond = [&] {
        const QStringList names = bus->registeredServiceNames().value();
        for (const QString &candidate : names) {
            if (candidate.startsWith(QLatin1Char(':')) && bus->servicePid(candidate).value() == secondPid) {
                secondUnique = candidate;
                return true;
            }
        }
        return false;
    };
    // The second process may not have connected to the bus yet, so the search is repeated until it
    // shows up.
    QTRY_VERIFY_WITH_TIMEOUT(findSecond(), 20000);
    QCOMPARE(bus->servicePid(name).value(), uint(first->process->processId()));

    QCOMPARE(callMatch(name, QStringLiteral("foo")).size(), 1);
    QTRY_COMPARE(first->lines, QStringList { QStringLiteral("Matching:foo") });

    // The second instance does answer when addressed directly, once its object is exported, so its
    // empty output above is not just a process that never got going.
    QTRY_VERIFY_WITH_TIMEOUT(callMatch(secondUnique, QStringLiteral("bar")).isEmpty()
            && second->lines == QStringList { QStringLiteral("Matching:bar") },
        20000);
    QCOMPARE(first->lines, QStringList { QStringLiteral("Matching:foo") });
    QCOMPARE(second->process->state(), QProcess::Running);
}

// Pins the published interface: method names, argument names, directions, types and their order.
// Renaming an argument or moving a method in the adaptor fails this test even if calls would still
// work.
void TestSampleRemote::introspection()
{
    const QString name = uniqueBusName(QStringLiteral("introspect"));
    QVERIFY(start(name));

    QDBusMessage call = QDBusMessage::createMethodCall(
        name, wrenPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(call);
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));

    QStringList interfaces;
    QStringList methods;
    QStringList args; // method/direction/name/type, for the runner interface only
    QString currentInterface;
    QString currentMethod;
    QXmlStreamReader xml(reply.value());
    // The reader walks the description from start tag to start tag. An argument follows the tag of
    // its method, and a method that of its interface, so the two "current" strings say where an
    // argument belongs. The first argument of Run becomes "Run/in/matchId/s".
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto attrs = xml.attributes();
        if (xml.name() == QLatin1String("interface")) {
            currentInterface = attrs.value(QLatin1String("name")).toString();
            interfaces << currentInterface;
        } else if (currentInterface == runnerInterface && xml.name() == QLatin1String("method")) {
            currentMethod = attrs.value(QLatin1String("name")).toString();
            methods << currentMethod;
        } else if (currentInterface == runnerInterface && xml.name() == QLatin1String("arg")) {
            args << currentMethod + QLatin1Char('/') + attrs.value(QLatin1String("direction"))
                    + QLatin1Char('/') + attrs.value(QLatin1String("name")) + QLatin1Char('/')
                    + attrs.value(QLatin1String("type"));
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    // Only the adaptor's interface is ours; the rest are the bus library's standard ones.
    interfaces.removeAll(QStringLiteral("org.freedesktop.DBus.Introspectable"));
    interfaces.removeAll(QStringLiteral("org.freedesktop.DBus.Properties"));
    interfaces.removeAll(QStringLiteral("org.freedesktop.DBus.Peer"));
    QCOMPARE(interfaces, QStringList { runnerInterface });
    QCOMPARE(methods,
        (QStringList { QStringLiteral("Teardown"), QStringLiteral("Config"), QStringLiteral("Actions"),
            QStringLiteral("Run"), QStringLiteral("Match") }));
    QCOMPARE(args,
        (QStringList {
            QStringLiteral("Config/out/config/a{sv}"),
            QStringLiteral("Actions/out/matches/a(sss)"),
            QStringLiteral("Run/in/matchId/s"),
            QStringLiteral("Run/in/actionId/s"),
            QStringLiteral("Match/in/query/s"),
            QStringLiteral("Match/out/matches/a(sssida{sv})"),
        }));
}

void TestSampleRemote::roundTripProperties_data()
{
    QTest::addColumn<QVariantMap>("properties");

    QTest::newRow("none") << QVariantMap();
    QTest::newRow("string, bool, int, string list") << QVariantMap { { QStringLiteral("subtext"),
                                                                         QStringLiteral("second line") },
        { QStringLiteral("multiline"), true }, { QStringLiteral("count"), 42 },
        { QStringLiteral("urls"), QStringList { QStringLiteral("file:///tmp/a"), QStringLiteral("b c") } } };
    // Keys with an empty string, an empty list or false have to arrive as they were sent; an
    // encoder that left out such values would fail this row.
    QTest::newRow("empty values") << QVariantMap { { QStringLiteral("category"), QString() },
        { QStringLiteral("actions"), QStringList() }, { QStringLiteral("multiline"), false } };
}

void TestSampleRemote::roundTripProperties()
{
    QFETCH(QVariantMap, properties);

    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("echo"));
    // The checks below return from the function when they fail, so the guard closes the connection
    // on those paths too. Other tests reuse the name "echo", and connectToBus() would hand them
    // the old connection if it were still there.
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("echo")); });
    QVERIFY(peer.isConnected());
    Echo echo;
    QVERIFY(peer.registerObject(QStringLiteral("/echo"), &echo, QDBusConnection::ExportAllSlots));

    // The values are picked to expose losses: a non-ASCII letter, a line break, an empty icon
    // name, and 0.125, which a double holds exactly.
    RemoteMatch sent;
    sent.id = QStringLiteral("id\u00e9");
    sent.text = QStringLiteral("Text with\nnew line");
    sent.iconName = QString();
    sent.type = QueryMatch::HelperMatch;
    sent.relevance = 0.125;
    sent.properties = properties;

    // Two equal records are sent because a reader that stopped too early or too late in the first
    // would garble the second.
    const QDBusReply<RemoteMatches> reply
        = callEcho(peer, QStringLiteral("echoMatches"), QVariant::fromValue(RemoteMatches { sent, sent }));
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));

    // Both the echo's view and the reply went through operator>> once more.
    for (const RemoteMatches &seen : { echo.receivedMatches, reply.value() }) {
        QCOMPARE(seen.size(), 2);
        for (const RemoteMatch &m : seen) {
            QCOMPARE(m.id, sent.id);
            QCOMPARE(m.text, sent.text);
            QCOMPARE(m.iconName, sent.iconName);
            QCOMPARE(m.type, sent.type);
            QCOMPARE(m.relevance, sent.relevance);
            QCOMPARE(m.properties, sent.properties);
        }
    }
}

// A service in another language can send any integer as the type. The one decoder refuses a record
// whose type is not one of QueryMatch::Type, with a warning, and every reader agrees: Qt D-Bus reading
// an argument typed as RemoteMatches, the decoder called on an undecoded reply, and the library's
// client turning that same reply into matches.
void TestSampleRemote::unknownTypeDropped()
{
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("echo"));
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("echo")); });
    QVERIFY(peer.isConnected());
    Echo echo;
    QVERIFY(peer.registerObject(QStringLiteral("/echo"), &echo, QDBusConnection::ExportAllSlots));
    RawEcho rawEcho;
    QVERIFY(peer.registerVirtualObject(QStringLiteral("/raw"), &rawEcho));

    // The types 0, 100 and 70 are accepted and the other five refused. A plain range check would
    // not pass: 40 lies between accepted values, while 1 and 101 lie right beside them. Both lists
    // below keep the order of this one, since dropping a record must not reorder the rest.
    const QList<int> types { 0, -5, 40, 100, 1000, 1, 70, 101 };
    const QStringList kept { QStringLiteral("t0"), QStringLiteral("t100"), QStringLiteral("t70") };
    const QList<int> refused { -5, 40, 1000, 1, 101 };
    // The array is written field by field, so that integers outside the enumeration reach the wire
    // as another language's service would send them. The id spells out the type, so "t40" carries
    // 40.
    QDBusArgument raw;
    raw.beginArray(qMetaTypeId<RemoteMatch>());
    for (int type : types) {
        raw.beginStructure();
        raw << QStringLiteral("t%1").arg(type) << QStringLiteral("text") << QString() << type << 0.5;
        // The map stays empty, but its key and value types still have to be named, as they are
        // part of the signature.
        raw.beginMap(QVariant::String, qMetaTypeId<QDBusVariant>());
        raw.endMap();
        raw.endStructure();
    }
    raw.endArray();
    // Makes sure the hand-built data has the shape the decoder expects; otherwise the records
    // could be turned down for their shape and the test would say nothing about their types.
    QCOMPARE(raw.currentSignature(), QString::fromLatin1(Lumora::remoteMatchesSignature));

    // Must run before each reading, once per reading. QTest fails a test when an ignored message
    // never appears, so these calls also demand one warning for each refused type. For -5 the
    // pattern asks for "t-5" and for type -5; the sender is escaped because its dots would
    // otherwise match any character.
    auto expectWarnings = [&](const QString &sender) {
        for (int type : refused) {
            const QString pattern = QStringLiteral("^Dropping match \"t%1\" from \"%2\" of unknown type %1$");
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(pattern.arg(type).arg(QRegularExpression::escape(sender))));
        }
    };
    auto ids = [](const RemoteMatches &matches) {
        QStringList list;
        for (const RemoteMatch &match : matches) {
            list.append(match.id);
        }
        return list;
    };

    // Qt D-Bus reading the argument of the echo's typed slot.
    expectWarnings(Lumora::remoteArgumentSender());
    const QDBusReply<RemoteMatches> typed
        = callEcho(peer, QStringLiteral("echoMatches"), QVariant::fromValue(raw));
    QVERIFY2(typed.isValid(), qPrintable(typed.error().message()));
    QCOMPARE(ids(echo.receivedMatches), kept);
    // The id names the type that was sent, so this catches a record that kept its id but took its
    // type from a dropped neighbour.
    for (const RemoteMatch &match : qAsConst(echo.receivedMatches)) {
        QCOMPARE(QStringLiteral("t%1").arg(int(match.type)), match.id);
    }
    // The echo returned the list it had already filtered, so reading the reply drops nothing more,
    // and one set of expected warnings is enough for both trips.
    QCOMPARE(ids(typed.value()), kept);

    // The same records back undecoded, as a client receives a Match reply.
    QDBusMessage call = QDBusMessage::createMethodCall(peer.baseService(), QStringLiteral("/raw"),
        QStringLiteral("org.tern5.test.Raw"), QStringLiteral("Echo"));
    call << QVariant::fromValue(raw);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.signature(), QString::fromLatin1(Lumora::remoteMatchesSignature));
    // The decoder and the client both read this same variant and both must find the full list in
    // it, so the first reading may not use it up.
    const QVariant argument = reply.arguments().value(0);

    const QString sender = QStringLiteral("org.tern5.test.unknowntypes");
    expectWarnings(sender);
    bool ok = false;
    const RemoteMatches decoded
        = Lumora::decodeRemoteMatches(argument, sender, Lumora::remoteProtocolCategory(), &ok);
    // ok speaks of the shape of the reply, not of its records: it is true even though five of the
    // eight were dropped.
    QVERIFY(ok);
    QCOMPARE(ids(decoded), kept);

    // The library's client, on the very same reply.
    DBusRunner runner(nullptr,
        OrvPluginMetaData(QJsonObject { { QStringLiteral("OrvPlugin"),
                                            QJsonObject { { QStringLiteral("Id"), QStringLiteral("remote") },
                                                { QStringLiteral("Name"), QStringLiteral("remote") } } },
                              { QStringLiteral("X-Lumora-DBusRunner-Service"), sender },
                              { QStringLiteral("X-Lumora-DBusRunner-Path"), wrenPath },
                              { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } },
            QString()),
        QVariantList());
    expectWarnings(sender);
    QStringList clientIds;
    for (const QueryMatch &match : runner.matchesFromReply(sender, argument)) {
        clientIds.append(match.id());
        QCOMPARE(QStringLiteral("t%1").arg(int(match.type())), match.id());
    }
    QCOMPARE(clientIds, kept);

    // One record read on its own is not dropped but read as an empty record, which has no id.
    RemoteMatch single;
    single.id = QStringLiteral("stale");
    QDBusArgument oneRecord;
    oneRecord.beginStructure();
    oneRecord << QStringLiteral("t40") << QStringLiteral("text") << QString() << 40 << 0.5;
    oneRecord.beginMap(QVariant::String, qMetaTypeId<QDBusVariant>());
    oneRecord.endMap();
    oneRecord.endStructure();
    QDBusMessage singleCall = QDBusMessage::createMethodCall(peer.baseService(), QStringLiteral("/raw"),
        QStringLiteral("org.tern5.test.Raw"), QStringLiteral("Echo"));
    singleCall << QVariant::fromValue(oneRecord);
    const QDBusMessage singleReply = QDBusConnection::sessionBus().call(singleCall, QDBus::BlockWithGui);
    QCOMPARE(singleReply.type(), QDBusMessage::ReplyMessage);
    // The sender is left open in this pattern; the id and the type are what has to be right.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Dropping match \"t40\" from .* of unknown type 40$")));
    singleReply.arguments().value(0).value<QDBusArgument>() >> single;
    QVERIFY(single.id.isEmpty());
    QCOMPARE(single.type, QueryMatch::NoMatch);
}

void TestSampleRemote::roundTripActionsAndImage()
{
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("echo"));
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("echo")); });
    Echo echo;
    QVERIFY(peer.registerObject(QStringLiteral("/echo"), &echo, QDBusConnection::ExportAllSlots));

    // The second action has an empty text and an empty icon name, which must come back empty
    // without shifting the fields after them.
    const RemoteActions actions { { QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("icon-a") },
        { QStringLiteral("b"), QString(), QString() } };
    const QDBusReply<RemoteActions> actionsReply
        = callEcho(peer, QStringLiteral("echoActions"), QVariant::fromValue(actions));
    QVERIFY2(actionsReply.isValid(), qPrintable(actionsReply.error().message()));
    QCOMPARE(actionsReply.value().size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(actionsReply.value().at(i).id, actions.at(i).id);
        QCOMPARE(actionsReply.value().at(i).text, actions.at(i).text);
        QCOMPARE(actionsReply.value().at(i).iconName, actions.at(i).iconName);
    }

    // An image whose rows are padded: 2 pixels of 3 channels take 6 bytes, and a stride of 7 adds
    // one. The last row goes without its padding byte, so the data is 7 + 7 + 6 = 20 bytes long,
    // not 21, and has to arrive at exactly that length.
    RemoteImage image;
    image.width = 2;
    image.height = 3;
    image.rowStride = 7;
    image.hasAlpha = false;
    image.bitsPerSample = 8;
    image.channels = 3;
    // The length is given explicitly because the first byte is zero, and a QByteArray made from
    // the bare literal would end there. The bytes 0xff and 0xfe are the padding, unlike their
    // neighbours so that a shift would show.
    image.data
        = QByteArray("\x00\x01\x02\x03\x04\x05\xff\x10\x11\x12\x13\x14\x15\xfe\x20\x21\x22\x23\x24\x25", 20);
    const QDBusReply<RemoteImage> imageReply
        = callEcho(peer, QStringLiteral("echoImage"), QVariant::fromValue(image));
    QVERIFY2(imageReply.isValid(), qPrintable(imageReply.error().message()));
    const RemoteImage back = imageReply.value();
    QCOMPARE(back.width, image.width);
    QCOMPARE(back.height, image.height);
    QCOMPARE(back.rowStride, image.rowStride);
    QCOMPARE(back.hasAlpha, image.hasAlpha);
    QCOMPARE(back.bitsPerSample, image.bitsPerSample);
    QCOMPARE(back.channels, image.channels);
    QCOMPARE(back.data, image.data);
}

QTEST_GUILESS_MAIN(TestSampleRemote)
#include "tst_sampleremote.moc"
