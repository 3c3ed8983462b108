// soak: one RunnerManager driven for a long time, the way a launcher is used all day.
//
// The manager runs over the runner plugins of the build tree (the sample runner, the calculator, the
// applications runner when it is built; the places runner and the runners that run commands or
// reach the session are switched off) and
// three runner services on the session bus: "soaknormal" answers at once, "soakslow" gets only the
// "fooDelayN" queries and sleeps N ms on each, "soakdying" is killed every few seconds and started
// again. Queries are typed at human speed (a key every 100-150 ms) and at machine speed (launches back
// to back or 1 ms apart); every 20th query's best match is run, the session ended after it, and the
// configuration reloaded every 1000 queries, while the next query's jobs run (switching the sample
// runner and the calculator off and on in turn).
//
// At the end it prints one line per check and exits 0 only if every check held. Run it on a private
// session bus:
//   dbus-run-session -- soak [--queries N | --seconds S] [--sample-every N] [--seed N] [--threads N]
//
// What the manager promises about queryFinished, and what is checked (RunnerManager::launchQuery and
// reset, RunnerManagerPrivate::jobFinished):
//  - launchQuery() emits at most one queryFinished itself, from reset(), when jobs of an earlier query
//    are still queued or running ("finished during a launch"); the query is already empty then.
//  - Every other queryFinished comes when the set of the current query's jobs runs empty: after the
//    current query's last job reported, or when a straggler of an earlier query reports after that.
//    So each one sees manager.query() equal to the text of the latest launch, and the first one after
//    a launch means that every job of that query is done: its matches are complete.
//  - A launch made while the manager is quiet (job queue idle, every report delivered) gets exactly one
//    queryFinished, and none during the launch; a launch of the text the manager holds already (the
//    same after trimming) starts nothing and gets none.
//  - A query cut off by the next launch gets one either from its own end or from that launch's reset()
//    (also when its jobs were all done but their reports not yet delivered). After a burst, the
//    emissions following its last launch are at most one per job of the burst (every job reports once).

#include <querymatch.h>
#include <runnermanager.h>

#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <taskmill/queue.h>

#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using Lumora::QueryMatch;
using Lumora::RunnerManager;

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizers' allocator interface (whose header not every compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

// AddressSanitizer holds freed memory back in a quarantine to catch late uses: 256 MB by default, plus
// 1 MB per thread. Filling it takes thousands of queries, and resident memory grows meanwhile as if
// something leaked. A small quarantine fills within the warm-up and still catches a use shortly after
// the free (the usual kind: a job touching what its manager just dropped). ASAN_OPTIONS overrides it.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
}
#endif

namespace {

constexpr int s_blockSize = 20; // queries per block; each block ends with a run
constexpr int s_reloadEvery = 1000; // queries between configuration reloads
constexpr int s_historyLimit = 50;
constexpr int s_finishTimeout = 60000;
constexpr int s_quietTimeout = 120000;
const QString s_nullActivity = QStringLiteral("00000000-0000-0000-0000-000000000000");

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// A number from /proc/self/status ("VmRSS" in KiB, "Threads").
qint64 processStatus(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key + ':')) {
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

qint64 residentKiB()
{
    return processStatus("VmRSS");
}

// The bytes the program holds allocated now, when the allocator can tell (under AddressSanitizer):
// unlike resident memory, free lists and the quarantine are not in it.
qint64 liveHeapKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return -1;
#endif
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Warnings from every thread, each kind printed once and counted: a soak of 100,000 queries must not
// drown its summary in repeated lines.
struct MessageLog
{
    QMutex mutex;
    QHash<QString, qint64> counts;
    QStringList order;
};
MessageLog *s_messages = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg || !s_messages) {
        return;
    }
    QString kind
        = QString::fromLatin1(context.category ? context.category : "default") + QLatin1String(": ") + text;
    // Numbers and quoted parts vary from one message to the next; the kind is what is left.
    static const QRegularExpression variable(QStringLiteral("\"[^\"]*\"|\\d+"));
    kind.replace(variable, QStringLiteral("#"));
    kind.truncate(160);
    bool first = false;
    {
        QMutexLocker locker(&s_messages->mutex);
        qint64 &count = s_messages->counts[kind];
        first = count++ == 0;
        if (first) {
            s_messages->order.append(kind);
        }
    }
    if (first) {
        std::fprintf(stderr, "soak: first of its kind: %s: %s\n",
            context.category ? context.category : "default", text.toLocal8Bit().constData());
    }
    if (type == QtFatalMsg) {
        abort();
    }
}

// "a+b" or "a*b", and its value: the arithmetic the workload types.
bool isArithmetic(const QString &text, int *value)
{
    static const QRegularExpression expression(QStringLiteral("^(\\d+)([+*])(\\d+)$"));
    const QRegularExpressionMatch m = expression.match(text);
    if (m.hasMatch()) {
        const int a = m.captured(1).toInt();
        const int b = m.captured(3).toInt();
        *value = m.captured(2) == QLatin1String("+") ? a + b : a * b;
    }
    return m.hasMatch();
}

// One outcome of the final report: passes and failures, with the first few failures spelled out.
struct Check
{
    explicit Check(const QString &checkName)
        : name(checkName)
    {
    }

    QString name;
    qint64 passes = 0;
    qint64 failures = 0;
    QStringList examples;

    void pass() { ++passes; }
    void fail(const QString &what)
    {
        ++failures;
        if (examples.size() < 8) {
            examples.append(what);
        }
    }
    void expect(bool ok, const QString &what) { ok ? pass() : fail(what); }
};

// A runner service process on the session bus: sampleremote BUSNAME.
class Service : public QObject
{
public:
    Service(const QString &program, const QString &busName)
        : m_program(program)
        , m_busName(busName)
        , m_watcher(busName, QDBusConnection::sessionBus(),
              QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration)
    {
        // The service prints a line per call; nobody reads them, and a full pipe would stall it.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            ++registrations;
            if (onRegistered) {
                onRegistered();
            }
        });
        connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) {
                if (!m_stopping) {
                    unexpectedExits.append(
                        QStringLiteral("%1 exited (code %2, %3)")
                            .arg(m_busName)
                            .arg(code)
                            .arg(status == QProcess::CrashExit ? QStringLiteral("crash")
                                                               : QStringLiteral("normal")));
                }
                m_stopping = false;
                if (onExited) {
                    onExited();
                }
            });
    }

    ~Service() override { stop(); }

    void start()
    {
        ++starts;
        m_process.start(m_program, { m_busName });
    }

    // Starts the service and waits until its name is on the bus.
    bool startAndWait(int timeoutMs)
    {
        start();
        return waitUntilUp(timeoutMs);
    }

    // Waits for the watcher to see the name of the latest start.
    bool waitUntilUp(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (registrations < starts) {
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning) {
                return false;
            }
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // Kills the process outright, in the middle of whatever call it is answering.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_stopping = true;
        ++kills;
        m_process.kill();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_stopping = true;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString busName() const { return m_busName; }

    int starts = 0;
    int registrations = 0;
    int kills = 0;
    QStringList unexpectedExits;
    std::function<void()> onRegistered;
    std::function<void()> onExited;

private:
    QString m_program;
    QString m_busName;
    QProcess m_process;
    QDBusServiceWatcher m_watcher;
    bool m_stopping = false;
};

struct Options
{
    qint64 queries = 0;
    qint64 seconds = 0;
    qint64 sampleEvery = 0;
    quint32 seed = 0;
    int threads = 0;
};

class Soak : public QObject
{
public:
    explicit Soak(const Options &options)
        : m_options(options)
        , m_rng(options.seed)
        , m_checkFinishCount { QStringLiteral(
              "queryFinished: one per quiet launch, none for a repeated text") }
        , m_checkLastFinishes { QStringLiteral(
              "queryFinished: the last query of every burst and word finishes") }
        , m_checkFinishQuery { QStringLiteral(
              "queryFinished: outside a launch, manager.query() is the latest text") }
        , m_checkLaunchEmits { QStringLiteral(
              "queryFinished: at most one during a launch, none for a quiet one") }
        , m_checkBound { QStringLiteral("queryFinished: after a burst, at most one per job of the burst") }
        , m_checkCutOff { QStringLiteral("queryFinished: every query cut off by the next launch had one") }
        , m_checkMatches { QStringLiteral("matches at queryFinished: complete, and none of another query") }
        , m_checkRuns { QStringLiteral("runs: runMatch result and setSearchTerm as the match type implies") }
        , m_loadedRunnersCheck { QStringLiteral("runners: the loaded set after every reload") }
        , m_checkCounts { QStringLiteral("launch counts in findrastaterc equal the model") }
        , m_checkHistory { QStringLiteral(
              "history (in memory after every run, findrastaterc at the end) equals the model") }
        , m_servicesCheck { QStringLiteral(
              "services: steady ones stayed up; the dying one came back every time") }
        , m_checkMemory { QStringLiteral("resident memory flat after warm-up (growth at most 10%)") }
    {
    }

    int exec();

private:
    bool setUp();
    void tearDown();
    void runBlock();
    void typeBlock(const QString &target, int budget);
    void machineBlock(const QString &target, int budget);
    void single(const QString &text, bool checkEnd);
    void burst(const QStringList &texts, bool backToBack, bool checkEnd);
    void launch(const QString &text);
    bool waitForEnd();
    bool quiesce();
    void pause(int ms);
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    void runBest();
    void reload();
    void onQueryFinished();
    void checkMatchesAtEnd(const QString &query, const QList<QueryMatch> &matches);
    void verifyLoadedRunners();
    void finalChecks();
    bool timeIsUp() const;
    QString runText();
    QString fillerText();
    int bounded(int low, int high) { return int(m_rng.bounded(quint32(low), quint32(high + 1))); }
    bool chance(int percent) { return int(m_rng.bounded(100u)) < percent; }

    const Options m_options;
    QRandomGenerator m_rng;
    std::unique_ptr<RunnerManager> m_manager;
    std::unique_ptr<Service> m_normal;
    std::unique_ptr<Service> m_slow;
    std::unique_ptr<Service> m_dying;
    QTimer m_killTimer;
    QTimer m_restartTimer;
    bool m_cycling = false;
    // The sample runner and the calculator, switched off and on again by turns: as the configuration
    // has them now and as the next reload will set them. A reload is due after a block ends, and
    // comes 0-60 ms after the next launch, from a timer, as a change notice would; the queries in
    // flight meanwhile may or may not have the switched runners' matches.
    bool m_togglesEnabled = true;
    bool m_togglesWanted = true;
    bool m_reloadDue = false;
    bool m_reloadScheduled = false;
    bool m_reloadAroundLaunch = false;
    qint64 m_reloadsAtLaunch = 0;
    bool m_hasApplications = false;
    bool m_aborted = false;
    QElapsedTimer m_clock;

    // The query in flight.
    QString m_lastText;
    QString m_lastTrimmed;
    bool m_inLaunch = false;
    bool m_checkNextEnd = false;
    // The latest query was waited for (its end, or as a repeat that starts nothing).
    bool m_waited = false;
    int m_finishedSinceLaunch = 0;
    qint64 m_finishedTotal = 0;
    int m_launchEmissions = 0;
    int m_launchesSinceQuiet = 0;

    // Figures.
    qint64 m_queries = 0;
    qint64 m_runs = 0;
    qint64 m_runsWithoutMatch = 0;
    qint64 m_reloads = 0;
    qint64 m_intermediateOwnEnd = 0;
    qint64 m_intermediateByLaunch = 0;
    qint64 m_intermediateNone = 0;
    qint64 m_stragglerEmissions = 0;
    int m_searchTermCount = 0;
    QString m_lastSearchTerm;
    QHash<QString, qint64> m_runsByRunner;
    QVector<QPair<qint64, qint64>> m_rss;

    // The model of the state the runs imply.
    QHash<QString, int> m_launchCounts;
    QStringList m_history;

    Check m_checkFinishCount;
    Check m_checkLastFinishes;
    Check m_checkFinishQuery;
    Check m_checkLaunchEmits;
    Check m_checkBound;
    Check m_checkCutOff;
    Check m_checkMatches;
    Check m_checkRuns;
    Check m_loadedRunnersCheck;
    Check m_checkCounts;
    Check m_checkHistory;
    Check m_servicesCheck;
    Check m_checkMemory;
};

// --- Set-up ---------------------------------------------------------------------------------------

bool Soak::setUp()
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        say(QStringLiteral("soak: no session bus; run me under dbus-run-session"));
        return false;
    }
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));

    // Bus names carry the process id, so that two soaks on one bus never meet.
    const QString stem = QStringLiteral("org.tern5.soak.p%1.").arg(QCoreApplication::applicationPid());
    const QString dbusPlugins = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findra/dbusplugins/");
    struct Remote
    {
        const char *id;
        const char *name;
        const char *regex;
    };
    // The steady service never sees the slow queries, the slow one sees nothing else; the dying one
    // gets everything, slow queries included, so it is often killed in the middle of a call.
    const Remote remotes[] = { { "soaknormal", "normal", "^(?!fooDelay)" },
        { "soakslow", "slow", "^fooDelay" }, { "soakdying", "dying", nullptr } };
    for (const Remote &remote : remotes) {
        QByteArray desktop = "[Desktop Entry]\nName=" + QByteArray(remote.id) + "\nX-Orvane-PluginInfo-Name="
            + QByteArray(remote.id) + "\nX-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\n"
            + "X-Lumora-DBusRunner-Service=" + (stem + QLatin1String(remote.name)).toUtf8()
            + "\nX-Lumora-DBusRunner-Path=/wren\n";
        if (remote.regex) {
            desktop += "X-Lumora-Runner-Match-Regex=" + QByteArray(remote.regex) + "\n";
        }
        if (!writeFile(dbusPlugins + QLatin1String(remote.id) + QStringLiteral(".desktop"), desktop)) {
            say(QStringLiteral("soak: cannot write the desktop files"));
            return false;
        }
    }

    // Applications for the applications runner, in the isolated system data folder; starting one
    // starts "true".
    const QString apps = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")) + QStringLiteral("/applications/");
    const struct
    {
        const char *file;
        const char *name;
    } entries[] = { { "org.tern5.soak.barometer.desktop", "Barometer" },
        { "org.tern5.soak.fooviewer.desktop", "Foo Viewer" },
        { "org.tern5.soak.calcpad.desktop", "Calc Pad" } };
    for (const auto &entry : entries) {
        writeFile(apps + QLatin1String(entry.file),
            "[Desktop Entry]\nType=Application\nName=" + QByteArray(entry.name)
                + "\nComment=soak fixture\nExec=true\n");
    }

    // The places runner would open what it finds; the others would run commands, reach the session's
    // services or read the user's files and browsers.
    {
        OrvConfig config(QStringLiteral("findrarc"), OrvConfig::SimpleConfig);
        for (const char *runner : { "places", "commands", "sessionactions", "webshortcuts", "sshhosts",
                 "recentfiles", "bookmarks" }) {
            config.group("Plugins").writeEntry(QLatin1String(runner) + QLatin1String("Enabled"), false);
        }
        config.sync();
    }

    const QString program = QStringLiteral(SAMPLEREMOTE_PATH);
    m_normal = std::make_unique<Service>(program, stem + QStringLiteral("normal"));
    m_slow = std::make_unique<Service>(program, stem + QStringLiteral("slow"));
    m_dying = std::make_unique<Service>(program, stem + QStringLiteral("dying"));
    for (Service *service : { m_normal.get(), m_slow.get(), m_dying.get() }) {
        if (!service->startAndWait(30000)) {
            say(QStringLiteral("soak: %1 did not appear on the bus").arg(service->busName()));
            return false;
        }
    }

    // The dying service: killed 2-4 s after its name appears, started again 50-500 ms after it is gone.
    m_killTimer.setSingleShot(true);
    m_restartTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] { m_dying->kill(); });
    connect(&m_restartTimer, &QTimer::timeout, this, [this] { m_dying->start(); });
    m_dying->onRegistered = [this] {
        if (m_cycling) {
            m_killTimer.start(bounded(2000, 4000));
        }
    };
    m_dying->onExited = [this] {
        if (m_cycling) {
            m_restartTimer.start(bounded(50, 500));
        }
    };
    m_cycling = true;
    m_killTimer.start(bounded(2000, 4000));

    // Before the manager, which sizes its per-runner limit by the queue.
    if (m_options.threads > 0) {
        Taskmill::Queue::instance()->setMaximumNumberOfThreads(m_options.threads);
    }
    m_manager = std::make_unique<RunnerManager>(QStringLiteral("findrarc"));
    connect(m_manager.get(), &RunnerManager::queryFinished, this, [this] { onQueryFinished(); });
    connect(m_manager.get(), &RunnerManager::setSearchTerm, this, [this](const QString &term, int) {
        ++m_searchTermCount;
        m_lastSearchTerm = term;
    });

    for (const OrvPluginMetaData &data : RunnerManager::runnerMetaDataList()) {
        m_hasApplications = m_hasApplications || data.pluginId() == QLatin1String("applications");
    }
    // The first query loads the runners.
    single(QStringLiteral("warm up"), false);
    verifyLoadedRunners();
    QStringList ids;
    for (Lumora::AbstractRunner *runner : m_manager->runners()) {
        ids.append(runner->id());
    }
    ids.sort();
    say(QStringLiteral("soak: runners: ") + ids.join(QLatin1Char(' ')));
    return m_loadedRunnersCheck.failures == 0;
}

void Soak::tearDown()
{
    m_cycling = false;
    m_killTimer.stop();
    m_restartTimer.stop();
    // A dying service started just now: let it come up, so that every start can be accounted for.
    if (m_dying->isRunning()) {
        m_dying->waitUntilUp(30000);
    }
    if (!quiesce()) {
        say(QStringLiteral("soak: the job queue did not run empty at the end"));
        m_aborted = true;
    }
    m_manager.reset();
    m_normal->stop();
    m_slow->stop();
    m_dying->stop();
}

// --- Workload -------------------------------------------------------------------------------------

bool Soak::timeIsUp() const
{
    if (m_options.seconds > 0 && m_clock.elapsed() >= m_options.seconds * 1000) {
        return true;
    }
    return m_options.queries > 0 && m_queries >= m_options.queries;
}

// The text of a block's last query, whose best match is run. Enough distinct texts that the history
// fills to its limit and keeps changing; some with blanks around them.
QString Soak::runText()
{
    for (;;) {
        const int kind = bounded(0, 99);
        if (kind < 15) {
            return QStringLiteral("foo");
        }
        if (kind < 45) {
            return QStringLiteral("foo%1").arg(bounded(1, 45));
        }
        if (kind < 55) {
            const int delays[] = { 60, 120, 200 };
            return QStringLiteral("fooDelay%1").arg(delays[bounded(0, 2)]);
        }
        if (kind < 70) {
            if (!m_togglesWanted) {
                continue;
            }
            return QStringLiteral("%1+%2").arg(bounded(1, 20)).arg(bounded(1, 20));
        }
        if (kind < 80) {
            // Typed with a leading blank: never recorded in the history.
            return QStringLiteral(" foo%1").arg(bounded(1, 45));
        }
        if (kind < 90) {
            return QStringLiteral("foo%1 ").arg(bounded(1, 45));
        }
        if (m_hasApplications) {
            return QStringLiteral("barometer");
        }
    }
}

// Anything a user might pass through on the way to a query.
QString Soak::fillerText()
{
    static const QStringList words { QStringLiteral("f"), QStringLiteral("fo"), QStringLiteral("foo"),
        QStringLiteral("foo bar"), QStringLiteral("fooDelay200"), QStringLiteral("2+"), QStringLiteral("3*7"),
        QStringLiteral("calc pad"), QStringLiteral("xq"), QStringLiteral(""), QStringLiteral("   "),
        QStringLiteral(" foo"), QStringLiteral("baro"), QStringLiteral("fooDelay30") };
    if (chance(30)) {
        return runText();
    }
    return words.at(bounded(0, int(words.size()) - 1));
}

void Soak::runBlock()
{
    const QString target = runText();
    const int budget = s_blockSize - int(m_queries % s_blockSize);
    if (chance(10)) {
        typeBlock(target, budget);
    } else {
        machineBlock(target, budget);
    }
    if (m_aborted) {
        return;
    }
    runBest();
    m_manager->matchSessionComplete();
    if (m_queries % s_reloadEvery == 0) {
        m_reloadDue = true;
        m_togglesWanted = !m_togglesWanted;
    }
}

// Human speed: words typed a key at a time, 100-150 ms apart, with an occasional backspace; the field
// is replaced when a new word starts. The block's last word is its run text.
void Soak::typeBlock(const QString &target, int budget)
{
    static const QStringList words { QStringLiteral("firefox"), QStringLiteral("foobar"),
        QStringLiteral("fooDelay200"), QStringLiteral("calc"), QStringLiteral("2+3*4"),
        QStringLiteral("terminal"), QStringLiteral("barometer"), QStringLiteral("foo") };
    const QString finalWord = target.left(budget);
    int filler = budget - int(finalWord.size());
    QStringList keys;
    while (filler > 0) {
        const QString word = words.at(bounded(0, int(words.size()) - 1));
        const int typed = qMin(filler, bounded(1, int(word.size())));
        for (int i = 1; i <= typed; ++i) {
            keys.append(word.left(i));
        }
        filler -= typed;
        if (filler > 0 && typed >= 2 && chance(25)) {
            keys.append(word.left(typed - 1));
            --filler;
        }
    }
    for (int i = 1; i <= finalWord.size(); ++i) {
        keys.append(finalWord.left(i));
    }
    for (int i = 0; i < keys.size(); ++i) {
        const bool last = i == keys.size() - 1;
        m_checkNextEnd = last;
        launch(keys.at(i));
        if (!last) {
            pause(bounded(100, 150));
        }
    }
    if (!waitForEnd()) {
        return;
    }
}

// Machine speed: bursts of launches back to back or 1 ms apart, whose last query is waited for, and
// single queries launched while the manager is quiet. The block ends with its run text, launched
// alone or at the end of a burst.
void Soak::machineBlock(const QString &target, int budget)
{
    const bool endInBurst = budget >= 2 && chance(30);
    int before = budget - (endInBurst ? bounded(2, qMin(8, budget)) : 1);
    const int finalBurst = budget - before;
    while (before > 0 && !m_aborted) {
        if (chance(25)) {
            // Now and then the text the manager already holds, typed again with a blank in front.
            const bool repeat = chance(30) && !m_manager->query().isEmpty();
            single(repeat ? QLatin1Char(' ') + m_manager->query() : fillerText(), true);
            --before;
            continue;
        }
        const int size = qMin(before, bounded(2, 10));
        QStringList texts;
        for (int i = 0; i < size; ++i) {
            texts.append(fillerText());
        }
        burst(texts, chance(50), false);
        before -= size;
    }
    if (m_aborted) {
        return;
    }
    if (finalBurst == 1) {
        single(target, true);
        return;
    }
    QStringList texts;
    for (int i = 0; i < finalBurst - 1; ++i) {
        texts.append(fillerText());
    }
    texts.append(target);
    burst(texts, chance(50), true);
}

// A query launched while the manager is quiet: exactly one queryFinished, or none for the text the
// manager holds already.
void Soak::single(const QString &text, bool checkEnd)
{
    if (!quiesce()) {
        return;
    }
    const bool repeated = text.trimmed() == m_manager->query();
    const int duringBefore = m_launchEmissions;
    const qint64 finishedBefore = m_finishedTotal;
    m_checkNextEnd = checkEnd && !repeated;
    launch(text);
    m_checkLaunchEmits.expect(m_launchEmissions == duringBefore,
        QStringLiteral("quiet launch of \"%1\" emitted queryFinished during the launch").arg(text));
    if (!repeated && !waitForEnd()) {
        return;
    }
    m_waited = true;
    if (!quiesce()) {
        return;
    }
    if (checkEnd) {
        const int expected = repeated ? 0 : 1;
        const qint64 finished = m_finishedTotal - finishedBefore;
        m_checkFinishCount.expect(finished == expected,
            QStringLiteral("\"%1\"%2: %3 queryFinished after a quiet launch, expected %4")
                .arg(text, repeated ? QStringLiteral(" (repeated)") : QString())
                .arg(finished)
                .arg(expected));
    }
}

void Soak::burst(const QStringList &texts, bool backToBack, bool checkEnd)
{
    for (int i = 0; i < texts.size(); ++i) {
        const bool last = i == texts.size() - 1;
        m_checkNextEnd = last && checkEnd;
        launch(texts.at(i));
        if (!backToBack && !last) {
            pause(1);
        }
    }
    waitForEnd();
}

void Soak::launch(const QString &text)
{
    // The text the manager holds already (after trimming) starts nothing: the query in flight goes
    // on, and what is owed to it is owed to this launch.
    const bool repeated = m_queries > 0 && text.trimmed() == m_manager->query();
    // A query cut off by this launch: how it ended, for the figures.
    const bool cutOff = m_queries > 0 && !m_waited && !repeated;
    const bool ended = m_finishedSinceLaunch > 0;
    const int duringBefore = m_launchEmissions;
    m_inLaunch = true;
    m_manager->launchQuery(text);
    m_inLaunch = false;
    const int during = m_launchEmissions - duringBefore;
    m_checkLaunchEmits.expect(
        during <= 1, QStringLiteral("%1 queryFinished during the launch of \"%2\"").arg(during).arg(text));
    if (repeated) {
        m_checkLaunchEmits.expect(
            during == 0, QStringLiteral("queryFinished during the repeated launch of \"%1\"").arg(text));
    }
    if (cutOff) {
        ++(ended ? m_intermediateOwnEnd : during > 0 ? m_intermediateByLaunch : m_intermediateNone);
        m_checkCutOff.expect(ended || during > 0,
            QStringLiteral("no queryFinished for \"%1\", cut off by \"%2\"").arg(m_lastText, text));
    }
    m_lastText = text;
    if (!repeated) {
        m_waited = false;
        m_lastTrimmed = text.trimmed();
        m_finishedSinceLaunch = 0;
        ++m_launchesSinceQuiet;
        if (m_reloadDue) {
            m_reloadDue = false;
            m_reloadScheduled = true;
            QTimer::singleShot(bounded(0, 60), this, [this] {
                m_reloadScheduled = false;
                reload();
            });
        }
        m_reloadAroundLaunch = m_reloadScheduled;
        m_reloadsAtLaunch = m_reloads;
    }
    ++m_queries;
    if (m_queries % m_options.sampleEvery == 0) {
        m_rss.append({ m_queries, residentKiB() });
    }
}

void Soak::onQueryFinished()
{
    if (m_inLaunch) {
        ++m_launchEmissions;
        return;
    }
    ++m_finishedSinceLaunch;
    ++m_finishedTotal;
    const QString query = m_manager->query();
    m_checkFinishQuery.expect(query == m_lastTrimmed,
        QStringLiteral("queryFinished with query \"%1\" after the launch of \"%2\"").arg(query, m_lastText));
    if (m_finishedSinceLaunch > 1) {
        ++m_stragglerEmissions;
    }
    if (m_finishedSinceLaunch == 1 && m_checkNextEnd) {
        m_checkNextEnd = false;
        checkMatchesAtEnd(query, m_manager->matches());
    }
}

// The first queryFinished after the latest launch.
bool Soak::waitForEnd()
{
    const bool ok = waitUntil([this] { return m_finishedSinceLaunch > 0; }, s_finishTimeout);
    m_checkLastFinishes.expect(ok,
        QStringLiteral("no queryFinished within %1 s after the launch of \"%2\"")
            .arg(s_finishTimeout / 1000)
            .arg(m_lastText));
    m_checkNextEnd = false;
    m_waited = true;
    return ok;
}

// Waits until no job is queued or running and every report has been delivered to the manager.
bool Soak::quiesce()
{
    Taskmill::Queue *queue = Taskmill::Queue::instance();
    for (;;) {
        if (!waitUntil([queue] { return queue->isIdle(); }, s_quietTimeout)) {
            say(QStringLiteral("soak: the job queue stayed busy for %1 s; giving up")
                    .arg(s_quietTimeout / 1000));
            m_aborted = true;
            return false;
        }
        // A job reports to the manager's thread before the queue counts it done, so once the queue is
        // idle every report is posted already.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (queue->isIdle()) {
            break;
        }
    }
    const int runners = qMax(1, int(m_manager->runners().size()));
    const int bound = 1 + (m_launchesSinceQuiet - 1) * runners;
    if (m_launchesSinceQuiet > 1) {
        m_checkBound.expect(m_finishedSinceLaunch <= bound,
            QStringLiteral("%1 queryFinished after the last of %2 launches (%3 runners)")
                .arg(m_finishedSinceLaunch)
                .arg(m_launchesSinceQuiet)
                .arg(runners));
    }
    m_launchesSinceQuiet = 0;
    return true;
}

void Soak::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Soak::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done()) {
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    connect(m_manager.get(), &RunnerManager::queryFinished, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return done();
}

// --- Checks during the run ------------------------------------------------------------------------

// Every job of the query is done: each deterministic runner's answer is there, and nothing answers
// another query. The dying service may or may not have answered; the applications runner is not
// judged here.
void Soak::checkMatchesAtEnd(const QString &query, const QList<QueryMatch> &matches)
{
    // A reload while the query ran: the switched runners' matches may or may not be there.
    const bool uncertain = m_reloadAroundLaunch || m_reloads != m_reloadsAtLaunch;
    QSet<QString> ids;
    QStringList problems;
    for (const QueryMatch &match : matches) {
        const QString runner = match.runner() ? match.runner()->id() : QString();
        ids.insert(match.id());
        if (runner == QLatin1String("samplerunner") && query != QLatin1String("foo")) {
            problems.append(QStringLiteral("sample runner match \"%1\"").arg(match.text()));
        } else if (runner == QLatin1String("soaknormal")
            && (!query.contains(QLatin1String("foo")) || query.startsWith(QLatin1String("fooDelay")))) {
            problems.append(QStringLiteral("soaknormal match %1").arg(match.id()));
        } else if (runner == QLatin1String("soakslow") && !query.startsWith(QLatin1String("fooDelay"))) {
            problems.append(QStringLiteral("soakslow match %1").arg(match.id()));
        } else if (runner == QLatin1String("soakdying") && !query.contains(QLatin1String("foo"))) {
            problems.append(QStringLiteral("soakdying match %1").arg(match.id()));
        } else if (runner == QLatin1String("samplerunner") && !uncertain && !m_togglesEnabled) {
            problems.append(
                QStringLiteral("the switched-off sample runner's match \"%1\"").arg(match.text()));
        } else if (runner == QLatin1String("calculator") && !uncertain) {
            int value = 0;
            if (!m_togglesEnabled || !isArithmetic(query, &value) || match.text() != QString::number(value)) {
                problems.append(QStringLiteral("calculator match \"%1\"").arg(match.text()));
            }
        }
    }
    if (query == QLatin1String("foo") && m_togglesEnabled && !uncertain
        && !(ids.contains(QStringLiteral("foo")) && ids.contains(QStringLiteral("bar")))) {
        problems.append(QStringLiteral("the sample runner's foo and bar missing"));
    }
    if (query.contains(QLatin1String("foo")) && !query.startsWith(QLatin1String("fooDelay"))
        && !ids.contains(QStringLiteral("soaknormal_id1"))) {
        problems.append(QStringLiteral("soaknormal's match missing"));
    }
    if (query.startsWith(QLatin1String("fooDelay")) && !ids.contains(QStringLiteral("soakslow_id3"))) {
        problems.append(QStringLiteral("soakslow's match missing"));
    }
    int value = 0;
    if (m_togglesEnabled && !uncertain && isArithmetic(query, &value)) {
        const bool found = std::any_of(matches.cbegin(), matches.cend(), [&](const QueryMatch &m) {
            return m.runner() && m.runner()->id() == QLatin1String("calculator")
                && m.text() == QString::number(value);
        });
        if (!found) {
            problems.append(QStringLiteral("the calculator's %1 missing").arg(value));
        }
    }
    m_checkMatches.expect(
        problems.isEmpty(), QStringLiteral("\"%1\": %2").arg(query, problems.join(QStringLiteral("; "))));
}

void Soak::verifyLoadedRunners()
{
    QStringList expected { QStringLiteral("soaknormal"), QStringLiteral("soakslow"),
        QStringLiteral("soakdying") };
    if (m_togglesEnabled) {
        expected << QStringLiteral("samplerunner") << QStringLiteral("calculator");
    }
    if (m_hasApplications) {
        expected.append(QStringLiteral("applications"));
    }
    QStringList loaded;
    for (Lumora::AbstractRunner *runner : m_manager->runners()) {
        loaded.append(runner->id());
    }
    expected.sort();
    loaded.sort();
    m_loadedRunnersCheck.expect(loaded == expected,
        QStringLiteral("loaded %1, expected %2")
            .arg(loaded.join(QLatin1Char(' ')), expected.join(QLatin1Char(' '))));
}

// The block's last query has finished: its best match is run, as a user picking the top row.
void Soak::runBest()
{
    const QList<QueryMatch> matches = m_manager->matches();
    if (matches.isEmpty()) {
        ++m_runsWithoutMatch;
        return;
    }
    const QueryMatch best = *std::max_element(
        matches.cbegin(), matches.cend(), [](const QueryMatch &a, const QueryMatch &b) { return a < b; });
    // An informational match without an action puts its value into the search field instead of
    // running; it is not counted as a launch.
    const bool informational = best.type() == QueryMatch::InformationalMatch && !best.selectedAction()
        && !best.data().toString().isEmpty();
    const int termsBefore = m_searchTermCount;
    const bool ran = m_manager->runMatch(best);
    const bool termShown = m_searchTermCount == termsBefore + 1 && m_lastSearchTerm == best.data().toString();
    m_checkRuns.expect(
        ran == !informational && (informational ? termShown : m_searchTermCount == termsBefore),
        QStringLiteral("runMatch(%1) returned %2 with %3 setSearchTerm")
            .arg(best.id())
            .arg(ran)
            .arg(m_searchTermCount - termsBefore));
    ++m_runs;
    ++m_runsByRunner[best.runner() ? best.runner()->id() : QStringLiteral("?")];
    if (!informational) {
        ++m_launchCounts[best.id()];
    }
    if (!m_lastText.startsWith(QLatin1Char(' ')) && !m_lastTrimmed.isEmpty()) {
        m_history.removeAll(m_lastTrimmed);
        m_history.prepend(m_lastTrimmed);
        while (m_history.size() > s_historyLimit) {
            m_history.removeLast();
        }
    }
    m_checkHistory.expect(m_manager->history() == m_history,
        QStringLiteral("after running \"%1\": history starts %2, expected %3")
            .arg(m_lastText, QStringList(m_manager->history().mid(0, 3)).join(QLatin1Char('|')),
                QStringList(m_history.mid(0, 3)).join(QLatin1Char('|'))));
}

// Every 1000 queries: the configuration is re-read, the sample runner and the calculator switched
// off or on again.
void Soak::reload()
{
    if (!m_manager) {
        return;
    }
    ++m_reloads;
    m_togglesEnabled = m_togglesWanted;
    {
        OrvConfig config(QStringLiteral("findrarc"), OrvConfig::SimpleConfig);
        OrvConfigGroup plugins = config.group("Plugins");
        plugins.writeEntry("samplerunnerEnabled", m_togglesEnabled);
        plugins.writeEntry("calculatorEnabled", m_togglesEnabled);
        config.sync();
    }
    m_manager->reloadConfiguration();
    verifyLoadedRunners();
}

// --- The end --------------------------------------------------------------------------------------

void Soak::finalChecks()
{
    const QString stateFile = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findrastaterc");
    const OrvConfig state(stateFile, OrvConfig::SimpleConfig);
    const OrvConfigGroup managerGroup = state.group("LumoraRunnerManager");

    QHash<QString, int> counts;
    const QStringList entries = managerGroup.readEntry("LaunchCounts", QStringList());
    for (const QString &entry : entries) {
        const int space = entry.indexOf(QLatin1Char(' '));
        counts.insert(entry.mid(space + 1), entry.left(space).toInt());
    }
    QStringList modelList;
    for (auto it = m_launchCounts.cbegin(); it != m_launchCounts.cend(); ++it) {
        modelList.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    modelList.sort();
    QStringList stored = entries;
    stored.sort();
    qint64 launches = 0;
    for (int count : qAsConst(m_launchCounts)) {
        launches += count;
    }
    m_checkCounts.expect(counts == m_launchCounts && entries.size() == counts.size(),
        QStringLiteral("stored [%1], model [%2]")
            .arg(stored.join(QStringLiteral(", ")), modelList.join(QStringLiteral(", "))));
    m_checkCounts.name += QStringLiteral(" (%1 ids, %2 launches)").arg(m_launchCounts.size()).arg(launches);

    const QStringList history = managerGroup.group("History").readEntry(s_nullActivity, QStringList());
    m_checkHistory.expect(history == m_history,
        QStringLiteral("stored %1 entries starting %2, model %3 starting %4")
            .arg(history.size())
            .arg(QStringList(history.mid(0, 3)).join(QLatin1Char('|')))
            .arg(m_history.size())
            .arg(QStringList(m_history.mid(0, 3)).join(QLatin1Char('|'))));
    m_checkHistory.name += QStringLiteral(" (%1 entries)").arg(m_history.size());

    for (Service *service : { m_normal.get(), m_slow.get(), m_dying.get() }) {
        for (const QString &exit : qAsConst(service->unexpectedExits)) {
            m_servicesCheck.fail(exit);
        }
    }
    m_servicesCheck.expect(m_normal->starts == 1 && m_slow->starts == 1,
        QStringLiteral("steady services started %1 and %2 times").arg(m_normal->starts).arg(m_slow->starts));
    m_servicesCheck.expect(m_dying->kills > 0 && m_dying->registrations == m_dying->starts,
        QStringLiteral("dying service: %1 kills, %2 starts, %3 seen on the bus")
            .arg(m_dying->kills)
            .arg(m_dying->starts)
            .arg(m_dying->registrations));
    m_servicesCheck.name += QStringLiteral(" (dying: %1 kills, %2 starts seen on the bus)")
                                .arg(m_dying->kills)
                                .arg(m_dying->registrations);

    // Memory: the samples after warm-up (the first half of a run by query count, the first third of a
    // timed one) may grow by at most 10% from the first of them to the last.
    QStringList samples;
    for (const auto &sample : qAsConst(m_rss)) {
        samples.append(QStringLiteral("%1:%2").arg(sample.first).arg(sample.second / 1024.0, 0, 'f', 1));
    }
    say(QStringLiteral("soak: resident memory (query:MiB, every %1 queries): ").arg(m_options.sampleEvery)
        + samples.join(QLatin1Char(' ')));
    const int warmUp
        = m_options.seconds > 0 && m_options.queries == 0 ? int(m_rss.size()) / 3 : int(m_rss.size()) / 2;
    if (m_rss.size() - warmUp < 3) {
        m_checkMemory.fail(QStringLiteral("only %1 samples after warm-up").arg(m_rss.size() - warmUp));
    } else {
        const auto first = m_rss.at(warmUp);
        const auto last = m_rss.constLast();
        qint64 peak = 0;
        for (int i = warmUp; i < m_rss.size(); ++i) {
            peak = qMax(peak, m_rss.at(i).second);
        }
        const double growth = 100.0 * double(last.second - first.second) / double(first.second);
        m_checkMemory.expect(
            first.second > 0 && growth <= 10.0, QStringLiteral("%1%% growth").arg(growth, 0, 'f', 1));
        m_checkMemory.name += QStringLiteral(": %1 MiB at query %2, %3 MiB at query %4 (peak %5 MiB): %6%")
                                  .arg(first.second / 1024.0, 0, 'f', 1)
                                  .arg(first.first)
                                  .arg(last.second / 1024.0, 0, 'f', 1)
                                  .arg(last.first)
                                  .arg(peak / 1024.0, 0, 'f', 1)
                                  .arg(growth, 0, 'f', 1);
    }
}

int Soak::exec()
{
    m_clock.start();
    if (!setUp()) {
        return 1;
    }
    QElapsedTimer progress;
    progress.start();
    while (!timeIsUp() && !m_aborted) {
        runBlock();
        if (progress.elapsed() >= 10000) {
            progress.restart();
            const qint64 heap = liveHeapKiB();
            say(QStringLiteral("soak: %1 queries, %2 s, %3 MiB resident%4, %5 threads")
                    .arg(m_queries)
                    .arg(m_clock.elapsed() / 1000)
                    .arg(residentKiB() / 1024.0, 0, 'f', 1)
                    .arg(heap < 0 ? QString()
                                  : QStringLiteral(" (%1 MiB allocated)").arg(heap / 1024.0, 0, 'f', 1))
                    .arg(processStatus("Threads")));
        }
    }
    tearDown();
    const double seconds = m_clock.elapsed() / 1000.0;
    finalChecks();

    QStringList byRunner;
    for (auto it = m_runsByRunner.cbegin(); it != m_runsByRunner.cend(); ++it) {
        byRunner.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    }
    byRunner.sort();
    say(QStringLiteral(
        "soak: %1 queries in %2 s (%3 queries/s), %4 runs (%5), %6 without a match, %7 reloads")
            .arg(m_queries)
            .arg(seconds, 0, 'f', 1)
            .arg(m_queries / seconds, 0, 'f', 1)
            .arg(m_runs)
            .arg(byRunner.join(QStringLiteral(", ")))
            .arg(m_runsWithoutMatch)
            .arg(m_reloads));
    say(QStringLiteral(
        "soak: queries cut off by the next launch: %1 had ended, %2 ended by that launch, %3 got "
        "no queryFinished; %4 more after a finish (stragglers)")
            .arg(m_intermediateOwnEnd)
            .arg(m_intermediateByLaunch)
            .arg(m_intermediateNone)
            .arg(m_stragglerEmissions));
    if (s_messages) {
        QMutexLocker locker(&s_messages->mutex);
        for (const QString &kind : qAsConst(s_messages->order)) {
            say(QStringLiteral("soak: %1 x %2").arg(s_messages->counts.value(kind)).arg(kind));
        }
    }

    bool allHeld = !m_aborted;
    say(QStringLiteral(
        "CHECK %1 no crash: reached the end%2 (a sanitizer report would have halted the process; "
        "leaks are reported at exit)")
            .arg(m_aborted ? QStringLiteral("FAIL") : QStringLiteral("ok  "),
                m_aborted ? QStringLiteral(" only after giving up") : QString()));
    const Check *checks[] = { &m_checkMemory, &m_checkCounts, &m_checkHistory, &m_checkRuns,
        &m_checkFinishCount, &m_checkLastFinishes, &m_checkFinishQuery, &m_checkLaunchEmits, &m_checkBound,
        &m_checkCutOff, &m_checkMatches, &m_loadedRunnersCheck, &m_servicesCheck };
    for (const Check *check : checks) {
        // A check the run never came to proves nothing.
        const bool held = check->failures == 0 && check->passes > 0;
        allHeld = allHeld && held;
        say(QStringLiteral("CHECK %1 %2 [%3 held, %4 failed]%5")
                .arg(held ? QStringLiteral("ok  ") : QStringLiteral("FAIL"), check->name)
                .arg(check->passes)
                .arg(check->failures)
                .arg(check->passes + check->failures == 0 ? QStringLiteral(" never exercised") : QString()));
        for (const QString &example : check->examples) {
            say(QStringLiteral("      ") + example);
        }
    }
    say(allHeld ? QStringLiteral("soak: PASS") : QStringLiteral("soak: FAIL"));
    return allHeld ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Configuration, state and data folders of our own, set before anything reads them.
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", home.filePath(QStringLiteral("etc")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("usr/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    MessageLog messages;
    s_messages = &messages;
    qInstallMessageHandler(messageHandler);

    int result = 1;
    {
        // Match icons from services are pixmaps, which need a GUI application.
        QGuiApplication app(argc, argv);
        QCommandLineParser parser;
        parser.addHelpOption();
        const QCommandLineOption queriesOption(
            QStringLiteral("queries"), QStringLiteral("Stop after N queries."), QStringLiteral("N"));
        const QCommandLineOption secondsOption(
            QStringLiteral("seconds"), QStringLiteral("Stop after S seconds."), QStringLiteral("S"));
        const QCommandLineOption sampleOption(QStringLiteral("sample-every"),
            QStringLiteral("Sample resident memory every N queries."), QStringLiteral("N"));
        const QCommandLineOption seedOption(
            QStringLiteral("seed"), QStringLiteral("Seed of the workload."), QStringLiteral("N"));
        const QCommandLineOption threadsOption(QStringLiteral("threads"),
            QStringLiteral("Worker threads of the job queue (default: one per core)."), QStringLiteral("N"));
        parser.addOptions({ queriesOption, secondsOption, sampleOption, seedOption, threadsOption });
        parser.process(app);

        Options options;
        options.queries = parser.value(queriesOption).toLongLong();
        options.seconds = parser.value(secondsOption).toLongLong();
        if (options.queries <= 0 && options.seconds <= 0) {
            options.queries = 100000;
        }
        options.sampleEvery = parser.value(sampleOption).toLongLong();
        if (options.sampleEvery <= 0) {
            options.sampleEvery = options.queries > 0 ? qMax<qint64>(100, options.queries / 100) : 100;
        }
        options.threads = parser.value(threadsOption).toInt();
        options.seed = parser.isSet(seedOption) ? parser.value(seedOption).toUInt()
                                                : QRandomGenerator::system()->generate();
        say(QStringLiteral("soak: seed %1, %2, %3 worker threads")
                .arg(options.seed)
                .arg(options.queries > 0 ? QStringLiteral("%1 queries").arg(options.queries)
                                         : QStringLiteral("%1 seconds").arg(options.seconds))
                .arg(options.threads > 0 ? options.threads
                                         : Taskmill::Queue::instance()->maximumNumberOfThreads()));

        Soak soak(options);
        result = soak.exec();
    }
    qInstallMessageHandler(nullptr);
    s_messages = nullptr;
    return result;
}
