// tern5-search-provider: the installed runners as a search provider of the interface
// org.gnome.Shell.SearchProvider2, for desktop shells that ask such providers as the user types.
//
// Started by D-Bus activation (its service file names this program), it owns the bus name
// org.tern5.SearchProvider, answers at /org/tern5/SearchProvider, and quits when no call came for a
// while. Built on the library's public headers only.

#include "resultmeta.h"
#include "searchprovider.h"
#include "searchprovider2adaptor.h"
#include "settings.h"

#include <orvpluginmetadata.h>
#include <runnermanager.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

using Lumora::RunnerManager;

namespace {

const char busName[] = "org.tern5.SearchProvider";
const char objectPath[] = "/org/tern5/SearchProvider";

// Runners that are themselves search providers of this interface are left out: a shell that calls
// us asks them directly, so their results would show twice, and our own provider among them would
// be asked to search itself.
const char searchProviderApi[] = "SearchProvider2";

// Icons of matches are drawn, which needs a GUI application; running a match may need the display
// (opening a file with its default application does). So the service is on the display when there
// is one, and on the minimal platform otherwise. An explicit choice (QT_QPA_PLATFORM) is respected.
//
// Qt reads the choice from QT_QPA_PLATFORM while the application object is being made; it is taken
// out of the environment again as soon as the platform is up (the application's startup routines run
// after that), so that the programs we start get the environment we were started with, not a
// "minimal" that would leave them without a window.
void choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return;
    }
    QByteArray platforms;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        platforms += "wayland;";
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        platforms += "xcb;";
    }
    qputenv("QT_QPA_PLATFORM", platforms + "minimal");
    qAddPreRoutine([] { qunsetenv("QT_QPA_PLATFORM"); });
}

// The ids of the installed runners the service may use. Which of them run is findrarc's choice (the
// manager's "[Plugins]"); beyond it, those turned off in the service's own file stay off, and the
// applications runner is left out unless applications are offered.
QStringList usableRunners(const Provider::Settings &settings)
{
    QStringList ids;
    const QVector<OrvPluginMetaData> installed = RunnerManager::runnerMetaDataList();
    for (const OrvPluginMetaData &metaData : installed) {
        const QString id = metaData.pluginId();
        if (metaData.value(QStringLiteral("X-Lumora-API")) == QLatin1String(searchProviderApi)
            || settings.disabledRunners.contains(id)
            || (!settings.offerApplications
                && id == QLatin1String(Provider::SearchProvider::applicationsRunnerId))) {
            continue;
        }
        ids.append(id);
    }
    return ids;
}

void printError(const QString &message)
{
    std::fprintf(stderr, "tern5-search-provider: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    choosePlatform();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tern5-search-provider"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TERN5_SEARCHPROVIDER_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Offers the installed runners to desktop shells over D-Bus, as the search provider %1. "
        "Started by D-Bus activation; quits when idle.")
                                         .arg(QLatin1String(busName)));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("takes no arguments"));
        return 2;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        printError(QStringLiteral("cannot reach the session bus: ") + bus.lastError().message());
        return 1;
    }
    Provider::registerMetaTypes();

    // Runner choices and runner settings are the ones every front end reads.
    RunnerManager manager(QStringLiteral("findrarc"));
    const Provider::Settings settings = Provider::Settings::read();
    if (!settings.disabledRunners.isEmpty()) {
        qCInfo(PROVIDER).noquote() << "Runners turned off in tern5-search-providerrc stay off here:"
                                   << settings.disabledRunners.join(QStringLiteral(", "))
                                   << "(turn them off in findrarc's [Plugins] for every front end)";
    }
    Provider::SearchProvider provider(manager, settings);
    const QStringList runners = usableRunners(settings);
    if (runners.isEmpty()) {
        provider.setHasRunners(false);
    } else {
        manager.setAllowedRunners(runners);
        // Loaded before the name is ours, so that the first call does not wait for the plugins.
        manager.runner(runners.constFirst());
    }

    new SearchProvider2Adaptor(&provider);
    if (!bus.registerObject(QLatin1String(objectPath), &provider, QDBusConnection::ExportAdaptors)) {
        printError(
            QStringLiteral("cannot export %1: ").arg(QLatin1String(objectPath)) + bus.lastError().message());
        return 1;
    }
    // The object is there before the name: a call may come as soon as the name is ours.
    if (!bus.registerService(QLatin1String(busName))) {
        printError(QStringLiteral("cannot own the bus name %1 (is the service running already?): ")
                       .arg(QLatin1String(busName))
            + bus.lastError().message());
        return 1;
    }

    bool leaving = false;
    bool left = false;
    const auto leave = [&] {
        if (left) {
            return;
        }
        left = true;
        manager.matchSessionComplete();
        // Runners may have queued what they send (teardown calls) on this thread; a round trip to
        // the bus daemon, which handles a connection's messages in order, sees them passed on.
        QCoreApplication::processEvents();
        bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
        QCoreApplication::quit();
    };
    QObject::connect(&provider, &Provider::SearchProvider::idle, &app, [&] {
        if (leaving) {
            return;
        }
        leaving = true;
        // Let go of the name first: a call from now on starts a new instance instead of reaching one
        // that is leaving. Calls that reached us before are read now, and answered before we go.
        bus.unregisterService(QLatin1String(busName));
        QCoreApplication::processEvents();
        if (provider.hasPendingCalls()) {
            QObject::connect(&provider, &Provider::SearchProvider::callsAnswered, &app, leave);
        } else {
            leave();
        }
    });
    // Nothing can reach us once the session bus is gone, and a new session would start its own
    // instance: leave then, whatever IdleTimeout says. The connection tells of its end only by
    // isConnected(), so it is asked now and then.
    QTimer busCheck;
    busCheck.setInterval(1000);
    QObject::connect(&busCheck, &QTimer::timeout, &app, [&] {
        if (bus.isConnected() || left) {
            return;
        }
        qCInfo(PROVIDER) << "The session bus is gone: leaving";
        busCheck.stop();
        leave();
    });
    busCheck.start();
    const int status = app.exec();
    if (!manager.busyRunners().isEmpty()) {
        // A runner's job is still running, and the job queue would wait for it on the way out;
        // everything this service had to say is said.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    return status;
}
