// Discovering and loading runners: real plugin libraries in a plugin folder (good ones, broken ones,
// files that are no plugins at all), legacy service files, the enable settings, the allowed list,
// "loadAll", reloading while jobs run, and settings changes from another process.

#include "runnerjobs_p.h"
#include "testenv.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvsharedconfig.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Lumora;

class RunnerLoadingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void discovery();
    void selection_data();
    void selection();
    void brokenPluginsAreSkipped();
    void reloadWhileJobRuns();
    void removedRunnerLeavesQuery_data();
    void removedRunnerLeavesQuery();
    void notifiedChangesFromAnotherProcess();
    void loadRunnerOnce();
    void singleRunnerLoadsDisabledRunner();
    void singleRunnerQueryLoadsOnlyItsRunner();

private:
    QString writeConfig(const QMap<QString, bool> &enabled, bool loadAll = false);
    static QStringList ids(const QList<AbstractRunner *> &runners);
    int m_count = 0;
};

void RunnerLoadingTest::initTestCase()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_SAMPLE_PLUGIN_DIR));
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_LOADTEST_PATH));

    // Legacy services: one with a name no plugin has, one shadowed by the compiled sample runner.
    const QString services = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/orvservices5");
    QVERIFY(QDir().mkpath(services));
    for (const QString &name : { QStringLiteral("legacyrunner"), QStringLiteral("samplerunner") }) {
        QFile file(services + QLatin1Char('/') + name + QStringLiteral(".desktop"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Service\nName=Legacy " + name.toUtf8()
            + "\nX-Orvane-ServiceTypes=Lumora/Runner\nX-Orvane-PluginInfo-Name=" + name.toUtf8() + "\n");
    }
}

void RunnerLoadingTest::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

QString RunnerLoadingTest::writeConfig(const QMap<QString, bool> &enabled, bool loadAll)
{
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/loadingrc%1").arg(++m_count);
    OrvConfig config(file, OrvConfig::SimpleConfig);
    for (auto it = enabled.cbegin(); it != enabled.cend(); ++it) {
        config.group("Plugins").writeEntry(it.key() + QStringLiteral("Enabled"), it.value());
    }
    // The state lives in the manager's own file, so that every manager here has its own.
    config.group("LumoraRunnerManager").writeEntry("migrated", false);
    config.group("LumoraRunnerManager").writeEntry("loadAll", loadAll);
    config.sync();
    return file;
}

QStringList RunnerLoadingTest::ids(const QList<AbstractRunner *> &runners)
{
    QStringList list;
    for (AbstractRunner *runner : runners) {
        list.append(runner->id());
    }
    list.sort();
    return list;
}

void RunnerLoadingTest::discovery()
{
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Findra D-Bus plugin legacyrunner installs")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("libjunk.so")));
    const QVector<OrvPluginMetaData> list = RunnerManager::runnerMetaDataList();
    QStringList found;
    for (const OrvPluginMetaData &data : list) {
        found.append(data.pluginId());
    }
    // Compiled plugins come first; the legacy service that repeats a plugin's id is dropped.
    QCOMPARE(found.count(QStringLiteral("samplerunner")), 1);
    QVERIFY(found.indexOf(QStringLiteral("samplerunner")) < found.indexOf(QStringLiteral("legacyrunner")));
    for (const char *id : { "offrunner", "wrongclass", "unknownapi", "legacyrunner" }) {
        QVERIFY2(found.contains(QLatin1String(id)), id);
    }
}

void RunnerLoadingTest::selection_data()
{
    QTest::addColumn<QStringList>("enabledOff"); // "offrunner" enabled in "Plugins"?
    QTest::addColumn<bool>("disableSample");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<bool>("loadAll");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;
    const QStringList on { QStringLiteral("on") };
    QTest::newRow("defaults") << none << false << none << false << QStringList { "samplerunner" };
    QTest::newRow("enabled in settings")
        << on << false << none << false << QStringList { "offrunner", "samplerunner" };
    QTest::newRow("disabled in settings") << none << true << none << false << QStringList {};
    QTest::newRow("allowed list restricts")
        << on << false << QStringList { "offrunner" } << false << QStringList { "offrunner" };
    QTest::newRow("allowed but disabled")
        << none << false << QStringList { "offrunner" } << false << QStringList {};
    // Everything that can be created is; the broken plugins and the legacy entry without code cannot.
    QTest::newRow("load all") << none << true << none << true << QStringList { "offrunner", "samplerunner" };
}

void RunnerLoadingTest::selection()
{
    QFETCH(QStringList, enabledOff);
    QFETCH(bool, disableSample);
    QFETCH(QStringList, allowed);
    QFETCH(bool, loadAll);
    QFETCH(QStringList, expected);

    QMap<QString, bool> enabled;
    if (!enabledOff.isEmpty()) {
        enabled.insert(QStringLiteral("offrunner"), true);
    }
    if (disableSample) {
        enabled.insert(QStringLiteral("samplerunner"), false);
    }
    // The broken plugins stay out of this table.
    enabled.insert(QStringLiteral("wrongclass"), false);
    enabled.insert(QStringLiteral("unknownapi"), false);
    enabled.insert(QStringLiteral("legacyrunner"), false);
    RunnerManager manager(writeConfig(enabled, loadAll));
    manager.setAllowedRunners(allowed);
    QVERIFY(manager.runners().isEmpty());
    manager.runner(QStringLiteral("anything")); // loads on first need
    QCOMPARE(ids(manager.runners()), expected);
}

void RunnerLoadingTest::brokenPluginsAreSkipped()
{
    RunnerManager manager(writeConfig({ { QStringLiteral("legacyrunner"), false } }));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Findra D-Bus plugin legacyrunner")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("libjunk.so")));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Unknown X-Lumora-API requested for runner .*unknownapi")));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral(
            "^Could not load runner Wrong class:OrvPluginFactory could not create a Lumora::AbstractRunner "
            "instance from .*wrongclass.* \\(library path was:.*wrongclass")));
    // The factory reports its own failure too.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("OrvPluginFactory could not create")));
    manager.runner(QStringLiteral("samplerunner"));
    QCOMPARE(ids(manager.runners()), QStringList { QStringLiteral("samplerunner") });
}

void RunnerLoadingTest::reloadWhileJobRuns()
{
    const QString file = writeConfig({ { QStringLiteral("offrunner"), true },
        { QStringLiteral("samplerunner"), false }, { QStringLiteral("wrongclass"), false },
        { QStringLiteral("unknownapi"), false }, { QStringLiteral("legacyrunner"), false } });
    RunnerManager manager(file);
    QPointer<AbstractRunner> runner = manager.runner(QStringLiteral("offrunner"));
    QVERIFY(runner);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("sleep400"));
    QTRY_VERIFY_WITH_TIMEOUT(
        DefaultRunnerPolicy::instance().runCount(QStringLiteral("offrunner")) == 1, 10000);

    {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        config.group("Plugins").writeEntry("offrunnerEnabled", false);
        config.sync();
    }
    manager.reloadConfiguration();
    QVERIFY(manager.runners().isEmpty());
    // The query had no other job: it is over, once, and the front end hears so at once.
    QCOMPARE(finished.count(), 1);
    // Still alive: its job runs. Deleted once the job is done, and the job no longer reports.
    QVERIFY(runner);
    QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 10000);
    QCOMPARE(finished.count(), 1);
}

void RunnerLoadingTest::removedRunnerLeavesQuery_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disabled") << QStringLiteral("disabled");
    QTest::newRow("not allowed") << QStringLiteral("allowed");
    QTest::newRow("category off") << QStringLiteral("category");
}

// A runner that leaves the table mid-query no longer holds the query's end back, and what it finds
// afterwards is not shown.
void RunnerLoadingTest::removedRunnerLeavesQuery()
{
    QFETCH(QString, how);
    const QString file = writeConfig({ { QStringLiteral("offrunner"), true },
        { QStringLiteral("samplerunner"), true }, { QStringLiteral("wrongclass"), false },
        { QStringLiteral("unknownapi"), false }, { QStringLiteral("legacyrunner"), false } });
    RunnerManager manager(file);
    QPointer<AbstractRunner> slow = manager.runner(QStringLiteral("offrunner"));
    QVERIFY(slow);
    QVERIFY(manager.runner(QStringLiteral("samplerunner")));
    QSignalSpy changed(&manager, &RunnerManager::matchesChanged);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    // The off runner sleeps through most of the test; the sample runner is done in 50 ms with nothing.
    manager.launchQuery(QStringLiteral("sleep5000"));
    QTRY_VERIFY_WITH_TIMEOUT(
        DefaultRunnerPolicy::instance().runCount(QStringLiteral("offrunner")) == 1, 10000);

    if (how == QLatin1String("disabled")) {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        config.group("Plugins").writeEntry("offrunnerEnabled", false);
        config.sync();
        manager.reloadConfiguration();
    } else if (how == QLatin1String("allowed")) {
        manager.setAllowedRunners({ QStringLiteral("samplerunner") });
    } else {
        manager.setEnabledCategories({ QStringLiteral("DBus runner test") });
    }
    QCOMPARE(ids(manager.runners()), QStringList { QStringLiteral("samplerunner") });

    // Over once the sample runner is done, while the removed runner still sleeps.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(DefaultRunnerPolicy::instance().runCount(QStringLiteral("offrunner")), 1);

    // Its match, added when it wakes, never reaches the query.
    QTRY_VERIFY_WITH_TIMEOUT(slow.isNull(), 20000);
    QCoreApplication::processEvents();
    QVERIFY(manager.matches().isEmpty());
    for (const QList<QVariant> &emission : qAsConst(changed)) {
        QVERIFY(emission.at(0).value<QList<QueryMatch>>().isEmpty());
    }
    QCOMPARE(finished.count(), 1);
}

// Run as a child process: writes one entry with Notify and syncs.
static int writeNotified(const QStringList &args)
{
    OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(args.at(0), OrvConfig::SimpleConfig);
    OrvConfigGroup group(config, args.at(1));
    if (args.size() > 4) {
        group = group.group(args.at(4));
    }
    group.writeEntry(args.at(2), args.at(3) == QLatin1String("true"), OrvConfigBase::Notify);
    return group.sync() ? 0 : 1;
}

void RunnerLoadingTest::notifiedChangesFromAnotherProcess()
{
    const QString file
        = writeConfig({ { QStringLiteral("offrunner"), true }, { QStringLiteral("wrongclass"), false },
            { QStringLiteral("unknownapi"), false }, { QStringLiteral("legacyrunner"), false } });
    RunnerManager manager(file);
    manager.enableOrvNotifyPluginWatcher();
    manager.runner(QStringLiteral("offrunner"));
    QCOMPARE(ids(manager.runners()), (QStringList { "offrunner", "samplerunner" }));
    AbstractRunner *off = manager.runner(QStringLiteral("offrunner"));
    const int reloads = off->property("reloads").toInt();

    const auto writeFromChild = [&](const QStringList &args) {
        QProcess child;
        child.start(
            QCoreApplication::applicationFilePath(), QStringList { QStringLiteral("--write") } + args);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
    };
    // A runner's own group under "Runners" changed: that runner reloads its configuration.
    writeFromChild({ file, QStringLiteral("Runners"), QStringLiteral("someSetting"), QStringLiteral("true"),
        QStringLiteral("offrunner") });
    QTRY_VERIFY_WITH_TIMEOUT(off->property("reloads").toInt() > reloads, 10000);

    // A runner disabled under "Plugins": it leaves the table.
    writeFromChild(
        { file, QStringLiteral("Plugins"), QStringLiteral("samplerunnerEnabled"), QStringLiteral("false") });
    QTRY_COMPARE_WITH_TIMEOUT(ids(manager.runners()), QStringList { QStringLiteral("offrunner") }, 10000);
}

void RunnerLoadingTest::loadRunnerOnce()
{
    RunnerManager manager(writeConfig({}));
    const OrvPluginMetaData sample
        = OrvPluginMetaData::findPluginById(QStringLiteral("tern5/findra"), QStringLiteral("samplerunner"));
    QVERIFY(sample.isValid());
    manager.loadRunner(sample);
    manager.loadRunner(sample);
    QCOMPARE(manager.runners().size(), 1);
    manager.loadRunner(OrvPluginMetaData(
        QJsonObject { { QStringLiteral("OrvPlugin"), QJsonObject { { QStringLiteral("Id"), QString() } } } },
        QString()));
    QCOMPARE(manager.runners().size(), 1);
    QCOMPARE(manager.runnerName(QStringLiteral("samplerunner")), QStringLiteral("DBus runner test"));
    QCOMPARE(manager.runnerName(QStringLiteral("unknown")), QString());
}

void RunnerLoadingTest::singleRunnerLoadsDisabledRunner()
{
    // "offrunner" is disabled by default; the sample runner is enabled.
    RunnerManager manager(writeConfig({ { QStringLiteral("wrongclass"), false },
        { QStringLiteral("unknownapi"), false }, { QStringLiteral("legacyrunner"), false } }));
    const auto runQuery = [&](const QString &query, const QString &runnerId) -> QStringList {
        manager.launchQuery(query, runnerId);
        if (!QTest::qWaitFor([] { return Taskmill::Queue::instance()->isIdle(); }, 10000)) {
            return { QStringLiteral("(still running)") };
        }
        QCoreApplication::processEvents();
        QStringList from;
        for (const QueryMatch &m : manager.matches()) {
            from.append(m.runner()->id());
        }
        return from;
    };
    QCOMPARE(runQuery(QStringLiteral("hello"), QString()), QStringList {}); // the sample answers "foo" only
    QCOMPARE(ids(manager.runners()), QStringList { QStringLiteral("samplerunner") });

    QCOMPARE(runQuery(QStringLiteral("hello"), QStringLiteral("offrunner")),
        QStringList { QStringLiteral("offrunner") });
    QCOMPARE(ids(manager.runners()), (QStringList { "offrunner", "samplerunner" }));

    // Back to all runners: the disabled one stays loaded but takes no query.
    QCOMPARE(runQuery(QStringLiteral("other"), QString()), QStringList {});
    QCOMPARE(ids(manager.runners()), (QStringList { "offrunner", "samplerunner" }));
    QCOMPARE(runQuery(QStringLiteral("foo"), QString()), (QStringList { "samplerunner", "samplerunner" }));
}

// A query for one runner on a fresh manager loads that runner alone (a front end asking one runner
// pays for no other); the next query for all runners loads the rest, and a disabled runner loaded
// for its own queries stays out of theirs.
void RunnerLoadingTest::singleRunnerQueryLoadsOnlyItsRunner()
{
    RunnerManager manager(writeConfig({ { QStringLiteral("wrongclass"), false },
        { QStringLiteral("unknownapi"), false }, { QStringLiteral("legacyrunner"), false } }));
    QSignalSpy completed(&manager, &RunnerManager::queryCompleted);
    const auto runQuery = [&](const QString &query, const QString &runnerId) -> QStringList {
        manager.launchQuery(query, runnerId);
        if (!completed.wait(10000)) {
            return { QStringLiteral("(still running)") };
        }
        QStringList from;
        for (const QueryMatch &m : manager.matches()) {
            from.append(m.runner()->id());
        }
        return from;
    };
    QCOMPARE(runQuery(QStringLiteral("hello"), QStringLiteral("offrunner")),
        QStringList { QStringLiteral("offrunner") });
    QCOMPARE(ids(manager.runners()), QStringList { QStringLiteral("offrunner") });
    QCOMPARE(manager.singleModeRunner(), manager.runners().constFirst());

    QCOMPARE(runQuery(QStringLiteral("foo"), QString()), (QStringList { "samplerunner", "samplerunner" }));
    QCOMPARE(ids(manager.runners()), (QStringList { "offrunner", "samplerunner" }));
    QCOMPARE(runQuery(QStringLiteral("hello"), QStringLiteral("offrunner")),
        QStringList { QStringLiteral("offrunner") });

    // A runner that is not installed loads nothing.
    RunnerManager other(writeConfig({}));
    other.launchQuery(QStringLiteral("hello"), QStringLiteral("nosuchrunner"));
    QVERIFY(other.runners().isEmpty());
    QVERIFY(!other.singleModeRunner());
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--write") == 0) {
        QCoreApplication app(argc, argv);
        return writeNotified(app.arguments().mid(2));
    }
    QTemporaryDir home;
    tern5IsolateFolders(home);
    QCoreApplication app(argc, argv);
    RunnerLoadingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runnerloading.moc"
