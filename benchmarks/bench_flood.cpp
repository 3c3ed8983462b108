// A flood of matches: one runner adds 100,000 matches to every query. Time from launchQuery to
// queryFinished (median over the rounds) against the runner's own work: building the same matches
// and adding them to a context of their own on a pool thread, the previous query's context let go
// first, the end reported to the main thread by a queued call.

#include "benchrunner.h"

#include <orvpluginmetadata.h>
#include <runnercontext.h>
#include <runnermanager.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Lumora;

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    const int rounds = 15;

    RunnerManager manager(dir.filePath(QStringLiteral("floodrc")));
    const QJsonObject json { { QStringLiteral("OrvPlugin"),
        QJsonObject { { QStringLiteral("Id"), QStringLiteral("benchflood") },
            { QStringLiteral("Name"), QStringLiteral("benchflood") } } } };
    manager.loadRunner(OrvPluginMetaData(json, QStringLiteral("tern5bench/benchrunner")));
    AbstractRunner *runner = manager.runners().value(0);
    if (!runner) {
        std::fprintf(stderr, "bench_flood: the bench runner did not load\n");
        return 1;
    }

    // The runner's own work, alone.
    std::vector<double> alone;
    {
        QObject receiver;
        std::unique_ptr<RunnerContext> previous;
        for (int r = 0; r <= rounds; ++r) {
            const QString text = QStringLiteral("alone %1").arg(r);
            QEventLoop loop;
            QElapsedTimer timer;
            timer.start();
            QtConcurrent::run([&] {
                previous.reset();
                auto context = std::make_unique<RunnerContext>();
                context->moveToThread(nullptr);
                context->setQuery(text);
                context->addMatches(BenchRunner::makeMatches(runner, text, 100000));
                previous = std::move(context);
                QMetaObject::invokeMethod(
                    &receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
            });
            loop.exec();
            if (r > 0) {
                alone.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        previous.reset();
    }

    std::vector<double> managed;
    int lastCount = 0;
    for (int r = 0; r <= rounds; ++r) {
        QEventLoop loop;
        const auto connection
            = QObject::connect(&manager, &RunnerManager::queryFinished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        manager.launchQuery(QStringLiteral("flood %1").arg(r));
        loop.exec();
        QObject::disconnect(connection);
        lastCount = manager.matches().size();
        if (r > 0) {
            managed.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    const double ours = median(managed);
    const double base = median(alone);
    std::printf("flood: 100,000 matches from one runner, launch to queryFinished %.1f ms (%d matches), "
                "building and adding them alone %.1f ms, ratio %.2f (target <= 1.50)\n",
        ours, lastCount, base, ours / base);
    return 0;
}
