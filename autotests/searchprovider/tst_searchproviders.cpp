// Search providers of the other desktop's protocol as runners: discovery from key files, the calls
// of a query (refinement, terms, the results shown), result metas paired by place and icons, running
// and the two actions, the settings, AutoStart, hostile providers (replies of other shapes, wrong
// types, bad images, providers that hang, answer late, exit or send 10,000 results), a slow provider
// that does not hold the query's end, the calls of all providers of a query sent at once (a provider
// removed while its calls are out, queries in quick succession, single-runner queries, fewer workers
// than providers), and enabling by id in the manager and in findra.
//
// The providers are real processes (searchprovider/fixture_provider.py) started by D-Bus activation
// on the test's private bus, from service files the test writes into the folder that bus reads
// (searchprovider/session.conf.in); each logs the calls it gets into a file of its own.

#include "findra_debug.h"
#include "managerfixture.h"
#include "searchproviderdiscovery_p.h"
#include "searchprovidermetas_p.h"
#include "searchproviderrunner_p.h"
#include "testenv.h"
#include "warningcapture.h"

#include <orvconfiggroup.h>
#include <orvsharedconfig.h>
#include <runnercontext.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using Lumora::QueryMatch;
using Lumora::RunnerContext;
using Lumora::RunnerManager;
namespace SearchProviders = Lumora::SearchProviders;

namespace {

const QString fixturePath = QStringLiteral(FIXTURE_PROVIDER);
const QString serviceDir = QStringLiteral(SERVICE_DIR);

#define VERIFY_NO_OTHER_WARNING(log)                                                                         \
    do {                                                                                                     \
        const QStringList unexpected = (log).unexpected();                                                   \
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));                      \
    } while (false)

QString userDataFolder()
{
    return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
}

QString systemDataFolder()
{
    return QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':')).constFirst();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray application(const QString &name, const QByteArray &extra = QByteArray())
{
    return "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nIcon=" + name.toLower().toUtf8()
        + "-app\nComment=Notes of " + name.toUtf8() + "\nExec=true\n" + extra;
}

QByteArray keyFile(const QString &desktopId, const QString &busName, const QByteArray &extra = QByteArray())
{
    return "[Shell Search Provider]\nDesktopId=" + desktopId.toUtf8() + "\nBusName=" + busName.toUtf8()
        + "\nObjectPath=/org/tern5/Fixture\nVersion=2\n" + extra;
}

QStringList textsOf(const QList<QueryMatch> &matches)
{
    QStringList texts;
    for (const QueryMatch &match : matches) {
        texts.append(match.text());
    }
    return texts;
}

// Runs "hang" on @p manager with first matches reported at once, and says when the first matches came
// and when the query finished, in ms from its launch (-1: none came, it did not finish in 30 s).
struct HangTimes
{
    qint64 firstMatches = -1;
    qint64 finished = -1;
};
HangTimes timeHangQuery(RunnerManager &manager)
{
    HangTimes times;
    QElapsedTimer clock;
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    const QMetaObject::Connection connection
        = QObject::connect(&manager, &RunnerManager::matchesChanged, [&](const QList<QueryMatch> &matches) {
              if (times.firstMatches < 0 && !matches.isEmpty()) {
                  times.firstMatches = clock.elapsed();
              }
          });
    manager.setReportFirstMatchesAtOnce(true);
    clock.start();
    manager.launchQuery(QStringLiteral("hang"));
    if (finished.wait(30000)) {
        times.finished = clock.elapsed();
    }
    QObject::disconnect(connection);
    return times;
}

QStringList actionIds(const QList<QAction *> &actions)
{
    QStringList ids;
    for (const QAction *action : actions) {
        ids.append(action->data().toString());
    }
    return ids;
}

// A provider the bus starts on the first call: its service file, its application and its key file.
struct Provider
{
    QString id;
    QString busName;
    QString logFile;
    OrvPluginMetaData metaData;

    QStringList log() const
    {
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The calls logged, without the start lines.
    QStringList calls() const
    {
        QStringList lines = log();
        lines.removeAll(QStringLiteral("started"));
        return lines;
    }
    int starts() const { return int(log().count(QStringLiteral("started"))); }
};

void writeSetting(const QString &runnerId, const char *key, const QVariant &value)
{
    const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("findrarc"));
    OrvConfigGroup group = OrvConfigGroup(config, "Runners").group(runnerId);
    group.writeEntry(key, value);
    config->sync();
}

} // namespace

class TestSearchProviders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void keyFiles_data();
    void keyFiles();
    void foldersAndOverrides();
    void desktopIdInSubFolder();
    void desktopIdThroughLoopingFolders();
    void managerListsProviders();

    void refines_data();
    void refines();
    void terms_data();
    void terms();
    void shown_data();
    void shown();
    void refinedQueries();
    void metaFields();
    void metasPairedByPlace();
    void themedIconFallsBack();
    void metas_data();
    void metas();
    void replyShapes_data();
    void replyShapes();
    void running();
    void settings();
    void autoStartFalse();

    void hungProviderLeftBehind();
    void lateAnswerDropped();
    void slowProviderDoesNotHoldQuery();
    void supersededQueryFreesWorker();
    void providerExitsMidCall_data();
    void providerExitsMidCall();
    void tenThousandIds();

    void providerRemovedWhileCallsOut_data();
    void providerRemovedWhileCallsOut();
    void lastQueryWins();
    void singleRunnerQueryCallsOnlyIt();
    void hungProvidersWithFewWorkers();

    void enabledById();
    void disabledProviderOnlyForItsOwnQueries();
    void findraListsProviders();

private:
    // A provider named after @p stem, declared in the system data folder; @p arguments go to the
    // fixture, @p keyExtra into its key file.
    Provider addProvider(
        const QString &stem, const QStringList &arguments = {}, const QByteArray &keyExtra = {});
    std::unique_ptr<SearchProviderRunner> runnerFor(const Provider &provider);

    QTemporaryDir m_dir;
    int m_counter = 0;
    // Shared by the rows of one table.
    std::unique_ptr<SearchProviderRunner> m_metasRunner;
    std::unique_ptr<SearchProviderRunner> m_shapesRunner;
};

void TestSearchProviders::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(QFile::exists(fixturePath));
    QVERIFY(m_dir.isValid());
    // Service files of earlier runs name providers that no longer exist.
    QDir(serviceDir).removeRecursively();
    QVERIFY(QDir().mkpath(serviceDir));
    // Room for a provider that hangs and the others of the same query.
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(4);
}

void TestSearchProviders::cleanupTestCase()
{
    m_metasRunner.reset();
    m_shapesRunner.reset();
}

void TestSearchProviders::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

Provider TestSearchProviders::addProvider(
    const QString &stem, const QStringList &arguments, const QByteArray &keyExtra)
{
    Provider provider;
    const QString unique = QStringLiteral("%1%2").arg(stem).arg(++m_counter);
    provider.id = QStringLiteral("org.tern5.%1.search-provider").arg(unique);
    provider.busName = QStringLiteral("org.tern5.Fixture.%1").arg(unique);
    provider.logFile = m_dir.filePath(unique + QStringLiteral(".log"));
    const QStringList exec = QStringList { QStringLiteral("/usr/bin/python3"), fixturePath,
        QStringLiteral("--name"), provider.busName, QStringLiteral("--path"),
        QStringLiteral("/org/tern5/Fixture"), QStringLiteral("--log"), provider.logFile }
        + arguments;
    writeFile(serviceDir + QLatin1Char('/') + provider.busName + QStringLiteral(".service"),
        "[D-BUS Service]\nName=" + provider.busName.toUtf8()
            + "\nExec=" + exec.join(QLatin1Char(' ')).toUtf8() + "\n");
    const QString desktopId = QStringLiteral("org.tern5.%1.desktop").arg(unique);
    writeFile(systemDataFolder() + QStringLiteral("/applications/") + desktopId, application(unique));
    const QString key = systemDataFolder() + QStringLiteral("/gnome-shell/search-providers/") + provider.id
        + QStringLiteral(".ini");
    writeFile(key, keyFile(desktopId, provider.busName, keyExtra));
    // The bus reads its service folders again.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("ReloadConfig")));
    provider.metaData = SearchProviders::parseKeyFile(key);
    return provider;
}

std::unique_ptr<SearchProviderRunner> TestSearchProviders::runnerFor(const Provider &provider)
{
    auto runner = std::make_unique<SearchProviderRunner>(nullptr, provider.metaData, QVariantList());
    runner->reloadConfiguration();
    return runner;
}

// --- Discovery -------------------------------------------------------------------------------------

void TestSearchProviders::keyFiles_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("app");
    QTest::addColumn<QString>("problem"); // empty: usable
    QTest::addColumn<bool>("warns");

    const QByteArray good = "[Shell Search Provider]\nDesktopId=org.tern5.Notes.desktop\n"
                            "BusName=org.tern5.Notes.SearchProvider\nObjectPath=/org/tern5/Notes\n";
    const QByteArray app = application(QStringLiteral("Notes"));
    QTest::newRow("usable") << good + "Version=2\n" << app << QString() << false;
    QTest::newRow("version 1") << good + "Version=1\n" << app << "version \"1\"" << false;
    QTest::newRow("no version") << good << app << "version \"\"" << false;
    QTest::newRow("no group") << QByteArray("[Desktop Entry]\nName=x\n") << app
                              << "no [Shell Search Provider]" << false;
    QTest::newRow("empty") << QByteArray() << app << "no [Shell Search Provider]" << false;
    QTest::newRow("bus name of one element")
        << QByteArray(good).replace("org.tern5.Notes.SearchProvider", "Notes") + "Version=2\n"
        << app << "BusName \"Notes\"" << true;
    QTest::newRow("unique bus name") << QByteArray(good).replace("org.tern5.Notes.SearchProvider", ":1.42")
            + "Version=2\n" << app << "BusName \":1.42\""
                                     << true;
    QTest::newRow("object path with a trailing slash")
        << QByteArray(good).replace("/org/tern5/Notes", "/org/tern5/") + "Version=2\n"
        << app << "ObjectPath \"/org/tern5/\"" << true;
    QTest::newRow("no desktop id") << QByteArray(good).replace("DesktopId=org.tern5.Notes.desktop\n", "")
            + "Version=2\n" << app << "no DesktopId"
                                   << true;
    QTest::newRow("application missing")
        << QByteArray(good).replace("Notes.desktop", "Missing.desktop") + "Version=2\n"
        << app << "not installed" << false;
    QTest::newRow("application not displayed") << good + "Version=2\n"
                                               << app + "NoDisplay=true\n"
                                               << "NoDisplay" << false;
    QTest::newRow("application hidden") << good + "Version=2\n"
                                        << app + "Hidden=true\n"
                                        << "hidden" << false;
    QTest::newRow("application of another desktop") << good + "Version=2\n"
                                                    << app + "OnlyShowIn=OtherDesk;\n"
                                                    << "OnlyShowIn" << false;
    QTest::newRow("application of this desktop") << good + "Version=2\n"
                                                 << app + "OnlyShowIn=OtherDesk;TernDesk;\n"
                                                 << QString() << false;
    QTest::newRow("application not in this desktop") << good + "Version=2\n"
                                                     << app + "NotShowIn=TernDesk;\n"
                                                     << "NotShowIn" << false;
    QTest::newRow("application's TryExec missing") << good + "Version=2\n"
                                                   << app + "TryExec=/nonexistent/notes\n"
                                                   << "TryExec" << false;
}

// A key file is usable only with version 2, valid names and an application that is installed and
// shown; a broken file is reported, a file of another version or application quietly left out.
void TestSearchProviders::keyFiles()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, app);
    QFETCH(QString, problem);
    QFETCH(bool, warns);
    qputenv("XDG_CURRENT_DESKTOP", "TernDesk");
    const QString appFile = systemDataFolder() + QStringLiteral("/applications/org.tern5.Notes.desktop");
    QVERIFY(writeFile(appFile, app));
    const QString file = m_dir.filePath(QStringLiteral("org.tern5.Notes.search-provider.ini"));
    QVERIFY(writeFile(file, key));

    WarningCapture log;
    if (warns) {
        log.expect(QStringLiteral("^Skipping search provider .*") + QRegularExpression::escape(problem));
    }
    QString why;
    const OrvPluginMetaData data = SearchProviders::parseKeyFile(file, &why);
    QFile::remove(appFile);
    VERIFY_NO_OTHER_WARNING(log);
    if (problem.isEmpty()) {
        QVERIFY2(data.isValid(), qPrintable(why));
        QCOMPARE(data.pluginId(), QStringLiteral("org.tern5.Notes.search-provider"));
        QCOMPARE(data.name(), QStringLiteral("Notes"));
        QCOMPARE(data.iconName(), QStringLiteral("notes-app"));
        QCOMPARE(data.description(), QStringLiteral("Notes of Notes"));
        QCOMPARE(data.value(QStringLiteral("X-Lumora-API")), QStringLiteral("SearchProvider2"));
        QCOMPARE(data.value(QLatin1String(SearchProviders::busNameKey)),
            QStringLiteral("org.tern5.Notes.SearchProvider"));
        QCOMPARE(
            data.value(QLatin1String(SearchProviders::objectPathKey)), QStringLiteral("/org/tern5/Notes"));
        QVERIFY(data.isEnabledByDefault());
    } else {
        QVERIFY(!data.isValid());
        QVERIFY2(why.contains(problem), qPrintable(why));
    }
}

// The user's folder comes first and hides a system file of the same name, even a broken one; the
// records come in file-name order; DefaultDisabled and AutoRestart reach the record.
void TestSearchProviders::foldersAndOverrides()
{
    const QString apps = systemDataFolder() + QStringLiteral("/applications/");
    QVERIFY(writeFile(apps + QStringLiteral("org.tern5.A.desktop"), application(QStringLiteral("Alpha"))));
    QVERIFY(writeFile(apps + QStringLiteral("org.tern5.B.desktop"), application(QStringLiteral("Beta"))));
    const QString system = systemDataFolder() + QStringLiteral("/gnome-shell/search-providers/");
    const QString user = userDataFolder() + QStringLiteral("/gnome-shell/search-providers/");
    QVERIFY(writeFile(system + QStringLiteral("zz-b.ini"),
        keyFile(QStringLiteral("org.tern5.B.desktop"), QStringLiteral("org.tern5.B"),
            "DefaultDisabled=true\nAutoRestart=false\n")));
    QVERIFY(writeFile(system + QStringLiteral("aa-a.ini"),
        keyFile(QStringLiteral("org.tern5.A.desktop"), QStringLiteral("org.tern5.A.System"))));
    QVERIFY(writeFile(user + QStringLiteral("aa-a.ini"),
        keyFile(QStringLiteral("org.tern5.A.desktop"), QStringLiteral("org.tern5.A.User"))));
    QVERIFY(writeFile(system + QStringLiteral("hidden.ini"),
        keyFile(QStringLiteral("org.tern5.A.desktop"), QStringLiteral("org.tern5.Hidden"))));
    QVERIFY(writeFile(user + QStringLiteral("hidden.ini"), QByteArray()));

    const QVector<OrvPluginMetaData> found = SearchProviders::installed();
    QStringList ids;
    for (const OrvPluginMetaData &data : found) {
        if (data.pluginId() == QLatin1String("aa-a") || data.pluginId() == QLatin1String("zz-b")
            || data.pluginId() == QLatin1String("hidden")) {
            ids.append(data.pluginId());
        }
    }
    QCOMPARE(ids, (QStringList { QStringLiteral("aa-a"), QStringLiteral("zz-b") }));
    for (const OrvPluginMetaData &data : found) {
        if (data.pluginId() == QLatin1String("aa-a")) {
            QCOMPARE(
                data.value(QLatin1String(SearchProviders::busNameKey)), QStringLiteral("org.tern5.A.User"));
            QCOMPARE(data.fileName(), user + QStringLiteral("aa-a.ini"));
            QVERIFY(data.isEnabledByDefault());
            QVERIFY(data.value(QLatin1String(SearchProviders::autoRestartKey), false));
        } else if (data.pluginId() == QLatin1String("zz-b")) {
            QCOMPARE(data.name(), QStringLiteral("Beta"));
            QVERIFY(!data.isEnabledByDefault());
            QVERIFY(!data.value(QLatin1String(SearchProviders::autoRestartKey), true));
        }
    }
    for (const QString &file : { system + QStringLiteral("zz-b.ini"), system + QStringLiteral("aa-a.ini"),
             user + QStringLiteral("aa-a.ini"), system + QStringLiteral("hidden.ini"),
             user + QStringLiteral("hidden.ini") }) {
        QFile::remove(file);
    }
}

// A desktop file id stands for a path in which any "-" may be a folder.
void TestSearchProviders::desktopIdInSubFolder()
{
    const QString nested = userDataFolder() + QStringLiteral("/applications/tern5/notes-app/main.desktop");
    QVERIFY(writeFile(nested, application(QStringLiteral("Nested"))));
    QCOMPARE(SearchProviders::findApplication(QStringLiteral("tern5-notes-app-main.desktop")), nested);
    QCOMPARE(SearchProviders::findApplication(QStringLiteral("tern5-notes-main.desktop")), QString());
    QCOMPARE(SearchProviders::findApplication(QStringLiteral("../tern5.desktop")), QString());
    // The user's copy of an id comes first.
    const QString system = systemDataFolder() + QStringLiteral("/applications/tern5-notes-app-main.desktop");
    QVERIFY(writeFile(system, application(QStringLiteral("System"))));
    QCOMPARE(SearchProviders::findApplication(QStringLiteral("tern5-notes-app-main.desktop")), nested);
    QFile::remove(nested);
    QCOMPARE(SearchProviders::findApplication(QStringLiteral("tern5-notes-app-main.desktop")), system);
    QFile::remove(system);
}

// Folders that lead back to themselves ("a -> .", "a-a -> .") make every dash of an id two ways to
// go on: each folder and rest of the id is looked at once, or 40 dashes would take years.
void TestSearchProviders::desktopIdThroughLoopingFolders()
{
    const QString applications = userDataFolder() + QStringLiteral("/applications");
    QVERIFY(QDir().mkpath(applications));
    QVERIFY(QFile::link(QStringLiteral("."), applications + QStringLiteral("/a")));
    QVERIFY(QFile::link(QStringLiteral("."), applications + QStringLiteral("/a-a")));
    const auto unlink = qScopeGuard([&] {
        QFile::remove(applications + QStringLiteral("/a"));
        QFile::remove(applications + QStringLiteral("/a-a"));
    });
    QString id;
    for (int i = 0; i < 40; ++i) {
        id += QStringLiteral("a-");
    }
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(SearchProviders::findApplication(id + QStringLiteral("missing.desktop")), QString());
    // Through the loops, a file that is there is still found.
    const QString target = applications + QStringLiteral("/loops.desktop");
    QVERIFY(writeFile(target, application(QStringLiteral("Loops"))));
    QCOMPARE(
        QFileInfo(SearchProviders::findApplication(id + QStringLiteral("loops.desktop"))).canonicalFilePath(),
        QFileInfo(target).canonicalFilePath());
    QFile::remove(target);
    // Linear: milliseconds; the exponential walk took 3.7 s at 24 dashes.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

// The manager's list has every usable provider, which loads as a SearchProviderRunner.
void TestSearchProviders::managerListsProviders()
{
    const Provider provider = addProvider(QStringLiteral("listed"));
    QVERIFY(provider.metaData.isValid());
    const QVector<OrvPluginMetaData> all = RunnerManager::runnerMetaDataList();
    const auto it = std::find_if(all.cbegin(), all.cend(),
        [&](const OrvPluginMetaData &data) { return data.pluginId() == provider.id; });
    QVERIFY(it != all.cend());
    QCOMPARE(it->fileName(), provider.metaData.fileName());

    RunnerManager manager(m_dir.filePath(QStringLiteral("listedrc")));
    manager.loadRunner(*it);
    auto *runner = qobject_cast<SearchProviderRunner *>(manager.runner(provider.id));
    QVERIFY(runner);
    QCOMPARE(runner->name(), provider.metaData.name());
    QCOMPARE(runner->busName(), provider.busName);
    QCOMPARE(runner->objectPath(), QStringLiteral("/org/tern5/Fixture"));
}

// --- Queries ---------------------------------------------------------------------------------------

void TestSearchProviders::refines_data()
{
    QTest::addColumn<QStringList>("previous");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<bool>("refines");

    QTest::newRow("longer term") << QStringList { "fo" } << QStringList { "foo" } << true;
    QTest::newRow("same terms") << QStringList { "foo" } << QStringList { "foo" } << true;
    QTest::newRow("one more term") << QStringList { "foo" } << QStringList { "foo", "b" } << true;
    QTest::newRow("both longer") << QStringList { "fo", "b" } << QStringList { "foo", "ba" } << true;
    QTest::newRow("shorter term") << QStringList { "foo" } << QStringList { "fo" } << false;
    QTest::newRow("other term") << QStringList { "foo" } << QStringList { "bar" } << false;
    QTest::newRow("fewer terms") << QStringList { "foo", "bar" } << QStringList { "foo" } << false;
    QTest::newRow("second term changed")
        << QStringList { "foo", "bar" } << QStringList { "foo", "baz" } << false;
    QTest::newRow("case differs") << QStringList { "fo" } << QStringList { "Foo" } << false;
    QTest::newRow("no previous query") << QStringList() << QStringList { "foo" } << false;
}

void TestSearchProviders::refines()
{
    QFETCH(QStringList, previous);
    QFETCH(QStringList, terms);
    QFETCH(bool, refines);
    QCOMPARE(SearchProviderRunner::refines(previous, terms), refines);
}

void TestSearchProviders::terms_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("terms");

    QTest::newRow("ASCII white space") << "  foo\tbar \n baz " << QStringList { "foo", "bar", "baz" };
    QTest::newRow("no-break space") << QStringLiteral("foo\u00a0bar") << QStringList { "foo", "bar" };
    QTest::newRow("ideographic and thin spaces")
        << QStringLiteral("foo\u3000bar\u2009baz") << QStringList { "foo", "bar", "baz" };
    QTest::newRow("line separator and byte-order mark")
        << QStringLiteral("foo\u2028bar\ufeffbaz") << QStringList { "foo", "bar", "baz" };
    // Not white space to a script's split, though Qt counts it.
    QTest::newRow("next line") << QStringLiteral("foo\u0085bar")
                               << QStringList { QStringLiteral("foo\u0085bar") };
    QTest::newRow("zero-width space joins")
        << QStringLiteral("foo\u200bbar") << QStringList { QStringLiteral("foo\u200bbar") };
    QTest::newRow("only spaces") << QStringLiteral(" \u00a0 ") << QStringList();
}

// Terms split where the other desktop's shell splits them: at any Unicode white space.
void TestSearchProviders::terms()
{
    QFETCH(QString, query);
    QFETCH(QStringList, terms);
    QCOMPARE(SearchProviderRunner::termsOf(query), terms);
}

void TestSearchProviders::shown_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("few, in their order")
        << QStringList { "special:a", "x", "y" } << QStringList { "special:a", "x", "y" };
    QTest::newRow("exactly three") << QStringList { "x", "special:a", "y" }
                                   << QStringList { "x", "special:a", "y" };
    QTest::newRow("more: ordinary first, then special") << QStringList { "special:a", "x", "special:b", "y",
        "z" } << QStringList { "x", "y", "z", "special:a", "special:b" };
    QTest::newRow("more of each kind") << QStringList { "a", "special:1", "b", "c", "special:2", "d",
        "special:3", "special:4" } << QStringList { "a", "b", "c", "special:1", "special:2", "special:3" };
    QTest::newRow("only ordinary") << QStringList { "a", "b", "c", "d" } << QStringList { "a", "b", "c" };
    QTest::newRow("prefix must lead")
        << QStringList { "a", "b", "c", "xspecial:d" } << QStringList { "a", "b", "c" };
}

// Of more results than the maximum, that many ordinary and that many "special:" ones are shown.
void TestSearchProviders::shown()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, shown);
    QCOMPARE(SearchProviderRunner::shownOf(ids, 3), shown);
}

// A query that refines the last answered one of the session searches among its results; any other
// query, and the first after the session ended, searches afresh.
void TestSearchProviders::refinedQueries()
{
    const Provider provider = addProvider(QStringLiteral("refine"));
    auto runner = runnerFor(provider);
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("ap"))), (QStringList { "Apple", "Apricot" }));
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("apr"))), (QStringList { "Apricot" }));
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("apr  ic"))), (QStringList { "Apricot" }));
    const QStringList berries { "Blackberry", "Blueberry", "Cranberry" };
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("berry"))), berries);
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("ber"))), berries);
    Q_EMIT runner->teardown();
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("berry"))), berries);
    const QStringList expected {
        "initial ap", "metas apple,apricot", //
        "subsearch apple,apricot | apr", "metas apricot", //
        "subsearch apricot | apr ic", "metas apricot", //
        "initial berry", "metas blackberry,blueberry,cranberry", //
        "initial ber", "metas blackberry,blueberry,cranberry", // shorter: not a refinement
        "initial berry", "metas blackberry,blueberry,cranberry", // a new session
    };
    QCOMPARE(provider.calls(), expected);
    QCOMPARE(provider.starts(), 1);
}

// Name, description, icon and clipboard text of a meta make the match and its actions; results
// keep the provider's order.
void TestSearchProviders::metaFields()
{
    const Provider provider = addProvider(QStringLiteral("fields"));
    auto runner = runnerFor(provider);
    const QList<QueryMatch> matches = matchOnce(*runner, QStringLiteral("a"));
    QCOMPARE(textsOf(matches), (QStringList { "Apple", "Apricot", "Banana", "Blackberry", "Cranberry" }));
    // The first five of the six results are asked for.
    QCOMPARE(
        provider.calls(), (QStringList { "initial a", "metas apple,apricot,banana,blackberry,cranberry" }));
    const QueryMatch &apple = matches.at(0);
    QCOMPARE(apple.subtext(), QStringLiteral("A fruit: apple"));
    QCOMPARE(apple.iconName(), QStringLiteral("fruit-apple"));
    QCOMPARE(apple.id(), provider.id + QStringLiteral("_apple"));
    QCOMPARE(apple.runner(), runner.get());
    QCOMPARE(actionIds(runner->actionsForMatch(apple)), (QStringList { "copy", "search" }));
    const QueryMatch &apricot = matches.at(1);
    // Without an icon of its own a result shows its application's.
    QCOMPARE(
        apricot.iconName(), QStringLiteral("fields") + QString::number(m_counter) + QStringLiteral("-app"));
    QCOMPARE(actionIds(runner->actionsForMatch(apricot)), (QStringList { "search" }));
    QCOMPARE(runner->actionsForMatch(apricot).constFirst()->text(),
        QStringLiteral("Search in fields") + QString::number(m_counter));
    for (int i = 1; i < matches.size(); ++i) {
        QVERIFY(matches.at(i - 1).relevance() > matches.at(i).relevance());
    }
    QCOMPARE(apple.relevance(), 0.7);
}

// Metas as real providers send them: ids of their own (numbered by place; "special:search" for any
// "special:search:TEXT"), paired with the results by place; of more than five results of each kind,
// five ordinary and five "special:" ones; activation sends the meta's id.
void TestSearchProviders::metasPairedByPlace()
{
    const Provider provider = addProvider(QStringLiteral("peer"));
    auto runner = runnerFor(provider);
    const QList<QueryMatch> matches = matchOnce(*runner, QStringLiteral("peer"));
    QStringList texts;
    QStringList ids;
    for (int i = 1; i <= 5; ++i) {
        texts.append(QStringLiteral("Name o%1").arg(i));
        ids.append(QStringLiteral("o%1").arg(i));
    }
    for (int i = 1; i <= 5; ++i) {
        texts.append(QStringLiteral("Name special:search:%1").arg(i));
        ids.append(QStringLiteral("special:search:%1").arg(i));
    }
    QCOMPARE(textsOf(matches), texts);
    QCOMPARE(provider.calls().constLast(), QStringLiteral("metas ") + ids.join(QLatin1Char(',')));
    // Each match is named by its result, so that results with one meta id stay apart.
    QCOMPARE(matches.at(1).id(), provider.id + QStringLiteral("_o2"));
    QCOMPARE(matches.at(6).id(), provider.id + QStringLiteral("_special:search:2"));
    for (int i = 1; i < matches.size(); ++i) {
        QVERIFY(matches.at(i - 1).relevance() > matches.at(i).relevance());
    }
    RunnerContext context;
    runner->run(context, matches.at(1));
    runner->run(context, matches.at(6));
    QTRY_COMPARE(provider.calls().mid(2),
        (QStringList {
            QStringLiteral("activate 2 | peer | 0"), QStringLiteral("activate special:search | peer | 0") }));
}

// A themed icon of several names is the first the icon theme has: the apple's "fruit-apple" is
// missing from this theme, its second name "fruit" is not.
void TestSearchProviders::themedIconFallsBack()
{
    const QString themes = m_dir.filePath(QStringLiteral("icons"));
    const QString theme = themes + QStringLiteral("/tern5fruit");
    QVERIFY(writeFile(theme + QStringLiteral("/index.theme"),
        "[Icon Theme]\nName=Fruit\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40));
    QDir().mkpath(theme + QStringLiteral("/16x16/apps"));
    QVERIFY(image.save(theme + QStringLiteral("/16x16/apps/fruit.png")));
    const QStringList paths = QIcon::themeSearchPaths();
    const QString name = QIcon::themeName();
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(name);
    });
    QIcon::setThemeSearchPaths({ themes });
    QIcon::setThemeName(QStringLiteral("tern5fruit"));

    const Provider provider = addProvider(QStringLiteral("themed"));
    auto runner = runnerFor(provider);
    const QList<QueryMatch> matches = matchOnce(*runner, QStringLiteral("apple"));
    QCOMPARE(textsOf(matches), QStringList { "Apple" });
    const QueryMatch &apple = matches.constFirst();
    // Front ends that take a name get the first.
    QCOMPARE(apple.iconName(), QStringLiteral("fruit-apple"));
    QVERIFY(!apple.icon().isNull());
    QCOMPARE(apple.icon().name(), QStringLiteral("fruit"));
    QCOMPARE(apple.icon().pixmap(16).toImage().pixelColor(8, 8), QColor(200, 40, 40));
}

void TestSearchProviders::metas_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("argument"); // "png": a PNG file of 3 x 2 pixels; "fifo": a FIFO
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("iconName"); // of the first match; "app": the application's
    QTest::addColumn<QSize>("imageSize"); // of the first match's image, when it has one
    QTest::addColumn<QString>("warning"); // empty: none

    const QStringList both { "Name m", "Ok" };
    const QStringList okOnly { "Ok" };
    const QSize none;
    QTest::newRow("themed names, first usable") << "good"
                                                << "" << both << "good-name" << none << "";
    QTest::newRow("no id") << "noid"
                           << "" << okOnly << "app" << none << "it has no string id";
    QTest::newRow("number as id") << "intid"
                                  << "" << okOnly << "app" << none << "it has no string id";
    // Paired by place: the meta's own id is only what activating the result sends.
    QTest::newRow("id of its own") << "otherid"
                                   << "" << both << "app" << none << "";
    QTest::newRow("one meta too many")
        << "twice"
        << "" << QStringList() << "" << none << "more than 2 metas for 2 results";
    QTest::newRow("no name") << "noname"
                             << "" << okOnly << "app" << none << "with a name of signature";
    QTest::newRow("number as name") << "intname"
                                    << "" << okOnly << "app" << none << "with a name of signature \"i\"";
    QTest::newRow("number as description")
        << "intdescription"
        << "" << both << "app" << none << "Ignoring description of result \"m\"";
    QTest::newRow("list as clipboard text")
        << "listclipboard"
        << "" << both << "app" << none << "Ignoring clipboardText of result \"m\"";
    QTest::newRow("icon as a string") << "icon-string"
                                      << "" << both << "name-from-string" << none << "";
    QTest::newRow("icon in a variant in a variant") << "icon-nested"
                                                    << "" << both << "nested-name" << none << "";
    QTest::newRow("gicon name") << "gicon"
                                << "" << both << "gicon-name" << none << "";
    QTest::newRow("gicon themed names") << "gicon-themed"
                                        << "" << both << "first-name" << none << "";
    QTest::newRow("gicon path") << "gicon-path"
                                << "png" << both << "" << QSize(3, 2) << "";
    QTest::newRow("gicon that is no name") << "gicon-bad"
                                           << "" << both << "app" << none << "given as";
    QTest::newRow("file icon") << "icon-file"
                               << "png" << both << "" << QSize(3, 2) << "";
    QTest::newRow("file icon on a FIFO") << "icon-file"
                                         << "fifo" << both << "app" << none << "no readable image file";
    QTest::newRow("file icon elsewhere") << "icon-remote-file"
                                         << "" << both << "app" << none << "not a local file";
    QTest::newRow("bytes icon") << "icon-bytes"
                                << "png" << both << "" << QSize(3, 2) << "";
    QTest::newRow("bytes that are no image") << "icon-bad-bytes"
                                             << "" << both << "app" << none << "no image of at most";
    QTest::newRow("bytes over the limit") << "icon-huge-bytes"
                                          << "" << both << "app" << none << "bytes; at most";
    QTest::newRow("emblemed icon") << "icon-emblemed"
                                   << "" << both << "base-name" << none << "";
    QTest::newRow("icon of an unknown kind") << "icon-unknown"
                                             << "" << both << "app" << none << "unknown kind";
    QTest::newRow("themed icon of a number") << "icon-themed-int"
                                             << "" << both << "app" << none << "\"themed\" icon of a result";
    QTest::newRow("icon a number") << "icon-int"
                                   << "" << both << "app" << none << "of signature \"i\"";
    QTest::newRow("icon of three strings") << "icon-three"
                                           << "" << both << "app" << none << "of signature \"(sss)\"";
    QTest::newRow("pixels") << "icon-data"
                            << "" << both << "" << QSize(2, 3) << "";
    QTest::newRow("pixels of width 0") << "icon-data-zero"
                                       << "" << both << "app" << none << "Invalid image metadata";
    QTest::newRow("pixels cut short") << "icon-data-short"
                                      << "" << both << "" << QSize(2, 3) << "Image data is incomplete";
    QTest::newRow("pixels of another shape")
        << "icon-data-shape"
        << "" << both << "app" << none << "Invalid signature of icon-data property: \"(iii)\"";
}

// A malformed meta, or field of one, costs a warning and that meta or field alone; every kind of
// icon the protocol has is shown, and images are checked before they are decoded.
void TestSearchProviders::metas()
{
    QFETCH(QString, kind);
    QFETCH(QString, argument);
    QFETCH(QStringList, texts);
    QFETCH(QString, iconName);
    QFETCH(QSize, imageSize);
    QFETCH(QString, warning);
    if (!m_metasRunner) {
        m_metasRunner = runnerFor(addProvider(QStringLiteral("metas")));
    }
    SearchProviderRunner *runner = m_metasRunner.get();

    QString file;
    if (argument == QLatin1String("png")) {
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(QColor(10, 20, 30));
        file = m_dir.filePath(QStringLiteral("icon.png"));
        QVERIFY(image.save(file));
    } else if (argument == QLatin1String("fifo")) {
        file = m_dir.filePath(QStringLiteral("icon.fifo"));
        QFile::remove(file);
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }
    WarningCapture log;
    if (!warning.isEmpty()) {
        log.expect(QRegularExpression::escape(warning));
    }
    const QList<QueryMatch> matches = matchOnce(
        *runner, QStringLiteral("meta:%1 %2").arg(kind, file.isEmpty() ? QStringLiteral("x") : file));
    VERIFY_NO_OTHER_WARNING(log);
    QCOMPARE(textsOf(matches), texts);
    if (matches.isEmpty()) {
        return;
    }
    const QueryMatch &first = matches.constFirst();
    if (iconName == QLatin1String("app")) {
        QCOMPARE(first.iconName(),
            runner->metadata(Lumora::AbstractRunner::RunnerReturnPluginMetaData).iconName());
    } else {
        QCOMPARE(first.iconName(), iconName);
    }
    if (imageSize.isValid()) {
        QVERIFY(!first.icon().isNull());
        QCOMPARE(first.icon().availableSizes().value(0), imageSize);
    } else {
        QVERIFY(first.icon().isNull());
    }
    if (kind == QLatin1String("good")) {
        QCOMPARE(first.subtext(), QStringLiteral("Description m"));
        QCOMPARE(first.data().toList().value(2).toString(), QStringLiteral("clip m"));
    }
}

void TestSearchProviders::replyShapes_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("warning");

    QTest::newRow("result set a string") << "shape:s" << QStringList() << "Invalid result set from .* \"s\"";
    QTest::newRow("result set of numbers")
        << "shape:ai" << QStringList() << "Invalid result set from .* \"ai\"";
    QTest::newRow("result set of variants")
        << "shape:av" << QStringList() << "Invalid result set from .* \"av\"";
    QTest::newRow("result set empty reply")
        << "shape:none" << QStringList() << "Invalid result set from .* \"<unknown>\"";
    QTest::newRow("result set with an extra argument") << "shape:extra" << QStringList { "Apple" } << "";
    QTest::newRow("empty and repeated ids")
        << "shape:empty-and-twice" << QStringList { "Apple", "Banana" } << "";
    QTest::newRow("metas one map") << "metashape:a{sv}" << QStringList()
                                   << "Invalid result metas from .* \"a{sv}\"";
    QTest::newRow("metas strings") << "metashape:as" << QStringList()
                                   << "Invalid result metas from .* \"as\"";
    QTest::newRow("metas of strings")
        << "metashape:aa{ss}" << QStringList() << "Invalid result metas from .* \"aa{ss}\"";
    QTest::newRow("metas empty reply")
        << "metashape:none" << QStringList() << "Invalid result metas from .* \"<unknown>\"";
}

// A reply of another shape is not read at all: a warning, no matches, and the process goes on.
void TestSearchProviders::replyShapes()
{
    QFETCH(QString, query);
    QFETCH(QStringList, texts);
    QFETCH(QString, warning);
    if (!m_shapesRunner) {
        m_shapesRunner = runnerFor(addProvider(QStringLiteral("shapes")));
    }
    SearchProviderRunner *runner = m_shapesRunner.get();
    WarningCapture log;
    if (!warning.isEmpty()) {
        log.expect(warning);
    }
    QCOMPARE(textsOf(matchOnce(*runner, query)), texts);
    VERIFY_NO_OTHER_WARNING(log);
}

// Running calls ActivateResult with the result's id and its query's terms, the search action
// LaunchSearch, and the copy action copies without calling anything.
void TestSearchProviders::running()
{
    const Provider provider = addProvider(QStringLiteral("run"));
    auto runner = runnerFor(provider);
    // A no-break space parts terms as any other space does.
    const QList<QueryMatch> matches = matchOnce(*runner, QStringLiteral("app\u00a0le"));
    QCOMPARE(textsOf(matches), QStringList { "Apple" });
    QCOMPARE(provider.calls().constFirst(), QStringLiteral("initial app le"));
    QueryMatch apple = matches.constFirst();
    RunnerContext context;

    QGuiApplication::clipboard()->clear();
    apple.setSelectedAction(runner->actionsForMatch(apple).value(0));
    runner->run(context, apple);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("apple pie"));

    apple.setSelectedAction(runner->actionsForMatch(apple).value(1));
    runner->run(context, apple);
    apple.setSelectedAction(nullptr);
    runner->run(context, apple);
    QTRY_COMPARE(provider.calls().mid(2),
        (QStringList { QStringLiteral("launch app le | 0"), QStringLiteral("activate apple | app le | 0") }));
}

// MaxResults, CallTimeout and FinishTimeout come from the runner's settings; values out of range
// are refused.
void TestSearchProviders::settings()
{
    const Provider provider = addProvider(QStringLiteral("settings"));
    auto runner = runnerFor(provider);
    QCOMPARE(runner->maxResults(), SearchProviderRunner::defaultMaxResults);
    QCOMPARE(runner->callTimeout(), SearchProviderRunner::defaultCallTimeout);
    QCOMPARE(runner->finishTimeout(), SearchProviderRunner::defaultFinishTimeout);
    writeSetting(provider.id, "MaxResults", 2);
    writeSetting(provider.id, "CallTimeout", 700);
    writeSetting(provider.id, "FinishTimeout", 650);
    runner->reloadConfiguration();
    QCOMPARE(runner->maxResults(), 2);
    QCOMPARE(runner->callTimeout(), 700);
    QCOMPARE(runner->finishTimeout(), 650);
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("a"))), (QStringList { "Apple", "Apricot" }));
    QCOMPARE(provider.calls().constLast(), QStringLiteral("metas apple,apricot"));

    WarningCapture log;
    log.expect(QStringLiteral("Ignoring MaxResults = 0 .* from 1 to 100"));
    log.expect(QStringLiteral("Ignoring CallTimeout = 60001 .* from 1 to 60000"));
    log.expect(QStringLiteral("Ignoring FinishTimeout = -1 .* from 0 to 60000"));
    writeSetting(provider.id, "MaxResults", 0);
    writeSetting(provider.id, "CallTimeout", 60001);
    writeSetting(provider.id, "FinishTimeout", -1);
    runner->reloadConfiguration();
    VERIFY_NO_OTHER_WARNING(log);
    QCOMPARE(runner->maxResults(), SearchProviderRunner::defaultMaxResults);
    QCOMPARE(runner->callTimeout(), SearchProviderRunner::defaultCallTimeout);
    QCOMPARE(runner->finishTimeout(), SearchProviderRunner::defaultFinishTimeout);
    OrvConfigGroup(OrvSharedConfig::openConfig(QStringLiteral("findrarc")), "Runners")
        .group(provider.id)
        .deleteGroup();
}

// AutoStart=false: no call starts the provider, and its absence is no fault; once something else
// has started it, it is asked like any other, and it is not started again after it exits.
void TestSearchProviders::autoStartFalse()
{
    const Provider provider = addProvider(QStringLiteral("noautostart"), {}, "AutoStart=false\n");
    QVERIFY(!provider.metaData.value(QLatin1String(SearchProviders::autoStartKey), true));
    auto runner = runnerFor(provider);
    {
        WarningCapture log;
        QVERIFY(matchOnce(*runner, QStringLiteral("apple")).isEmpty());
        VERIFY_NO_OTHER_WARNING(log);
    }
    QVERIFY(provider.log().isEmpty());

    const QDBusMessage start = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("StartServiceByName"))
        << provider.busName << 0u);
    QVERIFY2(start.type() == QDBusMessage::ReplyMessage, qPrintable(start.errorMessage()));
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("apple"))), QStringList { "Apple" });

    {
        WarningCapture log;
        log.expect(QStringLiteral("failed \"GetInitialResultSet\" : \"org.freedesktop.DBus.Error.NoReply\""));
        QVERIFY(matchOnce(*runner, QStringLiteral("exit")).isEmpty());
        VERIFY_NO_OTHER_WARNING(log);
    }
    WarningCapture log;
    QVERIFY(matchOnce(*runner, QStringLiteral("cherry")).isEmpty());
    VERIFY_NO_OTHER_WARNING(log);
    QCOMPARE(provider.starts(), 1);
}

// --- Hostile providers ------------------------------------------------------------------------------

// A provider that never answers is left behind at its bound: the query finishes then, and the other
// provider's matches come without waiting for it.
void TestSearchProviders::hungProviderLeftBehind()
{
    const Provider hung = addProvider(QStringLiteral("hung"));
    const Provider echo = addProvider(QStringLiteral("echo"), { QStringLiteral("--echo") });
    const int bound = 400;
    writeSetting(hung.id, "CallTimeout", bound);
    RunnerManager manager(m_dir.filePath(QStringLiteral("hungrc")));
    manager.setAllowedRunners({ hung.id, echo.id });
    manager.loadRunner(hung.metaData);
    manager.loadRunner(echo.metaData);
    // Both are running before the clock starts: starting Python is no part of the bound.
    manager.launchQuery(QStringLiteral("warm"));
    QSignalSpy warm(&manager, &RunnerManager::queryFinished);
    QVERIFY(warm.wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(hung.starts() + echo.starts(), 2, 30000);

    WarningCapture log;
    log.expect(QStringLiteral("Search provider \"%1\" did not answer \"GetInitialResultSet\" within %2 ms")
                   .arg(QRegularExpression::escape(hung.id))
                   .arg(bound));
    const HangTimes times = timeHangQuery(manager);
    QVERIFY(times.finished >= 0);
    const qint64 echoedAt = times.firstMatches;
    const qint64 finishedAt = times.finished;
    VERIFY_NO_OTHER_WARNING(log);
    QCOMPARE(textsOf(manager.matches()), QStringList { QStringLiteral("echo from ") + echo.busName });
    QVERIFY2(echoedAt >= 0 && echoedAt < finishedAt, qPrintable(QString::number(echoedAt)));
    QVERIFY2(finishedAt >= bound, qPrintable(QString::number(finishedAt)));
    QVERIFY2(finishedAt < 20000, qPrintable(QString::number(finishedAt)));
}

// An answer after the bound is dropped: nothing more comes once match() has returned.
void TestSearchProviders::lateAnswerDropped()
{
    const Provider provider = addProvider(QStringLiteral("late"));
    auto runner = runnerFor(provider);
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("apple"))), QStringList { "Apple" }); // started
    writeSetting(provider.id, "CallTimeout", 300);
    runner->reloadConfiguration();
    WarningCapture log;
    log.expect(QStringLiteral("did not answer \"GetInitialResultSet\" within 300 ms"));
    RunnerContext context;
    context.setQuery(QStringLiteral("slow:900"));
    QElapsedTimer clock;
    clock.start();
    runner->match(context);
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(context.matches().isEmpty());
    // Long past the answer: still nothing, and no metas were asked for.
    QTest::qWait(1500);
    QVERIFY(context.matches().isEmpty());
    QCOMPARE(provider.calls().constLast(), QStringLiteral("initial slow:900"));
    VERIFY_NO_OTHER_WARNING(log);
}

// A provider that answers late does not hold the query: queryFinished comes at FinishTimeout, long
// before the answer, which the test releases only then; the answer is added to the query when it
// comes, and reported like any other.
void TestSearchProviders::slowProviderDoesNotHoldQuery()
{
    const Provider slow = addProvider(QStringLiteral("held"));
    const Provider echo = addProvider(QStringLiteral("heldecho"), { QStringLiteral("--echo") });
    // Only FinishTimeout may end the wait: the calls themselves may take a minute.
    writeSetting(slow.id, "CallTimeout", 60000);
    const auto forget = qScopeGuard([&] {
        OrvConfigGroup(OrvSharedConfig::openConfig(QStringLiteral("findrarc")), "Runners")
            .group(slow.id)
            .deleteGroup();
    });
    RunnerManager manager(m_dir.filePath(QStringLiteral("heldrc")));
    manager.setAllowedRunners({ slow.id, echo.id });
    manager.loadRunner(slow.metaData);
    manager.loadRunner(echo.metaData);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("warm"));
    QVERIFY(finished.wait(30000));
    finished.clear();

    QElapsedTimer clock;
    clock.start();
    manager.launchQuery(QStringLiteral("held"));
    QVERIFY(finished.wait(20000));
    const qint64 finishedAt = clock.elapsed();
    // The slow provider was waited for as long as FinishTimeout says, not longer.
    QVERIFY2(
        finishedAt >= SearchProviderRunner::defaultFinishTimeout, qPrintable(QString::number(finishedAt)));
    QVERIFY(slow.calls().contains(QStringLiteral("initial held")));
    QVERIFY(!slow.calls().contains(QStringLiteral("metas late")));
    const QString echoed = QStringLiteral("echo from ") + echo.busName;
    QCOMPARE(textsOf(manager.matches()), QStringList { echoed });

    QSignalSpy changed(&manager, &RunnerManager::matchesChanged);
    QDBusMessage release = QDBusMessage::createMethodCall(slow.busName, QStringLiteral("/org/tern5/Fixture"),
        QStringLiteral("org.tern5.Fixture"), QStringLiteral("Release"));
    const QDBusMessage released = QDBusConnection::sessionBus().call(release);
    QVERIFY2(released.type() == QDBusMessage::ReplyMessage, qPrintable(released.errorMessage()));
    QTRY_COMPARE_WITH_TIMEOUT(
        textsOf(manager.matches()), (QStringList { echoed, QStringLiteral("Late") }), 20000);
    // The list is read from the context at once; its report follows within the 250 ms rhythm.
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
    QCOMPARE(textsOf(changed.constLast().constFirst().value<QList<QueryMatch>>()),
        (QStringList { echoed, QStringLiteral("Late") }));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(slow.calls().mid(1),
        (QStringList {
            QStringLiteral("initial held"), QStringLiteral("released 1"), QStringLiteral("metas late") }));
}

// A job whose query is superseded stops waiting for its provider at once, whatever the bound.
void TestSearchProviders::supersededQueryFreesWorker()
{
    const Provider provider = addProvider(QStringLiteral("superseded"));
    writeSetting(provider.id, "CallTimeout", 20000);
    RunnerManager manager(m_dir.filePath(QStringLiteral("supersededrc")));
    manager.setAllowedRunners({ provider.id });
    manager.loadRunner(provider.metaData);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("apple"));
    QVERIFY(finished.wait(30000));

    QElapsedTimer clock;
    clock.start();
    manager.launchQuery(QStringLiteral("hang"));
    QTRY_VERIFY_WITH_TIMEOUT(provider.calls().contains(QStringLiteral("initial hang")), 10000);
    manager.launchQuery(QStringLiteral("banana"));
    QTRY_COMPARE_WITH_TIMEOUT(textsOf(manager.matches()), QStringList { "Banana" }, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
}

void TestSearchProviders::providerExitsMidCall_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("autoRestart");

    QTest::newRow("result set") << "exit"
                                << "GetInitialResultSet" << true;
    QTest::newRow("metas") << "exitmetas"
                           << "GetResultMetas" << true;
    QTest::newRow("result set, no restart") << "exit"
                                            << "GetInitialResultSet" << false;
}

// A provider that exits in the middle of a call costs a warning; the next query starts it again,
// unless its key file says AutoRestart=false.
void TestSearchProviders::providerExitsMidCall()
{
    QFETCH(QString, query);
    QFETCH(QString, method);
    QFETCH(bool, autoRestart);
    const Provider provider = addProvider(
        QStringLiteral("exits"), {}, autoRestart ? QByteArray() : QByteArray("AutoRestart=false\n"));
    auto runner = runnerFor(provider);
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("apple"))), QStringList { "Apple" });
    {
        WarningCapture log;
        log.expect(
            QStringLiteral("Search provider \"%1\" failed \"%2\" : \"org.freedesktop.DBus.Error.NoReply\"")
                .arg(QRegularExpression::escape(provider.id), method));
        QVERIFY(matchOnce(*runner, query).isEmpty());
        VERIFY_NO_OTHER_WARNING(log);
    }
    WarningCapture log;
    const QList<QueryMatch> after = matchOnce(*runner, QStringLiteral("cherry"));
    VERIFY_NO_OTHER_WARNING(log);
    if (autoRestart) {
        QCOMPARE(textsOf(after), QStringList { "Cherry" });
        QCOMPARE(provider.starts(), 2);
    } else {
        QVERIFY(after.isEmpty());
        QCOMPARE(provider.starts(), 1);
    }
}

// 10,000 results: a warning, the first five shown, and the next query searches afresh rather than
// sending them all back.
void TestSearchProviders::tenThousandIds()
{
    const Provider provider = addProvider(QStringLiteral("many"));
    auto runner = runnerFor(provider);
    WarningCapture log;
    log.expect(QStringLiteral("sent 10000 results; the first 1000 are used"));
    QCOMPARE(textsOf(matchOnce(*runner, QStringLiteral("many"))),
        (QStringList { "id0", "id1", "id2", "id3", "id4" }));
    VERIFY_NO_OTHER_WARNING(log);
    QCOMPARE(provider.calls().constLast(), QStringLiteral("metas id0,id1,id2,id3,id4"));
    QVERIFY(matchOnce(*runner, QStringLiteral("manyx")).isEmpty());
    QCOMPARE(provider.calls().constLast(), QStringLiteral("initial manyx"));
}

// --- Calls of all providers at once -----------------------------------------------------------------

void TestSearchProviders::providerRemovedWhileCallsOut_data()
{
    QTest::addColumn<bool>("superseded");
    QTest::newRow("query goes on") << false;
    QTest::newRow("next query") << true;
}

// A provider taken from the manager while its first call is out gets no second call: its answer is
// dropped, even once its runner is gone, and the next query does not call it at all.
void TestSearchProviders::providerRemovedWhileCallsOut()
{
    QFETCH(bool, superseded);
    const Provider removed
        = addProvider(QStringLiteral("removed"), { QStringLiteral("--delay"), QStringLiteral("600") });
    const Provider kept = addProvider(QStringLiteral("kept"), { QStringLiteral("--echo") });
    RunnerManager manager(m_dir.filePath(QStringLiteral("removed%1rc").arg(m_counter)));
    manager.setAllowedRunners({ removed.id, kept.id });
    manager.loadRunner(removed.metaData);
    manager.loadRunner(kept.metaData);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("warm"));
    QVERIFY(finished.wait(30000));
    const QPointer<Lumora::AbstractRunner> runner = manager.runner(removed.id);
    QVERIFY(runner);

    manager.launchQuery(QStringLiteral("apple"));
    QTRY_VERIFY_WITH_TIMEOUT(removed.calls().contains(QStringLiteral("initial apple")), 10000);
    manager.setAllowedRunners({ kept.id });
    QVERIFY(!manager.runner(removed.id));
    if (superseded) {
        manager.launchQuery(QStringLiteral("banana"));
    }
    const QStringList echo { QStringLiteral("echo from ") + kept.busName };
    QTRY_COMPARE_WITH_TIMEOUT(textsOf(manager.matches()), echo, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    // Deleted once its job is done, which the answer may outlive.
    QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 10000);
    // Long past the answer: nothing more was asked or shown.
    QTest::qWait(1200);
    QCOMPARE(
        removed.calls(), (QStringList { QStringLiteral("initial warm"), QStringLiteral("initial apple") }));
    QCOMPARE(textsOf(manager.matches()), echo);
    QCOMPARE(kept.calls().contains(QStringLiteral("initial banana")), superseded);
}

// Two queries in quick succession: the first one's answers, which come after the second query has
// started, are dropped; only the second one's results are shown, and its calls are its own.
void TestSearchProviders::lastQueryWins()
{
    const QStringList slow { QStringLiteral("--delay"), QStringLiteral("300") };
    const Provider first = addProvider(QStringLiteral("lastfirst"), slow);
    const Provider second = addProvider(QStringLiteral("lastsecond"), slow);
    RunnerManager manager(m_dir.filePath(QStringLiteral("lastrc")));
    manager.setAllowedRunners({ first.id, second.id });
    manager.loadRunner(first.metaData);
    manager.loadRunner(second.metaData);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("warm"));
    QVERIFY(finished.wait(30000));

    manager.launchQuery(QStringLiteral("apple"));
    QTRY_VERIFY_WITH_TIMEOUT(first.calls().contains(QStringLiteral("initial apple"))
            && second.calls().contains(QStringLiteral("initial apple")),
        10000);
    manager.launchQuery(QStringLiteral("banana"));
    const QStringList bananas { QStringLiteral("Banana"), QStringLiteral("Banana") };
    QTRY_COMPARE_WITH_TIMEOUT(textsOf(manager.matches()), bananas, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    QTest::qWait(700);
    QCOMPARE(textsOf(manager.matches()), bananas);
    for (const Provider *provider : { &first, &second }) {
        QCOMPARE(provider->calls().mid(1),
            (QStringList { QStringLiteral("initial apple"), QStringLiteral("initial banana"),
                QStringLiteral("metas banana") }));
    }
}

// A query for one runner calls that provider only, though the others of the manager take the text.
void TestSearchProviders::singleRunnerQueryCallsOnlyIt()
{
    const Provider wanted = addProvider(QStringLiteral("single"));
    const Provider other = addProvider(QStringLiteral("notsingle"));
    RunnerManager manager(m_dir.filePath(QStringLiteral("singlerc")));
    manager.setAllowedRunners({ wanted.id, other.id });
    manager.loadRunner(wanted.metaData);
    manager.loadRunner(other.metaData);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("cherry"), wanted.id);
    QVERIFY(finished.wait(30000));
    QCOMPARE(textsOf(manager.matches()), QStringList { "Cherry" });
    manager.launchQuery(QStringLiteral("apple"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(textsOf(manager.matches()), (QStringList { "Apple", "Apple" }));
    QCOMPARE(other.calls(), (QStringList { QStringLiteral("initial apple"), QStringLiteral("metas apple") }));
}

// With fewer workers than providers, providers that hang hold the workers no longer than
// FinishTimeout each: the query finishes long before their calls' bound, and the answer of the one
// that does not hang is shown meanwhile, whichever job it belongs to.
void TestSearchProviders::hungProvidersWithFewWorkers()
{
    const auto restore = qScopeGuard([] { Taskmill::Queue::instance()->setMaximumNumberOfThreads(4); });
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(2);
    const int bound = 15000;
    QList<Provider> hung;
    for (int i = 0; i < 4; ++i) {
        hung.append(addProvider(QStringLiteral("fewworkers")));
        writeSetting(hung.constLast().id, "CallTimeout", bound);
    }
    const Provider echo = addProvider(QStringLiteral("fewworkersecho"), { QStringLiteral("--echo") });
    const auto forget = qScopeGuard([&hung] {
        for (const Provider &provider : qAsConst(hung)) {
            OrvConfigGroup(OrvSharedConfig::openConfig(QStringLiteral("findrarc")), "Runners")
                .group(provider.id)
                .deleteGroup();
        }
    });
    RunnerManager manager(m_dir.filePath(QStringLiteral("fewworkersrc")));
    QStringList ids { echo.id };
    for (const Provider &provider : qAsConst(hung)) {
        ids.append(provider.id);
    }
    manager.setAllowedRunners(ids);
    manager.loadRunner(echo.metaData);
    for (const Provider &provider : qAsConst(hung)) {
        manager.loadRunner(provider.metaData);
    }
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("warm"));
    QVERIFY(finished.wait(30000));
    finished.clear();

    WarningCapture log;
    const HangTimes times = timeHangQuery(manager);
    QVERIFY(times.finished >= 0);
    const qint64 echoedAt = times.firstMatches;
    const qint64 finishedAt = times.finished;
    VERIFY_NO_OTHER_WARNING(log);
    QCOMPARE(textsOf(manager.matches()), QStringList { QStringLiteral("echo from ") + echo.busName });
    // Two workers for four providers that hang: two rounds of FinishTimeout at least.
    QVERIFY2(echoedAt >= 0 && echoedAt < finishedAt, qPrintable(QString::number(echoedAt)));
    QVERIFY2(finishedAt >= 2 * SearchProviderRunner::defaultFinishTimeout,
        qPrintable(QString::number(finishedAt)));
    QVERIFY2(finishedAt < bound, qPrintable(QString::number(finishedAt)));
    // The next query leaves the hung calls behind.
    manager.launchQuery(QStringLiteral("warm"));
    QVERIFY(finished.wait(30000));
}

// --- Enabling ---------------------------------------------------------------------------------------

// Each provider is a runner of its own id, on or off in [Plugins] like any other; DefaultDisabled
// providers are off until turned on.
void TestSearchProviders::enabledById()
{
    const Provider on = addProvider(QStringLiteral("on"));
    const Provider off = addProvider(QStringLiteral("off"));
    const Provider optIn = addProvider(QStringLiteral("optin"), {}, "DefaultDisabled=true\n");
    const QString configFile = m_dir.filePath(QStringLiteral("enabledrc"));
    {
        const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(configFile);
        OrvConfigGroup plugins(config, "Plugins");
        plugins.writeEntry(off.id + QStringLiteral("Enabled"), false);
        config->sync();
    }
    RunnerManager manager(configFile);
    QVERIFY(qobject_cast<SearchProviderRunner *>(manager.runner(on.id)));
    QVERIFY(!manager.runner(off.id));
    QVERIFY(!manager.runner(optIn.id));

    {
        const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(configFile);
        OrvConfigGroup plugins(config, "Plugins");
        plugins.writeEntry(on.id + QStringLiteral("Enabled"), false);
        plugins.writeEntry(optIn.id + QStringLiteral("Enabled"), true);
        config->sync();
    }
    manager.reloadConfiguration();
    QVERIFY(!manager.runner(on.id));
    QVERIFY(qobject_cast<SearchProviderRunner *>(manager.runner(optIn.id)));
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.setAllowedRunners({ on.id, off.id, optIn.id });
    manager.launchQuery(QStringLiteral("cherry"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(textsOf(manager.matches()), QStringList { "Cherry" });
    QCOMPARE(manager.matches().constFirst().runner()->id(), optIn.id);
    QVERIFY(on.calls().isEmpty());
    QVERIFY(off.calls().isEmpty());
}

// A provider turned off is loaded for a query of its own, and stays loaded; it is still not called
// for other queries, nor are its answers shown for them.
void TestSearchProviders::disabledProviderOnlyForItsOwnQueries()
{
    const Provider on = addProvider(QStringLiteral("stayson"));
    const Provider off = addProvider(QStringLiteral("staysoff"));
    const QString configFile = m_dir.filePath(QStringLiteral("staysoffrc"));
    {
        const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(configFile);
        OrvConfigGroup(config, "Plugins").writeEntry(off.id + QStringLiteral("Enabled"), false);
        config->sync();
    }
    RunnerManager manager(configFile);
    manager.setAllowedRunners({ on.id, off.id });
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("cherry"), off.id);
    QVERIFY(finished.wait(30000));
    QCOMPARE(textsOf(manager.matches()), QStringList { "Cherry" });
    QCOMPARE(manager.matches().constFirst().runner()->id(), off.id);
    QVERIFY(manager.runner(off.id));

    for (const QString &query : { QStringLiteral("apple"), QStringLiteral("banana") }) {
        finished.clear();
        manager.launchQuery(query);
        QVERIFY(finished.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
        // An answer of the provider would be added as it comes: give it the time to.
        QTest::qWait(300);
        const QList<QueryMatch> matches = manager.matches();
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches.constFirst().runner()->id(), on.id);
    }
    QCOMPARE(off.calls(), (QStringList { QStringLiteral("initial cherry"), QStringLiteral("metas cherry") }));
}

// findra lists every provider under its id, with its application's name and whether it is on.
void TestSearchProviders::findraListsProviders()
{
    const Provider on = addProvider(QStringLiteral("findraon"));
    const Provider optIn = addProvider(QStringLiteral("findraoptin"), {}, "DefaultDisabled=true\n");
    QProcess findra;
    findra.start(QStringLiteral(FINDRA_PATH), { QStringLiteral("--list-runners"), QStringLiteral("--json") });
    QVERIFY(findra.waitForFinished(60000));
    QCOMPARE(findra.exitCode(), 0);
    QHash<QString, QJsonObject> listed;
    for (const QByteArray &line : findra.readAllStandardOutput().split('\n')) {
        const QJsonObject runner = QJsonDocument::fromJson(line).object();
        listed.insert(runner.value(QStringLiteral("id")).toString(), runner);
    }
    QVERIFY2(listed.contains(on.id) && listed.contains(optIn.id),
        qPrintable(QStringList(listed.keys()).join(QLatin1Char(' '))));
    QCOMPARE(listed.value(on.id).value(QStringLiteral("name")).toString(), on.metaData.name());
    QCOMPARE(listed.value(on.id).value(QStringLiteral("enabled")).toBool(), true);
    QCOMPARE(listed.value(on.id).value(QStringLiteral("loadable")).toBool(), true);
    QCOMPARE(listed.value(optIn.id).value(QStringLiteral("enabled")).toBool(), false);
    // Listing starts no provider.
    QVERIFY(on.log().isEmpty());
}

TERN5_ISOLATED_TEST_MAIN_WITH(TestSearchProviders, QGuiApplication)

#include "tst_searchproviders.moc"
