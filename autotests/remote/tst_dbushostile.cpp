// The remote runner client against services that answer with what they should not: replies of
// the wrong shape, records and properties of the wrong type, broken images, bad configuration,
// calls that are never answered, services that quit or change hands in the middle of a query.
// The services are real processes (autotests/remote/hostile_service.py) on a private session bus
// whose daemon gives up on unanswered calls after a few seconds (remote/short-timeout-session.conf).

#include "dbusrunner_p.h"
#include "delayrunner.h"
#include "findra_debug.h"
#include "hostileservice.h"
#include "managerfixture.h"
#include "serviceprocess.h"
#include "testenv.h"
#include "warningcapture.h"

#include <orvpluginmetadata.h>
#include <runnercontext.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

using Lumora::AbstractRunner;
using Lumora::QueryMatch;
using Lumora::RunnerContext;
using Lumora::RunnerManager;

namespace {

const QString runnerPath = QStringLiteral("/runner");

using Service = ServiceProcess;

#define VERIFY_NO_OTHER_WARNING(log)                                                                         \
    do {                                                                                                     \
        const QStringList unexpected = (log).unexpected();                                                   \
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));                      \
    } while (false)

// A remote runner record for @p service (a bus name, or a prefix ending in "*").
OrvPluginMetaData runnerData(const QString &id, const QString &service, const QString &api = QString(),
    const QJsonObject &extra = QJsonObject())
{
    QJsonObject json = extra;
    const QJsonObject common { { QStringLiteral("OrvPlugin"),
                                   QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id },
                                       { QStringLiteral("EnabledByDefault"), true } } },
        { QStringLiteral("X-Lumora-DBusRunner-Service"), service },
        { QStringLiteral("X-Lumora-DBusRunner-Path"), runnerPath },
        { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } };
    for (auto it = common.begin(); it != common.end(); ++it) {
        json.insert(it.key(), it.value());
    }
    if (!api.isEmpty()) {
        json.insert(QStringLiteral("X-Lumora-API"), api);
    }
    return OrvPluginMetaData(json, QStringLiteral("hostile/") + id);
}

QStringList idsOf(const QList<QueryMatch> &matches)
{
    QStringList ids;
    for (const QueryMatch &match : matches) {
        ids.append(match.id());
    }
    ids.sort();
    return ids;
}

QueryMatch findMatch(const QList<QueryMatch> &matches, const QString &id)
{
    for (const QueryMatch &match : matches) {
        if (match.id() == id) {
            return match;
        }
    }
    return QueryMatch(nullptr);
}

/*
 * Records the bus's name owner changes on this thread. The bus interface object lives on the
 * D-Bus library's own thread and emits there, so a QSignalSpy would be filled on that thread; the
 * runner's own watch is queued to this thread as well. Made after the runner, a watch sees each
 * change right after the runner has handled it.
 */
class OwnerWatch : public QObject
{
public:
    OwnerWatch()
    {
        connect(QDBusConnection::sessionBus().interface(), &QDBusConnectionInterface::serviceOwnerChanged,
            this, [this](const QString &name, const QString &oldOwner, const QString &newOwner) {
                changes.append({ name, !oldOwner.isEmpty(), !newOwner.isEmpty() });
            });
    }

    // How many names starting with @p prefix were gained (or lost).
    int count(const QString &prefix, bool gained) const
    {
        return int(std::count_if(changes.cbegin(), changes.cend(), [&](const Change &change) {
            return change.name.startsWith(prefix)
                && (gained ? (!change.hadOwner && change.hasOwner) : (change.hadOwner && !change.hasOwner));
        }));
    }

private:
    struct Change
    {
        QString name;
        bool hadOwner;
        bool hasOwner;
    };
    QList<Change> changes;
};

// The pixel bytes the service sends: this pattern over and over.
const uchar pixelPattern[4] = { 0x10, 0x20, 0x30, 0xff };

// The dbus-daemon limit the test's bus runs with, read from the configuration file it was given.
int busReplyTimeout()
{
    QFile file(QStringLiteral(HOSTILE_BUS_CONFIG));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QRegularExpression limit(QStringLiteral("<limit name=\"reply_timeout\">(\\d+)</limit>"));
    const QRegularExpressionMatch match = limit.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The time-out the D-Bus library gives a call that sets none. The bus's own limit is well below it,
// so an unanswered call that ends before this was ended by the bus.
constexpr int clientCallTimeout = 25000;

} // namespace

class TestDBusHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void replies_data();
    void replies();
    void replyValuesOfOtherShapes_data();
    void replyValuesOfOtherShapes();
    void largeTexts();
    void properties_data();
    void properties();
    void iconData_data();
    void iconData();
    void actionsReply_data();
    void actionsReply();
    void actionsOfHungServices_data();
    void actionsOfHungServices();
    void config_data();
    void config();
    void configWhenServiceAppears();

    void unansweredCallWithManager();
    void managerDestroyedWhileCallHangs();
    void serviceExitsMidCall();
    void nameDroppedAndRetakenDuringQuery_data();
    void nameDroppedAndRetakenDuringQuery();
    void hundredNamesAppearAtOnce();

private:
    QString uniqueName(const QString &stem);
    // The service and wildcard runner shared by the stateless tables: one hostile name and one
    // well-behaved name under the same prefix, both owned by one process.
    bool ensureShared();

    std::vector<std::unique_ptr<Service>> m_services;
    std::unique_ptr<Service> m_sharedService;
    std::unique_ptr<DBusRunner> m_shared;
    QString m_hostile;
    QString m_good;
    int m_counter = 0;
    int m_busTimeout = -1;
    ManagerFixture m_managers;
};

void TestDBusHostile::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(m_managers.isValid());
    QVERIFY(QFile::exists(QStringLiteral(HOSTILE_SERVICE)));
    m_busTimeout = busReplyTimeout();
    QVERIFY2(
        m_busTimeout > 0 && m_busTimeout < clientCallTimeout / 2, qPrintable(QString::number(m_busTimeout)));
    Lumora::registerRemoteRunnerTypes();
    // Room for a hung remote runner and the in-process runner of the same query.
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(4);
}

void TestDBusHostile::cleanup()
{
    // Each service is terminated as it goes.
    m_services.clear();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

void TestDBusHostile::cleanupTestCase()
{
    m_shared.reset();
    if (m_sharedService) {
        m_sharedService->stop();
    }
}

QString TestDBusHostile::uniqueName(const QString &stem)
{
    return QStringLiteral("org.tern5.hostile.%1%2").arg(stem).arg(++m_counter);
}

bool TestDBusHostile::ensureShared()
{
    if (m_shared) {
        return true;
    }
    const QString prefix = uniqueName(QStringLiteral("shared")) + QLatin1Char('.');
    m_hostile = prefix + QStringLiteral("hostile");
    m_good = prefix + QStringLiteral("good");
    Service *service = startHostile(m_services, { m_hostile, QStringLiteral("--good"), m_good });
    if (!service) {
        return false;
    }
    // Kept beyond the test function's cleanup.
    m_sharedService = std::move(m_services.back());
    m_services.pop_back();
    m_shared = std::make_unique<DBusRunner>(
        nullptr, runnerData(QStringLiteral("shared"), prefix + QLatin1Char('*')), QVariantList());
    return true;
}

void TestDBusHostile::replies_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("warnings");

    const QStringList none;
    const QStringList beforeAfter { QStringLiteral("after"), QStringLiteral("before") };
    const QString wrongShape = QStringLiteral("^Error requesting matches; calling \".*\" +: "
                                              "\"org\\.freedesktop\\.DBus\\.Error\\.InvalidSignature\"");

    QTest::newRow("well formed") << "ok" << QStringList { "ok" } << none;
    QTest::newRow("every known type")
        << "types" << QStringList { "t0", "t10", "t100", "t30", "t50", "t70" } << none;
    QTest::newRow("string list") << "badsig" << none << QStringList { wrongShape };
    QTest::newRow("one record, no array") << "struct" << none << QStringList { wrongShape };
    QTest::newRow("double where the type goes") << "fieldtypes" << none << QStringList { wrongShape };
    QTest::newRow("properties of plain strings") << "plainprops" << none << QStringList { wrongShape };
    QTest::newRow("no arguments") << "noargs" << none << QStringList { wrongShape };
    QTest::newRow("extra arguments after the matches") << "extraargs" << QStringList { "ok" } << none;
    QTest::newRow("extra argument before the matches")
        << "extraargs-first-wrong" << none << QStringList { wrongShape };

    for (const char *relevance : { "nan", "inf", "-inf" }) {
        QTest::newRow(qPrintable(QStringLiteral("relevance %1").arg(QLatin1String(relevance))))
            << QString::fromLatin1(relevance) << beforeAfter
            << QStringList { QStringLiteral("^Dropping match \"bad\" from \".*\" with relevance %1$")
                                 .arg(QRegularExpression::escape(QLatin1String(relevance))) };
    }
    for (int type : { 1, 20, 40, 60, 90, 101, -1, 2147483647, -2147483647 - 1 }) {
        QTest::newRow(qPrintable(QStringLiteral("type %1").arg(type)))
            << QStringLiteral("type:%1").arg(type) << beforeAfter
            << QStringList {
                   QStringLiteral("^Dropping match \"bad\" from \".*\" of unknown type %1$").arg(type)
               };
    }
    QTest::newRow("empty id") << "emptyid" << beforeAfter
                              << QStringList { QStringLiteral("^Dropping a match without id from \".*\"$") };
}

// Whatever one service sends, the process goes on, the bad part is dropped with a warning, the
// rest of its reply is used, and the well-behaved service under the same prefix still delivers.
void TestDBusHostile::replies()
{
    QFETCH(QString, query);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, warnings);
    QVERIFY(ensureShared());

    WarningCapture log;
    for (const QString &warning : qAsConst(warnings)) {
        log.expect(warning);
    }
    const QList<QueryMatch> matches = matchOnce(*m_shared, query);
    ids.append(QStringLiteral("good:") + m_good);
    ids.sort();
    QCOMPARE(idsOf(matches), ids);
    VERIFY_NO_OTHER_WARNING(log);

    const QueryMatch good = findMatch(matches, QStringLiteral("good:") + m_good);
    QCOMPARE(good.text(), query);
    QCOMPARE(good.data().toList(), QVariantList { m_good });
    for (const QueryMatch &match : matches) {
        if (match.id().startsWith(QLatin1Char('t'))) {
            QCOMPARE(QStringLiteral("t%1").arg(int(match.type())), match.id());
        }
    }
}

void TestDBusHostile::replyValuesOfOtherShapes_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("signature");

    QTest::newRow("string list") << "badsig"
                                 << "as";
    QTest::newRow("one record") << "struct"
                                << "(sssida{sv})";
    QTest::newRow("double type field") << "fieldtypes"
                                       << "a(sssdda{sv})";
    QTest::newRow("properties of plain strings") << "plainprops"
                                                 << "a(sssida{ss})";
    QTest::newRow("no argument") << "noargs"
                                 << "<unknown>";
}

// The reply reader on its own, fed with what an unchecked call really receives: it looks at the
// shape first and reads nothing of another one.
void TestDBusHostile::replyValuesOfOtherShapes()
{
    QFETCH(QString, query);
    QFETCH(QString, signature);
    QVERIFY(ensureShared());

    QDBusMessage call = QDBusMessage::createMethodCall(
        m_hostile, runnerPath, QString::fromLatin1(Lumora::remoteRunnerInterface), QStringLiteral("Match"));
    call << query;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

    WarningCapture log;
    log.expect(QStringLiteral("^Invalid matches from \"%1\" of signature \"%2\"$")
                   .arg(QRegularExpression::escape(m_hostile), QRegularExpression::escape(signature)));
    QVERIFY(m_shared->matchesFromReply(m_hostile, reply.arguments().value(0)).isEmpty());
    VERIFY_NO_OTHER_WARNING(log);
}

void TestDBusHostile::largeTexts()
{
    QVERIFY(ensureShared());
    WarningCapture log;
    const QList<QueryMatch> matches = matchOnce(*m_shared, QStringLiteral("big"));
    QCOMPARE(idsOf(matches),
        (QStringList { QStringLiteral("big"), QStringLiteral("good:") + m_good, QStringLiteral("ok") }));
    const QueryMatch big = findMatch(matches, QStringLiteral("big"));
    QCOMPARE(big.text(), QString(1 << 20, QLatin1Char('x')));
    QCOMPARE(big.subtext(), QString(1 << 20, QChar(0xe9)));
    VERIFY_NO_OTHER_WARNING(log);
}

void TestDBusHostile::properties_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("signature");

    QTest::newRow("urls as a string") << "urls"
                                      << "s"
                                      << "s";
    QTest::newRow("urls as integers") << "urls"
                                      << "ai"
                                      << "ai";
    QTest::newRow("urls in a second variant") << "urls"
                                              << "v"
                                              << "v";
    QTest::newRow("category as an integer") << "category"
                                            << "i"
                                            << "i";
    QTest::newRow("category as a list") << "category"
                                        << "as"
                                        << "as";
    QTest::newRow("subtext as a boolean") << "subtext"
                                          << "b"
                                          << "b";
    QTest::newRow("subtext as a structure") << "subtext"
                                            << "(s)"
                                            << "(s)";
    QTest::newRow("actions as a string") << "actions"
                                         << "s"
                                         << "s";
    QTest::newRow("actions as integers") << "actions"
                                         << "ai"
                                         << "ai";
    QTest::newRow("actions as variants") << "actions"
                                         << "av"
                                         << "av";
    QTest::newRow("actions as a map") << "actions"
                                      << "a{sv}"
                                      << "a{sv}";
    QTest::newRow("multiline as a string") << "multiline"
                                           << "s"
                                           << "s";
    QTest::newRow("multiline as an integer") << "multiline"
                                             << "i"
                                             << "i";
    QTest::newRow("multiline as a byte") << "multiline"
                                         << "y"
                                         << "y";
}

// A property of the wrong type is left out of its match; the match keeps the other properties,
// and the next match of the reply keeps all of its own.
void TestDBusHostile::properties()
{
    QFETCH(QString, key);
    QFETCH(QString, kind);
    QFETCH(QString, signature);
    QVERIFY(ensureShared());

    WarningCapture log;
    log.expect(QStringLiteral("^Ignoring property \"%1\" of match \"bad\" from \".*\" of signature \"%2\"$")
                   .arg(key, QRegularExpression::escape(signature)));
    const QList<QueryMatch> matches = matchOnce(*m_shared, QStringLiteral("prop:%1:%2").arg(key, kind));
    QCOMPARE(idsOf(matches),
        (QStringList { QStringLiteral("bad"), QStringLiteral("good"), QStringLiteral("good:") + m_good }));
    VERIFY_NO_OTHER_WARNING(log);

    const QList<QUrl> urls { QUrl(QStringLiteral("file:///tmp/hostile")),
        QUrl(QStringLiteral("https://example.test/a")) };
    for (const QString &id : { QStringLiteral("bad"), QStringLiteral("good") }) {
        const QueryMatch match = findMatch(matches, id);
        const QString badKey = id == QLatin1String("bad") ? key : QString();
        QCOMPARE(match.urls(), badKey == QLatin1String("urls") ? QList<QUrl>() : urls);
        QCOMPARE(match.matchCategory(),
            badKey == QLatin1String("category") ? m_shared->name() : QStringLiteral("Hostile category"));
        QCOMPARE(match.subtext(),
            badKey == QLatin1String("subtext") ? QString() : QStringLiteral("Hostile subtext"));
        const QVariantList data = badKey == QLatin1String("actions")
            ? QVariantList { m_hostile }
            : QVariantList { m_hostile, QStringList { QStringLiteral("a1") } };
        QCOMPARE(match.data().toList(), data);
        QCOMPARE(match.isMultiLine(), badKey != QLatin1String("multiline"));
        QCOMPARE(match.iconName(), QStringLiteral("icon"));
    }
}

void TestDBusHostile::iconData_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("decoded");

    // "icon:width,height,rowStride,hasAlpha,bitsPerSample,channels,bytes" sends a (iiibiiay) image.
    QTest::newRow("RGBA") << "icon:2,2,8,1,8,4,16" << QString() << true;
    QTest::newRow("RGB, padded rows") << "icon:2,2,7,0,8,3,14" << QString() << true;
    QTest::newRow("last row without its padding") << "icon:2,2,12,1,8,4,20" << QString() << true;
    QTest::newRow("largest") << "icon:2047,2,8188,1,8,4,16376" << QString() << true;

    const QString metadata = QStringLiteral("^Invalid image metadata \\(width: ");
    QTest::newRow("width 0") << "icon:0,2,8,1,8,4,16" << metadata << false;
    QTest::newRow("width 2048") << "icon:2048,1,8192,1,8,4,8192" << metadata << false;
    QTest::newRow("height 0") << "icon:2,0,8,1,8,4,16" << metadata << false;
    QTest::newRow("height 2048") << "icon:1,2048,4,1,8,4,8192" << metadata << false;
    QTest::newRow("negative width") << "icon:-1,2,8,1,8,4,16" << metadata << false;
    QTest::newRow("smallest width") << "icon:-2147483648,2,8,1,8,4,16" << metadata << false;
    QTest::newRow("negative height") << "icon:2,-3,8,1,8,4,16" << metadata << false;
    QTest::newRow("stride 0") << "icon:2,2,0,1,8,4,16" << metadata << false;
    QTest::newRow("negative stride") << "icon:2,2,-8,1,8,4,16" << metadata << false;

    const QString format = QStringLiteral("^Unsupported image format \\(hasAlpha: ");
    QTest::newRow("2 channels") << "icon:2,2,4,1,8,2,8" << format << false;
    QTest::newRow("1 channel") << "icon:2,2,2,0,8,1,4" << format << false;
    QTest::newRow("5 channels") << "icon:2,2,10,1,8,5,20" << format << false;
    QTest::newRow("16 bits") << "icon:2,2,16,1,16,4,32" << format << false;
    QTest::newRow("0 bits") << "icon:2,2,8,1,0,4,16" << format << false;

    // Rows need width × channels bytes each; the rows the data reaches are shown, the rest stay
    // transparent.
    QTest::newRow("row wider than the data") << "icon:10,2,40,1,8,4,30"
                                             << "^Image data is incomplete\\. y: 0 height: 2$" << true;
    QTest::newRow("second row missing") << "icon:2,2,8,1,8,4,12"
                                        << "^Image data is incomplete\\. y: 1 height: 2$" << true;
    QTest::newRow("no data") << "icon:1,1,4,1,8,4,0"
                             << "^Image data is incomplete\\. y: 0 height: 1$" << true;
    QTest::newRow("stride past the data") << "icon:2,2,2147483647,1,8,4,16"
                                          << "^Image data is incomplete\\. y: 1 height: 2$" << true;

    // "iconshape:kind" sends icon-data of another shape.
    const QString shape = QStringLiteral("^Invalid signature of icon-data property: \"%1\"$");
    QTest::newRow("(ii)") << "iconshape:ii" << shape.arg(QStringLiteral("\\(ii\\)")) << false;
    QTest::newRow("(iiiiiiay)") << "iconshape:iiiiiiay" << shape.arg(QStringLiteral("\\(iiiiiiay\\)"))
                                << false;
    QTest::newRow("string") << "iconshape:string" << shape.arg(QStringLiteral("s")) << false;
    QTest::newRow("fields reordered")
        << "iconshape:reordered" << shape.arg(QStringLiteral("\\(ayiiibii\\)")) << false;
    QTest::newRow("one field more") << "iconshape:extrafield" << shape.arg(QStringLiteral("\\(iiibiiays\\)"))
                                    << false;
    QTest::newRow("array of images") << "iconshape:array" << shape.arg(QStringLiteral("a\\(iiibiiay\\)"))
                                     << false;
    QTest::newRow("image in a second variant")
        << "iconshape:nested" << shape.arg(QStringLiteral("v")) << false;
}

// An image in range is shown, as far as its data reaches; else the match keeps its icon name.
void TestDBusHostile::iconData()
{
    QFETCH(QString, query);
    QFETCH(QString, warning);
    QFETCH(bool, decoded);
    QVERIFY(ensureShared());

    WarningCapture log;
    if (!warning.isEmpty()) {
        log.expect(warning);
    }
    const QList<QueryMatch> matches = matchOnce(*m_shared, query);
    VERIFY_NO_OTHER_WARNING(log);
    QVERIFY(idsOf(matches).contains(QStringLiteral("good:") + m_good));
    if (query.startsWith(QLatin1String("iconshape:"))) {
        QVERIFY(idsOf(matches).contains(QStringLiteral("ok")));
    }
    const QueryMatch match = findMatch(matches, QStringLiteral("icon"));
    QCOMPARE(match.id(), QStringLiteral("icon"));
    QCOMPARE(match.text(), QStringLiteral("icon"));
    if (!decoded) {
        QVERIFY(match.icon().isNull());
        QCOMPARE(match.iconName(), QStringLiteral("icon"));
        return;
    }

    QVERIFY(match.iconName().isEmpty());
    const QStringList numbers = query.mid(5).split(QLatin1Char(','));
    const int width = numbers.at(0).toInt();
    const int height = numbers.at(1).toInt();
    const int stride = numbers.at(2).toInt();
    const int channels = numbers.at(5).toInt();
    const QImage image = match.icon().pixmap(QSize(width, height)).toImage();
    QCOMPARE(image.size(), QSize(width, height));
    // The first row the data did not reach, from the warning; every row when there is none.
    int reached = height;
    static const QRegularExpression incomplete(QStringLiteral("incomplete.*y: (\\d+)"));
    const QRegularExpressionMatch cut = incomplete.match(warning);
    if (cut.hasMatch()) {
        reached = cut.captured(1).toInt();
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int offset = y * stride + x * channels;
            const QRgb expected = y >= reached
                ? qRgba(0, 0, 0, 0)
                : qRgba(pixelPattern[offset % 4], pixelPattern[(offset + 1) % 4],
                    pixelPattern[(offset + 2) % 4], channels == 4 ? pixelPattern[(offset + 3) % 4] : 0xff);
            if (image.pixel(x, y) != expected) {
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(image.pixel(x, y), 8, 16)
                                     .arg(expected, 8, 16)));
            }
        }
    }
}

void TestDBusHostile::actionsReply_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("actionIds");

    QTest::newRow("well formed") << "good" << QStringList { "a1", "a2" };
    QTest::newRow("string list") << "list" << QStringList();
    QTest::newRow("pairs") << "pairs" << QStringList();
}

// An Actions reply of the wrong shape gives no actions, and matching goes on.
void TestDBusHostile::actionsReply()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, actionIds);

    const QString name = uniqueName(QStringLiteral("actions"));
    QVERIFY(startHostile(m_services, { name, QStringLiteral("--actions"), kind }));
    DBusRunner runner(nullptr, runnerData(QStringLiteral("actions"), name), QVariantList());

    WarningCapture log;
    const QList<QueryMatch> matches = matchOnce(runner, QStringLiteral("ok"));
    QCOMPARE(idsOf(matches), QStringList { QStringLiteral("ok") });
    // The actions are made on the runner's thread from a call match() has queued already.
    QCoreApplication::processEvents();
    QStringList ids;
    for (const QAction *action : runner.actionsForMatch(matches.first())) {
        ids.append(action->data().toString());
    }
    QCOMPARE(ids, actionIds);
    VERIFY_NO_OTHER_WARNING(log);
}

void TestDBusHostile::actionsOfHungServices_data()
{
    QTest::addColumn<QJsonValue>("setting");
    QTest::addColumn<int>("bound");

    QTest::newRow("bound from the metadata") << QJsonValue(400) << 400;
    QTest::newRow("default bound") << QJsonValue(QJsonValue::Undefined) << DBusRunner::defaultActionsTimeout;
}

// Twelve services never answer Actions. They are asked at once and waited for only as long as the
// runner's bound, which ends the wait well before the bus gives up on them (and far before twelve
// bounds one after another would); the actions of the service that did answer are used.
void TestDBusHostile::actionsOfHungServices()
{
    QFETCH(QJsonValue, setting);
    QFETCH(int, bound);
    const QString prefix = uniqueName(QStringLiteral("slowactions")) + QLatin1Char('.');
    QStringList hung;
    for (int i = 0; i < 12; ++i) {
        hung.append(prefix + QStringLiteral("hung%1").arg(i));
    }
    Service *silent = startHostile(
        m_services, QStringList { QStringLiteral("--actions"), QStringLiteral("hang") } + hung);
    QVERIFY(silent);
    const QString answering = prefix + QStringLiteral("answering");
    QVERIFY(startHostile(m_services, { answering }));
    QJsonObject extra;
    if (!setting.isUndefined()) {
        extra.insert(QStringLiteral("X-Lumora-DBusRunner-ActionsTimeout"), setting);
    }
    DBusRunner runner(nullptr,
        runnerData(QStringLiteral("slowactions"), prefix + QLatin1Char('*'), QString(), extra),
        QVariantList());
    QCOMPARE(runner.actionsTimeout(), bound);
    // The bus must give up on a call later than the runner does.
    QVERIFY(bound < m_busTimeout);

    WarningCapture log;
    QElapsedTimer clock;
    clock.start();
    const QList<QueryMatch> matches = matchOnce(runner, QStringLiteral("whoami"));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(matches.size(), 13);
    QVERIFY2(elapsed >= bound * 95 / 100, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < m_busTimeout, qPrintable(QString::number(elapsed)));
    QCOMPARE(silent->lines.count(QStringLiteral("hanging Actions")), 12);

    QCoreApplication::processEvents();
    QStringList answeringActions;
    for (const QAction *action :
        runner.actionsForMatch(findMatch(matches, QStringLiteral("at:") + answering))) {
        answeringActions.append(action->data().toString());
    }
    QCOMPARE(answeringActions, (QStringList { QStringLiteral("a1"), QStringLiteral("a2") }));
    QVERIFY(runner.actionsForMatch(findMatch(matches, QStringLiteral("at:") + hung.first())).isEmpty());
    VERIFY_NO_OTHER_WARNING(log);
}

void TestDBusHostile::config_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("regex");
    QTest::addColumn<int>("minLetters");
    QTest::addColumn<QStringList>("actionIds");

    const QStringList configActions { "c1", "c2" };
    const QString fo = QStringLiteral("^fo");
    auto ignored = [](const char *key, const char *signature) {
        return QStringLiteral("^Ignoring %1 of \".*\" of signature \"%2\"$")
            .arg(QLatin1String(key), QRegularExpression::escape(QLatin1String(signature)));
    };

    // Every map but the first two is the good one with one key replaced.
    QTest::newRow("well formed") << "good" << QStringList() << fo << 3 << configActions;
    QTest::newRow("everything wrong")
        << "all-bad"
        << QStringList { ignored("MatchRegex", "i"), ignored("MinLetterCount", "s"), ignored("Actions", "as"),
               ignored("TriggerWords", "s") }
        << QString() << 0 << QStringList();
    QTest::newRow("invalid pattern") << "regex-invalid"
                                     << QStringList { QStringLiteral(
                                            "^Ignoring invalid MatchRegex of \".*\" :") }
                                     << QString() << 3 << configActions;
    QTest::newRow("pattern as an integer")
        << "regex-int" << QStringList { ignored("MatchRegex", "i") } << QString() << 3 << configActions;
    QTest::newRow("pattern as a list")
        << "regex-list" << QStringList { ignored("MatchRegex", "as") } << QString() << 3 << configActions;
    QTest::newRow("letter count as a string")
        << "count-string" << QStringList { ignored("MinLetterCount", "s") } << fo << 0 << configActions;
    QTest::newRow("letter count in a structure")
        << "count-struct" << QStringList { ignored("MinLetterCount", "(i)") } << fo << 0 << configActions;
    QTest::newRow("actions as a string list")
        << "actions-list" << QStringList { ignored("Actions", "as") } << fo << 3 << QStringList();
    QTest::newRow("actions as pairs")
        << "actions-pairs" << QStringList { ignored("Actions", "a(ss)") } << fo << 3 << QStringList();
    QTest::newRow("actions with a fourth field")
        << "actions-quads" << QStringList { ignored("Actions", "a(ssss)") } << fo << 3 << QStringList();
    QTest::newRow("one action, no array")
        << "actions-struct" << QStringList { ignored("Actions", "(sss)") } << fo << 3 << QStringList();
    QTest::newRow("actions as a map")
        << "actions-dict" << QStringList { ignored("Actions", "a{ss}") } << fo << 3 << QStringList();
    QTest::newRow("actions as a string")
        << "actions-string" << QStringList { ignored("Actions", "s") } << fo << 3 << QStringList();
    QTest::newRow("trigger words as a string")
        << "triggers-string" << QStringList { ignored("TriggerWords", "s") } << fo << 3 << configActions;
    QTest::newRow("trigger words as integers")
        << "triggers-ints" << QStringList { ignored("TriggerWords", "ai") } << fo << 3 << configActions;
    // The call fails as a whole, which is a debug line only, like a service that is not there.
    QTest::newRow("reply not a map") << "not-a-map" << QStringList() << QString() << 0 << QStringList();
    QTest::newRow("never answered") << "hang" << QStringList() << QString() << 0 << QStringList();
}

// A bad setting is ignored with a warning, the others of the map apply, and matching is never left
// suspended, even when the service never answers.
void TestDBusHostile::config()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, warnings);
    QFETCH(QString, regex);
    QFETCH(int, minLetters);
    QFETCH(QStringList, actionIds);

    const QString name = uniqueName(QStringLiteral("config"));
    Service *service = startHostile(m_services, { name, QStringLiteral("--config"), kind });
    QVERIFY(service);
    DBusRunner runner(
        nullptr, runnerData(QStringLiteral("config"), name, QStringLiteral("DBus2")), QVariantList());
    QSignalSpy suspended(&runner, &AbstractRunner::matchingSuspended);

    WarningCapture log;
    for (const QString &warning : qAsConst(warnings)) {
        log.expect(warning);
    }
    QElapsedTimer clock;
    clock.start();
    runner.reloadConfiguration();
    QVERIFY(runner.isMatchingSuspended());
    QTRY_COMPARE_WITH_TIMEOUT(suspended.count(), 2, m_busTimeout + 15000);
    QCOMPARE(suspended.at(0).at(0).toBool(), true);
    QCOMPARE(suspended.at(1).at(0).toBool(), false);
    QVERIFY(!runner.isMatchingSuspended());
    if (kind == QLatin1String("hang")) {
        QVERIFY(service->lines.contains(QStringLiteral("hanging Config")));
        QVERIFY2(clock.elapsed() >= m_busTimeout, qPrintable(QString::number(clock.elapsed())));
    }
    VERIFY_NO_OTHER_WARNING(log);

    QCOMPARE(runner.hasMatchRegex(), !regex.isEmpty());
    QCOMPARE(runner.matchRegex().pattern(), regex);
    QCOMPARE(runner.minLetterCount(), minLetters);
    QueryMatch probe(&runner);
    probe.setData(QVariantList { name });
    QStringList ids;
    for (const QAction *action : runner.actionsForMatch(probe)) {
        ids.append(action->data().toString());
    }
    QCOMPARE(ids, actionIds);
}

// A "DBus2" runner over a prefix that nobody has when it is loaded asks the first service that
// appears for its configuration: matching is suspended until the answer is in, the service's
// filters then keep from it the queries they reject, and the actions of its matches are those of
// its configuration, not those an Actions call would have brought.
void TestDBusHostile::configWhenServiceAppears()
{
    const QString prefix = uniqueName(QStringLiteral("lateconfig")) + QLatin1Char('.');
    auto manager = m_managers.newManager(
        { runnerData(QStringLiteral("lateconfig"), prefix + QLatin1Char('*'), QStringLiteral("DBus2")) });
    AbstractRunner *runner = manager->runner(QStringLiteral("lateconfig"));
    QVERIFY(runner);
    // Nobody to ask yet: matching goes on under the metadata's filters.
    QVERIFY(!runner->isMatchingSuspended());
    QCOMPARE(runner->minLetterCount(), 0);
    QVERIFY(!runner->hasMatchRegex());
    QSignalSpy suspended(runner, &AbstractRunner::matchingSuspended);

    WarningCapture log;
    const QString name = prefix + QStringLiteral("late");
    QVERIFY(startHostile(m_services, { name, QStringLiteral("--config"), QStringLiteral("echo") }));
    QTRY_COMPARE_WITH_TIMEOUT(suspended.count(), 2, m_busTimeout + 15000);
    QCOMPARE(suspended.at(0).at(0).toBool(), true);
    QCOMPARE(suspended.at(1).at(0).toBool(), false);
    QVERIFY(!runner->isMatchingSuspended());
    QCOMPARE(runner->minLetterCount(), 8);
    QCOMPARE(runner->matchRegex().pattern(), QStringLiteral("^echo:"));

    auto query = [&manager](const QString &term) {
        if (!queryAndWait(*manager, term)) {
            return QStringList { QStringLiteral("timed out") };
        }
        return idsOf(manager->matches());
    };
    // The service answers both of these with a match when it is asked; the runner does not ask it.
    for (const QString &rejected : { QStringLiteral("echo:ab"), QStringLiteral("extraargs") }) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            name, runnerPath, QString::fromLatin1(Lumora::remoteRunnerInterface), QStringLiteral("Match"));
        call << rejected;
        const QDBusMessage direct = QDBusConnection::sessionBus().call(call);
        QCOMPARE(direct.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(Lumora::decodeRemoteMatches(direct.arguments().value(0), name, FINDRA()).size(), 1);
    }
    QCOMPARE(query(QStringLiteral("echo:ab")), QStringList()); // shorter than 8 letters
    QCOMPARE(query(QStringLiteral("extraargs")), QStringList()); // not matched by ^echo:
    QCOMPARE(query(QStringLiteral("echo:abc")), QStringList { QStringLiteral("echo:abc") });

    const QList<QueryMatch> matches = manager->matches();
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.first().data().toList(), QVariantList { name });
    QStringList actionIds;
    for (const QAction *action : manager->actionsForMatch(matches.first())) {
        actionIds.append(action->data().toString());
    }
    QCOMPARE(actionIds, (QStringList { QStringLiteral("c1"), QStringLiteral("c2") }));
    VERIFY_NO_OTHER_WARNING(log);
}

// While one remote call hangs, the in-process runner's matches reach the front end; the query
// finishes when the bus gives up on the call, not before and not at the client's own time-out.
void TestDBusHostile::unansweredCallWithManager()
{
    const QString name = uniqueName(QStringLiteral("hang"));
    Service *service = startHostile(m_services, { name });
    QVERIFY(service);
    auto manager
        = m_managers.newManager({ runnerData(QStringLiteral("hanging"), name, QStringLiteral("DBus")),
            delayRunnerData(QStringLiteral("delay")) });
    QCOMPARE(manager->runners().size(), 2);
    QSignalSpy changed(manager.get(), &RunnerManager::matchesChanged);
    QSignalSpy finished(manager.get(), &RunnerManager::queryFinished);

    auto delayMatchShown = [&changed] {
        if (changed.isEmpty()) {
            return false;
        }
        const QList<QueryMatch> shown = changed.last().at(0).value<QList<QueryMatch>>();
        return shown.size() == 1 && shown.first().runner()
            && shown.first().runner()->id() == QLatin1String("delay");
    };

    QElapsedTimer clock;
    clock.start();
    manager->launchQuery(QStringLiteral("hang"));
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("hanging ") + name), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(delayMatchShown(), 20000);
    QCOMPARE(finished.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, clientCallTimeout - 2000);
    QVERIFY2(clock.elapsed() >= m_busTimeout, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(clock.elapsed() < clientCallTimeout, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(manager->matches().size(), 1);
    QCOMPARE(manager->matches().first().text(), QStringLiteral("hang"));
    QCOMPARE(service->process->state(), QProcess::Running);
}

// The manager goes away while its remote runner's call hangs: the destructor returns at once, and
// the runner is deleted once its job has given up waiting (the context it matched for is gone).
void TestDBusHostile::managerDestroyedWhileCallHangs()
{
    const QString name = uniqueName(QStringLiteral("hang"));
    Service *service = startHostile(m_services, { name });
    QVERIFY(service);
    auto manager
        = m_managers.newManager({ runnerData(QStringLiteral("hanging"), name, QStringLiteral("DBus")),
            delayRunnerData(QStringLiteral("delay")) });
    QPointer<AbstractRunner> remote;
    for (AbstractRunner *runner : manager->runners()) {
        if (runner->id() == QLatin1String("hanging")) {
            remote = runner;
        }
    }
    QVERIFY(remote);

    manager->launchQuery(QStringLiteral("hang"));
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("hanging ") + name), 20000);

    QElapsedTimer clock;
    clock.start();
    manager.reset();
    QVERIFY2(clock.elapsed() < m_busTimeout, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(remote);
    QTRY_VERIFY_WITH_TIMEOUT(remote.isNull(), clientCallTimeout - 2000);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
}

// A service that quits with a Match call in hand: the call fails at once (not at the bus's
// time-out), the other service's matches arrive, and the next query does without it.
void TestDBusHostile::serviceExitsMidCall()
{
    const QString prefix = uniqueName(QStringLiteral("exit")) + QLatin1Char('.');
    Service *quitter = startHostile(m_services, { prefix + QStringLiteral("quitter") });
    QVERIFY(quitter);
    QVERIFY(startHostile(m_services, { QStringLiteral("--good"), prefix + QStringLiteral("good") }));
    DBusRunner runner(nullptr, runnerData(QStringLiteral("exit"), prefix + QLatin1Char('*')), QVariantList());
    OwnerWatch owners;

    WarningCapture log;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(idsOf(matchOnce(runner, QStringLiteral("exit"))),
        QStringList { QStringLiteral("good:") + prefix + QStringLiteral("good") });
    QVERIFY2(clock.elapsed() < m_busTimeout, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(quitter->process->state(), QProcess::NotRunning, 20000);
    QCOMPARE(quitter->process->exitStatus(), QProcess::NormalExit);

    QTRY_COMPARE_WITH_TIMEOUT(owners.count(prefix + QStringLiteral("quitter"), false), 1, 20000);
    QCOMPARE(idsOf(matchOnce(runner, QStringLiteral("ok"))),
        QStringList { QStringLiteral("good:") + prefix + QStringLiteral("good") });
    VERIFY_NO_OTHER_WARNING(log);
}

void TestDBusHostile::nameDroppedAndRetakenDuringQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("answers after taking it back") << "flap";
    QTest::newRow("answers while it has no name") << "flap-reply-between";
}

// A service lets go of its name and takes it again while a query is with it: that query's answer
// still counts, and the name stays watched for the next query.
void TestDBusHostile::nameDroppedAndRetakenDuringQuery()
{
    QFETCH(QString, query);
    const QString prefix = uniqueName(QStringLiteral("flap")) + QLatin1Char('.');
    const QString flapper = prefix + QStringLiteral("hostile");
    const QString good = prefix + QStringLiteral("good");
    QVERIFY(startHostile(m_services, { flapper, QStringLiteral("--good"), good }));
    DBusRunner runner(nullptr, runnerData(QStringLiteral("flap"), prefix + QLatin1Char('*')), QVariantList());
    OwnerWatch owners;

    WarningCapture log;
    QCOMPARE(idsOf(matchOnce(runner, query)),
        (QStringList { QStringLiteral("flapped"), QStringLiteral("good:") + good }));
    QTRY_COMPARE_WITH_TIMEOUT(owners.count(flapper, false), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(owners.count(flapper, true), 1, 20000);
    QCOMPARE(idsOf(matchOnce(runner, QStringLiteral("ok"))),
        (QStringList { QStringLiteral("good:") + good, QStringLiteral("ok") }));
    VERIFY_NO_OTHER_WARNING(log);
}

// One process takes 100 names under the watched prefix at once: the next query asks all of them;
// when the process ends, the query after that asks none.
void TestDBusHostile::hundredNamesAppearAtOnce()
{
    const QString prefix = uniqueName(QStringLiteral("many")) + QLatin1Char('.');
    DBusRunner runner(nullptr, runnerData(QStringLiteral("many"), prefix + QLatin1Char('*')), QVariantList());
    OwnerWatch owners;

    WarningCapture log;
    QVERIFY(matchOnce(runner, QStringLiteral("whoami")).isEmpty());

    QStringList names;
    QStringList expected;
    for (int i = 0; i < 100; ++i) {
        names.append(prefix + QStringLiteral("n%1").arg(i));
        expected.append(QStringLiteral("at:") + names.last());
    }
    expected.sort();
    Service *service = startHostile(m_services, names);
    QVERIFY(service);
    QTRY_COMPARE_WITH_TIMEOUT(owners.count(prefix, true), 100, 30000);

    QCOMPARE(idsOf(matchOnce(runner, QStringLiteral("whoami"))), expected);

    service->process->terminate();
    QVERIFY(service->process->waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(owners.count(prefix, false), 100, 30000);
    QVERIFY(matchOnce(runner, QStringLiteral("whoami")).isEmpty());
    VERIFY_NO_OTHER_WARNING(log);
}

// Decoded icons become pixmaps, which need the GUI application.
TERN5_ISOLATED_TEST_MAIN_WITH(TestDBusHostile, QGuiApplication)

#include "tst_dbushostile.moc"
