// The resident launcher as a session uses it: one process owns org.tern5.launcher on the test's
// private session bus and keeps its window; "tern5-launcher" run again (with no display of its own)
// shows or hides that window. The window is read back with X tools (xdotool, xwininfo, xprop) on a
// display of the test's own: two screens side by side (Xephyr inside Xvfb) where Xephyr is
// installed, one screen of Xvfb otherwise. One test runs the launcher on Wayland, under a headless
// compositor of its own (weston); one runs the hotkey commands the manual page gives for GNOME.

#include "serviceprocess.h"
#include "testenv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Generous bounds: the programs run under sanitizers on a machine that may be busy.
const int startTimeout = 60000;
const QString busName = QStringLiteral("org.tern5.launcher");
const QString objectPath = QStringLiteral("/org/tern5/launcher");

struct Window
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

} // namespace

// The resident process's signals, as seen on the bus.
class BusSignals : public QObject
{
    Q_OBJECT

public:
    explicit BusSignals(QDBusConnection bus = QDBusConnection::sessionBus())
    {
        setParent(QCoreApplication::instance());
        bus.connect(busName, objectPath, busName, QStringLiteral("Shown"), this, SIGNAL(shown()));
        bus.connect(busName, objectPath, busName, QStringLiteral("Hidden"), this, SIGNAL(hidden()));
    }

Q_SIGNALS:
    void shown();
    void hidden();
};

class LauncherResidentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void toggleKeepsOneWindow();
    void startsResidentOnFirstUse();
    void queryReachesTheRunners();
    void placement_data();
    void placement();
    void focusLoss_data();
    void focusLoss();
    void settingsWindow();
    void activatedFromInstalledPrefix();
    void wayland();
    void gnomeKeybindingRecipe();

private:
    // The environment of a launcher run: folders of its own, the test's display, no variable a user
    // would not have.
    QProcessEnvironment launcherEnvironment();
    bool startResident(const QStringList &platform = { QStringLiteral("-platform"), QStringLiteral("xcb") });
    // Runs "tern5-launcher ARGUMENTS" to its end, without a display unless @p withDisplay, with the
    // variables of @p extra; its exit code, or -1.
    int client(const QStringList &arguments, QByteArray *errors = nullptr, bool withDisplay = false,
        const QProcessEnvironment &extra = QProcessEnvironment());
    // Runs an X tool on the test's display; its standard output, null when it failed.
    QByteArray tool(const QString &program, const QStringList &arguments);
    // The launcher's window that is shown; empty when none is.
    QString shownWindow();
    Window window(const QString &id);
    bool focused(const QString &id);
    bool writeSettings(const QByteArray &text);

    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_xephyr;
    QString m_display;
    // Where each screen of the display is, left to right.
    QVector<QRect> m_screens;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ServiceProcess> m_resident;
};

namespace {

// Starts an X server that writes its display number to its standard output; the ":N" or empty.
QString startXServer(QProcess &server, const QString &program, const QStringList &arguments)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(program, QStringList { QStringLiteral("-displayfd"), QStringLiteral("1") } + arguments);
    if (!server.waitForStarted(startTimeout)) {
        return QString();
    }
    QByteArray output;
    (void)QTest::qWaitFor(
        [&] {
            output += server.readAllStandardOutput();
            return output.contains('\n') || server.state() == QProcess::NotRunning;
        },
        startTimeout);
    const QByteArray number = output.trimmed();
    return number.isEmpty() || server.state() != QProcess::Running
        ? QString()
        : QLatin1Char(':') + QString::fromLatin1(number);
}

void stopProcess(std::unique_ptr<QProcess> &process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(startTimeout)) {
            process->kill();
            process->waitForFinished(startTimeout);
        }
    }
    process.reset();
}

QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

} // namespace

void LauncherResidentTest::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    for (const char *name : { "xdotool", "xwininfo", "xprop" }) {
        if (program(QLatin1String(name)).isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (packages xdotool, x11-utils)")
                                 .arg(QLatin1String(name))));
        }
    }
    // Xvfb picks a free display itself. Without -noreset it resets each time its last client goes.
    const QStringList common { QStringLiteral("-nolisten"), QStringLiteral("tcp"),
        QStringLiteral("-noreset") };
    m_xvfb = std::make_unique<QProcess>();
    const QString xvfbDisplay = startXServer(*m_xvfb, QStringLiteral(XVFB_PATH),
        QStringList { QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("2048x768x24") }
            + common);
    QVERIFY2(!xvfbDisplay.isEmpty(), "Xvfb did not start");
    m_display = xvfbDisplay;
    m_screens = { QRect(0, 0, 2048, 768) };

    // Two screens side by side: Xephyr's screens joined by Xinerama. Without RandR, which would
    // report Xephyr's one output only, Qt takes the screens from Xinerama.
    const QString xephyr = program(QStringLiteral("Xephyr"));
    if (!xephyr.isEmpty()) {
        m_xephyr = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfbDisplay);
        m_xephyr->setProcessEnvironment(env);
        const QString display = startXServer(*m_xephyr, xephyr,
            QStringList { QStringLiteral("-screen"), QStringLiteral("1024x768+0+0"),
                QStringLiteral("-screen"), QStringLiteral("1024x768+1024+0"), QStringLiteral("+xinerama"),
                QStringLiteral("-extension"), QStringLiteral("RANDR") }
                + common);
        QVERIFY2(!display.isEmpty(), "Xephyr did not start");
        m_display = display;
        m_screens = { QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768) };
    }
}

void LauncherResidentTest::cleanupTestCase()
{
    stopProcess(m_xephyr);
    stopProcess(m_xvfb);
}

void LauncherResidentTest::cleanup()
{
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(busName)) {
        client({ QStringLiteral("--quit") });
        QTRY_VERIFY_WITH_TIMEOUT(
            !QDBusConnection::sessionBus().interface()->isServiceRegistered(busName), startTimeout);
    }
    if (m_resident) {
        QVERIFY(m_resident->process->state() == QProcess::NotRunning
            || m_resident->process->waitForFinished(startTimeout));
        QCOMPARE(m_resident->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_resident->process->exitCode(), 0);
        m_resident.reset();
    }
    m_home.reset();
}

QProcessEnvironment LauncherResidentTest::launcherEnvironment()
{
    if (!m_home) {
        m_home = std::make_unique<QTemporaryDir>();
    }
    QProcessEnvironment env = tern5IsolatedEnvironment(*m_home);
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("QT_PLUGIN_PATH"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Rendering without OpenGL: no GL driver loaded into a sanitizer-built program.
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Qt Quick's image loader (Debian's build) leaves textures behind at exit: suppressed by the
    // library's name, as the project's own suppressions do.
    const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    const QRegularExpressionMatch given
        = QRegularExpression(QStringLiteral("suppressions=([^:]*)")).match(lsan);
    if (given.hasMatch()) {
        QFile base(given.captured(1));
        QFile own(m_home->filePath(QStringLiteral("lsan.supp")));
        if (base.open(QIODevice::ReadOnly) && own.open(QIODevice::WriteOnly)) {
            own.write(base.readAll()
                + "\nleak:libQt5Quick.so\nleak:libQt5WaylandClient.so\nleak:libwayland-client.so\n");
            env.insert(QStringLiteral("LSAN_OPTIONS"),
                QString(lsan).replace(given.captured(0), QStringLiteral("suppressions=") + own.fileName()));
        }
    }
    return env;
}

bool LauncherResidentTest::startResident(const QStringList &platform)
{
    m_resident = std::make_unique<ServiceProcess>();
    m_resident->process->setProcessEnvironment(launcherEnvironment());
    return m_resident->startOnBus(QStringLiteral(LAUNCHER_PATH),
        QStringList { QStringLiteral("--resident") } + platform, busName, startTimeout);
}

int LauncherResidentTest::client(
    const QStringList &arguments, QByteArray *errors, bool withDisplay, const QProcessEnvironment &extra)
{
    QProcess process;
    QProcessEnvironment env = launcherEnvironment();
    env.insert(extra);
    // Asking needs no display: a hotkey daemon's command may have none.
    if (!withDisplay) {
        env.remove(QStringLiteral("DISPLAY"));
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(errors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(LAUNCHER_PATH), arguments);
    if (!process.waitForFinished(startTimeout)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (errors) {
        *errors = process.readAllStandardError();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray LauncherResidentTest::tool(const QString &name, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(program(name), arguments);
    if (!process.waitForFinished(startTimeout) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return QByteArray();
    }
    const QByteArray output = process.readAllStandardOutput();
    return output.isNull() ? QByteArray("") : output;
}

QString LauncherResidentTest::shownWindow()
{
    const QByteArray ids = tool(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
            QStringLiteral("^tern5-launcher$") });
    return QString::fromLatin1(ids).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

Window LauncherResidentTest::window(const QString &id)
{
    const QString info = QString::fromLatin1(tool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id }));
    const auto value = [&](const QString &label) {
        return QRegularExpression(label + QStringLiteral(":\\s*(-?\\d+)")).match(info).captured(1).toInt();
    };
    return Window { value(QStringLiteral("Absolute upper-left X")),
        value(QStringLiteral("Absolute upper-left Y")), value(QStringLiteral("Width")),
        value(QStringLiteral("Height")), info.contains(QLatin1String("Map State: IsViewable")) };
}

bool LauncherResidentTest::focused(const QString &id)
{
    return QString::fromLatin1(tool(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") }))
               .trimmed()
        == id;
}

bool LauncherResidentTest::writeSettings(const QByteArray &text)
{
    QFile file(m_home->filePath(QStringLiteral("config/findrarc")));
    return QDir().mkpath(m_home->filePath(QStringLiteral("config"))) && file.open(QIODevice::WriteOnly)
        && file.write(text) == text.size();
}

void LauncherResidentTest::toggleKeepsOneWindow()
{
    QVERIFY(startResident());
    BusSignals bus;
    QSignalSpy shown(&bus, &BusSignals::shown);
    QSignalSpy hidden(&bus, &BusSignals::hidden);
    // Started by the bus or a session, the window waits until asked for.
    QVERIFY(shownWindow().isEmpty());

    QCOMPARE(client({}), 0);
    QVERIFY(shown.wait(startTimeout));
    const QString id = shownWindow();
    QVERIFY(!id.isEmpty());
    // Frameless (Motif hints: decorations given, none) and above the others.
    const QByteArray properties = tool(QStringLiteral("xprop"),
        { QStringLiteral("-id"), id, QStringLiteral("_MOTIF_WM_HINTS"), QStringLiteral("_NET_WM_STATE") });
    QVERIFY2(
        QRegularExpression(QStringLiteral("_MOTIF_WM_HINTS\\S* = 0x[0-9a-f]*[2367abef], 0x[0-9a-f]+, 0x0,"))
            .match(QString::fromLatin1(properties))
            .hasMatch(),
        properties.constData());
    QVERIFY2(properties.contains("_NET_WM_STATE_ABOVE"), properties.constData());
    // It takes the keyboard.
    QTRY_VERIFY_WITH_TIMEOUT(focused(id), startTimeout);

    // One process a session: a second one leaves at once, and the first keeps the name.
    const QString owner = QDBusConnection::sessionBus().interface()->serviceOwner(busName);
    ServiceProcess second;
    second.process->setProcessEnvironment(launcherEnvironment());
    second.process->start(QStringLiteral(LAUNCHER_PATH),
        { QStringLiteral("--resident"), QStringLiteral("-platform"), QStringLiteral("xcb") });
    QVERIFY(second.process->waitForFinished(startTimeout));
    QCOMPARE(second.process->exitCode(), 0);
    QCOMPARE(QDBusConnection::sessionBus().interface()->serviceOwner(busName).value(), owner);

    QCOMPARE(client({ QStringLiteral("--toggle") }), 0);
    QVERIFY(hidden.wait(startTimeout));
    QVERIFY(!window(id).viewable);

    // Shown again: the same window, not a new one.
    QCOMPARE(client({ QStringLiteral("--toggle") }), 0);
    QVERIFY(shown.wait(startTimeout));
    QCOMPARE(shownWindow(), id);

    // Escape in the empty field closes the window as before; kept, it is only hidden.
    QTRY_VERIFY_WITH_TIMEOUT(focused(id), startTimeout);
    QVERIFY(!tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") }).isNull());
    QVERIFY(hidden.wait(startTimeout));
    QCOMPARE(m_resident->process->state(), QProcess::Running);
    QCOMPARE(client({ QStringLiteral("--toggle") }), 0);
    QVERIFY(shown.wait(startTimeout));
    QCOMPARE(shownWindow(), id);
    QCOMPARE(shown.count(), 3);
    QCOMPARE(hidden.count(), 2);

    // The session ends it with SIGTERM: it leaves as after --quit (the model saves its state).
    m_resident->process->terminate();
    QVERIFY(m_resident->process->waitForFinished(startTimeout));
    QCOMPARE(m_resident->process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_resident->process->exitCode(), 0);
}

void LauncherResidentTest::startsResidentOnFirstUse()
{
    BusSignals bus;
    QSignalSpy shown(&bus, &BusSignals::shown);
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(busName));
    // No service file on this bus: the program starts the resident process itself, gives it the
    // platform it was given (over the one the environment names), and ends.
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QCOMPARE(client({ QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--toggle") },
                 nullptr, true, offscreen),
        0);
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(busName));
    QVERIFY(shown.count() == 1 || shown.wait(startTimeout));
    QVERIFY(!shownWindow().isEmpty());
    // cleanup() ends it with --quit.
}

void LauncherResidentTest::queryReachesTheRunners()
{
    // The reference service as the one runner, declared in the run's data folder.
    launcherEnvironment();
    const QString remoteName
        = QStringLiteral("org.tern5.test.resident%1").arg(QCoreApplication::applicationPid());
    const QString folder = m_home->filePath(QStringLiteral("data/findra/dbusplugins"));
    QFile desktopFile(folder + QStringLiteral("/sampleremote.desktop"));
    QVERIFY(QDir().mkpath(folder) && desktopFile.open(QIODevice::WriteOnly));
    desktopFile.write(
        "[Desktop Entry]\nName=Sample remote\nX-Orvane-PluginInfo-Name=sampleremote\n"
        "X-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\nX-Lumora-DBusRunner-Service="
        + remoteName.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
    desktopFile.close();
    ServiceProcess remote;
    QVERIFY(remote.startOnBus(QStringLiteral(SAMPLEREMOTE_PATH), { remoteName }, remoteName, startTimeout));

    QVERIFY(startResident());
    BusSignals bus;
    QSignalSpy shown(&bus, &BusSignals::shown);
    // What the search-provider service runs: the window comes with the terms typed in.
    QCOMPARE(client({ QStringLiteral("--query=foo") }), 0);
    QVERIFY(shown.wait(startTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(remote.lines.contains(QStringLiteral("Matching:foo")), startTimeout);

    // Enter runs the best match and hides the kept window; the launch is in the state file at
    // once, while the resident process goes on (a session ends with each use).
    QSignalSpy hidden(&bus, &BusSignals::hidden);
    const QString id = shownWindow();
    QTRY_VERIFY_WITH_TIMEOUT(focused(id), startTimeout);
    QVERIFY(!tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Return") }).isNull());
    QVERIFY(hidden.wait(startTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(remote.lines.contains(QStringLiteral("Running:id1:")), startTimeout);
    QCOMPARE(m_resident->process->state(), QProcess::Running);
    const auto stateHolds = [&](const QByteArray &text) {
        QFile state(m_home->filePath(QStringLiteral("data/findrastaterc")));
        return state.open(QIODevice::ReadOnly) && state.readAll().contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(stateHolds("LaunchCounts="), startTimeout);
}

void LauncherResidentTest::placement_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<int>("screen");

    QTest::newRow("pointer on the first screen") << QPoint(100, 700) << 0;
    QTest::newRow("pointer on the second screen") << QPoint(1900, 50) << 1;
}

void LauncherResidentTest::placement()
{
    QFETCH(QPoint, pointer);
    QFETCH(int, screen);
    if (screen >= m_screens.size()) {
        QSKIP("The display has one screen (Xephyr, package xserver-xephyr, gives the test two)");
    }
    QVERIFY(startResident());
    BusSignals bus;
    QSignalSpy shown(&bus, &BusSignals::shown);
    QSignalSpy hidden(&bus, &BusSignals::hidden);

    // Shown once elsewhere first: the next show places it anew, it does not stay where it was.
    const QPoint elsewhere = m_screens.at((screen + 1) % m_screens.size()).center();
    for (const QPoint &at : { elsewhere, pointer }) {
        QVERIFY(!tool(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()) })
                     .isNull());
        if (!shownWindow().isEmpty()) {
            QCOMPARE(client({ QStringLiteral("--toggle") }), 0);
            QVERIFY(hidden.wait(startTimeout));
        }
        QCOMPARE(client({ QStringLiteral("--toggle") }), 0);
        QVERIFY(shown.wait(startTimeout));
    }
    const Window shownAt = window(shownWindow());
    QVERIFY(shownAt.viewable);
    const QPoint centre(shownAt.x + shownAt.width / 2, shownAt.y + shownAt.height / 2);
    const QPoint expected = m_screens.at(screen).center();
    QVERIFY2(qAbs(centre.x() - expected.x()) <= 1 && qAbs(centre.y() - expected.y()) <= 1,
        qPrintable(QStringLiteral("centre (%1, %2), expected (%3, %4)")
                       .arg(centre.x())
                       .arg(centre.y())
                       .arg(expected.x())
                       .arg(expected.y())));
}

void LauncherResidentTest::focusLoss_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("hides");

    QTest::newRow("default") << QByteArray() << true;
    QTest::newRow("HideOnFocusLoss=false") << QByteArray("[Launcher]\nHideOnFocusLoss=false\n") << false;
}

void LauncherResidentTest::focusLoss()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, hides);

    launcherEnvironment();
    QVERIFY(writeSettings(settings));
    QVERIFY(startResident());
    BusSignals bus;
    QSignalSpy shown(&bus, &BusSignals::shown);
    QSignalSpy hidden(&bus, &BusSignals::hidden);
    QCOMPARE(client({}), 0);
    QVERIFY(shown.wait(startTimeout));
    const QString id = shownWindow();
    QTRY_VERIFY_WITH_TIMEOUT(focused(id), startTimeout);

    // Another window takes the keyboard: here the root window, as when the user clicks the desktop.
    const QString root
        = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)"))
              .match(QString::fromLatin1(tool(QStringLiteral("xwininfo"), { QStringLiteral("-root") })))
              .captured(1);
    QVERIFY(!root.isEmpty());
    QVERIFY(!tool(QStringLiteral("xdotool"), { QStringLiteral("windowfocus"), root }).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!focused(id), startTimeout);
    if (hides) {
        QVERIFY(hidden.wait(startTimeout));
        QVERIFY(!window(id).viewable);
    } else {
        // Nothing is to happen: a while to show that nothing does.
        QVERIFY(!hidden.wait(2000));
        QVERIFY(window(id).viewable);
    }
}

void LauncherResidentTest::settingsWindow()
{
    QVERIFY(startResident());
    QByteArray errors;
    const int status = client({ QStringLiteral("--settings") }, &errors);
    if (status == 1 && errors.contains("has no settings window")) {
        QSKIP("This build has no settings window yet (qrc:/Settings.qml)");
    }
    QCOMPARE(status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow().isEmpty(), startTimeout);
}

void LauncherResidentTest::activatedFromInstalledPrefix()
{
    // Installed into a prefix of its own, and asked on a bus whose only service folder is the
    // prefix's: the bus starts the installed program from the service file installed with it.
    launcherEnvironment();
    const QString prefix = m_home->filePath(QStringLiteral("prefix"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TERN5_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(TERN5_BUILD_DIR), QStringLiteral("--prefix"), prefix });
    QVERIFY(install.waitForFinished(startTimeout * 5));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    const QString services = QDir(prefix).absoluteFilePath(QStringLiteral("share/dbus-1/services"));
    QFile service(services + QStringLiteral("/org.tern5.launcher.service"));
    QVERIFY(service.open(QIODevice::ReadOnly));
    QVERIFY2(
        service.readAll().contains("Exec="
            + QDir(prefix).absoluteFilePath(QStringLiteral("bin/tern5-launcher")).toUtf8() + " --resident"),
        qPrintable(service.fileName()));

    QFile config(m_home->filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n<servicedir>"
        + services.toUtf8()
        + "</servicedir>\n<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    // The bus passes its environment on to what it starts: the display, folders of the test's own.
    QProcessEnvironment env = launcherEnvironment();
    auto daemon = std::make_unique<QProcess>();
    daemon->setProcessEnvironment(env);
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    QVERIFY(daemon->waitForStarted(startTimeout));
    QByteArray address;
    QVERIFY(QTest::qWaitFor(
        [&] {
            address += daemon->readAllStandardOutput();
            return address.contains('\n') || daemon->state() == QProcess::NotRunning;
        },
        startTimeout));
    auto stopDaemon = qScopeGuard([&] { stopProcess(daemon); });
    address = address.trimmed();
    QDBusConnection bus
        = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("installed"));
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("installed")); });
    QVERIFY(bus.isConnected());
    QSignalSpy shown(new BusSignals(bus), &BusSignals::shown);

    const auto installed = [&](const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment clientEnv = env;
        clientEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        clientEnv.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(clientEnv);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QDir(prefix).absoluteFilePath(QStringLiteral("bin/tern5-launcher")), arguments);
        return process.waitForFinished(startTimeout) && process.exitStatus() == QProcess::NormalExit
            ? process.exitCode()
            : -1;
    };
    QCOMPARE(installed({ QStringLiteral("--toggle") }), 0);
    QVERIFY(shown.count() == 1 || shown.wait(startTimeout));
    QVERIFY(!shownWindow().isEmpty());
    const uint pid = bus.interface()->servicePid(busName).value();
    QVERIFY(pid != 0);
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath(),
        QFileInfo(QDir(prefix).absoluteFilePath(QStringLiteral("bin/tern5-launcher"))).canonicalFilePath());
    QCOMPARE(installed({ QStringLiteral("--quit") }), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(busName).value(), startTimeout);
}

void LauncherResidentTest::wayland()
{
    const QString weston = program(QStringLiteral("weston"));
    if (weston.isEmpty()) {
        QSKIP("weston is not installed (package weston)");
    }
    const QString qtPlugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
    if (!QFile::exists(qtPlugins + QStringLiteral("/platforms/libqwayland-generic.so"))) {
        QSKIP("Qt's wayland platform is not installed (package qtwayland5)");
    }
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(
        runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString socket = QStringLiteral("tern5-launcher-%1").arg(QCoreApplication::applicationPid());
    auto compositor = std::make_unique<QProcess>();
    QProcessEnvironment compositorEnv = QProcessEnvironment::systemEnvironment();
    compositorEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    compositorEnv.remove(QStringLiteral("DISPLAY"));
    compositorEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
    compositor->setProcessEnvironment(compositorEnv);
    compositor->setProcessChannelMode(QProcess::MergedChannels);
    compositor->start(weston,
        { QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
            QStringLiteral("--idle-time=0"), QStringLiteral("--width=1024"),
            QStringLiteral("--height=768") });
    QVERIFY(compositor->waitForStarted(startTimeout));
    auto stop = qScopeGuard([&] { stopProcess(compositor); });
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(runtime.filePath(socket)) || compositor->state() == QProcess::NotRunning, startTimeout);
    QVERIFY2(compositor->state() == QProcess::Running, compositor->readAll().constData());

    QProcessEnvironment env = launcherEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    // As QT_QUICK_BACKEND on X11: no GL driver loaded into a sanitizer-built program (Qt warns that
    // it has no such integration, and draws into shared memory).
    env.insert(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), QStringLiteral("none"));

    // Resident: shown on the bus's request, and drawn once the compositor took the window.
    m_resident = std::make_unique<ServiceProcess>();
    m_resident->process->setProcessEnvironment(env);
    QVERIFY(m_resident->startOnBus(QStringLiteral(LAUNCHER_PATH),
        { QStringLiteral("--resident"), QStringLiteral("-platform"), QStringLiteral("wayland") }, busName,
        startTimeout));
    BusSignals bus;
    QSignalSpy shown(&bus, &BusSignals::shown);
    QCOMPARE(client({}), 0);
    QVERIFY(shown.wait(startTimeout));

    // Keys reach the field. The headless compositor has no keyboard, so they are played into the
    // window by the program's script (a window of its own, the same QML).
    const QString script = m_home->filePath(QStringLiteral("script"));
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write("type 2+3\nreport\nkey Escape\nkey Escape\n");
    scriptFile.close();
    QProcess standalone;
    standalone.setProcessEnvironment(env);
    standalone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standalone.start(QStringLiteral(LAUNCHER_PATH),
        { QStringLiteral("-platform"), QStringLiteral("wayland"), QStringLiteral("--script"), script });
    QVERIFY(standalone.waitForFinished(startTimeout));
    QCOMPARE(standalone.exitCode(), 0);
    const QByteArray report = standalone.readAllStandardOutput().split('\n').value(0);
    QCOMPARE(QJsonDocument::fromJson(report).object().value(QStringLiteral("text")).toString(),
        QStringLiteral("2+3"));

    // Ended while its compositor is still there.
    QCOMPARE(client({ QStringLiteral("--quit") }), 0);
    QVERIFY(m_resident->process->waitForFinished(startTimeout));
}

void LauncherResidentTest::gnomeKeybindingRecipe()
{
    if (program(QStringLiteral("gsettings")).isEmpty()) {
        QSKIP("gsettings is not installed (package libglib2.0-bin)");
    }
    const QString schema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
    QProcess list;
    QProcessEnvironment systemData = QProcessEnvironment::systemEnvironment();
    systemData.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    list.setProcessEnvironment(systemData);
    list.start(program(QStringLiteral("gsettings")), { QStringLiteral("list-schemas") });
    QVERIFY(list.waitForFinished(startTimeout));
    if (!list.readAllStandardOutput().split('\n').contains(schema.toLatin1())) {
        QSKIP("GNOME's keybinding schema is not installed (package gnome-settings-daemon-common)");
    }

    // The commands exactly as the manual page gives them, between its two markers.
    QFile page(QStringLiteral(LAUNCHER_MANUAL_PAGE));
    QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(page.readAll());
    const int begin = text.indexOf(QLatin1String(".\\\" gnome-keybinding-begin\n"));
    const int end = text.indexOf(QLatin1String(".\\\" gnome-keybinding-end"));
    QVERIFY(begin >= 0 && end > begin);
    QStringList commands;
    const QStringList lines = text.mid(begin, end - begin).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString line : lines) {
        if (line.startsWith(QLatin1Char('.'))) {
            continue; // requests and comments of the page
        }
        line.replace(QLatin1String("\\-"), QLatin1String("-"))
            .replace(QLatin1String("\\(aq"), QLatin1String("'"));
        QVERIFY2(!line.contains(QLatin1Char('\\')), qPrintable(line));
        commands.append(line);
    }
    QCOMPARE(commands.size(), 4);

    // The memory backend forgets when its process ends, and each command is a process: the file
    // backend keeps the values in the test's own folder instead.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = tern5IsolatedEnvironment(home);
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // The schemas are the system's (the test's own data folders have none).
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    const auto run = [&](const QString &command) {
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
        return shell.waitForFinished(startTimeout) && shell.exitCode() == 0
            ? QString::fromUtf8(shell.readAllStandardOutput()).trimmed()
            : QStringLiteral("(failed)");
    };
    for (const QString &command : qAsConst(commands)) {
        QVERIFY2(run(command) != QLatin1String("(failed)"), qPrintable(command));
    }
    const QString path
        = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tern5-launcher/");
    QVERIFY(run(QStringLiteral("gsettings get ") + schema + QStringLiteral(" custom-keybindings"))
                .contains(path));
    const QString binding = schema + QStringLiteral(".custom-keybinding:") + path;
    QCOMPARE(run(QStringLiteral("gsettings get ") + binding + QStringLiteral(" command")),
        QStringLiteral("'tern5-launcher --toggle'"));
    QCOMPARE(run(QStringLiteral("gsettings get ") + binding + QStringLiteral(" binding")),
        QStringLiteral("'<Super>space'"));
    QVERIFY(run(QStringLiteral("gsettings get ") + binding + QStringLiteral(" name")) != QLatin1String("''"));
}

TERN5_ISOLATED_TEST_MAIN_WITH(LauncherResidentTest, QGuiApplication)

#include "tst_launcher_resident.moc"
