// tern5-launcher: a search field over the runner model, with results as you type.
//
//   tern5-launcher [--toggle | --query TEXT | --settings | --quit]
//   tern5-launcher --resident
//   tern5-launcher --standalone [--query TEXT] [--keep-open] [--screenshot FILE | --script FILE]
//
// One launcher process a session keeps the window (see resident.h) and owns the bus name
// org.tern5.launcher. Run without --resident, the program only asks that process to show or hide
// its window, to show it with TEXT typed in, to open the settings or to end, and ends itself; the
// bus starts the resident process on first use where its service file is installed, else this
// program starts it.
//
// Without a session bus, with --standalone, --screenshot or --script, the window is this process's
// own and ends with it: it closes once a match ran, unless --keep-open. --screenshot saves a picture
// of the window as soon as the results of the first query are shown (or the window is first drawn,
// without a query) and quits; exit status 0 when the file was written. --script plays the steps of
// a file on the window (see launcherscript.h).

#include "launcheradaptor.h"
#include "launcherscript.h"
#include "resident.h"
#include "textmarkup.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// The folder the build tree's QML module lives in, when this program runs from its build folder.
QString buildTreeQmlDir()
{
    const QString appDir = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    const QString buildDir = QDir(QStringLiteral(TERN5_LAUNCHER_BUILD_DIR)).canonicalPath();
    const QFileInfo qmlDir(QStringLiteral(TERN5_BUILD_QML_DIR));
    if (buildDir.isEmpty() || appDir != buildDir || !qmlDir.isDir()) {
        return QString();
    }
    return qmlDir.absoluteFilePath();
}

// The QML folder installed under the same prefix as this program.
QString installedQmlDir()
{
    const QFileInfo qmlDir(
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(TERN5_QML_RELATIVE_DIR));
    return qmlDir.isDir() ? qmlDir.canonicalFilePath() : QString();
}

const QCommandLineOption queryOption(
    QStringLiteral("query"), QStringLiteral("Start with TEXT typed in."), QStringLiteral("TEXT"));
const QCommandLineOption keepOpenOption(
    QStringLiteral("keep-open"), QStringLiteral("Keep the window open after a match ran."));
const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
    QStringLiteral("Save a picture of the window to FILE once the results are shown, then quit."),
    QStringLiteral("FILE"));
const QCommandLineOption scriptOption(QStringLiteral("script"),
    QStringLiteral("Play the steps in FILE on the window (wait, key, type, shot, report, quit)."),
    QStringLiteral("FILE"));
const QCommandLineOption toggleOption(QStringLiteral("toggle"),
    QStringLiteral("Show the launcher window, or hide it when it is shown (the default)."));
const QCommandLineOption settingsOption(
    QStringLiteral("settings"), QStringLiteral("Open the settings window."));
const QCommandLineOption quitOption(QStringLiteral("quit"), QStringLiteral("End the resident launcher."));
const QCommandLineOption residentOption(QStringLiteral("resident"),
    QStringLiteral("Be the session's launcher process, its window hidden until asked for."));
const QCommandLineOption standaloneOption(
    QStringLiteral("standalone"), QStringLiteral("Open a window of this process's own, which ends with it."));
// Qt's own options, which the resident process started from here gets too.
const QCommandLineOption platformOption(QStringLiteral("platform"), QString(), QStringLiteral("NAME"));
const QCommandLineOption displayOption(QStringLiteral("display"), QString(), QStringLiteral("DISPLAY"));

// Generous: a resident process started for the call loads its window first, under sanitizers too.
const int residentTimeout = 60000;

void parseArguments(QCommandLineParser &parser, const QCoreApplication &app)
{
    parser.setApplicationDescription(QStringLiteral("Search with the installed runners."));
    parser.addHelpOption();
    parser.addOption(queryOption);
    parser.addOption(keepOpenOption);
    parser.addOption(screenshotOption);
    parser.addOption(scriptOption);
    parser.addOption(toggleOption);
    parser.addOption(settingsOption);
    parser.addOption(quitOption);
    parser.addOption(residentOption);
    parser.addOption(standaloneOption);
    for (QCommandLineOption option : { platformOption, displayOption }) {
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // "-platform xcb" as Qt takes it, where no GUI application took it out first.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.process(app);
}

enum class Mode { Standalone, Resident, Client };

// Decided before any application object exists, as the client needs no display.
Mode modeOf(int argc, char *argv[])
{
    bool resident = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") {
            break;
        }
        if (arg == "--standalone" || arg == "--script" || arg == "--screenshot" || arg.startsWith("--script=")
            || arg.startsWith("--screenshot=")) {
            return Mode::Standalone;
        }
        if (arg == "--query" || arg == "-platform" || arg == "--platform" || arg == "-display"
            || arg == "--display") {
            ++i; // its value, whatever it looks like
        } else if (arg == "--resident") {
            resident = true;
        }
    }
    if (resident) {
        return Mode::Resident;
    }
    return qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ? Mode::Standalone : Mode::Client;
}

// The same command line again, as a window of its own: the session bus named in the environment
// cannot be reached.
[[noreturn]] void execStandalone(int argc, char *argv[])
{
    std::vector<char *> args(argv, argv + argc);
    static char standalone[] = "--standalone";
    args.insert(args.begin() + 1, standalone);
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    std::perror("tern5-launcher");
    std::_Exit(1);
}

// Off-screen there is nothing to draw with a GPU for: Qt Quick's software renderer spares loading
// OpenGL, unless the user chose a renderer.
void chooseRenderer()
{
    const QString platform = QGuiApplication::platformName();
    if ((platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        && qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE")) {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
}

// Loads the launcher window into @p engine; null, with a message printed, when it cannot be had.
QQuickWindow *loadWindow(QQmlApplicationEngine &engine, const QVariantMap &properties)
{
    // Each path added goes first, so the build tree's module wins over an installed one.
    const QString installed = installedQmlDir();
    if (!installed.isEmpty()) {
        engine.addImportPath(installed);
    }
    const QString buildTree = buildTreeQmlDir();
    if (!buildTree.isEmpty()) {
        engine.addImportPath(buildTree);
    }
    qmlRegisterSingletonType<TextMarkup>("Tern5.Launcher", 1, 0, "Markup",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new TextMarkup; });
    engine.setInitialProperties(properties);
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    QQuickWindow *window = engine.rootObjects().isEmpty()
        ? nullptr
        : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        std::fprintf(stderr, "The launcher window could not be created\n");
    }
    return window;
}

void setUpApplication(QCoreApplication &app)
{
    app.setApplicationName(QStringLiteral("tern5-launcher"));
    if (auto *gui = qobject_cast<QGuiApplication *>(&app)) {
        gui->setApplicationDisplayName(QStringLiteral("Launcher"));
        gui->setDesktopFileName(QStringLiteral("org.tern5.launcher"));
    }
}

QDBusMessage residentCall(const QString &method, const QVariantList &arguments, bool autoStart)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(ResidentLauncher::busName),
        QLatin1String(ResidentLauncher::objectPath), QLatin1String(ResidentLauncher::busName), method);
    call.setArguments(arguments);
    call.setAutoStartService(autoStart);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, residentTimeout);
}

// Starts the resident process from this program and waits until it owns its name.
bool startResident(const QCommandLineParser &parser)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(
        QLatin1String(ResidentLauncher::busName), bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QStringList arguments { QStringLiteral("--resident") };
    for (const QCommandLineOption &option : { platformOption, displayOption }) {
        if (parser.isSet(option)) {
            arguments << QLatin1Char('-') + option.names().constFirst() << parser.value(option);
        }
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments, QString(), &pid)) {
        std::fprintf(stderr, "Cannot start the resident launcher\n");
        return false;
    }
    const auto registered = [&bus] {
        return bus.interface()->isServiceRegistered(QLatin1String(ResidentLauncher::busName)).value();
    };
    // Until the name comes, or the process ends without it (no display, say).
    QTimer alive;
    QObject::connect(&alive, &QTimer::timeout, &loop, [&loop, pid] {
        if (::kill(pid_t(pid), 0) != 0) {
            loop.quit();
        }
    });
    alive.start(100);
    QTimer::singleShot(residentTimeout, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    if (!registered()) {
        loop.exec();
    }
    if (!registered()) {
        std::fprintf(stderr, "The resident launcher did not start\n");
        return false;
    }
    return true;
}

// Asks the resident process for what the command line says; its exit status.
int runClient(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setUpApplication(app);
    QCommandLineParser parser;
    parseArguments(parser, app);
    if (!QDBusConnection::sessionBus().isConnected()) {
        execStandalone(argc, argv);
    }
    QString method = QStringLiteral("Toggle");
    QVariantList arguments;
    if (parser.isSet(quitOption)) {
        method = QStringLiteral("Quit");
    } else if (parser.isSet(settingsOption)) {
        method = QStringLiteral("OpenSettings");
    } else if (parser.isSet(queryOption)) {
        method = QStringLiteral("Show");
        arguments = { parser.value(queryOption) };
    }
    // The bus starts the resident process where its service file is installed.
    QDBusMessage reply = residentCall(method, arguments, method != QLatin1String("Quit"));
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        if (method == QLatin1String("Quit")) {
            return 0; // nothing to end
        }
        if (!startResident(parser)) {
            return 1;
        }
        reply = residentCall(method, arguments, false);
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "The resident launcher did not answer: %s\n", qPrintable(reply.errorMessage()));
        if (reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn"))) {
            std::fprintf(stderr,
                "(started by the session bus, it needs DISPLAY or WAYLAND_DISPLAY in the bus's activation "
                "environment: dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY)\n");
        }
        return 1;
    }
    if (method == QLatin1String("OpenSettings") && !reply.arguments().value(0).toBool()) {
        std::fprintf(stderr, "The launcher has no settings window\n");
        return 1;
    }
    return 0;
}

// SIGTERM, SIGINT and SIGHUP (the session ending) quit the event loop, so that the model saves its
// launch counts and history on the way out as after --quit.
void quitOnTermination(QCoreApplication &app)
{
    static int fds[2] = { -1, -1 };
    if (::pipe(fds) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = [](int) {
        const char byte = 1;
        (void)!::write(fds[1], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : { SIGTERM, SIGINT, SIGHUP }) {
        ::sigaction(number, &action, nullptr);
    }
    auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
}

// The session's launcher process: owns the bus name and keeps the window until asked to end or the
// session bus goes.
int runResident(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    setUpApplication(app);
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parseArguments(parser, app);
    chooseRenderer();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "Cannot reach the session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    int status = 0;
    {
        ResidentLauncher resident;
        new LauncherAdaptor(&resident);
        // The object first: a call that comes with the name finds it, and waits for the window.
        if (!bus.registerObject(
                QLatin1String(ResidentLauncher::objectPath), &resident, QDBusConnection::ExportAdaptors)) {
            std::fprintf(stderr, "Cannot export %s\n", ResidentLauncher::objectPath);
            return 1;
        }
        if (!bus.registerService(QLatin1String(ResidentLauncher::busName))) {
            // Another launcher process came first; it is the one the session uses.
            std::fprintf(stderr, "A resident launcher runs already\n");
            return 0;
        }
        QQmlApplicationEngine engine;
        QQuickWindow *window = loadWindow(engine,
            { { QStringLiteral("initialQuery"), QString() }, { QStringLiteral("keepOpen"), false },
                { QStringLiteral("visible"), false } });
        if (!window) {
            return 1;
        }
        resident.setWindow(window, &engine);
        // One settings window, the resident one, also for the window's own settings button.
        if (window->metaObject()->indexOfProperty("opensSettingsItself") >= 0
            && window->metaObject()->indexOfSignal("settingsRequested()") >= 0) {
            window->setProperty("opensSettingsItself", false);
            QObject::connect(window, SIGNAL(settingsRequested()), &resident, SLOT(OpenSettings()));
        }
        quitOnTermination(app);

        // Nothing can reach us once the session bus is gone, and a new session starts its own
        // launcher. The connection tells of its end only by isConnected(), so it is asked now and then.
        QTimer busCheck;
        busCheck.setInterval(1000);
        QObject::connect(&busCheck, &QTimer::timeout, &app, [&bus] {
            if (!bus.isConnected()) {
                QCoreApplication::quit();
            }
        });
        busCheck.start();
        status = app.exec();
        bus.unregisterService(QLatin1String(ResidentLauncher::busName));
        resident.releaseWindows();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

// Asking for help needs no display: it is answered before the window system is set up.
bool wantsHelp(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") {
            break;
        }
        if (arg == "--query" || arg == "--screenshot" || arg == "--script") {
            ++i; // its value, whatever it looks like
        } else if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all") {
            return true;
        }
    }
    return false;
}

// The steps of --screenshot or --script; false, with a message printed, when they cannot be had.
bool scriptSteps(const QCommandLineParser &parser, QStringList *steps)
{
    if (parser.isSet(screenshotOption) && parser.isSet(scriptOption)) {
        std::fprintf(stderr, "--screenshot and --script cannot be combined\n");
        return false;
    }
    if (parser.isSet(screenshotOption)) {
        *steps = QStringList { QStringLiteral("wait results"),
            QStringLiteral("shot ") + parser.value(screenshotOption), QStringLiteral("quit") };
    } else if (parser.isSet(scriptOption)) {
        QFile file(parser.value(scriptOption));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(
                stderr, "Cannot read %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
            return false;
        }
        *steps = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
    return true;
}

// On X11 the text a copy action put on the clipboard lives in this process: serve it a little
// longer once the window is gone, until another program takes the clipboard over.
void keepClipboardAlive()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !clipboard->ownsClipboard()) {
        return;
    }
    QEventLoop loop;
    QObject::connect(clipboard, &QClipboard::dataChanged, &loop, [&loop, clipboard] {
        if (!clipboard->ownsClipboard()) {
            loop.quit();
        }
    });
    QTimer::singleShot(2000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (wantsHelp(argc, argv)) {
        QCoreApplication app(argc, argv);
        setUpApplication(app);
        QCommandLineParser parser;
        parseArguments(parser, app); // prints the help and exits
        return 0;
    }
    switch (modeOf(argc, argv)) {
    case Mode::Client:
        return runClient(argc, argv);
    case Mode::Resident:
        return runResident(argc, argv);
    case Mode::Standalone:
        break;
    }

    QGuiApplication app(argc, argv);
    setUpApplication(app);
    QCommandLineParser parser;
    parseArguments(parser, app);
    chooseRenderer();

    QStringList steps;
    if (!scriptSteps(parser, &steps)) {
        return 2;
    }
    LauncherScript script;
    QString error;
    if (!script.parse(steps, &error)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(parser.value(scriptOption)), qPrintable(error));
        return 2;
    }

    int status = 0;
    {
        QQmlApplicationEngine engine;
        QQuickWindow *window = loadWindow(engine,
            { { QStringLiteral("initialQuery"), parser.value(queryOption) },
                { QStringLiteral("keepOpen"), parser.isSet(keepOpenOption) } });
        if (!window) {
            return 1;
        }
        if (!steps.isEmpty()) {
            script.start(window);
        }
        status = app.exec();
        // The window is gone. What a copy action put on the clipboard is served first, before the
        // model's teardown and state writing, during which nothing would answer a paste.
        if (status == 0) {
            keepClipboardAlive();
        }
        // Then the engine goes, and with it the model: its runners are torn down and the launch
        // counts saved before anything below.
    }
    // What the engine's image loader left for deletion (finished icon responses and their
    // pictures) goes now rather than being lost at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
