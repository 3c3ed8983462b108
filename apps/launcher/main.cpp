// tern5-launcher: a search field over the runner model, with results as you type.
//
//   tern5-launcher [--query TEXT] [--keep-open] [--screenshot FILE | --script FILE]
//
// The window closes once a match ran, unless --keep-open. --screenshot saves a picture of the
// window as soon as the results of the first query are shown (or the window is first drawn,
// without a query) and quits; exit status 0 when the file was written. --script plays the steps of
// a file on the window (see launcherscript.h).

#include "launcherscript.h"
#include "textmarkup.h"

#include <QClipboard>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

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

void parseArguments(QCommandLineParser &parser, const QCoreApplication &app)
{
    parser.setApplicationDescription(QStringLiteral("Search with the installed runners."));
    parser.addHelpOption();
    parser.addOption(queryOption);
    parser.addOption(keepOpenOption);
    parser.addOption(screenshotOption);
    parser.addOption(scriptOption);
    parser.process(app);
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
        app.setApplicationName(QStringLiteral("tern5-launcher"));
        QCommandLineParser parser;
        parseArguments(parser, app); // prints the help and exits
        return 0;
    }

    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tern5-launcher"));
    app.setApplicationDisplayName(QStringLiteral("Launcher"));
    app.setDesktopFileName(QStringLiteral("org.tern5.launcher"));
    QCommandLineParser parser;
    parseArguments(parser, app);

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

        engine.setInitialProperties({ { QStringLiteral("initialQuery"), parser.value(queryOption) },
            { QStringLiteral("keepOpen"), parser.isSet(keepOpenOption) } });
        engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
        QQuickWindow *window = engine.rootObjects().isEmpty()
            ? nullptr
            : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (!window) {
            std::fprintf(stderr, "The launcher window could not be created\n");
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
