// Query overhead of the manager.
//
// 1. Overhead: 20 in-process runners, each adding 10 matches at once: time from launchQuery to
//    queryFinished, median over many queries, against a baseline that runs the same 20 functions
//    with QtConcurrent::run, merges under a mutex and reports to the main thread by a queued call.
// 2. Scale: the same with 10, 100 and 1,000 runners, time per runner. Then 1,000 runners with 1, 4
//    and all of the machine's cores as workers, each beside the baseline with as many pool threads.
// 3. Typing burst: 200 launches 5 ms apart over 20 runners; how long after the last launch its
//    queryFinished comes, against a single query of that text alone (medians).
// 4. First results: 5 quick runners beside one that takes 400 ms; how long after the first match
//    was added the first non-empty matchesChanged comes, with the manager's default rhythm and with
//    first matches reported at once, and the shortest gap between later reports (medians).

#include "benchrunner.h"

#include <orvpluginmetadata.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Lumora;

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static QTemporaryDir *s_dir = nullptr;
static qint64 s_launchNs = 0;

static std::unique_ptr<RunnerManager> makeManager(int runnerCount)
{
    static int n = 0;
    auto manager = std::make_unique<RunnerManager>(s_dir->filePath(QStringLiteral("benchrc%1").arg(++n)));
    for (int i = 0; i < runnerCount; ++i) {
        const QString id = QStringLiteral("bench%1").arg(i);
        QJsonObject json { { QStringLiteral("OrvPlugin"),
            QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id } } } };
        manager->loadRunner(OrvPluginMetaData(json, QStringLiteral("tern5bench/benchrunner")));
    }
    return manager;
}

// Milliseconds from launchQuery until queryFinished.
static double timeQuery(RunnerManager *manager, const QString &text)
{
    QEventLoop loop;
    QElapsedTimer timer;
    const auto connection
        = QObject::connect(manager, &RunnerManager::queryFinished, &loop, &QEventLoop::quit);
    timer.start();
    manager->launchQuery(text);
    s_launchNs += timer.nsecsElapsed();
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    return ms;
}

static double managerMedian(int runnerCount, int rounds)
{
    auto manager = makeManager(runnerCount);
    timeQuery(manager.get(), QStringLiteral("warmup"));
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        samples.push_back(timeQuery(manager.get(), QStringLiteral("query %1").arg(i)));
    }
    return median(samples);
}

// The same work without the manager: the runners' functions on QtConcurrent, merged under a
// mutex, finished reported to the main thread with a queued call.
static double baselineMedian(int runnerCount, int rounds)
{
    auto manager = makeManager(runnerCount);
    const QList<AbstractRunner *> runners = manager->runners();
    QObject receiver;
    std::vector<double> samples;
    // Like the manager, each query drops the previous query's results before it starts.
    QList<QueryMatch> previous;
    for (int r = 0; r <= rounds; ++r) {
        const QString text = QStringLiteral("query %1").arg(r);
        QMutex mutex;
        QList<QueryMatch> merged;
        std::atomic<int> left { runnerCount };
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        previous.clear();
        for (AbstractRunner *runner : runners) {
            QtConcurrent::run([&, runner] {
                const QList<QueryMatch> matches = BenchRunner::makeMatches(runner, text);
                {
                    QMutexLocker locker(&mutex);
                    merged += matches;
                }
                if (--left == 0) {
                    QMetaObject::invokeMethod(
                        &receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
                }
            });
        }
        loop.exec();
        if (r > 0) {
            samples.push_back(timer.nsecsElapsed() / 1e6);
        }
        previous = merged;
    }
    return median(samples);
}

// Median time from the last of 200 launches 5 ms apart until its queryFinished.
static double burstMedian(int rounds)
{
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        auto manager = makeManager(20);
        QString last;
        QElapsedTimer sinceLast;
        bool lastFinished = false;
        QObject::connect(manager.get(), &RunnerManager::queryFinished, manager.get(), [&] {
            if (manager->query() == last && Taskmill::Queue::instance()->isIdle()) {
                lastFinished = true;
            }
        });
        for (int i = 0; i < 200; ++i) {
            last = QStringLiteral("burst %1 %2").arg(r).arg(i);
            sinceLast.start();
            manager->launchQuery(last);
            QEventLoop wait;
            QTimer::singleShot(5, &wait, &QEventLoop::quit);
            wait.exec();
        }
        while (!lastFinished) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (!lastFinished && Taskmill::Queue::instance()->isIdle() && manager->query() == last) {
                // The last query may already have been finished during the final 5 ms wait.
                QCoreApplication::processEvents();
                lastFinished = true;
            }
        }
        samples.push_back(sinceLast.nsecsElapsed() / 1e6 - 5.0);
    }
    return median(samples);
}

struct FirstReport
{
    double afterFirstMatch = 0; // ms from the first match added to the first non-empty report
    // ms between two later reports of the same query, the shortest; the early report that comes
    // with the end of the query is left out, as the rhythm allows it.
    double shortestGap = 1e9;
};

static FirstReport firstReport(bool atOnce)
{
    static int n = 0;
    auto manager = std::make_unique<RunnerManager>(s_dir->filePath(QStringLiteral("firstrc%1").arg(++n)));
    for (const QString &id : { QStringLiteral("quick1"), QStringLiteral("quick2"), QStringLiteral("quick3"),
             QStringLiteral("quick4"), QStringLiteral("quick5"), QStringLiteral("benchslow") }) {
        QJsonObject json { { QStringLiteral("OrvPlugin"),
            QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id } } } };
        manager->loadRunner(OrvPluginMetaData(json, QStringLiteral("tern5bench/benchrunner")));
    }
    manager->setReportFirstMatchesAtOnce(atOnce);
    std::vector<qint64> reports;
    const auto steadyNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    QObject::connect(
        manager.get(), &RunnerManager::matchesChanged, manager.get(), [&](const QList<QueryMatch> &matches) {
            if (!matches.isEmpty()) {
                reports.push_back(steadyNs());
            }
        });
    QEventLoop loop;
    size_t beforeFinish = 0;
    QObject::connect(manager.get(), &RunnerManager::queryFinished, &loop, [&] {
        // The report emitted on the way to queryFinished, within the same call, is the early one.
        beforeFinish = reports.size();
        if (beforeFinish > 0 && steadyNs() - reports.back() < 1000000) {
            --beforeFinish;
        }
        loop.quit();
    });
    BenchRunner::clearFirstAdded();
    manager->launchQuery(QStringLiteral("first %1").arg(n));
    loop.exec();
    FirstReport result;
    if (!reports.empty() && BenchRunner::firstAdded() != 0) {
        result.afterFirstMatch = (reports.front() - BenchRunner::firstAdded()) / 1e6;
    }
    for (size_t i = 1; i < beforeFinish; ++i) {
        result.shortestGap = std::min(result.shortestGap, (reports[i] - reports[i - 1]) / 1e6);
    }
    return result;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    s_dir = &dir;
    const int rounds = 200;
    // BENCH_THREADS=n gives both the queue and the baseline's pool n threads, to see how the
    // figures depend on the number of workers woken per query.
    if (qEnvironmentVariableIsSet("BENCH_THREADS")) {
        const int n = qEnvironmentVariableIntValue("BENCH_THREADS");
        Taskmill::Queue::instance()->setMaximumNumberOfThreads(n);
        QThreadPool::globalInstance()->setMaxThreadCount(n);
    }

    const double baseline = baselineMedian(20, rounds);
    s_launchNs = 0;
    const double project = managerMedian(20, rounds);
    std::printf("launchQuery itself: %.3f ms mean\n", s_launchNs / 1e6 / (rounds + 1));
    std::printf("overhead: 20 runners x 10 matches: manager %.3f ms, baseline (QtConcurrent) %.3f ms, ratio "
                "%.2f (target <= 1.50)\n",
        project, baseline, project / baseline);

    const double per10 = managerMedian(10, rounds) / 10;
    const double per100 = managerMedian(100, 50) / 100;
    const double per1000 = managerMedian(1000, 10) / 1000;
    std::printf("scale: per runner at 10 %.4f ms, at 100 %.4f ms, at 1000 %.4f ms; ratio 1000/10 %.2f "
                "(target <= 1.50)\n",
        per10, per100, per1000, per1000 / per10);

    // The worker count changes the cost of handing jobs out and of merging their matches; the
    // baseline gets the same number of threads each time.
    const int cores = qMax(1, QThread::idealThreadCount());
    std::vector<int> counts { 1, 4, cores };
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (const int n : counts) {
        Taskmill::Queue::instance()->setMaximumNumberOfThreads(n);
        QThreadPool::globalInstance()->setMaxThreadCount(n);
        const double manager = managerMedian(1000, 20) / 1000;
        const double base = baselineMedian(1000, 20) / 1000;
        std::printf("scale with %2d workers: per runner at 1000 %.4f ms, baseline (QtConcurrent) %.4f ms, "
                    "ratio %.2f (target <= 0.0150 ms)\n",
            n, manager, base, manager / base);
    }
    const int threads = qEnvironmentVariableIsSet("BENCH_THREADS")
        ? qEnvironmentVariableIntValue("BENCH_THREADS")
        : qMax(2, QThread::idealThreadCount());
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(threads);
    QThreadPool::globalInstance()->setMaxThreadCount(threads);

    auto single = makeManager(20);
    std::vector<double> alone;
    for (int i = 0; i < 50; ++i) {
        alone.push_back(timeQuery(single.get(), QStringLiteral("alone %1").arg(i)));
    }
    const double aloneMs = median(alone);
    const double burstMs = burstMedian(10);
    std::printf("burst: last of 200 launches 5 ms apart finishes %.3f ms after it, a query alone %.3f ms; "
                "difference %.3f ms (target <= 50)\n",
        burstMs, aloneMs, burstMs - aloneMs);

    for (const bool atOnce : { false, true }) {
        std::vector<double> after;
        double gap = 1e9;
        for (int i = 0; i < 7; ++i) {
            const FirstReport report = firstReport(atOnce);
            after.push_back(report.afterFirstMatch);
            gap = std::min(gap, report.shortestGap);
        }
        std::printf("first results (%s): first non-empty report %.1f ms after the first match, shortest gap "
                    "between later reports %s%s\n",
            atOnce ? "first matches at once" : "default rhythm", median(after),
            gap < 1e9 ? qPrintable(QString::number(gap, 'f', 1) + QStringLiteral(" ms")) : "(one report)",
            atOnce ? " (target <= 20 ms, gaps >= 250 ms)" : "");
    }
    return 0;
}
