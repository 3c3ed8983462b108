// The resident launcher: time from the Toggle call to the window's first frame (its Shown signal,
// sent at the first frameSwapped after a show) against the same window started cold (a new
// process, from its start to the same signal); then the resident process's memory after ten
// queries against the floor of Qt Quick: an empty QQuickWindow, and an empty Controls window from
// a QML engine, each shown in a process of its own (this program, run with --floor KIND).
//
// Runs on a private bus daemon of its own, on Qt's offscreen platform (Qt Quick's software
// renderer), and on xcb under an Xvfb of its own where Xvfb is installed.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The one string serves as both service name and interface name in the calls and signal
// connections below.
const QString busName = QStringLiteral("org.tern5.launcher");
const QString objectPath = QStringLiteral("/org/tern5/launcher");
// In milliseconds, and applied to each wait separately, so a run with several slow steps can last
// longer than this.
const int timeout = 60000;

// Relays the launcher's D-Bus signals as Qt signals, which is the form QSignalSpy can watch.
class BusSignals : public QObject
{
    Q_OBJECT

public:
    explicit BusSignals(QDBusConnection bus)
    {
        // The match is on the service name, not on a process, so one object hears each launcher
        // that run() starts in turn.
        bus.connect(busName, objectPath, busName, QStringLiteral("Shown"), this, SIGNAL(shown()));
        bus.connect(busName, objectPath, busName, QStringLiteral("Hidden"), this, SIGNAL(hidden()));
    }

Q_SIGNALS:
    void shown();
    void hidden();
};

// A process's resident set in MiB, from /proc.
double rssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Files in /proc report a size of zero, so the text is read in one go rather than by testing
    // for the end of the file.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // The label takes six characters and the value is in kB: "VmRSS:  204800 kB" leaves
            // "204800 kB", whose first field gives 204800 / 1024 = 200 MiB.
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    // A process that has ended but is not yet reaped has a status file without this line, so it
    // gives -1 like a missing file.
    return -1;
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: index 10 of 20.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Returns the display name, or an empty string if no server is running. The caller owns the
// process and must keep it alive as long as the display is used.
QString startXvfb(QProcess &xvfb)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        return QString();
    }
    // With -displayfd the server picks a free display number itself and writes it to the given
    // descriptor, here standard output, once it is ready.
    xvfb.start(program,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset") });
    QByteArray output;
    if (!xvfb.waitForStarted(timeout)
        || !QTest::qWaitFor(
            [&] {
                // Output may arrive in pieces, so the number counts as complete only at its
                // newline: "99\n" becomes ":99". An exit also ends the wait, hence the check of
                // the state after it.
                output += xvfb.readAllStandardOutput();
                return output.contains('\n') || xvfb.state() == QProcess::NotRunning;
            },
            timeout)
        || xvfb.state() != QProcess::Running) {
        return QString();
    }
    return QLatin1Char(':') + QString::fromLatin1(output.trimmed());
}

// Asks the process to end and kills it only if it has not done so within the timeout. Does nothing
// for a process that is not running.
void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(timeout)) {
            process.kill();
            process.waitForFinished(timeout);
        }
    }
}

// Measures one platform per call of run(). The connection and the environment handed to child
// processes must refer to the same bus daemon, or the calls would not reach the launcher started
// here.
struct Bench
{
    QDBusConnection bus;
    QProcessEnvironment env;
    QString platform;

    QDBusMessage call(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(busName, objectPath, busName, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, timeout);
    }

    // Polls the daemon while events are processed. A failed query yields false and is simply tried
    // again until the timeout.
    bool waitForName()
    {
        return QTest::qWaitFor(
            [&] { return bus.interface()->isServiceRegistered(busName).value(); }, timeout);
    }

    bool startResident(QProcess &resident)
    {
        resident.setProcessEnvironment(env);
        resident.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        resident.start(QStringLiteral(TERN5_BENCH_LAUNCHER),
            { QStringLiteral("--resident"), QStringLiteral("-platform"), platform });
        // A started process cannot take calls yet; owning the bus name is the sign that it can.
        // This holds only if the previous launcher's name is gone, which endResident() waits for.
        return resident.waitForStarted(timeout) && waitForName();
    }

    void endResident(QProcess &resident)
    {
        // Quit lets the launcher end by itself; stop() is the fallback. The wait for the name
        // afterwards keeps the next startResident() from mistaking the old owner for the new one.
        call(QStringLiteral("Quit"));
        if (!resident.waitForFinished(timeout)) {
            stop(resident);
        }
        (void)QTest::qWaitFor(
            [&] { return !bus.interface()->isServiceRegistered(busName).value(); }, timeout);
    }

    void run()
    {
        BusSignals busSignals(bus);
        QSignalSpy shown(&busSignals, &BusSignals::shown);
        QSignalSpy hidden(&busSignals, &BusSignals::hidden);

        // Cold: a new process each time, from its start until its window is drawn.
        QVector<double> cold;
        for (int i = 0; i < 5; ++i) {
            QProcess resident;
            QElapsedTimer clock;
            // Started before the process, so the sample includes process start and the wait for
            // the bus name as well as the first frame.
            clock.start();
            if (!startResident(resident)) {
                std::printf("%s: the launcher did not start\n", qPrintable(platform));
                return;
            }
            shown.clear();
            call(QStringLiteral("Toggle"));
            // The signal may have been recorded by the time the blocking call returns, and wait()
            // notices only new emissions, so the spy is looked at first.
            if (shown.isEmpty() && !shown.wait(timeout)) {
                std::printf("%s: no frame\n", qPrintable(platform));
                return;
            }
            cold.append(clock.nsecsElapsed() / 1e6);
            endResident(resident);
        }

        // Resident: the same window shown again.
        QProcess resident;
        if (!startResident(resident)) {
            return;
        }
        QVector<double> warm;
        for (int i = 0; i < 21; ++i) {
            shown.clear();
            hidden.clear();
            QElapsedTimer clock;
            clock.start();
            // Sent without waiting for the reply, so the signal is delivered inside wait() below
            // and no check of the spy is needed before it.
            bus.asyncCall(
                QDBusMessage::createMethodCall(busName, objectPath, busName, QStringLiteral("Toggle")));
            if (!shown.wait(timeout)) {
                std::printf("%s: no frame\n", qPrintable(platform));
                return;
            }
            if (i > 0) { // the first show builds what later ones reuse
                warm.append(clock.nsecsElapsed() / 1e6);
            }
            // The second Toggle hides the window. Its Hidden signal must arrive before the next
            // round, so that the next Toggle shows the window again.
            call(QStringLiteral("Toggle"));
            if (hidden.isEmpty() && !hidden.wait(timeout)) {
                return;
            }
        }
        // A failed round returns early, so 20 warm samples exist here and min_element has
        // something to point at. As an example of the ratio, 12 ms against 300 ms prints 0.040.
        const double residentMs = median(warm);
        const double coldMs = median(cold);
        std::printf(
            "%-9s toggle to first frame: resident %.1f ms (median of %d; min %.1f, max %.1f), cold start "
            "%.1f ms (median of %d), ratio %.3f\n",
            qPrintable(platform), residentMs, int(warm.size()), *std::min_element(warm.begin(), warm.end()),
            *std::max_element(warm.begin(), warm.end()), coldMs, int(cold.size()), residentMs / coldMs);

        // Memory after ten queries, typed into the window as a user would, each given a while for
        // its results (a benchmark may wait for time; a test may not).
        const QStringList queries { QStringLiteral("a"), QStringLiteral("fire"), QStringLiteral("2+2"),
            QStringLiteral("term"), QStringLiteral("files"), QStringLiteral("set"), QStringLiteral("1/3"),
            QStringLiteral("/tmp"), QStringLiteral("text edit"), QStringLiteral("xyz") };
        // Taken after the timed rounds, so this is the memory of a launcher that has already drawn
        // its window many times, not of a fresh one.
        const double idle = rssMiB(resident.processId());
        for (const QString &query : queries) {
            call(QStringLiteral("Hide"));
            call(QStringLiteral("Show"), { query });
            QTest::qWait(500);
        }
        call(QStringLiteral("Hide"));
        QTest::qWait(500);
        const double afterQueries = rssMiB(resident.processId());
        endResident(resident);

        // The resident process has ended by now, so the floor windows do not run beside it.
        const double window = floorRss(QStringLiteral("window"));
        const double controls = floorRss(QStringLiteral("controls"));
        std::printf(
            "%-9s RSS: resident launcher %.1f MiB after ten queries (%.1f MiB before them); floor: empty "
            "QQuickWindow %.1f MiB, empty Controls window from a QML engine %.1f MiB; ratio to the "
            "QQuickWindow %.2f\n",
            qPrintable(platform), afterQueries, idle, window, controls, afterQueries / window);
    }

    // Runs this same program as a child with the same platform and environment as the launcher,
    // and returns its resident set, or -1 if it gives no reading.
    double floorRss(const QString &kind)
    {
        QProcess floor;
        floor.setProcessEnvironment(env);
        floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        floor.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--floor"), kind, QStringLiteral("-platform"), platform });
        QByteArray output;
        if (!floor.waitForStarted(timeout)
            || !QTest::qWaitFor(
                [&] {
                    output += floor.readAllStandardOutput();
                    // An early exit ends the wait too; the process then has no status to read and
                    // the result is -1.
                    return output.contains("drawn") || floor.state() == QProcess::NotRunning;
                },
                timeout)) {
            return -1;
        }
        QTest::qWait(500);
        const double rss = rssMiB(floor.processId());
        stop(floor);
        return rss;
    }
};

// The floor: a window shown and drawn once, then nothing until the process is ended.
int runFloor(int argc, char *argv[], const QString &kind)
{
    QGuiApplication app(argc, argv);
    // The backend has to be chosen before the first QQuickWindow exists. A backend set in the
    // environment takes precedence.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQmlApplicationEngine> engine;
    if (kind == QLatin1String("controls")) {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->loadData("import QtQuick 2.15\nimport QtQuick.Controls 2.15\n"
                         "ApplicationWindow { width: 640; height: 420; visible: true }");
        // Without a root object there is nothing to draw; exiting here ends the wait in
        // floorRss().
        if (engine->rootObjects().isEmpty()) {
            return 1;
        }
        window.reset();
        auto *root = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
        // The signal can come from the render thread; with the application as context the function
        // runs in the main thread.
        QObject::connect(root, &QQuickWindow::frameSwapped, &app, [] {
            std::printf("drawn\n");
            // Standard output is a pipe here and therefore buffered. Without the flush the parent
            // would not see the word while the window stays open.
            std::fflush(stdout);
        });
    } else {
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 420);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, &app, [] {
            std::printf("drawn\n");
            std::fflush(stdout);
        });
        window->show();
    }
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before an application object is made, because runFloor() creates its own and a
    // process may have only one. The loop bound guarantees that a kind follows the option.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--floor") == 0) {
            return runFloor(argc, argv, QString::fromLatin1(argv[i + 1]));
        }
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    QProcess daemon;
    // --nofork keeps the daemon as this direct child, so stop() can end it later.
    daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    QByteArray address;
    if (!daemon.waitForStarted(timeout)
        || !QTest::qWaitFor(
            [&] {
                address += daemon.readAllStandardOutput();
                return address.contains('\n') || daemon.state() == QProcess::NotRunning;
            },
            timeout)) {
        std::printf("no bus daemon\n");
        return 1;
    }
    address = address.trimmed();
    Bench bench { QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("bench")), {},
        {} };
    // Also catches a daemon that exited before printing a full address, since the wait above
    // succeeds in that case.
    if (!bench.bus.isConnected()) {
        std::printf("cannot reach the bus daemon\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces the user's session bus for the child processes, so the launcher registers its name
    // on the private daemon.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
    // Folders of its own: nothing of the user's settings or state is read or changed.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // Leaves the choice of platform to the -platform argument that each child is given.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    bench.env = env;
    bench.platform = QStringLiteral("offscreen");
    bench.run();

    QProcess xvfb;
    const QString display = startXvfb(xvfb);
    if (display.isEmpty()) {
        std::printf("xcb: skipped (Xvfb is not installed)\n");
    } else {
        // Software rendering on X too: Xvfb has no GPU, and a GL driver of the CPU would weigh more
        // than a user's.
        bench.env.insert(QStringLiteral("DISPLAY"), display);
        // Needed for the floor processes as well: runFloor() picks the software renderer by itself
        // only on the offscreen platform.
        bench.env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        bench.platform = QStringLiteral("xcb");
        bench.run();
        stop(xvfb);
    }
    // Connections are shared handles, so the copy held here is dropped first; removing the name
    // then closes the connection before its daemon is stopped.
    bench.bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
    stop(daemon);
    return 0;
}

#include "bench_launcher.moc"
