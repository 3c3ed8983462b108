// Hung remote services beside a quick runner: two services whose Match never answers, and the
// calculator, on 2, 4 and all workers. Ten queries are typed 300 ms apart; printed is how long after
// the last launch the calculator's answer to it is reported, against the same typing with the
// calculator alone (medians of a few rounds). Front ends report first matches at once here, as the
// launcher and findra -i do. Needs a private session bus (dbus-run-session).

#include <orvpluginmetadata.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Lumora;

static void pause(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, &loop, &QEventLoop::quit);
    loop.exec();
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Milliseconds from the last of ten launches 300 ms apart until a report carries the calculator's
// match for it; -1 when none came within 30 s.
static double typeTen(RunnerManager *manager, int round)
{
    QString last;
    for (int i = 0; i < 10; ++i) {
        last = QStringLiteral("%1+%2").arg(round * 100 + i).arg(i + 1);
        if (i < 9) {
            manager->launchQuery(last);
            pause(300);
        }
    }
    QEventLoop loop;
    QElapsedTimer clock;
    double answered = -1;
    const auto connection = QObject::connect(
        manager, &RunnerManager::matchesChanged, &loop, [&](const QList<QueryMatch> &matches) {
            for (const QueryMatch &match : matches) {
                if (match.runner() && match.runner()->id() == QLatin1String("calculator")) {
                    answered = clock.nsecsElapsed() / 1e6;
                    loop.quit();
                    return;
                }
            }
        });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    clock.start();
    manager->launchQuery(last);
    if (answered < 0) {
        loop.exec();
    }
    QObject::disconnect(connection);
    // The next round starts from an empty field.
    manager->launchQuery(QString());
    pause(50);
    return answered;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "bench_hung: no session bus (run it under dbus-run-session)\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());

    std::vector<std::unique_ptr<QProcess>> services;
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("org.tern5.bench.hung%1").arg(i);
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(TERN5_BENCH_HUNGSERVICE), { name });
        services.push_back(std::move(process));
        names.append(name);
    }
    QElapsedTimer waiting;
    waiting.start();
    for (const QString &name : qAsConst(names)) {
        while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(name)) {
            if (waiting.elapsed() > 20000) {
                std::fprintf(stderr, "bench_hung: the hung services did not start\n");
                return 1;
            }
            pause(20);
        }
    }

    const OrvPluginMetaData calculator(QStringLiteral(TERN5_BENCH_CALCULATOR_PLUGIN));
    auto makeManager = [&](bool withHung, int n) {
        auto manager = std::make_unique<RunnerManager>(home.filePath(QStringLiteral("benchrc%1").arg(n)));
        manager->setReportFirstMatchesAtOnce(true);
        manager->loadRunner(calculator);
        if (withHung) {
            for (int i = 0; i < names.size(); ++i) {
                const QJsonObject json {
                    { QStringLiteral("OrvPlugin"),
                        QJsonObject { { QStringLiteral("Id"), QStringLiteral("hung%1").arg(i) },
                            { QStringLiteral("Name"), QStringLiteral("Hung %1").arg(i) } } },
                    { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus") },
                    { QStringLiteral("X-Lumora-DBusRunner-Service"), names.at(i) },
                    { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/runner") },
                };
                manager->loadRunner(OrvPluginMetaData(json, QString()));
            }
        }
        return manager;
    };

    const int cores = std::max(QThread::idealThreadCount(), 4);
    std::printf("hung services: 2 services never answer Match, beside the calculator; 10 queries 300 ms "
                "apart, time from the last launch to the calculator's answer (median of 3 rounds)\n");
    int n = 0;
    bool met = true;
    for (const int workers : { 2, 4, cores }) {
        Taskmill::Queue::instance()->setMaximumNumberOfThreads(workers);
        auto hung = makeManager(true, ++n);
        auto alone = makeManager(false, ++n);
        if (hung->runners().size() != 3 || alone->runners().size() != 1) {
            std::fprintf(stderr, "bench_hung: the runners did not load\n");
            return 1;
        }
        std::vector<double> withHung;
        std::vector<double> calculatorAlone;
        // The calculator alone first: the hung services' calls left behind by the other manager
        // must not weigh on the baseline.
        for (int round = 0; round < 3; ++round) {
            calculatorAlone.push_back(typeTen(alone.get(), round));
        }
        for (int round = 0; round < 3; ++round) {
            withHung.push_back(typeTen(hung.get(), round));
        }
        if (qEnvironmentVariableIsSet("TERN5_BENCH_VERBOSE")) {
            for (int round = 0; round < 3; ++round) {
                std::printf("  round %d: %.1f / %.1f ms\n", round, withHung[size_t(round)],
                    calculatorAlone[size_t(round)]);
            }
        }
        const double h = median(withHung);
        const double a = median(calculatorAlone);
        const bool ok = h >= 0 && h <= 300;
        met = met && ok;
        std::printf("hung services: %2d workers: %.1f ms with the hung services, %.1f ms with the calculator "
                    "alone, ratio %.2f (target <= 300 ms: %s)\n",
            workers, h, a, a > 0 ? h / a : 0.0, ok ? "met" : "NOT met");
        std::fflush(stdout);
    }
    for (const auto &process : services) {
        process->terminate();
        process->waitForFinished(5000);
    }
    return met ? 0 : 1;
}
