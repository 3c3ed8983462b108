// Our runners as a search provider: what a shell waits for, GetInitialResultSet and then
// GetResultMetas of the ids, from tern5-search-provider over the sample runners (the sample runner
// plugin and the reference D-Bus service), against the same query through a RunnerManager in this
// process, waited for the same way (until the query is done, suspended runners included) and read
// the same way (ranked, with the texts and icon name of every match). Both sides alternate, medians
// of many rounds. Needs a private session bus (dbus-run-session).

#include <abstractrunner.h>
#include <querymatch.h>
#include <runnermanager.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Lumora;

namespace {

const QString providerName = QStringLiteral("org.tern5.SearchProvider");
const QString remoteName = QStringLiteral("org.tern5.bench.sampleremote");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

const char *verdict(double ratio, double target)
{
    return ratio <= target ? "met" : "NOT met";
}

void fail(const char *what)
{
    std::fprintf(stderr, "bench_providerservice: %s\n", what);
}

bool waitForName(const QString &name, QProcess &process)
{
    QElapsedTimer waiting;
    waiting.start();
    while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value()) {
        if (waiting.elapsed() > 30000 || process.state() == QProcess::NotRunning) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The query through the manager, as a front end in this process would run it: ms until it is done
// and every match is read; the number of matches in @p count.
double direct(RunnerManager &manager, const QString &query, int *count)
{
    QElapsedTimer timer;
    timer.start();
    // The provider runs a query asked for again anew; so does this side.
    manager.reset();
    manager.launchQuery(query);
    if (!manager.isQueryComplete()) {
        QEventLoop loop;
        QObject::connect(&manager, &RunnerManager::queryCompleted, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QList<QueryMatch> matches = manager.matches();
    std::stable_sort(
        matches.begin(), matches.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
    QStringList fields;
    for (const QueryMatch &match : qAsConst(matches)) {
        fields << match.id() << match.text() << match.subtext() << match.iconName();
    }
    *count = fields.size() / 4;
    return timer.nsecsElapsed() / 1e6;
}

// The same query asked of the provider: ms for the result set and the metas of all its ids.
double provider(const QString &query, int *count)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QStringLiteral("/org/tern5/SearchProvider");
    const QString interface = QStringLiteral("org.gnome.Shell.SearchProvider2");
    QElapsedTimer timer;
    timer.start();
    QDBusMessage call = QDBusMessage::createMethodCall(
        providerName, path, interface, QStringLiteral("GetInitialResultSet"));
    call.setArguments({ QStringList { query } });
    const QDBusMessage ids = bus.call(call, QDBus::Block, 30000);
    QDBusMessage metasCall
        = QDBusMessage::createMethodCall(providerName, path, interface, QStringLiteral("GetResultMetas"));
    metasCall.setArguments({ ids.arguments().value(0) });
    const QDBusMessage metas = bus.call(metasCall, QDBus::Block, 30000);
    const double ms = timer.nsecsElapsed() / 1e6;
    *count = metas.type() == QDBusMessage::ReplyMessage
        ? qdbus_cast<QList<QVariantMap>>(metas.arguments().value(0)).size()
        : -1;
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    // Both sides see the same runners: the sample runner plugin alone in the plugin path, and the
    // reference service declared in the data folder.
    QTemporaryDir home;
    const QString plugins = home.filePath(QStringLiteral("plugins/tern5/findra"));
    const QString dbusPlugins = home.filePath(QStringLiteral("data/findra/dbusplugins"));
    QDir().mkpath(plugins);
    QDir().mkpath(dbusPlugins);
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    QFile::link(
        QStringLiteral(TERN5_BENCH_SAMPLERUNNER_PLUGIN), plugins + QStringLiteral("/samplerunner.so"));
    QFile desktop(dbusPlugins + QStringLiteral("/sampleremote.desktop"));
    if (!desktop.open(QIODevice::WriteOnly)) {
        fail("cannot write the reference service's desktop file");
        return 1;
    }
    desktop.write("[Desktop Entry]\nName=Sample remote\nX-Orvane-PluginInfo-Name=sampleremote\n"
                  "X-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\n"
                  "X-Lumora-DBusRunner-Service="
        + remoteName.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
    desktop.close();
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("nodata")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", home.filePath(QStringLiteral("noconfig")).toLocal8Bit());
    qputenv("QT_PLUGIN_PATH", home.filePath(QStringLiteral("plugins")).toLocal8Bit());

    QGuiApplication app(argc, argv);
    if (!QDBusConnection::sessionBus().isConnected()) {
        fail("no session bus (run it under dbus-run-session)");
        return 1;
    }
    qDBusRegisterMetaType<QList<QVariantMap>>();

    QProcess remote;
    remote.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    remote.setStandardOutputFile(QProcess::nullDevice());
    remote.start(QStringLiteral(TERN5_BENCH_SAMPLEREMOTE), { remoteName });
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(QStringLiteral(TERN5_BENCH_SEARCHPROVIDER), QStringList());
    if (!waitForName(remoteName, remote) || !waitForName(providerName, service)) {
        fail("the reference service or the search provider did not appear on the bus");
        return 1;
    }

    RunnerManager manager;
    const int rounds = 40;
    const int warmup = 3;
    bool met = true;
    std::printf("search provider: GetInitialResultSet + GetResultMetas of tern5-search-provider against the "
                "same query through RunnerManager in-process; %d rounds per side, alternating (medians)\n",
        rounds);
    // "foo": the sample runner plugin (two matches after 50 ms); "foobar": the reference service.
    for (const QString &query : { QStringLiteral("foo"), QStringLiteral("foobar") }) {
        std::vector<double> providerMs;
        std::vector<double> directMs;
        int providerCount = -1;
        int directCount = -1;
        for (int i = -warmup; i < rounds; ++i) {
            for (int side = 0; side < 2; ++side) {
                const bool ours = (side == 0) == (i % 2 == 0);
                const double ms
                    = ours ? provider(query, &providerCount) : direct(manager, query, &directCount);
                if (i >= 0) {
                    (ours ? providerMs : directMs).push_back(ms);
                }
            }
        }
        if (providerCount != directCount || providerCount <= 0) {
            std::fprintf(stderr,
                "bench_providerservice: query \"%s\": %d metas from the provider, %d matches directly\n",
                qPrintable(query), providerCount, directCount);
            return 1;
        }
        const double project = median(providerMs);
        const double baseline = median(directMs);
        met = met && project / baseline <= 1.5;
        std::printf("search provider: query \"%s\" (%d matches): provider %.2f ms\n", qPrintable(query),
            providerCount, project);
        std::printf("search provider: query \"%s\": baseline, RunnerManager directly %.2f ms\n",
            qPrintable(query), baseline);
        std::printf("search provider: query \"%s\": ratio %.2f (target <= 1.50): %s\n", qPrintable(query),
            project / baseline, verdict(project / baseline, 1.5));
        std::fflush(stdout);
    }

    service.terminate();
    remote.terminate();
    service.waitForFinished(10000);
    remote.waitForFinished(10000);
    return met ? 0 : 1;
}
