// findra: the command-line front end. Runs a query over the installed runners and prints the
// matches, runs one of them, lists the runners and the history, or searches as you type (-i).
// Built on the library's public headers only. Run "findra --help" for the options.

#include "clipboard.h"
#include "interactive.h"
#include "matchlist.h"
#include "options.h"
#include "querycommand.h"
#include "terminal.h"

#include <abstractrunner.h>
#include <orvactivitiesconsumer.h>
#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <orvsharedconfig.h>
#include <runnermanager.h>
#include <runnersyntax.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>

#include <unistd.h>

using Findra::Options;
using Lumora::AbstractRunner;
using Lumora::RunnerManager;

namespace {

void printOut(const QString &text)
{
    Findra::writeText(STDOUT_FILENO, text);
}

void printJson(const QJsonObject &object)
{
    Findra::writeBytes(STDOUT_FILENO, Findra::jsonLine(object) + '\n');
}

int listRunners(RunnerManager &manager, bool json)
{
    const QVector<OrvPluginMetaData> installed = RunnerManager::runnerMetaDataList();
    const QString problem = Findra::runnerProblem(manager, QString());
    if (installed.isEmpty()) {
        Findra::writeText(STDERR_FILENO, QStringLiteral("findra: ") + problem + QLatin1Char('\n'));
        return 1;
    }
    // What a query would use, before the others are loaded (only for their syntaxes).
    QSet<QString> used;
    const QList<AbstractRunner *> loaded = manager.runners();
    for (const AbstractRunner *runner : loaded) {
        used.insert(runner->id());
    }
    const OrvConfigGroup plugins(OrvSharedConfig::openConfig(), "Plugins");

    QVector<OrvPluginMetaData> sorted = installed;
    std::sort(sorted.begin(), sorted.end(),
        [](const OrvPluginMetaData &a, const OrvPluginMetaData &b) { return a.pluginId() < b.pluginId(); });
    int idWidth = 0, nameWidth = 0;
    for (const OrvPluginMetaData &metaData : qAsConst(sorted)) {
        idWidth = std::max(idWidth, Findra::displayWidth(metaData.pluginId()));
        nameWidth = std::max(nameWidth, Findra::displayWidth(metaData.name()));
    }

    QString out;
    for (const OrvPluginMetaData &metaData : qAsConst(sorted)) {
        const QString id = metaData.pluginId();
        const bool enabled = plugins.readEntry(id + QLatin1String("Enabled"), metaData.isEnabledByDefault());
        manager.loadRunner(metaData);
        const AbstractRunner *runner = manager.runner(id);
        const QList<Lumora::RunnerSyntax> syntaxes
            = runner ? runner->syntaxes() : QList<Lumora::RunnerSyntax>();
        const QString source = Findra::runnerSource(metaData);
        if (json) {
            QJsonArray syntaxArray;
            for (const Lumora::RunnerSyntax &syntax : syntaxes) {
                syntaxArray.append(QJsonObject {
                    { QStringLiteral("queries"), QJsonArray::fromStringList(syntax.exampleQueries()) },
                    { QStringLiteral("description"), syntax.description() } });
            }
            printJson(QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), metaData.name() },
                { QStringLiteral("description"), metaData.description() },
                { QStringLiteral("enabled"), enabled }, { QStringLiteral("used"), used.contains(id) },
                { QStringLiteral("loadable"), runner != nullptr }, { QStringLiteral("source"), source },
                { QStringLiteral("file"), metaData.fileName() },
                { QStringLiteral("syntaxes"), syntaxArray } });
            continue;
        }
        QString state = enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
        if (!runner) {
            state += QStringLiteral(", cannot be loaded");
        } else if (enabled && !used.contains(id)) {
            state += QStringLiteral(", not used");
        }
        QString line = Findra::padded(id, idWidth) + QStringLiteral("  ")
            + Findra::padded(metaData.name(), nameWidth) + QStringLiteral("  ") + Findra::padded(source, 6)
            + QStringLiteral("  ") + state;
        out += line + QLatin1Char('\n');
        for (const Lumora::RunnerSyntax &syntax : syntaxes) {
            out += QStringLiteral("    %1  %2\n")
                       .arg(syntax.exampleQueries().join(QStringLiteral(", ")),
                           Findra::oneLine(syntax.description()));
        }
    }
    printOut(out);
    return 0;
}

// How long --history and --suggest wait for the activities service to tell the current activity,
// in ms. Without a service they wait for nothing: the bus says at once that nobody owns its name.
constexpr int activitiesWaitMs = 3000;

// The history is kept per activity, and the manager's activities client learns the current one
// from the service only after the manager was made; read before, it would be the history kept
// outside any activity. A service that does not answer in time gets that one too.
void waitForCurrentActivity()
{
    OrvActivities::Consumer::waitForServiceStatus(activitiesWaitMs);
}

int printHistory(const RunnerManager &manager, bool json)
{
    waitForCurrentActivity();
    const QStringList history = manager.history();
    QString out;
    for (const QString &entry : history) {
        if (json) {
            printJson(QJsonObject { { QStringLiteral("query"), entry } });
        } else {
            out += entry + QLatin1Char('\n');
        }
    }
    printOut(out);
    return 0;
}

// Like grep: status 1 when nothing fits.
int printSuggestion(const RunnerManager &manager, const QString &prefix, bool json)
{
    waitForCurrentActivity();
    const QString suggestion = manager.getHistorySuggestion(prefix);
    if (suggestion.isEmpty()) {
        return 1;
    }
    if (json) {
        printJson(QJsonObject { { QStringLiteral("suggestion"), suggestion } });
    } else {
        printOut(suggestion + QLatin1Char('\n'));
    }
    return 0;
}

// Only a run match may need a display (its runner may copy to the clipboard), and only then does
// findra connect to the one there is; everything else works without, over ssh and in scripts alike.
bool mayRunMatch(const Options &options)
{
    return options.mode == Options::Interactive || options.runIndex > 0;
}

// The platform of that GUI application: an explicit choice (QT_QPA_PLATFORM) is respected, nothing
// is returned then. Qt tries the names in turn, so a display that cannot be reached falls back to
// the minimal platform.
//
// The choice goes to Qt as "-platform", never through QT_QPA_PLATFORM: the programs that runners
// start inherit our environment, and a "minimal" there would start them with no window.
QByteArray choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return QByteArray();
    }
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        platforms += "xcb;";
    }
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        platforms += "wayland;";
    }
    return platforms + "minimal";
}

} // namespace

int main(int argc, char **argv)
{
    // The arguments are read before the application object exists, since they decide its platform;
    // so the locale that decodes them is set here, as the application object would set it.
    std::setlocale(LC_ALL, "");
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    Options options;
    QString error;
    if (!Findra::parseOptions(arguments, &options, &error)) {
        Findra::writeText(
            STDERR_FILENO, QStringLiteral("findra: ") + error + QStringLiteral("\n\n") + Findra::usageText());
        return 2;
    }
    if (options.mode == Options::Help) {
        printOut(Findra::usageText());
        return 0;
    }
    if (options.mode == Options::Version) {
        printOut(QStringLiteral("findra " FINDRA_VERSION "\n"));
        return 0;
    }

    // Qt sees only the program name and the platform, so that query text such as "-reverse" or
    // "-display x" is never taken for one of Qt's own options.
    const bool gui = mayRunMatch(options);
    static QByteArray platform = gui ? choosePlatform() : QByteArray();
    static char platformOption[] = "-platform";
    static int qtArgc = platform.isEmpty() ? 1 : 3;
    static char *qtArgv[] = { argv[0], platformOption, platform.data(), nullptr };
    if (platform.isEmpty()) {
        qtArgv[1] = nullptr;
    }
    // A GUI application object only where a match may be run: its runner may copy to the clipboard
    // or show a window. Everything findra prints names icons rather than drawing them, and runners
    // make no pixmaps without a GUI application, so the rest starts without a platform plugin.
    std::unique_ptr<QCoreApplication> app;
    if (gui) {
        app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    } else {
        app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("findra"));

    RunnerManager manager;
    switch (options.mode) {
    case Options::ListRunners:
        return listRunners(manager, options.json);
    case Options::History:
        return printHistory(manager, options.json);
    case Options::Suggest:
        return printSuggestion(manager, options.suggestPrefix, options.json);
    default:
        break;
    }

    bool gaveUp = false;
    int status;
    if (options.mode == Options::Interactive) {
        // Typing: what is ready shows at once, whatever a slow runner still does.
        manager.setReportFirstMatchesAtOnce(true);
        Findra::InteractiveScreen screen(manager, options);
        QTimer::singleShot(0, &screen, &Findra::InteractiveScreen::start);
        status = app->exec();
        gaveUp = screen.gaveUpWaiting();
    } else {
        Findra::QueryCommand command(manager, options);
        QTimer::singleShot(0, &command, &Findra::QueryCommand::start);
        status = app->exec();
        gaveUp = command.gaveUpWaiting();
    }
    // A match run may have copied something: it has to outlive this process on a display. Only a
    // GUI application has a clipboard.
    if (qobject_cast<QGuiApplication *>(app.get())) {
        Findra::keepClipboard();
    }
    if (gaveUp) {
        // A runner's job is still running, and the job queue would wait for it on the way out:
        // leave now, everything we had to say is written.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    return status;
}
