// tern5-launcher: a search field over the runner model, with results as you type.
//
//   tern5-launcher [--query TEXT] [--screenshot FILE]
//
// --screenshot saves a picture of the window as soon as the results of the first query are shown
// (or the window is first drawn, without a query) and quits; exit status 0 when the file was written.

#include "iconitem.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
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

// Grabs the window into a file once, then ends the program.
class Screenshot : public QObject
{
    Q_OBJECT

public:
    Screenshot(QQuickWindow *window, const QString &fileName)
        : m_window(window)
        , m_fileName(fileName)
    {
        connect(window, &QQuickWindow::frameSwapped, this, &Screenshot::frameSwapped);
    }

public Q_SLOTS:
    // The picture is wanted now; it is taken once the window has been on screen at least once.
    void request()
    {
        m_requested = true;
        if (m_framesSwapped > 0) {
            // Not from inside the handler that asked: its own changes are laid out first.
            QMetaObject::invokeMethod(this, &Screenshot::take, Qt::QueuedConnection);
        }
    }

private Q_SLOTS:
    void frameSwapped()
    {
        if (++m_framesSwapped == 1 && m_requested) {
            QMetaObject::invokeMethod(this, &Screenshot::take, Qt::QueuedConnection);
        }
    }

    void take()
    {
        if (m_taken || !m_window) {
            return;
        }
        m_taken = true;
        // grabWindow() lays out and renders the scene as it is now.
        const QImage image = m_window->grabWindow();
        if (image.isNull() || !image.save(m_fileName, "PNG")) {
            std::fprintf(stderr, "Cannot write the screenshot %s\n", qPrintable(m_fileName));
            QCoreApplication::exit(1);
            return;
        }
        QCoreApplication::exit(0);
    }

private:
    QPointer<QQuickWindow> m_window;
    const QString m_fileName;
    int m_framesSwapped = 0;
    bool m_requested = false;
    bool m_taken = false;
};

const QCommandLineOption queryOption(
    QStringLiteral("query"), QStringLiteral("Start with TEXT typed in."), QStringLiteral("TEXT"));
const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
    QStringLiteral("Save a picture of the window to FILE once the results are shown, then quit."),
    QStringLiteral("FILE"));

void parseArguments(QCommandLineParser &parser, const QCoreApplication &app)
{
    parser.setApplicationDescription(QStringLiteral("Search with the installed runners."));
    parser.addHelpOption();
    parser.addOption(queryOption);
    parser.addOption(screenshotOption);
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
        if (arg == "--query" || arg == "--screenshot") {
            ++i; // its value, whatever it looks like
        } else if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all") {
            return true;
        }
    }
    return false;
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
    QCommandLineParser parser;
    parseArguments(parser, app);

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
    qmlRegisterType<IconItem>("Tern5.Launcher", 1, 0, "IconItem");

    const QString query = parser.value(queryOption);
    engine.setInitialProperties({ { QStringLiteral("initialQuery"), query } });
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    QQuickWindow *window = engine.rootObjects().isEmpty()
        ? nullptr
        : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window) {
        std::fprintf(stderr, "The launcher window could not be created\n");
        return 1;
    }

    std::unique_ptr<Screenshot> screenshot;
    if (parser.isSet(screenshotOption)) {
        screenshot = std::make_unique<Screenshot>(window, parser.value(screenshotOption));
        if (query.trimmed().isEmpty()) {
            screenshot->request();
        } else {
            QObject::connect(window, SIGNAL(resultsShown()), screenshot.get(), SLOT(request()));
        }
    }
    return app.exec();
}

#include "main.moc"
