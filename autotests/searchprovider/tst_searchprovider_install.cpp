// The search-provider service as installed: "cmake --install" into a prefix of its own puts the
// program, its key file and its D-Bus service file where shells and the bus look for them. The
// test's private bus reads that prefix's service folder, so the first call starts the installed
// program, which finds the runners installed beside it without QT_PLUGIN_PATH. A shell's calls
// (shellsearch.h) read the installed key file, as the shell does.

#include "shellsearch.h"
#include "testenv.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/types.h>

namespace {

const QString serviceName = QStringLiteral("org.tern5.SearchProvider");
const QString objectPath = QStringLiteral("/org/tern5/SearchProvider");
const QString interfaceName = QStringLiteral("org.gnome.Shell.SearchProvider2");
// initTestCase() deletes this folder with everything in it before installing, so it must belong to
// this test alone.
const QString prefix = QStringLiteral(PROVIDER_PREFIX);

// Joins with plain slashes and checks nothing: dir "share" and path "applications/a.desktop" give
// prefix + "/share/applications/a.desktop". The string also has to match the service file's Exec
// line exactly.
QString installed(const char *dir, const QString &path)
{
    return prefix + QLatin1Char('/') + QLatin1String(dir) + QLatin1Char('/') + path;
}

QDBusMessage busCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// Each element of the list becomes one D-Bus argument, so a list of terms has to be wrapped in a
// list of its own. The limit of 60 seconds includes the start of the service when the name has no
// owner yet.
QDBusMessage providerCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 60000);
}

// Ends the running service and waits up to 30 seconds for the bus to drop its name; until then a
// new call would still go to the old process. When nobody owns the name there is no pid, nothing
// is killed and the wait succeeds at once. The next call then starts a new process by activation.
bool stopService()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(serviceName);
    if (pid.isValid()) {
        ::kill(pid_t(pid.value()), SIGTERM);
    }
    return QTest::qWaitFor([bus] { return !bus->isServiceRegistered(serviceName).value(); }, 30000);
}

} // namespace

// Qt Test runs the slots in the order declared here, and they build on each other: the prefix
// filled by initTestCase() serves all the others, and the environment that the activation test
// gives the bus also applies to the services started after it.
class SearchProviderInstallTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installedFiles();
    void activatedFromTheInstalledServiceFile();
    void applicationsOnlyWhenOffered();
    void cleanupTestCase();
};

void SearchProviderInstallTest::initTestCase()
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // Without this registration the map of variables could not be sent as the argument of
    // UpdateActivationEnvironment.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // Leftovers of an earlier run would let installedFiles() pass for files that are no longer
    // installed. A folder that does not exist counts as removed.
    QVERIFY(QDir(prefix).removeRecursively());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TERN5_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(TERN5_BUILD_DIR), QStringLiteral("--prefix"), prefix });
    QVERIFY(install.waitForFinished(300000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
        install.readAll().constData());
    // The bus read its service folder before the prefix was there.
    const QDBusMessage reload = busCall(QStringLiteral("ReloadConfig"), {});
    QVERIFY2(reload.type() == QDBusMessage::ReplyMessage, qPrintable(reload.errorMessage()));
}

void SearchProviderInstallTest::installedFiles()
{
    const QString program = installed(PROVIDER_LIBEXECDIR, QStringLiteral("tern5-search-provider"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

    // The key file, under the name shells look for, names the launcher as its application.
    const QString keyFile = installed(
        PROVIDER_DATADIR, QStringLiteral("gnome-shell/search-providers/org.tern5.SearchProvider.ini"));
    QVERIFY2(QFileInfo::exists(keyFile), qPrintable(keyFile));
    const OrvConfig keys(keyFile, OrvConfig::SimpleConfig);
    const OrvConfigGroup group = keys.group("Shell Search Provider");
    // The default is an empty string, so a missing key fails the comparison just as a wrong value
    // does.
    QCOMPARE(group.readEntry("BusName", QString()), serviceName);
    QCOMPARE(group.readEntry("ObjectPath", QString()), objectPath);
    QCOMPARE(group.readEntry("Version", QString()), QStringLiteral("2"));
    const QString desktopId = group.readEntry("DesktopId", QString());
    QCOMPARE(desktopId, QStringLiteral("org.tern5.launcher.desktop"));
    QVERIFY(QFileInfo::exists(installed(PROVIDER_DATADIR, QStringLiteral("applications/") + desktopId)));

    // The service file names the program by its path in this prefix.
    QFile service(
        installed(PROVIDER_DATADIR, QStringLiteral("dbus-1/services/org.tern5.SearchProvider.service")));
    QVERIFY2(service.open(QIODevice::ReadOnly), qPrintable(service.fileName()));
    // The whole file is compared, apart from empty lines: another key, another order or another
    // path in Exec fails.
    QCOMPARE(QString::fromUtf8(service.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList { QStringLiteral("[D-BUS Service]"), QStringLiteral("Name=") + serviceName,
            QStringLiteral("Exec=") + program }));
}

void SearchProviderInstallTest::activatedFromTheInstalledServiceFile()
{
    // Folders of its own, but no QT_PLUGIN_PATH: the runners come from the prefix.
    QMap<QString, QString> activation;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
        { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_CACHE_HOME" }) {
        // A variable that is not set here is passed on as an empty string.
        activation.insert(QLatin1String(name), env.value(QLatin1String(name)));
    }
    const QDBusMessage update
        = busCall(QStringLiteral("UpdateActivationEnvironment"), { QVariant::fromValue(activation) });
    QVERIFY2(update.type() == QDBusMessage::ReplyMessage, qPrintable(update.errorMessage()));

    // This is the first call to the provider, so it starts the program. The variables have to be
    // with the bus by now, as a process that is already running would not get them.
    const QDBusMessage results
        = providerCall(QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("2+2") } });
    QVERIFY2(results.type() == QDBusMessage::ReplyMessage, qPrintable(results.errorMessage()));
    const QStringList ids = results.arguments().value(0).toStringList();
    QCOMPARE(ids.size(), 1);
    // Only the part up to "#" is compared; the rest of the id is left open.
    QVERIFY2(
        ids.constFirst().startsWith(QLatin1String("calculator/calculator_4#")), qPrintable(ids.constFirst()));
    const QDBusMessage metas = providerCall(QStringLiteral("GetResultMetas"), { ids });
    // An error reply holds no such list and gives an empty one, which the size check then catches.
    const QList<QVariantMap> list = qdbus_cast<QList<QVariantMap>>(metas.arguments().value(0));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.constFirst().value(QStringLiteral("name")).toString(), QStringLiteral("4"));

    // It is the installed program that answered.
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(serviceName);
    QVERIFY(pid.isValid());
    // The link in /proc leads to the running executable. Both sides are resolved, so a symbolic
    // link within the prefix's path makes no difference.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).canonicalFilePath(),
        QFileInfo(installed(PROVIDER_LIBEXECDIR, QStringLiteral("tern5-search-provider")))
            .canonicalFilePath());
}

void SearchProviderInstallTest::applicationsOnlyWhenOffered()
{
    // The installed applications runner finds an application of the user's; a shell lists the
    // installed applications itself, so the service offers it only when told to.
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
    QVERIFY(QDir().mkpath(applications));
    QFile entry(applications + QStringLiteral("/org.example.Sketchpad.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Sketchpad\nComment=Draws sketches\nExec=true\n");
    entry.close();

    ShellSearch shell(ShellSearch::Provider::fromKeyFile(installed(
        PROVIDER_DATADIR, QStringLiteral("gnome-shell/search-providers/org.tern5.SearchProvider.ini"))));
    const auto shownApplications = [&] {
        // setText() does nothing when the terms are the same as before, so the second search for
        // "sketchpad" would make no call without this.
        shell.clear();
        shell.setText(QStringLiteral("sketchpad"));
        QStringList names;
        // One wait covers both calls of a search: the handler of the result set sends
        // GetResultMetas before control returns to the event loop, so isBusy() is not seen false
        // in between. Each call may take 30 seconds, hence 60.
        if (!QTest::qWaitFor([&] { return !shell.isBusy(); }, 60000) || !shell.lastError().isEmpty()) {
            // The first comparison expects an empty list, so a failure must not return one; this
            // row makes it fail and shows the error.
            return QStringList { QStringLiteral("<failed: %1>").arg(shell.lastError()) };
        }
        for (const ShellSearch::Result &row : shell.shown()) {
            // Matches of other runners may be among the rows and do not count here.
            if (row.id.startsWith(QLatin1String("applications/"))) {
                names.append(row.name + QStringLiteral(" / ") + row.description);
            }
        }
        return names;
    };
    // The service may still run from the test before; the search should meet a process started
    // after the desktop file was written.
    QVERIFY(stopService());
    QCOMPARE(shownApplications(), QStringList());

    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(QDir().mkpath(config));
    const QString settings = config + QStringLiteral("/tern5-search-providerrc");
    // A failing check returns from the function early, and the settings must not outlive the test
    // even then.
    const auto restore = qScopeGuard([&] {
        stopService();
        QFile::remove(settings);
    });
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[SearchProvider]\nOfferApplications=true\n");
    file.close();
    // The process that answered the first search started without the settings file; the next one
    // starts with it in place.
    QVERIFY(stopService());
    QCOMPARE(shownApplications(), QStringList { QStringLiteral("Sketchpad / Draws sketches") });
}

void SearchProviderInstallTest::cleanupTestCase()
{
    QVERIFY(stopService());
}

TERN5_ISOLATED_TEST_MAIN(SearchProviderInstallTest)

#include "tst_searchprovider_install.moc"
