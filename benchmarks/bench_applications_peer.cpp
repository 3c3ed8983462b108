// The applications runner against the desktop's own application search (GLib's
// g_desktop_app_info_search, through the small C program glibappsearch), side by side over the same
// generated folders of 100, 1,000 and 10,000 desktop files.
//
// End to end: process start to printed result for "vim": findra with only the applications runner
// against glibappsearch, both started the same way (posix_spawn, output read through a pipe, the
// clock stopped when the process has ended), alternating, median of 7 runs each; their means are
// shown too, since GLib's times have two peaks: its search watches the folders, and a process that
// leaves with an inotify watch waits for the kernel to let go of it in some of its runs (13-16 ms
// in about four runs of ten here). findra twice each
// time: a first run without the index kept on disk (removed before it), which builds and keeps it,
// and a later run, which loads it. The generated files are dated an hour back, as installed ones are
// older than the index kept of them (one changed just before a build is never trusted).
// Memory: the peak resident size of those runs (ru_maxrss from wait4) minus that of the same program
// over an empty folder, per entry: the median run's against the median empty run's (a process's peak
// varies by a hundred kilobytes or two from run to run), and the worst against the worst.
// Index build: ApplicationIndex::build in this process (median of 3), per file; GLib's first search,
// which reads every file, per file.
// Queries: every one-letter query and a set of fuzzy ones (typos, subsequences, gibberish, which
// makes the index look for fuzzy matches in every entry); each query's median of 25 single runs, and
// the slowest query. GLib's figures are medians of 25 rounds of 10 searches.
// Loading: a program that only loads the Qt libraries findra needs (qtfloor), and "findra --version",
// which loads the library's too and runs nothing, over the empty folder, median of 7 runs each.
// One-shot query of another runner: "findra 2+2" with the applications and the calculator runners,
// against the calculator alone: how long the calculator's answer waits for the applications index,
// at 1,000 and 10,000 files, first run (no index on disk) and later runs.
// TERN5_BENCH_EACH=1 prints every query's median too.
//
// An argument limits the sizes: "1000" runs 100 and 1,000 only.

#include "applicationindex.h"
#include "desktopcorpus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const int s_runs = 7;
const int s_queryRounds = 25;
const int s_limit = 30; // the runner's limit
const double s_endToEndTarget = 1.0; // at most GLib's time
const double s_buildTargetUs = 20;
const double s_memoryTargetBytes = 1024;
const double s_queryTargetUs = 500;
// TERN5_BENCH_EACH=1 prints every query's median as well.
const bool s_printEach = qEnvironmentVariableIntValue("TERN5_BENCH_EACH") != 0;

struct Run
{
    qint64 ns = 0;
    long maxRssKb = 0;
    int status = -1;
    QByteArray output;
};

// Starts @p argv with @p environment and waits for it; the clock runs from before the start to the end.
Run runProcess(const QStringList &argv, const QStringList &environment)
{
    std::vector<QByteArray> argBytes;
    std::vector<QByteArray> envBytes;
    for (const QString &a : argv) {
        argBytes.push_back(a.toLocal8Bit());
    }
    for (const QString &e : environment) {
        envBytes.push_back(e.toLocal8Bit());
    }
    std::vector<char *> args;
    std::vector<char *> env;
    for (QByteArray &a : argBytes) {
        args.push_back(a.data());
    }
    for (QByteArray &e : envBytes) {
        env.push_back(e.data());
    }
    args.push_back(nullptr);
    env.push_back(nullptr);

    Run run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        run.output.append(buffer, int(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    run.ns = timer.nsecsElapsed();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

qint64 mean(const std::vector<qint64> &values)
{
    return values.empty()
        ? 0
        : std::accumulate(values.cbegin(), values.cend(), qint64(0)) / qint64(values.size());
}

// A folder tree of its own per size: the desktop files in the data folder, and empty home,
// configuration and cache folders, so that no run sees the user's files or another run's state.
struct Tree
{
    QString root;
    QString applications;
    QStringList environment;

    Tree(const QString &path, int count)
        : root(path)
        , applications(path + QStringLiteral("/data/applications"))
    {
        BenchCorpus::writeFolder(applications, count, true);
        // Installed files are older than the index kept of them: an hour back, like the folder.
        const struct timespec anHourAgo[2]
            = { { std::time(nullptr) - 3600, 0 }, { std::time(nullptr) - 3600, 0 } };
        for (const QString &name : QDir(applications).entryList(QDir::Files)) {
            ::utimensat(AT_FDCWD, QFile::encodeName(applications + QLatin1Char('/') + name).constData(),
                anHourAgo, 0);
        }
        ::utimensat(AT_FDCWD, QFile::encodeName(applications).constData(), anHourAgo, 0);
        for (const char *sub : { "home", "config", "cache", "runtime" }) {
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        }
        // The runners a user has, and no others: the build's plugin folder also holds test runners
        // (one of them pauses 50 ms in every query).
        const QString runners = root + QStringLiteral("/plugins/tern5/findra");
        QDir().mkpath(runners);
        for (const char *runner : { "applications.so", "calculator.so", "places.so" }) {
            QFile::link(QStringLiteral(TERN5_BENCH_PLUGIN_DIR "/tern5/findra/") + QLatin1String(runner),
                runners + QLatin1Char('/') + QLatin1String(runner));
        }
        QFile::setPermissions(
            root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (char **e = environ; *e; ++e) {
            const QString entry = QString::fromLocal8Bit(*e);
            // Without the user's folders, languages and runners, and without the Qt platform that
            // scripts/bench sets for the benchmarks that need one: findra picks its own, as it does
            // when a user runs it.
            if (!entry.startsWith(QLatin1String("XDG_")) && !entry.startsWith(QLatin1String("LANG"))
                && !entry.startsWith(QLatin1String("LC_")) && !entry.startsWith(QLatin1String("LANGUAGE"))
                && !entry.startsWith(QLatin1String("QT_PLUGIN_PATH"))
                && !entry.startsWith(QLatin1String("QT_QPA_PLATFORM="))) {
                environment.append(entry);
            }
        }
        environment << QStringLiteral("XDG_DATA_DIRS=") + root + QStringLiteral("/data")
                    << QStringLiteral("XDG_DATA_HOME=") + root + QStringLiteral("/home")
                    << QStringLiteral("XDG_CONFIG_HOME=") + root + QStringLiteral("/config")
                    << QStringLiteral("XDG_CACHE_HOME=") + root + QStringLiteral("/cache")
                    << QStringLiteral("XDG_RUNTIME_DIR=") + root + QStringLiteral("/runtime")
                    << QStringLiteral("LANG=C.UTF-8")
                    << QStringLiteral("QT_PLUGIN_PATH=") + root + QStringLiteral("/plugins");
    }
};

QStringList findra(const QStringList &arguments)
{
    return QStringList { QStringLiteral(TERN5_BENCH_FINDRA) } + arguments;
}

QStringList glib(const QStringList &arguments)
{
    return QStringList { QStringLiteral(TERN5_BENCH_GLIBAPPSEARCH) } + arguments;
}

QStringList queryList()
{
    QStringList queries;
    for (char c = 'a'; c <= 'z'; ++c) {
        queries << QString(QLatin1Char(c));
    }
    for (char c = '0'; c <= '9'; ++c) {
        queries << QString(QLatin1Char(c));
    }
    return queries;
}

const QStringList s_fuzzy = { QStringLiteral("edtor"), QStringLiteral("brwoser"), QStringLiteral("manger"),
    QStringLiteral("plaer"), QStringLiteral("moniter"), QStringLiteral("scren"), QStringLiteral("puzzel"),
    QStringLiteral("calculater"), QStringLiteral("thunderbrd"), QStringLiteral("txt edtor"),
    QStringLiteral("vmi"), QStringLiteral("firfox"), QStringLiteral("qwrtpsdf"), QStringLiteral("zzxq"),
    QStringLiteral("vim") };

struct QueryFigures
{
    qint64 worstMedian = 0;
    qint64 slowestSingle = 0;
    QString worstQuery;
};

QueryFigures timeOurQueries(const ApplicationIndex &index, const QStringList &queries)
{
    QueryFigures figures;
    for (const QString &query : queries) {
        std::vector<qint64> ns;
        for (int round = 0; round < s_queryRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const int hits = index.search(query, s_limit).size();
            ns.push_back(timer.nsecsElapsed());
            Q_UNUSED(hits);
        }
        const qint64 m = median(ns);
        if (s_printEach) {
            std::printf("    %-12s %8.1f us\n", qPrintable(query), m / 1e3);
        }
        if (m > figures.worstMedian) {
            figures.worstMedian = m;
            figures.worstQuery = query;
        }
        figures.slowestSingle = std::max(figures.slowestSingle, *std::max_element(ns.begin(), ns.end()));
    }
    return figures;
}

struct GlibTimes
{
    qint64 firstNs = 0;
    QueryFigures queries;
};

GlibTimes timeGlibQueries(const Tree &tree, const QStringList &queries)
{
    GlibTimes times;
    const Run run = runProcess(glib(QStringList { QStringLiteral("--time") } + queries), tree.environment);
    for (const QByteArray &line : run.output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.value(0) == "first") {
            times.firstNs = parts.value(1).toLongLong();
        } else if (parts.value(0) == "query" && parts.size() >= 4) {
            const qint64 m = parts.at(1).toLongLong();
            if (m > times.queries.worstMedian) {
                times.queries.worstMedian = m;
                times.queries.worstQuery = QString::fromUtf8(line.mid(line.indexOf(parts.at(3))));
            }
            times.queries.slowestSingle = std::max(times.queries.slowestSingle, parts.at(2).toLongLong());
        }
    }
    return times;
}

struct EndToEnd
{
    qint64 ns = 0;
    qint64 meanNs = 0; // of the same runs: a program that leaves with a folder watched pays for it
                       // in some of them (see the top of this file)
    std::vector<qint64> rssKb; // each run's peak
    bool found = false;

    qint64 medianRssKb() const { return median(rssKb); }
    qint64 maxRssKb() const { return rssKb.empty() ? 0 : *std::max_element(rssKb.cbegin(), rssKb.cend()); }
};

// Without the index kept on disk (removed before each run), or with it.
enum Cache { Cold, Cached };

void dropCache(const Tree &tree)
{
    QFile::remove(tree.root + QStringLiteral("/cache/tern5/applications-index"));
}

EndToEnd endToEnd(const QStringList &argv, const Tree &tree, const QByteArray &expected, Cache cache = Cached)
{
    std::vector<qint64> ns;
    EndToEnd result;
    result.found = true;
    for (int i = 0; i < s_runs; ++i) {
        if (cache == Cold) {
            dropCache(tree);
        }
        const Run run = runProcess(argv, tree.environment);
        ns.push_back(run.ns);
        result.rssKb.push_back(run.maxRssKb);
        result.found = result.found && run.status == 0 && run.output.contains(expected);
    }
    result.ns = median(ns);
    return result;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int largest = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    QTemporaryDir temp;
    if (!temp.isValid()) {
        return 1;
    }
    const Tree empty(temp.filePath(QStringLiteral("empty")), 0);
    const QStringList ourVim
        = findra({ QStringLiteral("--runner"), QStringLiteral("applications"), QStringLiteral("vim") });
    const QStringList glibVim = glib({ QStringLiteral("vim") });
    // The runs over an empty folder give each program's own peak memory.
    const EndToEnd ourEmpty = endToEnd(ourVim, empty, QByteArray());
    const EndToEnd glibEmpty = endToEnd(glibVim, empty, QByteArray());
    // What findra pays before it does anything: the Qt libraries alone, and with the library's.
    const EndToEnd qtFloor = endToEnd(QStringList { QStringLiteral(TERN5_BENCH_QTFLOOR) }, empty, "loaded");
    const EndToEnd version = endToEnd(findra({ QStringLiteral("--version") }), empty, "findra");

    const QStringList queries = queryList() + s_fuzzy;
    bool allMet = true;
    std::printf("applications runner (findra --runner applications) against g_desktop_app_info_search\n");
    for (int count = 100; count <= largest; count *= 10) {
        const Tree tree(temp.filePath(QStringLiteral("n%1").arg(count)), count);
        EndToEnd ours;
        EndToEnd cached;
        EndToEnd peer;
        {
            // Alternating, so that both see the same state of the machine and of the page cache.
            std::vector<qint64> ourNs;
            std::vector<qint64> cachedNs;
            std::vector<qint64> peerNs;
            ours.found = cached.found = peer.found = true;
            const auto ourRun = [&] { return runProcess(ourVim, tree.environment); };
            for (int i = 0; i < s_runs; ++i) {
                dropCache(tree);
                const Run a = ourRun(); // builds, and keeps the index on disk
                const Run c = ourRun(); // loads it
                const Run b = runProcess(glibVim, tree.environment);
                ourNs.push_back(a.ns);
                cachedNs.push_back(c.ns);
                peerNs.push_back(b.ns);
                ours.rssKb.push_back(a.maxRssKb);
                cached.rssKb.push_back(c.maxRssKb);
                peer.rssKb.push_back(b.maxRssKb);
                ours.found = ours.found && a.status == 0 && a.output.contains("Vim");
                cached.found = cached.found && c.status == 0 && c.output.contains("Vim");
                peer.found = peer.found && b.status == 0 && b.output.contains("vim.desktop");
            }
            ours.ns = median(ourNs);
            cached.ns = median(cachedNs);
            peer.ns = median(peerNs);
            ours.meanNs = mean(ourNs);
            cached.meanNs = mean(cachedNs);
            peer.meanNs = mean(peerNs);
        }

        std::vector<qint64> buildNs;
        ApplicationIndex index;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            ApplicationIndex built;
            built.build({ tree.applications }, {});
            buildNs.push_back(timer.nsecsElapsed());
            if (round == 0) {
                index = std::move(built);
            }
        }
        if (index.entries().size() != count) {
            std::printf("index holds %d entries, expected %d\n", int(index.entries().size()), count);
            return 1;
        }
        const double ourBuildUs = median(buildNs) / 1e3 / count;
        const QueryFigures ourQueries = timeOurQueries(index, queries);
        const GlibTimes glibTimes = timeGlibQueries(tree, queries);
        const double glibBuildUs = glibTimes.firstNs / 1e3 / count;
        const double ourBytes = double(ours.medianRssKb() - ourEmpty.medianRssKb()) * 1024.0 / count;
        const double peerBytes = double(peer.medianRssKb() - glibEmpty.medianRssKb()) * 1024.0 / count;
        const double ourWorstBytes = double(ours.maxRssKb() - ourEmpty.maxRssKb()) * 1024.0 / count;
        const double peerWorstBytes = double(peer.maxRssKb() - glibEmpty.maxRssKb()) * 1024.0 / count;
        const double ratio = double(ours.ns) / double(peer.ns);
        const double cachedRatio = double(cached.ns) / double(peer.ns);
        const double cachedBytes = double(cached.medianRssKb() - ourEmpty.medianRssKb()) * 1024.0 / count;

        std::printf("\n%d desktop files\n", count);
        std::printf("  end to end \"vim\": %8.2f ms   GLib %8.2f ms   ratio %.2f   (found: %s / %s)   target "
                    "<= %.1f: %s   (first run, building the index; means %.2f and %.2f ms, ratio %.2f)\n",
            ours.ns / 1e6, peer.ns / 1e6, ratio, ours.found ? "yes" : "NO", peer.found ? "yes" : "NO",
            s_endToEndTarget, verdict(ratio <= s_endToEndTarget), ours.meanNs / 1e6, peer.meanNs / 1e6,
            double(ours.meanNs) / double(peer.meanNs));
        std::printf("                      %8.2f ms                  ratio %.2f   (found: %s)        target "
                    "<= %.1f: %s   (later runs, the index loaded from disk; %.0f B/entry at peak)\n",
            cached.ns / 1e6, cachedRatio, cached.found ? "yes" : "NO", s_endToEndTarget,
            verdict(cachedRatio <= s_endToEndTarget), cachedBytes);
        if (count == 100) {
            std::printf(
                "  of which loading:  %8.2f ms for Qt's libraries alone, %.2f ms for \"findra --version\" "
                "(no query)\n",
                qtFloor.ns / 1e6, version.ns / 1e6);
        }
        std::printf(
            "  index build:       %8.2f us/file   GLib %8.2f us/file   ratio %.2f   target <= %.0f us: %s\n",
            ourBuildUs, glibBuildUs, ourBuildUs / glibBuildUs, s_buildTargetUs,
            verdict(ourBuildUs <= s_buildTargetUs));
        std::printf(
            "  peak memory:       %8.0f B/entry   GLib %8.0f B/entry   ratio %.2f   target <= %.0f B: %s   "
            "(median runs; worst against worst %.0f and GLib %.0f)\n",
            ourBytes, peerBytes, ourBytes / peerBytes, s_memoryTargetBytes,
            count >= 1000 ? verdict(ourBytes <= s_memoryTargetBytes) : "(too few entries to tell)",
            ourWorstBytes, peerWorstBytes);
        std::printf(
            "  worst query:       %8.1f us (\"%s\", slowest single run %.1f us)   GLib %8.1f us (\"%s\")   "
            "ratio %.2f   target <= %.0f us: %s\n",
            ourQueries.worstMedian / 1e3, qPrintable(ourQueries.worstQuery), ourQueries.slowestSingle / 1e3,
            glibTimes.queries.worstMedian / 1e3, qPrintable(glibTimes.queries.worstQuery),
            double(ourQueries.worstMedian) / double(glibTimes.queries.worstMedian), s_queryTargetUs,
            verdict(ourQueries.worstMedian <= s_queryTargetUs * 1e3));
        allMet = allMet && ours.found && ratio <= s_endToEndTarget && ourBuildUs <= s_buildTargetUs
            && (count < 1000 || ourBytes <= s_memoryTargetBytes)
            && ourQueries.worstMedian <= s_queryTargetUs * 1e3;

        if (count >= 1000) {
            // A query the calculator answers: the applications index should not hold it up.
            const QStringList twoAndTwo = findra({ QStringLiteral("2+2") });
            const EndToEnd cold = endToEnd(twoAndTwo, tree, "4", Cold);
            const EndToEnd warm = endToEnd(twoAndTwo, tree, "4", Cached);
            const EndToEnd calculatorOnly = endToEnd(
                findra({ QStringLiteral("--runner"), QStringLiteral("calculator"), QStringLiteral("2+2") }),
                tree, "4");
            for (const auto &run :
                { std::make_pair("first run", cold), std::make_pair("later runs", warm) }) {
                std::printf(
                    "  \"findra 2+2\":      %8.2f ms   with the calculator alone %8.2f ms   ratio %.2f   "
                    "(answered: %s; %s)\n",
                    run.second.ns / 1e6, calculatorOnly.ns / 1e6,
                    double(run.second.ns) / double(calculatorOnly.ns),
                    run.second.found && calculatorOnly.found ? "yes" : "NO", run.first);
            }
        }
    }
    std::printf("\nall targets: %s\n", verdict(allMet));
    return 0;
}
