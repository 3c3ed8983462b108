// Change notices, in this process and from another process over the (private) session bus.

#include "confighelpers/manykeys.h"
#include "orvconfignotice_p.h"
#include "warningcapture.h"

#include <orvconfiggroup.h>
#include <orvconfigwatcher.h>
#include <orvsharedconfig.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QString s_helper = QStringLiteral(ORVCONFIG_HELPER);

struct Notice
{
    QStringList path; // group path from the top level
    QByteArrayList names;
    OrvConfigGroup group;
};

QList<Notice> notices(const QSignalSpy &spy)
{
    QList<Notice> list;
    for (const QList<QVariant> &arguments : spy) {
        const OrvConfigGroup group = arguments.at(0).value<OrvConfigGroup>();
        QStringList path;
        for (OrvConfigGroup g = group; g.parent().isValid(); g = g.parent()) {
            path.prepend(g.name());
        }
        list.append({ path, arguments.at(1).value<QByteArrayList>(), group });
    }
    std::sort(list.begin(), list.end(), [](const Notice &a, const Notice &b) { return a.path < b.path; });
    return list;
}

// A record of a ConfigChanged notice as it goes over the bus: a(asas).
using WireRecord = OrvConfigNotice::Record;

const QString s_interface = OrvConfigNotice::interfaceName;
const QString s_member = OrvConfigNotice::signalName;

// The object path of a file's notices, made as docs/config-format.md says.
QString noticePath(const QString &filePath)
{
    QString path = QStringLiteral("/org/tern5/OrvConfigWatcher");
    for (const QString &part : filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/');
        for (const char c : part.toUtf8()) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                path += QLatin1Char(c);
            } else {
                path += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
            }
        }
    }
    return path;
}

// A connection of its own to the session bus: a peer like another process.
QDBusConnection peer()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tern5-test-peer"));
}

bool sendArgument(const QString &filePath, const QVariant &argument)
{
    QDBusMessage signal = QDBusMessage::createSignal(noticePath(filePath), s_interface, s_member);
    signal << argument;
    return peer().send(signal);
}

bool sendRecords(const QString &filePath, const QList<WireRecord> &records)
{
    return sendArgument(filePath, QVariant::fromValue(records));
}

// A notice of one record.
bool sendRecord(const QString &filePath, const QStringList &group, const QStringList &keys)
{
    return sendRecords(filePath, { WireRecord { group, keys } });
}

QStringList repeated(int count, const QString &name)
{
    QStringList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        list.append(name);
    }
    return list;
}

} // namespace

// Counts the ConfigChanged notices of one file that reach the peer connection, as another process would.
class NoticeListener : public QObject
{
    Q_OBJECT
public:
    explicit NoticeListener(const QString &filePath)
        : m_path(noticePath(filePath))
    {
        peer().connect(QString(), m_path, s_interface, s_member, this, SLOT(received(QDBusMessage)));
    }
    ~NoticeListener() override
    {
        peer().disconnect(QString(), m_path, s_interface, s_member, this, SLOT(received(QDBusMessage)));
    }
    int count = 0;

public Q_SLOTS:
    void received(const QDBusMessage &) { ++count; }

private:
    const QString m_path;
};

class OrvConfigWatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sameObject();
    void otherObjectOfTheFile();
    void otherProcess();
    void lastHandleNotifies();
    void withoutWatcherNothingBreaks();
    void hugeNoticeIsDropped();
    void deepGroupWithinTheLimit();
    void largeChangeIsSplit();
    void oversizedChangeStaysLocal();
};

void OrvConfigWatcherTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "this test runs on its own session bus");
    QVERIFY(!OrvConfigWatcher::create(OrvSharedConfig::Ptr()));
    qDBusRegisterMetaType<WireRecord>();
    qDBusRegisterMetaType<QList<WireRecord>>();
    QVERIFY(peer().isConnected());
    QVERIFY(peer().baseService() != QDBusConnection::sessionBus().baseService());
}

void OrvConfigWatcherTest::sameObject()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("sameobjectrc"));
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QCOMPARE(watcher->config().data(), config.data());
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);

    OrvConfigGroup runners(config, "Runners");
    runners.group("calculator").writeEntry("precision", 4, OrvConfigBase::Notify);
    runners.group("calculator").writeEntry("base", 10, OrvConfigBase::Notify);
    OrvConfigGroup(config, "Plugins").writeEntry("webEnabled", false, OrvConfigBase::Notify);
    OrvConfigGroup(config, "General").writeEntry("quiet", true); // not reported
    QCOMPARE(spy.count(), 0); // only after the sync
    QVERIFY(config->sync());

    const QList<Notice> first = notices(spy);
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(0).path, QStringList { "Plugins" });
    QCOMPARE(first.at(0).names, QByteArrayList { "webEnabled" });
    QCOMPARE(first.at(1).path, (QStringList { "Runners", "calculator" }));
    QCOMPARE(first.at(1).names, (QByteArrayList { "base", "precision" }));
    const OrvConfigGroup calculator = first.at(1).group;
    QCOMPARE(calculator.config(), config.data());
    QCOMPARE(calculator.readEntry("precision", 0), 4);
    QCOMPARE(calculator.parent().name(), QStringLiteral("Runners"));
    QCOMPARE(calculator.parent().parent().name(), QStringLiteral("<default>"));

    // Deletions are changes too; a sync without notices reports nothing.
    spy.clear();
    runners.group("calculator").deleteEntry("base", OrvConfigBase::Notify);
    OrvConfigGroup(config, "General").writeEntry("quiet", false);
    QVERIFY(config->sync());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(notices(spy).at(0).names, QByteArrayList { "base" });
    OrvConfigGroup(config, "General").writeEntry("quiet", true);
    QVERIFY(config->sync());
    QCOMPARE(spy.count(), 1);

    // Our own signal on the bus comes back to us, and must not be reported a second time.
    QTest::qWait(300);
    QCOMPARE(spy.count(), 1);
}

// A second object of the same file (other open flags) is re-read before its watcher reports.
void OrvConfigWatcherTest::otherObjectOfTheFile()
{
    const QString name = QStringLiteral("otherobjectrc");
    OrvSharedConfig::Ptr watched = OrvSharedConfig::openConfig(name, OrvConfig::SimpleConfig);
    OrvSharedConfig::Ptr writer = OrvSharedConfig::openConfig(name, OrvConfig::FullConfig);
    QVERIFY(watched.data() != writer.data());
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(watched);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);

    OrvConfigGroup(writer, "Runners").writeEntry("files", "changed", OrvConfigBase::Notify);
    OrvConfigGroup(writer, "Runners").parent().writeEntry("top", "level", OrvConfigBase::Notify);
    QVERIFY(writer->sync());

    const QList<Notice> list = notices(spy);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).path, QStringList());
    QCOMPARE(list.at(0).group.name(), QStringLiteral("<default>"));
    QCOMPARE(list.at(0).group.readEntry("top", QString()), QStringLiteral("level"));
    QCOMPARE(list.at(1).group.config(), watched.data());
    QCOMPARE(list.at(1).group.readEntry("files", QString()), QStringLiteral("changed"));
    QTest::qWait(300);
    QCOMPARE(spy.count(), 2);
}

// A settings program changes what a running program uses.
void OrvConfigWatcherTest::otherProcess()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("otherprocessrc"));
    OrvConfigGroup calculator = OrvConfigGroup(config, "Runners").group("calc");
    calculator.writeEntry("precision", "2");
    QVERIFY(config->sync());
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);

    QProcess settings;
    settings.setProcessChannelMode(QProcess::ForwardedChannels);
    settings.start(s_helper,
        { QStringLiteral("notify"), config->filePath(), QStringLiteral("precision"), QStringLiteral("8"),
            QStringLiteral("Runners"), QStringLiteral("calc") });
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    const Notice notice = notices(spy).at(0);
    QCOMPARE(notice.path, (QStringList { "Runners", "calc" }));
    QCOMPARE(notice.names, QByteArrayList { "precision" });
    QCOMPARE(notice.group.config(), config.data());
    // Re-read before the signal: both the notice's group and older handles see the new value.
    QCOMPARE(notice.group.readEntry("precision", QString()), QStringLiteral("8"));
    QCOMPARE(calculator.readEntry("precision", QString()), QStringLiteral("8"));

    // It may have ended, and been seen to end, while this thread waited for the notices.
    QVERIFY(settings.state() == QProcess::NotRunning || settings.waitForFinished(20000));
    QCOMPARE(settings.exitCode(), 0);
    QTest::qWait(300);
    QCOMPARE(spy.count(), 1);
}

// Releasing the last handle syncs and reports; a receiver may open that file again right away.
void OrvConfigWatcherTest::lastHandleNotifies()
{
    const QString name = QStringLiteral("lasthandlerc");
    OrvSharedConfig::Ptr watched = OrvSharedConfig::openConfig(name, OrvConfig::SimpleConfig);
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(watched);
    QString reopened;
    connect(watcher.data(), &OrvConfigWatcher::configChanged, this, [&] {
        reopened = OrvConfigGroup(OrvSharedConfig::openConfig(name, OrvConfig::FullConfig), "G")
                       .readEntry("k", "");
    });
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);
    OrvSharedConfig::Ptr writer = OrvSharedConfig::openConfig(name, OrvConfig::FullConfig);
    OrvConfigGroup(writer, "G").writeEntry("k", "written at release", OrvConfigBase::Notify);
    writer.reset();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(reopened, QStringLiteral("written at release"));
    QCOMPARE(OrvConfigGroup(watched, "G").readEntry("k", QString()), QStringLiteral("written at release"));
}

void OrvConfigWatcherTest::withoutWatcherNothingBreaks()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("unwatchedrc"));
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    watcher.reset(); // a watcher that is gone is no longer told
    OrvConfigGroup(config, "G").writeEntry("k", "v", OrvConfigBase::Notify);
    QVERIFY(config->sync());
    QCOMPARE(OrvConfigGroup(config, "G").readEntry("k", QString()), QStringLiteral("v"));
}

// Any peer on the bus may send a notice: one over the limit is dropped with a warning, at once, and the
// watcher goes on with the next. Before the limit, a path of 80000 levels took the watcher's thread
// minutes.
void OrvConfigWatcherTest::hugeNoticeIsDropped()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("hugenoticerc"));
    OrvConfigGroup(config, "G").writeEntry("k", "v");
    QVERIFY(config->sync());
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);
    const QString path = config->filePath();

    WarningCapture warnings("tern5.platform");
    QElapsedTimer timer;
    timer.start();
    // A deep group path (640 KB on the bus), many records, many keys.
    QVERIFY(sendRecord(path, repeated(80000, QStringLiteral("g")), { QStringLiteral("k") }));
    QList<WireRecord> records;
    for (int i = 0; i <= OrvConfigWatcher::MaxNoticeSize; ++i) {
        records.append(WireRecord());
    }
    QVERIFY(sendRecords(path, records));
    QStringList keys;
    for (int i = 0; i < 20000; ++i) {
        keys << QStringLiteral("key%1").arg(i);
    }
    QVERIFY(sendRecord(path, { QStringLiteral("G") }, keys));
    QVERIFY(sendRecord(
        path, { QStringLiteral("G") }, { QString(OrvConfigWatcher::MaxNoticeSize, QLatin1Char('k')) }));
    // Not notices at all: ignored quietly.
    QVERIFY(sendArgument(path, QVariant(QStringList { QStringLiteral("G"), QStringLiteral("k") })));
    QVERIFY(sendArgument(path, QVariant(42)));
    // The next notice within the limit is reported as usual.
    QVERIFY(sendRecord(path, { QStringLiteral("G") }, { QStringLiteral("k") }));
    QVERIFY(spy.wait(60000));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<OrvConfigGroup>().groupPath(), QStringList { "G" });
    QCOMPARE(spy.at(0).at(1).value<QByteArrayList>(), QByteArrayList { "k" });
    QCOMPARE(warnings.count(QStringLiteral("dropped")), 4);
    QVERIFY2(warnings.warnings().constFirst().contains(path), qPrintable(warnings.warnings().constFirst()));
    QVERIFY2(warnings.warnings().constFirst().contains(QString::number(OrvConfigWatcher::MaxNoticeSize)),
        qPrintable(warnings.warnings().constFirst()));
    QCOMPARE(warnings.warnings().size(), 4);
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
}

// A notice just within the limit, with a group path as deep as it allows, is reported in time that grows
// with its size, not with its square.
void OrvConfigWatcherTest::deepGroupWithinTheLimit()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("deepnoticerc"));
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);
    // One for the record, one for each (empty) name, two for the key: exactly the limit.
    const int depth = OrvConfigWatcher::MaxNoticeSize - 3;
    const QStringList deep = repeated(depth, QString());
    WarningCapture warnings("tern5.platform");
    QElapsedTimer timer;
    timer.start();
    QVERIFY(sendRecord(config->filePath(), deep, { QStringLiteral("k") }));
    QVERIFY(spy.wait(60000));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    QCOMPARE(spy.count(), 1);
    const OrvConfigGroup group = spy.at(0).at(0).value<OrvConfigGroup>();
    QCOMPARE(group.groupPath().size(), depth);
    QVERIFY(group.groupPath() == deep);
    QCOMPARE(group.config(), config.data());
    QCOMPARE(group.parent().groupPath().size(), depth - 1);
    QCOMPARE(spy.at(0).at(1).value<QByteArrayList>(), QByteArrayList { "k" });
    QCOMPARE(warnings.warnings(), QStringList());
}

// A change too large for one notice goes out in several, and the other process hears of every key.
void OrvConfigWatcherTest::largeChangeIsSplit()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("largechangerc"));
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);
    const int count = 8000; // 21 units each: more than two notices' worth
    QProcess settings;
    settings.setProcessChannelMode(QProcess::ForwardedChannels);
    WarningCapture warnings("tern5.platform");
    settings.start(s_helper,
        { QStringLiteral("notifymany"), config->filePath(), QString::number(count), QStringLiteral("Many") });
    QSet<QByteArray> names;
    int reported = 0;
    while (names.size() < count) {
        QVERIFY2(spy.wait(20000), qPrintable(QStringLiteral("%1 of %2 keys").arg(names.size()).arg(count)));
        for (; reported < spy.count(); ++reported) {
            QCOMPARE(spy.at(reported).at(0).value<OrvConfigGroup>().groupPath(), QStringList { "Many" });
            for (const QByteArray &name : spy.at(reported).at(1).value<QByteArrayList>()) {
                QVERIFY2(!names.contains(name), name.constData());
                names.insert(name);
            }
        }
    }
    QVERIFY2(spy.count() >= 3, qPrintable(QString::number(spy.count())));
    for (int i = 0; i < count; ++i) {
        QVERIFY(names.contains(ManyKeys::key(i).toUtf8()));
    }
    QCOMPARE(OrvConfigGroup(config, "Many").readEntry(ManyKeys::key(count - 1), -1), count - 1);
    // It may have ended, and been seen to end, while this thread waited for the notices.
    QVERIFY(settings.state() == QProcess::NotRunning || settings.waitForFinished(20000));
    QCOMPARE(settings.exitCode(), 0);
    QTest::qWait(200);
    QCOMPARE(spy.count(), reported);
    QCOMPARE(warnings.warnings(), QStringList());
}

// A key name over the limit by itself cannot go to other processes; this process's watchers still hear
// of it, with a warning, and the next change goes out as usual.
void OrvConfigWatcherTest::oversizedChangeStaysLocal()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("oversizedrc"));
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);
    NoticeListener listener(config->filePath());
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping")));
    const QString longKey(OrvConfigWatcher::MaxNoticeSize, QLatin1Char('k'));
    WarningCapture warnings("tern5.platform");
    OrvConfigGroup(config, "G").writeEntry(longKey, 1, OrvConfigBase::Notify);
    OrvConfigGroup(config, "G").writeEntry("small", 1, OrvConfigBase::Notify);
    QVERIFY(config->sync());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<QByteArrayList>(), (QByteArrayList { longKey.toUtf8(), "small" }));
    QCOMPARE(warnings.count(QStringLiteral("too large for a change notice")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(listener.count, 1, 20000); // "small" alone
    OrvConfigGroup(config, "G").writeEntry("next", 1, OrvConfigBase::Notify);
    QVERIFY(config->sync());
    QTRY_COMPARE_WITH_TIMEOUT(listener.count, 2, 20000);
    QCOMPARE(warnings.warnings().size(), 1);
}

int main(int argc, char **argv)
{
    QTemporaryDir root;
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", root.filePath(QStringLiteral("sys")).toUtf8());
    QCoreApplication app(argc, argv);
    OrvConfigWatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvconfigwatcher.moc"
