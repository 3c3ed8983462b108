// Cost of the remote runner, against plain QtDBus doing the same exchange.
//
// 1. Overhead: DBusRunner::match for "foo" against one reference service, median over 2,000 queries,
//    against an asynchronous QtDBus call of Match with the same argument to the same service and its
//    reply read into RemoteMatches. Both run on one worker thread, as the job queue calls runners,
//    interleaved query by query.
// 2. Fan-out: a prefix runner over 8 reference services that each sleep 20 ms before answering,
//    against a runner of one of those services alone; same query.
// 3. Flood: one reply of 100,000 matches read and merged into the context, time per match, against
//    the context's in-process merge of 100,000 prepared matches with addMatches (bench_merge's
//    method), made by the same runner so that the same merge rules apply. The plain QtDBus
//    exchange, matchesFromReply alone and addMatch one match at a time are printed beside them to
//    show where the time goes.
// 4. Icon decode: a 2047x2047 RGBA image through DBusRunner::decodeImage, against wrapping the bytes
//    in a QImage and converting it with convertToFormat.
//
// Needs a session bus of its own: scripts/bench runs it under dbus-run-session. The services are
// child processes; every figure waits until their names are on the bus.

#include <dbusrunner_p.h>
#include <dbusutils_p.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace Lumora;

namespace {

const QString s_path = QStringLiteral("/wren");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const char *verdict(double ratio, double target)
{
    return ratio <= target ? "target met" : "NOT met";
}

void fail(const char *what)
{
    std::fprintf(stderr, "bench_remote: %s\n", what);
}

// Service processes of one figure; ended (by their own ids) when the figure is done.
class Services
{
public:
    Services() = default;
    Services(const Services &) = delete;
    Services &operator=(const Services &) = delete;

    ~Services()
    {
        for (const auto &process : m_processes) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    void start(const QString &program, const QString &busName, const QStringList &extraArgs = {})
    {
        auto process = std::make_unique<QProcess>();
        // The reference service prints a line per call; nobody reads it here.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, QStringList { busName } + extraArgs);
        m_processes.push_back(std::move(process));
        m_names.append(busName);
    }

    // Runs the event loop until every name is registered, a service exits, or 20 s pass.
    bool waitForNames()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusConnectionInterface *interface = bus.interface();
        if (!interface) {
            return false;
        }
        QSet<QString> pending(m_names.cbegin(), m_names.cend());
        QEventLoop loop;
        QDBusServiceWatcher watcher;
        watcher.setConnection(bus);
        watcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        watcher.setWatchedServices(m_names);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&](const QString &name) {
            pending.remove(name);
            if (pending.isEmpty()) {
                loop.quit();
            }
        });
        bool exited = false;
        for (const auto &process : m_processes) {
            QObject::connect(
                process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, [&] {
                    exited = true;
                    loop.quit();
                });
            QObject::connect(
                process.get(), &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
                    if (error == QProcess::FailedToStart) {
                        exited = true;
                        loop.quit();
                    }
                });
        }
        // Names registered before the watch began are found by asking once, after it began.
        for (const QString &name : qAsConst(m_names)) {
            if (interface->isServiceRegistered(name)) {
                pending.remove(name);
            }
        }
        if (!pending.isEmpty()) {
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return pending.isEmpty() && !exited;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_names;
};

std::unique_ptr<DBusRunner> makeRunner(const QString &id, const QString &service)
{
    const QJsonObject json {
        { QStringLiteral("OrvPlugin"),
            QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id } } },
        { QStringLiteral("X-Lumora-DBusRunner-Service"), service },
        { QStringLiteral("X-Lumora-DBusRunner-Path"), s_path },
    };
    return std::make_unique<DBusRunner>(nullptr, OrvPluginMetaData(json, QString()), QVariantList());
}

// Runs @p f on a thread of its own while this thread's event loop keeps running: the runners live
// here and get queued calls (their actions) from match().
template<typename F> void onWorker(F f)
{
    QThread *thread = QThread::create(f);
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    delete thread;
}

QDBusMessage matchCall(const QString &service, const QString &query)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, s_path, QString::fromLatin1(remoteRunnerInterface), QStringLiteral("Match"));
    call << query;
    return call;
}

// The baseline exchange: one asynchronous call, waited for, its reply read into the records.
RemoteMatches rawMatch(QDBusConnection &bus, const QString &service, const QString &query, bool *ok)
{
    QDBusPendingReply<RemoteMatches> reply = bus.asyncCall(matchCall(service, query));
    reply.waitForFinished();
    if (reply.isError()) {
        *ok = false;
        return {};
    }
    return reply.value();
}

double elapsedSince(const QElapsedTimer &timer, double unit)
{
    return double(timer.nsecsElapsed()) / unit;
}

bool remoteOverhead(const QString &sampleRemote)
{
    const QString service = QStringLiteral("org.tern5.bench");
    Services services;
    services.start(sampleRemote, service);
    if (!services.waitForNames()) {
        fail("overhead: the reference service did not appear on the bus");
        return false;
    }
    auto runner = makeRunner(QStringLiteral("bench"), service);
    const QString query = QStringLiteral("foo");
    const int rounds = 2000;
    const int warmup = 100;
    std::vector<double> runnerUs;
    std::vector<double> rawUs;
    bool ok = true;
    onWorker([&] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        RunnerContext context;
        for (int i = -warmup; i < rounds; ++i) {
            // The sides take turns going first, so neither always follows the other's reply.
            for (int side = 0; side < 2; ++side) {
                // Both sides start from a freshly set query: setting one classifies the text (file
                // system look-ups), which changes how quickly the next round trip goes.
                context.setQuery(query);
                if ((side == 0) == (i % 2 == 0)) {
                    QElapsedTimer timer;
                    timer.start();
                    runner->match(context);
                    const double us = elapsedSince(timer, 1e3);
                    ok = ok && context.matches().size() == 1;
                    if (i >= 0) {
                        runnerUs.push_back(us);
                    }
                } else {
                    QElapsedTimer timer;
                    timer.start();
                    const RemoteMatches matches = rawMatch(bus, service, query, &ok);
                    const double us = elapsedSince(timer, 1e3);
                    ok = ok && matches.size() == 1;
                    if (i >= 0) {
                        rawUs.push_back(us);
                    }
                }
            }
        }
    });
    if (!ok) {
        fail("overhead: a query did not give exactly one match");
        return false;
    }
    const double project = median(runnerUs);
    const double baseline = median(rawUs);
    std::printf(
        "overhead: one service, query \"foo\", %d queries per side, both on a worker thread (medians)\n",
        rounds);
    std::printf("overhead: DBusRunner::match %.1f us\n", project);
    std::printf(
        "overhead: baseline %.1f us (QtDBus asyncCall + waitForFinished + reply read as RemoteMatches)\n",
        baseline);
    std::printf(
        "overhead: ratio %.2f (target <= 1.20): %s\n", project / baseline, verdict(project / baseline, 1.2));
    return true;
}

bool fanOut(const QString &sampleRemote)
{
    const int serviceCount = 8;
    const QString prefix = QStringLiteral("org.tern5.fan.");
    Services services;
    for (int i = 0; i < serviceCount; ++i) {
        services.start(sampleRemote, prefix + QStringLiteral("s%1").arg(i));
    }
    if (!services.waitForNames()) {
        fail("fan-out: the reference services did not all appear on the bus");
        return false;
    }
    // Made once the names are registered, so that the prefix runner finds all of them.
    auto all = makeRunner(QStringLiteral("fan"), prefix + QLatin1Char('*'));
    auto one = makeRunner(QStringLiteral("one"), prefix + QStringLiteral("s0"));
    const QString query = QStringLiteral("fooDelay20");
    const int rounds = 50;
    const int warmup = 3;
    std::vector<double> allMs;
    std::vector<double> oneMs;
    bool ok = true;
    onWorker([&] {
        RunnerContext context;
        for (int i = -warmup; i < rounds; ++i) {
            for (int side = 0; side < 2; ++side) {
                const bool fan = (side == 0) == (i % 2 == 0);
                context.setQuery(query);
                QElapsedTimer timer;
                timer.start();
                (fan ? all : one)->match(context);
                const double ms = elapsedSince(timer, 1e6);
                ok = ok && context.matches().size() == (fan ? serviceCount : 1);
                if (i >= 0) {
                    (fan ? allMs : oneMs).push_back(ms);
                }
            }
        }
    });
    if (!ok) {
        fail("fan-out: a query did not give one match per service");
        return false;
    }
    const double project = median(allMs);
    const double baseline = median(oneMs);
    std::printf("fan-out: query \"%s\", %d rounds per side on a worker thread (medians)\n", qPrintable(query),
        rounds);
    std::printf("fan-out: prefix runner over %d services %.2f ms\n", serviceCount, project);
    std::printf("fan-out: baseline, runner of one service %.2f ms\n", baseline);
    std::printf(
        "fan-out: ratio %.2f (target <= 1.50): %s\n", project / baseline, verdict(project / baseline, 1.5));
    return true;
}

bool flood(const QString &floodService)
{
    const int count = 100000;
    const QString service = QStringLiteral("org.tern5.flood");
    Services services;
    services.start(floodService, service, { QString::number(count) });
    if (!services.waitForNames()) {
        fail("flood: the flood service did not appear on the bus");
        return false;
    }
    auto runner = makeRunner(QStringLiteral("flood"), service);
    const QString query = QStringLiteral("flood");

    // The matches the client would make of that reply, made up front for the in-process merge.
    QList<QueryMatch> prepared;
    prepared.reserve(count);
    for (int i = 0; i < count; ++i) {
        QueryMatch match(runner.get());
        match.setText(QStringLiteral("Flood match %1").arg(i));
        match.setIconName(QStringLiteral("text-plain"));
        match.setType(QueryMatch::PossibleMatch);
        match.setRelevance(0.5);
        match.setData(QVariantList { service });
        match.setId(QStringLiteral("flood-%1").arg(i));
        prepared.append(match);
    }

    const int rounds = 7;
    const int mergeRounds = 21;
    std::vector<double> runnerNs;
    std::vector<double> rawNs;
    std::vector<double> readNs;
    std::vector<double> mergeNs;
    std::vector<double> mergeEachNs;
    bool ok = true;
    onWorker([&] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        RunnerContext context;
        // The first round builds the service's reply and fetches the actions; it is not counted.
        for (int i = -1; i < rounds; ++i) {
            context.setQuery(query);
            QElapsedTimer timer;
            timer.start();
            runner->match(context);
            const double runnerTime = elapsedSince(timer, 1);
            ok = ok && context.matches().size() == count;
            context.reset();

            timer.start();
            const int rawCount = rawMatch(bus, service, query, &ok).size();
            const double rawTime = elapsedSince(timer, 1);
            ok = ok && rawCount == count;

            const QDBusMessage reply = bus.call(matchCall(service, query));
            ok = ok && reply.type() == QDBusMessage::ReplyMessage;
            timer.start();
            const int readCount = runner->matchesFromReply(service, reply.arguments().value(0)).size();
            const double readTime = elapsedSince(timer, 1);
            ok = ok && readCount == count;

            if (i >= 0) {
                runnerNs.push_back(runnerTime / count);
                rawNs.push_back(rawTime / count);
                readNs.push_back(readTime / count);
            }
        }
        // The in-process merges are cheap, so they get more rounds; they take turns going first.
        for (int i = 0; i < mergeRounds; ++i) {
            for (int side = 0; side < 2; ++side) {
                const bool all = (side == 0) == (i % 2 == 0);
                context.setQuery(query);
                QElapsedTimer timer;
                timer.start();
                if (all) {
                    context.addMatches(prepared);
                } else {
                    for (const QueryMatch &match : qAsConst(prepared)) {
                        context.addMatch(match);
                    }
                }
                const double time = elapsedSince(timer, 1);
                ok = ok && context.matches().size() == count;
                (all ? mergeNs : mergeEachNs).push_back(time / count);
            }
        }
        context.reset();
    });
    if (!ok) {
        fail("flood: a round did not give all 100000 matches");
        return false;
    }
    const double project = median(runnerNs);
    const double baseline = median(mergeNs);
    std::printf(
        "flood: %d matches in one reply, worker thread, medians of %d rounds (in-process merges %d)\n", count,
        rounds, mergeRounds);
    std::printf("flood: DBusRunner::match %.1f ns/match (%.1f ms)\n", project, project * count / 1e6);
    std::printf("flood:   beside it: QtDBus call + reply read as RemoteMatches %.1f ns/match, "
                "matchesFromReply alone %.1f ns/match, addMatch one at a time %.1f ns/match\n",
        median(rawNs), median(readNs), median(mergeEachNs));
    std::printf("flood: baseline, in-process RunnerContext::addMatches of prepared matches %.1f ns/match\n",
        baseline);
    std::printf(
        "flood: ratio %.2f (target <= 3.00): %s\n", project / baseline, verdict(project / baseline, 3.0));
    return true;
}

bool iconDecode()
{
    const int side = 2047;
    RemoteImage remote;
    remote.width = side;
    remote.height = side;
    remote.rowStride = side * 4;
    remote.hasAlpha = true;
    remote.bitsPerSample = 8;
    remote.channels = 4;
    remote.data.resize(remote.rowStride * side);
    // Pixels that vary in every channel, alpha included, so no conversion can take a shortcut.
    quint32 state = 12345;
    for (char &byte : remote.data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }

    const int rounds = 21;
    std::vector<double> projectMs;
    std::vector<double> baselineMs;
    double baselineCpuMs = 0;
    bool same = true;
    for (int i = -1; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage decoded = DBusRunner::decodeImage(remote);
        const double project = elapsedSince(timer, 1e6);

        const std::clock_t cpuStart = std::clock();
        timer.start();
        const QImage wrapped(reinterpret_cast<const uchar *>(remote.data.constData()), remote.width,
            remote.height, remote.rowStride, QImage::Format_RGBA8888);
        const QImage converted = wrapped.convertToFormat(QImage::Format_ARGB32);
        const double baseline = elapsedSince(timer, 1e6);
        const double cpu = double(std::clock() - cpuStart) * 1e3 / CLOCKS_PER_SEC;

        if (i < 0) {
            same = !decoded.isNull() && decoded == converted;
            continue;
        }
        projectMs.push_back(project);
        baselineMs.push_back(baseline);
        baselineCpuMs += cpu;
    }
    if (!same) {
        fail("icon decode: decodeImage and the QImage conversion disagree");
        return false;
    }
    const double project = median(projectMs);
    const double baseline = median(baselineMs);
    std::printf("icon decode: %dx%d RGBA, main thread, medians of %d rounds; both give the same pixels\n",
        side, side, rounds);
    std::printf("icon decode: DBusRunner::decodeImage %.2f ms\n", project);
    std::printf("icon decode: baseline %.2f ms (QImage RGBA8888 -> convertToFormat(ARGB32); %.2f ms CPU, all "
                "threads)\n",
        baseline, baselineCpuMs / rounds);
    std::printf("icon decode: ratio %.2f (target <= 2.00): %s\n", project / baseline,
        verdict(project / baseline, 2.0));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The runners make actions with icons, which needs a GUI application but no display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    registerRemoteRunnerTypes();
    if (!QDBusConnection::sessionBus().isConnected()) {
        fail("no session bus; run under dbus-run-session");
        return 1;
    }
    const QString sampleRemote = QStringLiteral(TERN5_BENCH_SAMPLEREMOTE);
    const QString floodService = QStringLiteral(TERN5_BENCH_FLOODSERVICE);

    bool ok = remoteOverhead(sampleRemote);
    ok = fanOut(sampleRemote) && ok;
    ok = flood(floodService) && ok;
    ok = iconDecode() && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}
