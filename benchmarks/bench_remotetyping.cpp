// Typing against a slow remote runner: "firefox" typed letter by letter, 60 to 120 ms between
// keystrokes, into a manager with one remote runner whose service takes 400 ms over every Match and
// answers one call at a time (the reference service with --match-delay), and a quick in-process
// runner beside it. Front ends report first matches at once here, as the launcher does.
//
// Figure: milliseconds from the last keystroke to that text's queryFinished (median of the rounds).
// Baseline: the service's own time for one Match call, measured in the same run with a plain QtDBus
// call while the service is idle. Also printed: how many Match calls the service took per round, and
// how long after each keystroke the quick runner's rows for it were reported (median and worst).
//
// Needs a session bus of its own: run it under dbus-run-session.

#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnermanager.h>

#include <dbusutils_p.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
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

const QString s_service = QStringLiteral("org.tern5.bench.slowtyping");
const QString s_text = QStringLiteral("firefox");
constexpr int s_serviceDelay = 400;
constexpr int s_rounds = 7;

void pause(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// One plain Match call to the idle service, waited for on this thread; milliseconds, -1 on error.
double plainCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(s_service, QStringLiteral("/wren"),
        QString::fromLatin1(remoteRunnerInterface), QStringLiteral("Match"));
    call << s_text;
    QElapsedTimer timer;
    timer.start();
    QDBusPendingReply<RemoteMatches> reply = QDBusConnection::sessionBus().asyncCall(call);
    reply.waitForFinished();
    return reply.isError() ? -1 : msSince(timer);
}

// The gaps between keystrokes: the same pseudo-random 60 to 120 ms in every run.
std::vector<int> gaps(int round)
{
    std::vector<int> result;
    quint32 state = 2654435761u * quint32(round + 1);
    for (int i = 1; i < s_text.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        result.push_back(60 + int((state >> 16) % 61));
    }
    return result;
}

struct Round
{
    double lastToFinished = -1;
    std::vector<double> quickRows; // per keystroke; -1 when the rows never came
};

Round typeOnce(RunnerManager *manager, int round)
{
    Round result;
    const std::vector<int> waits = gaps(round);
    QString current;
    QElapsedTimer sinceKey;
    bool rowsSeen = true;
    auto noteRows = [&] {
        if (!rowsSeen) {
            result.quickRows.push_back(msSince(sinceKey));
            rowsSeen = true;
        }
    };
    const auto rows = QObject::connect(
        manager, &RunnerManager::matchesChanged, manager, [&](const QList<QueryMatch> &matches) {
            for (const QueryMatch &match : matches) {
                if (match.runner() && match.runner()->id() == QLatin1String("quick")
                    && match.text() == current) {
                    noteRows();
                    return;
                }
            }
        });
    bool finished = false;
    bool last = false;
    QElapsedTimer sinceLast;
    QEventLoop done;
    const auto end = QObject::connect(manager, &RunnerManager::queryFinished, manager, [&] {
        if (last && manager->query() == s_text && !finished) {
            finished = true;
            result.lastToFinished = msSince(sinceLast);
            done.quit();
        }
    });
    for (int i = 1; i <= s_text.size(); ++i) {
        if (!rowsSeen) {
            result.quickRows.push_back(-1);
        }
        current = s_text.left(i);
        rowsSeen = false;
        last = i == s_text.size();
        sinceKey.start();
        sinceLast.start();
        manager->launchQuery(current);
        if (!last) {
            pause(waits[size_t(i - 1)]);
        }
    }
    if (!finished) {
        QTimer::singleShot(30000, &done, &QEventLoop::quit);
        done.exec();
    }
    // The quick runner's rows for the last text come long before the remote answer.
    if (!rowsSeen) {
        result.quickRows.push_back(-1);
    }
    QObject::disconnect(rows);
    QObject::disconnect(end);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    registerRemoteRunnerTypes();
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "bench_remotetyping: no session bus (run it under dbus-run-session)\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    int matchCalls = 0;
    QObject::connect(&service, &QProcess::readyReadStandardOutput, &service, [&] {
        while (service.canReadLine()) {
            const QByteArray line = service.readLine();
            if (qEnvironmentVariableIsSet("TERN5_BENCH_VERBOSE")) {
                std::printf("    service: %s", line.constData());
            }
            if (line.startsWith("Matching:")) {
                ++matchCalls;
            }
        }
    });
    service.start(QStringLiteral(TERN5_BENCH_SAMPLEREMOTE),
        { QStringLiteral("--match-delay=%1").arg(s_serviceDelay), s_service });
    QElapsedTimer waiting;
    waiting.start();
    while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(s_service)) {
        if (waiting.elapsed() > 20000 || service.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "bench_remotetyping: the service did not start\n");
            return 1;
        }
        pause(20);
    }

    RunnerManager manager(home.filePath(QStringLiteral("benchrc")));
    manager.setReportFirstMatchesAtOnce(true);
    manager.loadRunner(OrvPluginMetaData(QJsonObject { { QStringLiteral("OrvPlugin"),
                                             QJsonObject { { QStringLiteral("Id"), QStringLiteral("quick") },
                                                 { QStringLiteral("Name"), QStringLiteral("quick") } } } },
        QStringLiteral("tern5bench/benchrunner")));
    manager.loadRunner(OrvPluginMetaData(
        QJsonObject {
            { QStringLiteral("OrvPlugin"),
                QJsonObject { { QStringLiteral("Id"), QStringLiteral("slowremote") },
                    { QStringLiteral("Name"), QStringLiteral("Slow remote") } } },
            { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus") },
            { QStringLiteral("X-Lumora-DBusRunner-Service"), s_service },
            { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/wren") },
        },
        QString()));
    if (manager.runners().size() != 2) {
        std::fprintf(stderr, "bench_remotetyping: the runners did not load\n");
        return 1;
    }

    std::vector<double> baseline;
    std::vector<double> figure;
    std::vector<double> quick;
    std::vector<int> calls;
    int quickMissing = 0;
    for (int round = 0; round < s_rounds; ++round) {
        // The service is idle: its own time for one call, then the typing.
        const double plain = plainCall();
        if (plain < 0) {
            std::fprintf(stderr, "bench_remotetyping: the plain call failed\n");
            return 1;
        }
        baseline.push_back(plain);
        // Its line was printed 400 ms ago; reading it takes the event loop.
        pause(20);
        const int callsBefore = matchCalls;
        const Round typed = typeOnce(&manager, round);
        if (typed.lastToFinished < 0) {
            std::fprintf(stderr, "bench_remotetyping: the last text's query never finished\n");
            return 1;
        }
        figure.push_back(typed.lastToFinished);
        for (const double ms : typed.quickRows) {
            if (ms < 0) {
                ++quickMissing;
            } else {
                quick.push_back(ms);
            }
        }
        // Calls still queued in the service from this round are answered before the probe, which
        // waits behind them; its own line comes before its answer.
        if (plainCall() < 0) {
            std::fprintf(stderr, "bench_remotetyping: the probe call failed\n");
            return 1;
        }
        pause(50);
        calls.push_back(matchCalls - callsBefore - 1);
        if (qEnvironmentVariableIsSet("TERN5_BENCH_VERBOSE")) {
            std::printf("  round %d: %.1f ms, baseline %.1f ms, %d Match calls\n", round,
                typed.lastToFinished, plain, calls.back());
        }
    }
    manager.matchSessionComplete();

    const double f = median(figure);
    const double b = median(baseline);
    std::printf(
        "remote typing: \"%s\" typed with 60-120 ms gaps, one remote runner whose service takes %d ms "
        "per Match, one call at a time, beside a quick in-process runner; medians of %d rounds\n",
        qPrintable(s_text), s_serviceDelay, s_rounds);
    std::printf("remote typing: last keystroke to its queryFinished %.1f ms\n", f);
    std::printf("remote typing: baseline, the service's own time for one call %.1f ms\n", b);
    std::printf(
        "remote typing: ratio %.2f (target <= 2.00): %s\n", f / b, f / b <= 2.0 ? "target met" : "NOT met");
    std::printf(
        "remote typing: Match calls the service took per round of %d keystrokes: median %.0f (min %d, "
        "max %d)\n",
        int(s_text.size()), median(std::vector<double>(calls.cbegin(), calls.cend())),
        *std::min_element(calls.cbegin(), calls.cend()), *std::max_element(calls.cbegin(), calls.cend()));
    std::printf(
        "remote typing: quick runner's rows after each keystroke: median %.1f ms, worst %.1f ms over %d "
        "keystrokes, %d never reported\n",
        median(quick), quick.empty() ? -1.0 : *std::max_element(quick.cbegin(), quick.cend()),
        int(quick.size()), quickMissing);
    std::fflush(stdout);

    service.terminate();
    if (!service.waitForFinished(5000)) {
        service.kill();
        service.waitForFinished(5000);
    }
    return f / b <= 2.0 ? 0 : 1;
}
