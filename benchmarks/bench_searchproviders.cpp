// Search providers answered in parallel: one query through the manager over 8 providers that each
// answer every call after 20 ms, against the same query over one of them (medians of 30 rounds).
// The target: 8 providers take at most 1.5 times what one takes, whatever the number of workers: the
// calls of all providers go out at once and are answered off the workers. The providers are processes
// of their own (searchproviderservice); printed for 2 and 4 workers and the default (BENCH_THREADS=n,m
// for others). Needs a private session bus (dbus-run-session).

#include <orvpluginmetadata.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Lumora;

namespace {

constexpr int providerCount = 8;
constexpr int answerDelay = 20;
constexpr int rounds = 30;

OrvPluginMetaData providerData(int i)
{
    const QString id = QStringLiteral("benchprovider%1").arg(i);
    return OrvPluginMetaData(
        QJsonObject {
            { QStringLiteral("OrvPlugin"),
                QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id },
                    { QStringLiteral("EnabledByDefault"), true } } },
            { QStringLiteral("X-Lumora-API"), QStringLiteral("SearchProvider2") },
            { QStringLiteral("X-Lumora-SearchProvider-BusName"),
                QStringLiteral("org.tern5.BenchProvider%1").arg(i) },
            { QStringLiteral("X-Lumora-SearchProvider-ObjectPath"), QStringLiteral("/org/tern5/Bench") },
        },
        QStringLiteral("bench/%1.ini").arg(id));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Milliseconds from launchQuery() to queryFinished, median of the rounds; -1 when a round lacked a
// provider's matches or never finished.
double queryTime(int providers, const QString &configFile)
{
    RunnerManager manager(configFile);
    for (int i = 0; i < providers; ++i) {
        manager.loadRunner(providerData(i));
    }
    std::vector<double> times;
    for (int round = -3; round < rounds; ++round) {
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        const auto connection
            = QObject::connect(&manager, &RunnerManager::queryFinished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        // Queries that refine none before them, so that every round makes the same two calls.
        manager.launchQuery(
            QStringLiteral("round%1 %2").arg(round + 10).arg(QChar(QLatin1Char('a' + (round + 3) % 26))));
        loop.exec();
        const double elapsed = clock.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        if (manager.matches().size() != 3 * providers) {
            std::fprintf(stderr, "bench_searchproviders: round %d gave %d matches of %d\n", round,
                int(manager.matches().size()), 3 * providers);
            return -1;
        }
        if (round >= 0) {
            times.push_back(elapsed);
        }
        manager.matchSessionComplete();
    }
    return median(times);
}

// BENCH_THREADS, a comma-separated list of worker counts, or: the fewest a machine has, a few more,
// and the default (the processor count, at least 2). Empty when the variable says no number.
std::vector<int> workerCounts(int defaultWorkers)
{
    std::vector<int> counts;
    const QStringList wanted
        = QString::fromLocal8Bit(qgetenv("BENCH_THREADS")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &count : wanted) {
        bool ok = false;
        const int workers = count.trimmed().toInt(&ok);
        if (!ok || workers < 1) {
            std::fprintf(
                stderr, "bench_searchproviders: BENCH_THREADS: not a worker count: %s\n", qPrintable(count));
            return {};
        }
        counts.push_back(workers);
    }
    if (counts.empty()) {
        counts = { 2, 4 };
        if (defaultWorkers > 4) {
            counts.push_back(defaultWorkers);
        }
    }
    return counts;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "bench_searchproviders: no session bus (run it under dbus-run-session)\n");
        return 1;
    }
    const int defaultWorkers = Taskmill::Queue::instance()->maximumNumberOfThreads();
    const std::vector<int> counts = workerCounts(defaultWorkers);
    if (counts.empty()) {
        return 1;
    }
    std::vector<std::unique_ptr<QProcess>> services;
    for (int i = 0; i < providerCount; ++i) {
        auto service = std::make_unique<QProcess>();
        service->setProcessChannelMode(QProcess::ForwardedChannels);
        service->start(QStringLiteral(TERN5_BENCH_SEARCHPROVIDERSERVICE),
            { QStringLiteral("org.tern5.BenchProvider%1").arg(i), QString::number(answerDelay) });
        services.push_back(std::move(service));
    }
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer waiting;
    waiting.start();
    for (int i = 0; i < providerCount; ++i) {
        while (!bus->isServiceRegistered(QStringLiteral("org.tern5.BenchProvider%1").arg(i)).value()) {
            if (waiting.elapsed() > 30000) {
                std::fprintf(stderr, "bench_searchproviders: the providers did not start\n");
                return 1;
            }
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    QTemporaryDir dir;
    int status = 0;
    std::printf("search providers: one query over %d providers answering each call after %d ms, against one "
                "provider (median of %d rounds, launchQuery to queryFinished)\n",
        providerCount, answerDelay, rounds);
    for (int workers : counts) {
        Taskmill::Queue::instance()->setMaximumNumberOfThreads(workers);
        const double one = queryTime(1, dir.filePath(QStringLiteral("one%1rc").arg(workers)));
        const double many = queryTime(providerCount, dir.filePath(QStringLiteral("many%1rc").arg(workers)));
        if (one <= 0 || many <= 0) {
            status = 1;
            continue;
        }
        const double ratio = many / one;
        std::printf(
            "search providers: %2d workers%s: %.1f ms over %d providers, %.1f ms over one, ratio %.2f "
            "(target <= 1.50: %s)\n",
            workers, workers == defaultWorkers ? " (default)" : "", many, providerCount, one, ratio,
            ratio <= 1.5 ? "met" : "missed");
    }
    for (auto &service : services) {
        service->terminate();
        service->waitForFinished(5000);
    }
    return status;
}
