// Change notices, in this process and from another process over the (private) session bus.

#include <orvconfiggroup.h>
#include <orvconfigwatcher.h>
#include <orvsharedconfig.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QString s_helper = QStringLiteral(ORVCONFIG_HELPER);

// Holds one configChanged signal in a form that sorts and compares easily. The group handle is
// kept as well, so that a test can read values through it and check which config object it belongs
// to.
struct Notice
{
    QStringList path; // group path from the top level
    QByteArrayList names;
    OrvConfigGroup group;
};

// Turns the recorded signals into one Notice each and sorts them by path, so that the checks don't
// depend on the order in which the groups were reported. An empty path, the top level, sorts
// first.
QList<Notice> notices(const QSignalSpy &spy)
{
    QList<Notice> list;
    for (const QList<QVariant> &arguments : spy) {
        const OrvConfigGroup group = arguments.at(0).value<OrvConfigGroup>();
        QStringList path;
        // The climb ends at the group whose parent is invalid, and that group's own name is left
        // out. A notice for Runners/calculator gives { "Runners", "calculator" }, and one for the
        // top level gives an empty list.
        for (OrvConfigGroup g = group; g.parent().isValid(); g = g.parent()) {
            path.prepend(g.name());
        }
        list.append({ path, arguments.at(1).value<QByteArrayList>(), group });
    }
    std::sort(list.begin(), list.end(), [](const Notice &a, const Notice &b) { return a.path < b.path; });
    return list;
}

} // namespace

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
};

void OrvConfigWatcherTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "this test runs on its own session bus");
    QVERIFY(!OrvConfigWatcher::create(OrvSharedConfig::Ptr()));
}

// Writes with Notify are collected until sync() and then reported as one signal for each group,
// with the names of that group's keys.
void OrvConfigWatcherTest::sameObject()
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("sameobjectrc"));
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QCOMPARE(watcher->config().data(), config.data());
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);

    OrvConfigGroup runners(config, "Runners");
    runners.group("calculator").writeEntry("precision", 4, OrvConfigBase::Notify);
    // A second handle for the same group: its key joins the first one's notice. The names come out
    // sorted, so "base" precedes "precision" although it was written later.
    runners.group("calculator").writeEntry("base", 10, OrvConfigBase::Notify);
    OrvConfigGroup(config, "Plugins").writeEntry("webEnabled", false, OrvConfigBase::Notify);
    OrvConfigGroup(config, "General").writeEntry("quiet", true); // not reported
    QCOMPARE(spy.count(), 0); // only after the sync
    QVERIFY(config->sync());

    const QList<Notice> first = notices(spy);
    // Three notified keys in two groups make two notices; the General write without Notify adds
    // none.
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
    // The count still stands at 1, the deletion's notice from the sync before, because this sync
    // carried no notified change.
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
    // The open flags are part of what makes two handles share an object. Were these the same
    // object, the test would only repeat sameObject().
    QVERIFY(watched.data() != writer.data());
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(watched);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);

    OrvConfigGroup(writer, "Runners").writeEntry("files", "changed", OrvConfigBase::Notify);
    OrvConfigGroup(writer, "Runners").parent().writeEntry("top", "level", OrvConfigBase::Notify);
    QVERIFY(writer->sync());

    // Read right after sync() with no event loop in between, so the watcher of the other object
    // must be told within the call and not through the bus.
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
    // The old value goes to disk before the watcher exists, so that the child's 8 is a real change
    // and this handle holds a stale 2 until the file is read again.
    calculator.writeEntry("precision", "2");
    QVERIFY(config->sync());
    OrvConfigWatcher::Ptr watcher = OrvConfigWatcher::create(config);
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);

    QProcess settings;
    settings.setProcessChannelMode(QProcess::ForwardedChannels);
    settings.start(s_helper,
        { QStringLiteral("notify"), config->filePath(), QStringLiteral("precision"), QStringLiteral("8"),
            QStringLiteral("Runners"), QStringLiteral("calc") });
    // wait() runs the event loop, which the bus signal needs to be delivered; the long limit
    // covers the start of the child process.
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.count(), 1);
    const Notice notice = notices(spy).at(0);
    QCOMPARE(notice.path, (QStringList { "Runners", "calc" }));
    QCOMPARE(notice.names, QByteArrayList { "precision" });
    QCOMPARE(notice.group.config(), config.data());
    // Re-read before the signal: both the notice's group and older handles see the new value.
    QCOMPARE(notice.group.readEntry("precision", QString()), QStringLiteral("8"));
    QCOMPARE(calculator.readEntry("precision", QString()), QStringLiteral("8"));

    QVERIFY(settings.waitForFinished(20000));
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
    // This runs inside writer.reset(), while that object is being released, and asks for the same
    // file with the same flags. It must get the value just written and not the empty default.
    connect(watcher.data(), &OrvConfigWatcher::configChanged, this, [&] {
        reopened = OrvConfigGroup(OrvSharedConfig::openConfig(name, OrvConfig::FullConfig), "G")
                       .readEntry("k", "");
    });
    QSignalSpy spy(watcher.data(), &OrvConfigWatcher::configChanged);
    OrvSharedConfig::Ptr writer = OrvSharedConfig::openConfig(name, OrvConfig::FullConfig);
    OrvConfigGroup(writer, "G").writeEntry("k", "written at release", OrvConfigBase::Notify);
    // No sync() is called here. The group above was a temporary, so this drops the last reference,
    // and the release itself has to write the file and tell the watcher before it returns.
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

int main(int argc, char **argv)
{
    QTemporaryDir root;
    // Both variables are set before the application and any config object exist, so that the files
    // the tests open by bare name land in the temporary folder. That folder is declared first and
    // therefore removed last.
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", root.filePath(QStringLiteral("sys")).toUtf8());
    QCoreApplication app(argc, argv);
    OrvConfigWatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvconfigwatcher.moc"
