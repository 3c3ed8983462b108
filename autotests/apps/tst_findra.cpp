// findra, the command-line front end, run as a user runs it: a separate process against the sample
// runner plugin and the reference D-Bus service on the test's private session bus, each test with
// configuration and state folders of its own. The interactive screen is driven in a real terminal
// (tmux): keys are sent to it and what it shows is read back.

#include "testenv.h"

#include <orvactivitiestestservice.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/types.h>

namespace {

const QString findraPath = QStringLiteral(FINDRA_PATH);

struct Result
{
    int status = -1;
    QByteArray out;
    QByteArray err;

    QStringList lines() const { return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // Each line of --json output, parsed; an unparsable line gives an empty object.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> result;
        for (const QString &line : lines()) {
            result.append(QJsonDocument::fromJson(line.toUtf8()).object());
        }
        return result;
    }
};

// One service process (the reference service unless told otherwise) and everything it printed,
// line by line.
struct Service
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QStringList lines;
    QByteArray pending;

    bool start(const QString &busName, const QString &program = QStringLiteral(SAMPLEREMOTE_PATH),
        QStringList arguments = {})
    {
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [this] {
            pending += process->readAllStandardOutput();
            int end;
            while ((end = pending.indexOf('\n')) >= 0) {
                lines.append(QString::fromUtf8(pending.left(end)));
                pending.remove(0, end + 1);
            }
        });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments << busName);
        if (!process->waitForStarted(10000)) {
            return false;
        }
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        return QTest::qWaitFor([&] { return bus->isServiceRegistered(busName).value(); }, 30000);
    }
    ~Service()
    {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A desktop file that declares a runner served by the reference service under busName.
QByteArray remoteRunnerEntry(const QString &id, const QString &name, const QString &busName,
    bool enabled = true, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nName=" + name.toUtf8() + "\nX-Orvane-PluginInfo-Name=" + id.toUtf8()
        + "\nX-Orvane-PluginInfo-EnabledByDefault=" + (enabled ? "true" : "false")
        + "\nX-Lumora-API=DBus\nX-Lumora-DBusRunner-Service=" + busName.toUtf8()
        + "\nX-Lumora-DBusRunner-Path=/wren\n" + extra;
}

// A folder for QT_PLUGIN_PATH with the named runner plugins of the build.
bool pluginFolder(const QString &path, const QStringList &plugins)
{
    if (!QDir().mkpath(path + QStringLiteral("/tern5/findra"))) {
        return false;
    }
    for (const QString &plugin : plugins) {
        if (!QFile::link(
                QStringLiteral(TERN5_BUILD_PLUGIN_DIR "/tern5/findra/") + plugin + QStringLiteral(".so"),
                path + QStringLiteral("/tern5/findra/") + plugin + QStringLiteral(".so"))) {
            return false;
        }
    }
    return true;
}

// Runs a program to its end; the exit code, or -1 when it did not start or crashed.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished(10000);
        return -1;
    }
    if (output) {
        *output = process.readAll();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A virtual X display of its own; Xvfb picks a free display number and reports it when ready.
class VirtualDisplay
{
public:
    ~VirtualDisplay()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
    }
    bool start()
    {
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -noreset: no reset when the last client goes, during which a new one finds no display.
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset") });
        if (!m_server.waitForStarted(30000)) {
            return false;
        }
        QByteArray number;
        const bool ready = QTest::qWaitFor(
            [&] {
                number += m_server.readAllStandardOutput();
                return number.endsWith('\n') || m_server.state() == QProcess::NotRunning;
            },
            60000);
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return ready && m_server.state() == QProcess::Running && m_name.size() > 1;
    }
    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

QStringList texts(const QList<QJsonObject> &records)
{
    QStringList result;
    for (const QJsonObject &record : records) {
        result.append(record.value(QStringLiteral("text")).toString());
    }
    return result;
}

// A terminal of its own: a tmux server on a private socket running a shell, whose screen is read
// with capture-pane.
class Terminal
{
public:
    Terminal(const QString &socket, const QProcessEnvironment &environment, int columns = 100)
        : m_socket(socket)
        , m_environment(environment)
        , m_columns(columns)
    {
    }
    ~Terminal() { tmux({ QStringLiteral("kill-server") }); }

    bool start()
    {
        m_environment.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
        m_environment.remove(QStringLiteral("ENV"));
        return tmux({ QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
            QStringLiteral("-d"), QStringLiteral("-x"), QString::number(m_columns), QStringLiteral("-y"),
            QStringLiteral("24"), QStringLiteral("sh") });
    }
    bool keys(const QStringList &keys) { return tmux(QStringList { QStringLiteral("send-keys") } + keys); }
    bool type(const QString &text)
    {
        return tmux({ QStringLiteral("send-keys"), QStringLiteral("-l"), text });
    }
    bool command(const QString &line) { return type(line) && keys({ QStringLiteral("Enter") }); }
    // Pastes the contents of @p file as a terminal paste does: all at once.
    bool paste(const QString &file)
    {
        return tmux({ QStringLiteral("load-buffer"), file }) && tmux({ QStringLiteral("paste-buffer") });
    }

    // With attributes, the text carries the escape sequences of its bold, reverse, ... parts.
    QString screen(bool attributes = false)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        QStringList arguments { QStringLiteral("-S"), m_socket, QStringLiteral("capture-pane"),
            QStringLiteral("-p") };
        if (attributes) {
            arguments << QStringLiteral("-e");
        }
        process.start(QStringLiteral("tmux"), arguments);
        process.waitForFinished(30000);
        m_lastScreen = QString::fromUtf8(process.readAllStandardOutput());
        return m_lastScreen;
    }
    // Polls the screen until it satisfies the condition; the last screen read is kept for messages.
    bool waitFor(const std::function<bool(const QString &)> &condition, int timeout = 60000)
    {
        return QTest::qWaitFor([&] { return condition(screen()); }, timeout);
    }
    bool waitForText(const QString &text, int timeout = 60000)
    {
        return waitFor([&](const QString &screen) { return screen.contains(text); }, timeout);
    }
    QByteArray lastScreen() const { return m_lastScreen.toUtf8(); }

private:
    bool tmux(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral("tmux"), QStringList { QStringLiteral("-S"), m_socket } + arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_socket;
    QProcessEnvironment m_environment;
    int m_columns;
    QString m_lastScreen;
};

// A line of a screen read with its attributes: the text, and which characters of it are bold and
// which reversed.
struct StyledLine
{
    QString text;
    QString bold; // the bold characters, in order
    QVector<bool> reversed;
};

StyledLine styledLine(const QString &line)
{
    StyledLine styled;
    bool bold = false;
    bool reversed = false;
    for (int i = 0; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('\x1b') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('[')) {
            int end = i + 2;
            while (end < line.size() && !line.at(end).isLetter()) {
                ++end;
            }
            if (end < line.size() && line.at(end) == QLatin1Char('m')) {
                const QStringList codes = line.mid(i + 2, end - i - 2).split(QLatin1Char(';'));
                for (const QString &code : codes) {
                    const int n = code.isEmpty() ? 0 : code.toInt();
                    if (n == 0) {
                        bold = reversed = false;
                    } else if (n == 1) {
                        bold = true;
                    } else if (n == 22) {
                        bold = false;
                    } else if (n == 7) {
                        reversed = true;
                    } else if (n == 27) {
                        reversed = false;
                    }
                }
            }
            i = end;
            continue;
        }
        styled.text += line.at(i);
        if (bold) {
            styled.bold += line.at(i);
        }
        styled.reversed.append(reversed);
    }
    return styled;
}

// Prints the terminal's settings and a line that only the shell's output has, not the typed command.
const QString sttyCommand = QStringLiteral("stty -a; echo stty-done-$((40 + 2))");
const QString sttyDone = QStringLiteral("stty-done-42");

// The terminal settings a shell expects back: line editing, echo and signal keys on.
bool saneTerminal(const QString &sttyOutput)
{
    for (const char *flag : { "icanon", "echo", "isig" }) {
        const QRegularExpression on(QStringLiteral("(^|\\s)%1(\\s|$)").arg(QLatin1String(flag)));
        if (!on.match(sttyOutput).hasMatch()) {
            return false;
        }
    }
    return true;
}

} // namespace

class FindraTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void plainOutput();
    void jsonOutput();
    void matchedRangesInJson();
    void matchedRangesInBold_data();
    void matchedRangesInBold();
    void singleRunner_data();
    void singleRunner();
    void runMatch_data();
    void runMatch();
    void launchCountsReorder();
    void historyOfCurrentActivity_data();
    void historyOfCurrentActivity();
    void listingNeedsNoGuiPlatform_data();
    void listingNeedsNoGuiPlatform();
    void runErrors_data();
    void runErrors();
    void failedRun_data();
    void failedRun();
    void usageErrors_data();
    void usageErrors();
    void unknownRunner();
    void noRunnersInstalled();
    void listRunners();
    void timeoutReportsBusyRunners();
    void liveListOnTerminal();
    void suspendedRemoteRunner_data();
    void suspendedRemoteRunner();
    void compiledRunnerActions();
    void copyReachesDisplayClipboard();
    void version();
    void shippedFilesParse_data();
    void shippedFilesParse();
    void userPluginFolder();
    void installedFindraFindsItsRunners();

    void interactiveSelectAndRun();
    void interactiveTabCyclesActions();
    void interactiveEarlyEnterRunsCurrentQuery();
    void interactiveLeaveRestoresTerminal_data();
    void interactiveLeaveRestoresTerminal();
    void interactiveMessagesGoToLog();
    void interactiveLongPaste();
    void launchedProgramsGetOurEnvironment_data();
    void launchedProgramsGetOurEnvironment();

private:
    Result findra(const QStringList &arguments, const QProcessEnvironment &overrides = {},
        const QStringList &unset = {}, const QString &program = findraPath);
    QProcessEnvironment environment(const QProcessEnvironment &overrides = {}) const;
    // The build's findra finds the build's runners; a copy of it outside the build tree finds only
    // those of the folders a test gives it, as an installed one finds those of its prefix.
    QString findraOutsideTheBuild();
    std::unique_ptr<Terminal> terminal(
        int columns = 100, const QProcessEnvironment &overrides = {}, const QStringList &unset = {});
    // Folders "projects", "prompts" and "other" in a folder with a short name (or in subfolder of it),
    // and a plugin folder that holds the places runner: its completions of "<folder>/pro" carry the
    // matched range of "pro".
    bool placesFixture(QString *folder, QProcessEnvironment *overrides, const QString &subfolder = {});
    // The applications runner alone over one application, "Envdump", that writes its environment to
    // *output, and a desktop file the runner warns about (it has no Name).
    bool applicationsFixture(QString *output, QProcessEnvironment *overrides);

    QTemporaryDir m_root;
    std::unique_ptr<QTemporaryDir> m_profile; // configuration and state of the current test
    QString m_pluginPath; // holds the sample runner plugin only
    QString m_dataDir; // declares the reference service's runner
    QString m_busName;
    std::unique_ptr<Service> m_service;
    int m_counter = 0;
};

void FindraTest::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(m_root.isValid());
    QVERIFY2(QFileInfo(findraPath).isExecutable(), qPrintable(findraPath));

    // A plugin folder with the sample runner alone, whatever else the build tree's folder holds.
    m_pluginPath = m_root.filePath(QStringLiteral("plugins"));
    QVERIFY(QDir().mkpath(m_pluginPath + QStringLiteral("/tern5/findra")));
    QVERIFY(QFile::link(QStringLiteral(TERN5_BUILD_PLUGIN_DIR "/tern5/findra/samplerunner.so"),
        m_pluginPath + QStringLiteral("/tern5/findra/samplerunner.so")));

    m_busName = QStringLiteral("org.tern5.test.findra%1").arg(QCoreApplication::applicationPid());
    m_dataDir = m_root.filePath(QStringLiteral("share"));
    QVERIFY(writeFile(m_dataDir + QStringLiteral("/findra/dbusplugins/sampleremote.desktop"),
        remoteRunnerEntry(QStringLiteral("sampleremote"), QStringLiteral("Sample remote"), m_busName)));
    m_service = std::make_unique<Service>();
    QVERIFY(m_service->start(m_busName));
}

void FindraTest::init()
{
    m_profile = std::make_unique<QTemporaryDir>(m_root.filePath(QStringLiteral("profile-XXXXXX")));
    QVERIFY(m_profile->isValid());
    m_service->lines.clear();
}

QString FindraTest::findraOutsideTheBuild()
{
    const QString copy = m_root.filePath(QStringLiteral("bin/findra"));
    if (!QFile::exists(copy)
        && (!QDir().mkpath(m_root.filePath(QStringLiteral("bin"))) || !QFile::copy(findraPath, copy))) {
        return QString();
    }
    return copy;
}

QProcessEnvironment FindraTest::environment(const QProcessEnvironment &overrides) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), m_pluginPath);
    env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dataDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_profile->filePath(QStringLiteral("data")));
    env.insert(overrides);
    return env;
}

Result FindraTest::findra(const QStringList &arguments, const QProcessEnvironment &overrides,
    const QStringList &unset, const QString &program)
{
    QProcess process;
    QProcessEnvironment env = environment(overrides);
    for (const QString &name : unset) {
        env.remove(name);
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Result result;
    if (!process.waitForStarted(30000)) {
        return result;
    }
    // The event loop keeps turning meanwhile, so the service's output is collected as it comes.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000)) {
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

std::unique_ptr<Terminal> FindraTest::terminal(
    int columns, const QProcessEnvironment &overrides, const QStringList &unset)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()) {
        return nullptr;
    }
    QProcessEnvironment env = environment(overrides);
    for (const QString &name : unset) {
        env.remove(name);
    }
    auto terminal = std::make_unique<Terminal>(
        m_profile->filePath(QStringLiteral("tmux-%1").arg(++m_counter)), env, columns);
    return terminal->start() ? std::move(terminal) : nullptr;
}

bool FindraTest::placesFixture(QString *folder, QProcessEnvironment *overrides, const QString &subfolder)
{
    static QTemporaryDir places(QStringLiteral("/tmp/fr-XXXXXX"));
    *folder = subfolder.isEmpty() ? places.path() : places.filePath(subfolder);
    for (const char *name : { "projects", "prompts", "other" }) {
        if (!QDir().mkpath(*folder + QLatin1Char('/') + QLatin1String(name))) {
            return false;
        }
    }
    const QString plugins = m_profile->filePath(QStringLiteral("placesplugin"));
    overrides->insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    return places.isValid() && pluginFolder(plugins, { QStringLiteral("places") });
}

bool FindraTest::applicationsFixture(QString *output, QProcessEnvironment *overrides)
{
    *output = m_profile->filePath(QStringLiteral("environment.txt"));
    const QString script = m_profile->filePath(QStringLiteral("envdump.sh"));
    const QString data = m_profile->filePath(QStringLiteral("appdata"));
    const QString plugins = m_profile->filePath(QStringLiteral("applicationsplugin"));
    // Renamed when complete, so that a reader never sees half of it.
    if (!writeFile(script, "#!/bin/sh\nenv > \"$1.part\" && mv \"$1.part\" \"$1\"\n")
        || !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !writeFile(data + QStringLiteral("/applications/envdump.desktop"),
            "[Desktop Entry]\nType=Application\nName=Envdump\nExec=" + script.toUtf8() + ' '
                + output->toUtf8() + '\n')
        || !writeFile(data + QStringLiteral("/applications/nameless.desktop"),
            "[Desktop Entry]\nType=Application\nExec=true\n")) {
        return false;
    }
    overrides->insert(QStringLiteral("XDG_DATA_DIRS"), data);
    overrides->insert(QStringLiteral("XDG_CACHE_HOME"), m_profile->filePath(QStringLiteral("cache")));
    overrides->insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    const QString plugin = QStringLiteral(TERN5_BUILD_PLUGIN_DIR "/tern5/findra/applications.so");
    if (!QFileInfo::exists(plugin)) {
        qWarning("%s is not built", qPrintable(plugin));
        return false;
    }
    return pluginFolder(plugins, { QStringLiteral("applications") });
}

void FindraTest::plainOutput()
{
    const Result result = findra({ QStringLiteral("foo") });
    QCOMPARE(result.status, 0);
    // Best first: the remote's exact match, then the sample runner's two by relevance. Columns are
    // position, relevance, runner name, text.
    QList<QStringList> rows;
    for (const QString &line : result.lines()) {
        rows.append(line.split(QRegularExpression(QStringLiteral("\\s{2,}"))));
    }
    const QList<QStringList> expected {
        { QStringLiteral("1"), QStringLiteral("0.80"), QStringLiteral("Sample remote"),
            QStringLiteral("Match 1") },
        { QStringLiteral("2"), QStringLiteral("0.20"), QStringLiteral("DBus runner test"),
            QStringLiteral("bar") },
        { QStringLiteral("3"), QStringLiteral("0.10"), QStringLiteral("DBus runner test"),
            QStringLiteral("foo") },
    };
    QCOMPARE(rows, expected);
    // A pipe gets the final list once: no cursor movement, no progress line.
    QVERIFY2(!result.out.contains('\x1b'), result.out.constData());
}

void FindraTest::jsonOutput()
{
    const Result result = findra({ QStringLiteral("--json"), QStringLiteral("foo") });
    QCOMPARE(result.status, 0);
    const QList<QJsonObject> records = result.records();
    QCOMPARE(texts(records),
        (QStringList { QStringLiteral("Match 1"), QStringLiteral("bar"), QStringLiteral("foo") }));

    const QJsonObject remote = records.at(0);
    QCOMPARE(remote.value(QStringLiteral("position")).toInt(), 1);
    QCOMPARE(remote.value(QStringLiteral("id")).toString(), QStringLiteral("sampleremote_id1"));
    QCOMPARE(remote.value(QStringLiteral("runnerId")).toString(), QStringLiteral("sampleremote"));
    QCOMPARE(remote.value(QStringLiteral("runnerName")).toString(), QStringLiteral("Sample remote"));
    QCOMPARE(remote.value(QStringLiteral("category")).toString(), QStringLiteral("Sample remote"));
    QCOMPARE(remote.value(QStringLiteral("type")).toString(), QStringLiteral("ExactMatch"));
    QCOMPARE(remote.value(QStringLiteral("relevance")).toDouble(), 0.8);
    QCOMPARE(remote.value(QStringLiteral("iconName")).toString(), QStringLiteral("icon1"));
    QCOMPARE(remote.value(QStringLiteral("multiLine")).toBool(), true);
    QCOMPARE(remote.value(QStringLiteral("actions")).toArray(), QJsonArray { QStringLiteral("action1") });
    QCOMPARE(remote.value(QStringLiteral("urls")).toArray(), QJsonArray());

    const QJsonObject bar = records.at(1);
    QCOMPARE(bar.value(QStringLiteral("position")).toInt(), 2);
    QCOMPARE(bar.value(QStringLiteral("id")).toString(), QStringLiteral("bar"));
    QCOMPARE(bar.value(QStringLiteral("runnerId")).toString(), QStringLiteral("samplerunner"));
    QCOMPARE(bar.value(QStringLiteral("relevance")).toDouble(), 0.2);
    QCOMPARE(bar.value(QStringLiteral("subtext")).toString(), QString());
    QCOMPARE(bar.value(QStringLiteral("actions")).toArray(), QJsonArray());
    QCOMPARE(bar.value(QStringLiteral("enabled")).toBool(), true);
    // Nothing marked as matched: the fields are there, empty.
    QCOMPARE(bar.value(QStringLiteral("textRanges")).toArray(), QJsonArray());
    QCOMPARE(bar.value(QStringLiteral("subtextRanges")).toArray(), QJsonArray());
}

// The parts of a match that fit the query: [start, length] pairs in JSON, nothing of them in plain text
// written to a pipe.
void FindraTest::matchedRangesInJson()
{
    QString folder;
    QProcessEnvironment overrides;
    QVERIFY(placesFixture(&folder, &overrides));
    const QString query = folder + QStringLiteral("/pro");
    const Result json = findra(
        { QStringLiteral("--json"), QStringLiteral("--runner"), QStringLiteral("places"), query }, overrides);
    QCOMPARE(json.status, 0);
    const QList<QJsonObject> records = json.records();
    QCOMPARE(texts(records),
        (QStringList { folder + QStringLiteral("/projects"), folder + QStringLiteral("/prompts") }));
    const int start = int(folder.size()) + 1;
    for (const QJsonObject &record : records) {
        QCOMPARE(
            record.value(QStringLiteral("textRanges")).toArray(), (QJsonArray { QJsonArray { start, 3 } }));
        QCOMPARE(record.value(QStringLiteral("subtextRanges")).toArray(), QJsonArray());
    }

    const Result plain = findra({ QStringLiteral("--runner"), QStringLiteral("places"), query }, overrides);
    QCOMPARE(plain.status, 0);
    QCOMPARE(plain.lines().size(), 2);
    QVERIFY2(!plain.out.contains('\x1b'), plain.out.constData());
}

void FindraTest::matchedRangesInBold_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("subfolder");
    QTest::newRow("printed list") << false << 100 << QString();
    QTest::newRow("interactive") << true << 100 << QString();
    // Rows cut to the width, some of them in the middle of the matched part or before it.
    for (const int columns : { 40, 38, 37, 36, 35, 34, 30 }) {
        QTest::addRow("interactive, %d columns", columns) << true << columns << QString();
    }
    // A text longer than its column (48): cut there, in a row that is not cut. With a folder name of 30
    // letters "pro" starts at column 46 of the text, so that only its "p" shows.
    QTest::newRow("long text, interactive") << true << 100 << QString(30, QLatin1Char('x'));
    QTest::newRow("long text cut before the match") << true << 100 << QString(40, QLatin1Char('x'));
    QTest::newRow("long text, printed list") << false << 100 << QString(40, QLatin1Char('x'));
}

// On a terminal the matched part is bold, in the selected (reversed) row too, and only as much of it
// as the row shows.
void FindraTest::matchedRangesInBold()
{
    QFETCH(bool, interactive);
    QFETCH(int, columns);
    QFETCH(QString, subfolder);
    QString folder;
    QProcessEnvironment overrides;
    QVERIFY(placesFixture(&folder, &overrides, subfolder));
    std::unique_ptr<Terminal> term = terminal(columns);
    if (!term) {
        QSKIP("tmux is needed for a terminal");
    }
    const QString query = folder + QStringLiteral("/pro");
    const QString command = QStringLiteral("QT_PLUGIN_PATH=")
        + overrides.value(QStringLiteral("QT_PLUGIN_PATH")) + QLatin1Char(' ') + findraPath
        + QStringLiteral(" --runner places");
    if (interactive) {
        QVERIFY(term->command(command + QStringLiteral(" -i")));
        QVERIFY2(term->waitForText(QStringLiteral("(places)>")), term->lastScreen());
        QVERIFY(term->type(query));
    } else {
        QVERIFY(term->command(command + QLatin1Char(' ') + query + QStringLiteral("; echo status=$?")));
        QVERIFY2(term->waitForText(QStringLiteral("status=0")), term->lastScreen());
    }
    // Both rows, whatever of them fits.
    const QRegularExpression row(QStringLiteral("^[> ]*[12]  0\\.60  "));
    QList<StyledLine> rows;
    QVERIFY2(term->waitFor([&](const QString &) {
        rows.clear();
        const QStringList lines = term->screen(true).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const StyledLine styled = styledLine(line);
            if (row.match(styled.text).hasMatch()) {
                rows.append(styled);
            }
        }
        return rows.size() == 2;
    }),
        term->lastScreen());
    for (const StyledLine &styled : qAsConst(rows)) {
        // What the row shows of "pro", up to the ellipsis of a row cut short.
        const int at = styled.text.indexOf(folder.left(5));
        QString shown = at >= 0 ? styled.text.mid(at) : QString();
        shown = shown.left(shown.indexOf(QStringLiteral("\u2026")));
        shown = shown.mid(folder.size() + 1, 3);
        QVERIFY2(QStringLiteral("pro").startsWith(shown), qPrintable(styled.text));
        QCOMPARE(styled.bold, shown);
        if (interactive && styled.text.startsWith(QLatin1Char('>'))) {
            QVERIFY2(!styled.reversed.contains(false), qPrintable(styled.text));
        }
    }
    if (interactive) {
        QVERIFY(term->keys({ QStringLiteral("Escape"), QStringLiteral("Escape") }));
    }
}

void FindraTest::singleRunner_data()
{
    QTest::addColumn<QString>("runner");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plugin") << QStringLiteral("samplerunner")
                            << QStringList { QStringLiteral("bar"), QStringLiteral("foo") };
    QTest::newRow("remote") << QStringLiteral("sampleremote") << QStringList { QStringLiteral("Match 1") };
}

void FindraTest::singleRunner()
{
    QFETCH(QString, runner);
    QFETCH(QStringList, expected);
    const Result result
        = findra({ QStringLiteral("--json"), QStringLiteral("--runner"), runner, QStringLiteral("foo") });
    QCOMPARE(result.status, 0);
    QCOMPARE(texts(result.records()), expected);
}

void FindraTest::runMatch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("serviceLine");
    QTest::newRow("default action") << QStringList { QStringLiteral("--run"), QStringLiteral("1"),
        QStringLiteral("foo") } << QStringLiteral("Running:id1:");
    QTest::newRow("chosen action") << QStringList { QStringLiteral("--run=1"), QStringLiteral("--action"),
        QStringLiteral("action1"), QStringLiteral("foo") }
                                   << QStringLiteral("Running:id1:action1");
}

void FindraTest::runMatch()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, serviceLine);
    const Result result = findra(arguments);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.lines().size(), 3);
    // findra is gone by now; the call it sent has to reach the service all the same.
    QTRY_VERIFY_WITH_TIMEOUT(m_service->lines.contains(serviceLine), 30000);
    QCOMPARE(m_service->lines.filter(QStringLiteral("Running:")), QStringList { serviceLine });

    // Running a match records its query.
    const Result history = findra({ QStringLiteral("--history") });
    QCOMPARE(history.status, 0);
    QCOMPARE(history.lines(), QStringList { QStringLiteral("foo") });
    const Result suggestion = findra({ QStringLiteral("--suggest"), QStringLiteral("FO") });
    QCOMPARE(suggestion.status, 0);
    QCOMPARE(suggestion.lines(), QStringList { QStringLiteral("foo") });
    QCOMPARE(findra({ QStringLiteral("--suggest"), QStringLiteral("x") }).status, 1);
}

void FindraTest::launchCountsReorder()
{
    // "foo" (0.1) ranks below "bar" (0.2) until it has been run: launches are counted and kept.
    QCOMPARE(findra({ QStringLiteral("--json"), QStringLiteral("foo") })
                 .records()
                 .value(2)
                 .value(QStringLiteral("id"))
                 .toString(),
        QStringLiteral("foo"));
    QCOMPARE(findra({ QStringLiteral("--run"), QStringLiteral("3"), QStringLiteral("foo") }).status, 0);
    const QList<QJsonObject> records = findra({ QStringLiteral("--json"), QStringLiteral("foo") }).records();
    QCOMPARE(texts(records),
        (QStringList { QStringLiteral("Match 1"), QStringLiteral("foo"), QStringLiteral("bar") }));
    QVERIFY(records.at(1).value(QStringLiteral("relevance")).toDouble() > 0.2);
}

void FindraTest::historyOfCurrentActivity_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<int>("replyDelay");
    QTest::newRow("fast service") << true << 0;
    QTest::newRow("slow service") << true << 400;
    QTest::newRow("no service") << false << 0;
}

// --history and --suggest read the current activity's history, once the activities service has
// told which one that is; without a service, the history kept outside activities.
void FindraTest::historyOfCurrentActivity()
{
    QFETCH(bool, service);
    QFETCH(int, replyDelay);
    const QString work = QStringLiteral("aaaaaaaa-0000-0000-0000-00000000000a");
    const QString home = QStringLiteral("bbbbbbbb-0000-0000-0000-00000000000b");
    {
        OrvConfig state(m_profile->filePath(QStringLiteral("data/findrastaterc")), OrvConfig::SimpleConfig);
        OrvConfigGroup history = state.group("LumoraRunnerManager").group("History");
        history.writeEntry("00000000-0000-0000-0000-000000000000", QStringList { QStringLiteral("outside") });
        history.writeEntry(work, QStringList { QStringLiteral("at work"), QStringLiteral("agenda") });
        history.writeEntry(home, QStringList { QStringLiteral("at home") });
        QVERIFY(state.sync());
    }
    OrvActivities::TestService activities;
    activities.setActivities({ work, home });
    activities.setCurrentActivity(work);
    activities.setReplyDelay(replyDelay);
    if (service) {
        QVERIFY(activities.registerOn(QDBusConnection::sessionBus()));
    }

    QElapsedTimer clock;
    clock.start();
    const Result history = findra({ QStringLiteral("--history") });
    const qint64 elapsed = clock.elapsed();
    const Result suggestion = findra({ QStringLiteral("--suggest"), QStringLiteral("AG") });
    QCOMPARE(history.status, 0);
    if (service) {
        QCOMPARE(history.lines(), (QStringList { QStringLiteral("at work"), QStringLiteral("agenda") }));
        QCOMPARE(suggestion.status, 0);
        QCOMPARE(suggestion.lines(), QStringList { QStringLiteral("agenda") });
    } else {
        QCOMPARE(history.lines(), QStringList { QStringLiteral("outside") });
        QCOMPARE(suggestion.status, 1);
        // Nothing to wait for: findra waits up to 3 s for a service that owns the name but is silent.
        QVERIFY2(elapsed < 3000, QByteArray::number(elapsed).constData());
    }
}

void FindraTest::listingNeedsNoGuiPlatform_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("query") << QStringList { QStringLiteral("foo") } << 0 << QByteArray("Match 1");
    QTest::newRow("json") << QStringList { QStringLiteral("--json"), QStringLiteral("foo") } << 0
                          << QByteArray("\"Match 1\"");
    // The reference service sends this match's icon as image data.
    QTest::newRow("remote icon data")
        << QStringList { QStringLiteral("--json"), QStringLiteral("fooCostomIcon") } << 0
        << QByteArray("\"Match 1\"");
    QTest::newRow("calculator") << QStringList { QStringLiteral("--json"), QStringLiteral("2+2") } << 0
                                << QByteArray("\"copy\"");
    QTest::newRow("list runners") << QStringList { QStringLiteral("--list-runners") } << 0
                                  << QByteArray("samplerunner");
    QTest::newRow("history") << QStringList { QStringLiteral("--history") } << 0 << QByteArray();
    QTest::newRow("suggest") << QStringList { QStringLiteral("--suggest"), QStringLiteral("x") } << 1
                             << QByteArray();
}

// Listing matches, runners or the history draws nothing, so it starts no GUI platform: it works
// where none can be loaded. A Qt platform that does not exist stands for that here; a GUI
// application would abort on it.
void FindraTest::listingNeedsNoGuiPlatform()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    const QString plugins = m_profile->filePath(QStringLiteral("plugins"));
    QVERIFY(pluginFolder(plugins, { QStringLiteral("samplerunner"), QStringLiteral("calculator") }));
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    const Result result = findra(arguments, env);
    QVERIFY2(result.status == status, result.err.constData());
    QVERIFY2(result.out.contains(expected), result.out.constData());
}

void FindraTest::runErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("past the end") << QStringList { QStringLiteral("--run"), QStringLiteral("4"),
        QStringLiteral("foo") } << QStringLiteral("no match 4");
    // The message lists the actions the match does have.
    QTest::newRow("unknown action") << QStringList { QStringLiteral("--run"), QStringLiteral("1"),
        QStringLiteral("--action"), QStringLiteral("nope"), QStringLiteral("foo") }
                                    << QStringLiteral("its actions: action1");
    QTest::newRow("match without actions") << QStringList { QStringLiteral("--run"), QStringLiteral("2"),
        QStringLiteral("--action"), QStringLiteral("action1"), QStringLiteral("foo") }
                                           << QStringLiteral("its actions: none");
}

void FindraTest::runErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Result result = findra(arguments);
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    // Nothing was run.
    QVERIFY(findra({ QStringLiteral("--history") }).lines().isEmpty());
    QVERIFY(m_service->lines.filter(QStringLiteral("Running:")).isEmpty());
}

void FindraTest::failedRun_data()
{
    QTest::addColumn<bool>("terminalOnPath");
    QTest::newRow("no terminal emulator") << false;
    QTest::newRow("terminal emulator") << true;
}

// The applications runner cannot start a terminal program without a terminal emulator: findra says
// why and fails, and neither the launch nor the query is kept. With one, the same run succeeds.
void FindraTest::failedRun()
{
    QFETCH(bool, terminalOnPath);
    const QString plugins = m_profile->filePath(QStringLiteral("plugins"));
    QVERIFY(pluginFolder(plugins, { QStringLiteral("applications") }));
    const QString data = m_profile->filePath(QStringLiteral("data"));
    QVERIFY(writeFile(data + QStringLiteral("/applications/zeta.desktop"),
        "[Desktop Entry]\nType=Application\nName=Zeta Editor\nExec=/bin/true\nTerminal=true\n"));
    const QString bin = m_profile->filePath(QStringLiteral("bin"));
    if (terminalOnPath) {
        const QString terminal = bin + QStringLiteral("/x-terminal-emulator");
        QVERIFY(writeFile(terminal, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(terminal, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    env.insert(QStringLiteral("PATH"), bin);

    const Result result = findra({ QStringLiteral("--runner"), QStringLiteral("applications"),
                                     QStringLiteral("--run"), QStringLiteral("1"), QStringLiteral("zeta") },
        env);
    const QStringList counts = [&data] {
        OrvConfig state(data + QStringLiteral("/findrastaterc"), OrvConfig::SimpleConfig);
        return state.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList());
    }();
    const QStringList history = findra({ QStringLiteral("--history") }).lines();
    if (terminalOnPath) {
        QCOMPARE(result.status, 0);
        QVERIFY2(!result.err.contains("could not run"), result.err.constData());
        QCOMPARE(counts, QStringList { QStringLiteral("1 zeta.desktop") });
        QCOMPARE(history, QStringList { QStringLiteral("zeta") });
    } else {
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("findra: could not run 1: cannot start Zeta Editor: "),
            result.err.constData());
        QVERIFY2(result.err.contains("no terminal emulator found"), result.err.constData());
        QCOMPARE(counts, QStringList());
        QCOMPARE(history, QStringList());
    }
}

void FindraTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList {} << QStringLiteral("no query");
    QTest::newRow("blank query") << QStringList { QStringLiteral("  ") } << QStringLiteral("no query");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--frobnicate"), QStringLiteral("foo") }
                                    << QStringLiteral("frobnicate");
    QTest::newRow("run without number")
        << QStringList { QStringLiteral("foo"), QStringLiteral("--run") } << QStringLiteral("run");
    QTest::newRow("run 0") << QStringList { QStringLiteral("--run"), QStringLiteral("0"),
        QStringLiteral("foo") }
                           << QStringLiteral("\"0\"");
    QTest::newRow("run text") << QStringList { QStringLiteral("--run"), QStringLiteral("x"),
        QStringLiteral("foo") }
                              << QStringLiteral("\"x\"");
    QTest::newRow("action without run") << QStringList { QStringLiteral("--action"), QStringLiteral("a"),
        QStringLiteral("foo") } << QStringLiteral("--run");
    QTest::newRow("negative timeout") << QStringList { QStringLiteral("--timeout"), QStringLiteral("-1"),
        QStringLiteral("foo") } << QStringLiteral("\"-1\"");
    QTest::newRow("query with list") << QStringList { QStringLiteral("--list-runners"),
        QStringLiteral("foo") } << QStringLiteral("no query text");
    QTest::newRow("two modes") << QStringList { QStringLiteral("--history"), QStringLiteral("--suggest"),
        QStringLiteral("f") } << QStringLiteral("cannot be combined");
    QTest::newRow("interactive json")
        << QStringList { QStringLiteral("-i"), QStringLiteral("--json") } << QStringLiteral("--json");
}

void FindraTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Result result = findra(arguments);
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
    QVERIFY2(result.err.contains("Usage: findra"), result.err.constData());
    QVERIFY(result.out.isEmpty());
}

void FindraTest::unknownRunner()
{
    const Result result
        = findra({ QStringLiteral("--runner"), QStringLiteral("nosuch"), QStringLiteral("foo") });
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("\"nosuch\""), result.err.constData());
    // ... and says which runners there are.
    QVERIFY2(result.err.contains("sampleremote, samplerunner"), result.err.constData());
    QVERIFY(result.out.isEmpty());
}

void FindraTest::noRunnersInstalled()
{
    const QString empty = m_profile->filePath(QStringLiteral("empty"));
    // Qt drops library paths that do not exist.
    QVERIFY(QDir().mkpath(empty + QStringLiteral("/lib")));
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("QT_PLUGIN_PATH"), empty + QStringLiteral("/lib"));
    overrides.insert(QStringLiteral("XDG_DATA_DIRS"), empty + QStringLiteral("/share"));
    const QString outside = findraOutsideTheBuild();
    QVERIFY(!outside.isEmpty());
    const Result result = findra({ QStringLiteral("foo") }, overrides, {}, outside);
    QCOMPARE(result.status, 1);
    // Where it looked: the plugin folder under each library path, the D-Bus folder under each data folder.
    for (const QString &folder :
        { empty + QStringLiteral("/lib/tern5/findra"), empty + QStringLiteral("/share/findra/dbusplugins"),
            m_profile->filePath(QStringLiteral("data/findra/dbusplugins")) }) {
        QVERIFY2(result.err.contains(folder.toUtf8()), result.err.constData());
    }
}

void FindraTest::listRunners()
{
    // Besides the two runners: a disabled remote runner with syntaxes, and a legacy declaration.
    const QString extra = m_profile->filePath(QStringLiteral("extra"));
    QVERIFY(writeFile(extra + QStringLiteral("/findra/dbusplugins/quietremote.desktop"),
        remoteRunnerEntry(QStringLiteral("quietremote"), QStringLiteral("Quiet remote"), m_busName, false,
            "X-Lumora-Runner-Syntaxes=quiet :q:;hush\n"
            "X-Lumora-Runner-Syntax-Descriptions=Quiets :q:;Hushes\n")));
    QVERIFY(writeFile(extra + QStringLiteral("/orvservices5/oldrunner.desktop"),
        "[Desktop Entry]\nType=Service\nName=Old runner\nX-Orvane-ServiceTypes=Lumora/Runner\n"
        "X-Orvane-PluginInfo-Name=oldrunner\n"));
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("XDG_DATA_DIRS"), m_dataDir + QLatin1Char(':') + extra);

    const QString outside = findraOutsideTheBuild();
    QVERIFY(!outside.isEmpty());
    const Result json
        = findra({ QStringLiteral("--list-runners"), QStringLiteral("--json") }, overrides, {}, outside);
    QCOMPARE(json.status, 0);
    QMap<QString, QJsonObject> byId;
    for (const QJsonObject &record : json.records()) {
        byId.insert(record.value(QStringLiteral("id")).toString(), record);
    }
    QCOMPARE(byId.keys(),
        (QStringList { QStringLiteral("oldrunner"), QStringLiteral("quietremote"),
            QStringLiteral("sampleremote"), QStringLiteral("samplerunner") }));
    const QMap<QString, QString> sources { { QStringLiteral("oldrunner"), QStringLiteral("legacy") },
        { QStringLiteral("quietremote"), QStringLiteral("D-Bus") },
        { QStringLiteral("sampleremote"), QStringLiteral("D-Bus") },
        { QStringLiteral("samplerunner"), QStringLiteral("plugin") } };
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        QCOMPARE(byId.value(it.key()).value(QStringLiteral("source")).toString(), it.value());
    }
    QCOMPARE(byId.value(QStringLiteral("samplerunner")).value(QStringLiteral("name")).toString(),
        QStringLiteral("DBus runner test"));
    QCOMPARE(byId.value(QStringLiteral("samplerunner")).value(QStringLiteral("enabled")).toBool(), true);
    QCOMPARE(byId.value(QStringLiteral("sampleremote")).value(QStringLiteral("enabled")).toBool(), true);
    QCOMPARE(byId.value(QStringLiteral("quietremote")).value(QStringLiteral("enabled")).toBool(), false);
    QCOMPARE(byId.value(QStringLiteral("oldrunner")).value(QStringLiteral("enabled")).toBool(), false);
    const QJsonArray syntaxes
        = byId.value(QStringLiteral("quietremote")).value(QStringLiteral("syntaxes")).toArray();
    QCOMPARE(syntaxes.size(), 2);
    QCOMPARE(syntaxes.at(0).toObject().value(QStringLiteral("queries")).toArray(),
        QJsonArray { QStringLiteral("quiet <search term>") });
    QCOMPARE(syntaxes.at(0).toObject().value(QStringLiteral("description")).toString(),
        QStringLiteral("Quiets <search term>"));
    QCOMPARE(syntaxes.at(1).toObject().value(QStringLiteral("queries")).toArray(),
        QJsonArray { QStringLiteral("hush") });

    // The same in columns, each syntax indented under its runner.
    const Result plain = findra({ QStringLiteral("--list-runners") }, overrides, {}, outside);
    QCOMPARE(plain.status, 0);
    const QStringList lines = plain.lines();
    const int quiet = int(
        lines.indexOf(QRegularExpression(QStringLiteral("^quietremote +Quiet remote +D-Bus +disabled$"))));
    QVERIFY2(quiet >= 0, plain.out.constData());
    QCOMPARE(lines.value(quiet + 1), QStringLiteral("    quiet <search term>  Quiets <search term>"));
    QCOMPARE(lines.value(quiet + 2), QStringLiteral("    hush  Hushes"));
    QVERIFY2(
        lines.indexOf(QRegularExpression(QStringLiteral("^samplerunner +DBus runner test +plugin +enabled$")))
            >= 0,
        plain.out.constData());
}

void FindraTest::timeoutReportsBusyRunners()
{
    // A service of its own, which sleeps through the query; only its runner is declared here, so
    // the shared service is not held up.
    const QString slowName = m_busName + QStringLiteral("slow");
    Service slow;
    QVERIFY(slow.start(slowName));
    const QString data = m_profile->filePath(QStringLiteral("slow"));
    QVERIFY(writeFile(data + QStringLiteral("/findra/dbusplugins/slowremote.desktop"),
        remoteRunnerEntry(QStringLiteral("slowremote"), QStringLiteral("Slow remote"), slowName)));
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("XDG_DATA_DIRS"), data);

    QElapsedTimer clock;
    clock.start();
    const Result result = findra(
        { QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("fooDelay30000") }, overrides);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(result.status, 0);
    // The contract: never earlier than asked (findra's timer is precise, and the clock here started
    // before the process did).
    QVERIFY2(elapsed >= 1000, QByteArray::number(elapsed));
    // Generous, for a loaded machine or a sanitizer build: only well before the service answers (30 s).
    QVERIFY2(elapsed < 25000, QByteArray::number(elapsed));
    QVERIFY2(result.err.contains("stopped waiting after 1.0 s"), result.err.constData());
    QVERIFY2(result.err.contains("Slow remote (slowremote)"), result.err.constData());
    QVERIFY(result.out.isEmpty());
    QVERIFY(slow.lines.contains(QStringLiteral("Matching:fooDelay30000")));
}

void FindraTest::liveListOnTerminal()
{
    std::unique_ptr<Terminal> term = terminal();
    if (!term) {
        QSKIP("tmux is needed for a terminal");
    }
    // The service takes 1.5 s: meanwhile a progress line names it as the runner still busy; the
    // sample runner, done with the query at once, is not named.
    QVERIFY(term->command(findraPath + QStringLiteral(" fooDelay1500; echo status=$?")));
    QVERIFY2(term->waitFor([](const QString &screen) {
        return screen.contains(QStringLiteral("waiting for Sample remote (sampleremote)"))
            && !screen.contains(QStringLiteral("DBus runner test (samplerunner)"));
    }),
        term->lastScreen());
    QVERIFY(term->lastScreen().contains("searching…"));
    QVERIFY2(term->waitForText(QStringLiteral("status=0")), term->lastScreen());
    // Redrawn in place: the list once, the progress line gone.
    QCOMPARE(term->lastScreen().count("1  0.80  Sample remote  Match 1"), 1);
    QVERIFY2(!term->lastScreen().contains("searching"), term->lastScreen());
}

void FindraTest::suspendedRemoteRunner_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("alone") << QStringList { QStringLiteral("--runner"), QStringLiteral("colours") };
    QTest::newRow("among all") << QStringList {};
}

void FindraTest::suspendedRemoteRunner()
{
    // The Python sample declares the DBus2 API: its runner holds matching back until the service
    // has answered Config, which it asks for as the query starts. Its job starts only then, after
    // the manager reported the query finished without it; findra has to wait for that job.
    QFETCH(QStringList, arguments);
    const QString busName = m_busName + QStringLiteral("colours");
    Service colours;
    QVERIFY(colours.start(busName, QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(PYTHONREMOTE_DIR "/remote_runner.py") }));
    QFile shipped(QStringLiteral(PYTHONREMOTE_DIR "/colours.desktop"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray entry = shipped.readAll();
    QVERIFY(entry.contains("X-Lumora-API=DBus2\n"));
    const QByteArray serviceKey = "X-Lumora-DBusRunner-Service=org.tern5.samples.colours\n";
    QVERIFY(entry.contains(serviceKey));
    entry.replace(serviceKey, "X-Lumora-DBusRunner-Service=" + busName.toUtf8() + '\n');
    const QString data = m_profile->filePath(QStringLiteral("colours"));
    QVERIFY(writeFile(data + QStringLiteral("/findra/dbusplugins/colours.desktop"), entry));
    // No plugin besides: the remote runner is the only one, so no other job keeps the query open.
    const QString plugins = m_profile->filePath(QStringLiteral("noplugins"));
    QVERIFY(pluginFolder(plugins, {}));
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("XDG_DATA_DIRS"), data);
    overrides.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);

    const Result result = findra(
        QStringList { QStringLiteral("--json") } + arguments + QStringList { QStringLiteral("blue") },
        overrides);
    QCOMPARE(result.status, 0);
    const QList<QJsonObject> records = result.records();
    QCOMPARE(texts(records), QStringList { QStringLiteral("Blue") });
    QCOMPARE(records.at(0).value(QStringLiteral("subtext")).toString(), QStringLiteral("#0000ff"));
    QVERIFY2(!result.err.contains("no matches"), result.err.constData());
}

void FindraTest::compiledRunnerActions()
{
    // The calculator's action, registered by id like every compiled runner's: listed by that id and
    // chosen by it.
    const QString plugins = m_profile->filePath(QStringLiteral("calculator"));
    QVERIFY(pluginFolder(plugins, { QStringLiteral("calculator") }));
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    const Result json = findra({ QStringLiteral("--json"), QStringLiteral("2+2") }, overrides);
    QCOMPARE(json.status, 0);
    QCOMPARE(texts(json.records()), QStringList { QStringLiteral("4") });
    QCOMPARE(json.records().at(0).value(QStringLiteral("actions")).toArray(),
        QJsonArray { QStringLiteral("copy") });

    const Result run = findra({ QStringLiteral("--run"), QStringLiteral("1"), QStringLiteral("--action"),
                                  QStringLiteral("copy"), QStringLiteral("2+2") },
        overrides);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains("running 1: 4 (Calculator), action copy"), run.err.constData());
    // Copying is the action's whole effect: the calculator asks for no new search text.
    QVERIFY2(!run.out.contains("search term"), run.out.constData());
}

void FindraTest::copyReachesDisplayClipboard()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
        QSKIP("Xvfb and xclip are needed for a display's clipboard");
    }
    VirtualDisplay display;
    QVERIFY(display.start());
    const QString plugins = m_profile->filePath(QStringLiteral("calculator"));
    QVERIFY(pluginFolder(plugins, { QStringLiteral("calculator") }));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // findra picks the display itself; the suite's own platform choice would override that.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(findraPath,
        { QStringLiteral("--run"), QStringLiteral("1"), QStringLiteral("--action"), QStringLiteral("copy"),
            QStringLiteral("2+2") });
    QVERIFY(process.waitForStarted(30000));
    // On a display the text is served by findra itself, which stays a while for that: paste it
    // from another program meanwhile.
    QProcessEnvironment pasteEnv = QProcessEnvironment::systemEnvironment();
    pasteEnv.insert(QStringLiteral("DISPLAY"), display.name());
    QByteArray pasted;
    // Until the text is there or findra has gone; which of the two is checked below.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            pasted.clear();
            runProgram(QStringLiteral("xclip"),
                { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") }, &pasted,
                pasteEnv);
            return pasted == "4" || process.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, err.constData());
    QCOMPARE(pasted, QByteArray("4"));
}

void FindraTest::version()
{
    const Result result = findra({ QStringLiteral("--version") });
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QByteArray("findra " FINDRA_VERSION "\n"));
    QVERIFY(result.err.isEmpty());
}

void FindraTest::shippedFilesParse_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    const QString dir = QStringLiteral(FINDRA_SOURCE_DIR);
    QTest::newRow("bash completion") << QStringLiteral(
        "bash") << QStringList { QStringLiteral("-n"), dir + QStringLiteral("/completions/findra.bash") };
    QTest::newRow("zsh completion") << QStringLiteral(
        "zsh") << QStringList { QStringLiteral("-n"), dir + QStringLiteral("/completions/_findra") };
    QTest::newRow("fish completion") << QStringLiteral(
        "fish") << QStringList { QStringLiteral("-n"), dir + QStringLiteral("/completions/findra.fish") };
    // Every warning on: a roff mistake shows as one.
    QTest::newRow("man page") << QStringLiteral("groff")
                              << QStringList { QStringLiteral("-man"), QStringLiteral("-ww"),
                                     QStringLiteral("-z"), dir + QStringLiteral("/findra.1") };
}

void FindraTest::shippedFilesParse()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    }
    QByteArray output;
    QCOMPARE(runProgram(program, arguments, &output), 0);
    QVERIFY2(output.isEmpty(), output.constData());
}

void FindraTest::userPluginFolder()
{
    // A runner of the user's own, found without QT_PLUGIN_PATH.
    const QString data = m_profile->filePath(QStringLiteral("data"));
    QVERIFY(pluginFolder(data + QStringLiteral("/tern5/plugins"), { QStringLiteral("samplerunner") }));
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("XDG_DATA_DIRS"), m_profile->filePath(QStringLiteral("nodata")));
    const QString outside = findraOutsideTheBuild();
    QVERIFY(!outside.isEmpty());
    const Result result = findra({ QStringLiteral("--list-runners"), QStringLiteral("--json") }, overrides,
        { QStringLiteral("QT_PLUGIN_PATH") }, outside);
    QCOMPARE(result.status, 0);
    const QList<QJsonObject> records = result.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).value(QStringLiteral("id")).toString(), QStringLiteral("samplerunner"));
    QVERIFY2(records.at(0)
                 .value(QStringLiteral("file"))
                 .toString()
                 .startsWith(data + QStringLiteral("/tern5/plugins/")),
        result.out.constData());
}

void FindraTest::installedFindraFindsItsRunners()
{
    // Installed into a prefix of its own, findra finds the runners installed with it, without
    // QT_PLUGIN_PATH; the man page and completions go to their usual folders.
    const QString prefix = m_profile->filePath(QStringLiteral("prefix"));
    QByteArray log;
    QVERIFY2(runProgram(QStringLiteral(TERN5_CMAKE_COMMAND),
                 { QStringLiteral("--install"), QStringLiteral(TERN5_BUILD_DIR), QStringLiteral("--prefix"),
                     prefix },
                 &log)
            == 0,
        log.constData());
    for (const char *file :
        { "bin/findra", "share/man/man1/findra.1", "share/bash-completion/completions/findra",
            "share/zsh/site-functions/_findra", "share/fish/vendor_completions.d/findra.fish" }) {
        QVERIFY2(QFileInfo::exists(prefix + QLatin1Char('/') + QLatin1String(file)), file);
    }
    const QString installed = prefix + QStringLiteral("/bin/findra");
    QProcessEnvironment overrides;
    overrides.insert(QStringLiteral("XDG_DATA_DIRS"), m_profile->filePath(QStringLiteral("nodata")));
    const Result list = findra({ QStringLiteral("--list-runners"), QStringLiteral("--json") }, overrides,
        { QStringLiteral("QT_PLUGIN_PATH") }, installed);
    QCOMPARE(list.status, 0);
    QMap<QString, QJsonObject> byId;
    for (const QJsonObject &record : list.records()) {
        byId.insert(record.value(QStringLiteral("id")).toString(), record);
    }
    for (const QString &id :
        { QStringLiteral("applications"), QStringLiteral("calculator"), QStringLiteral("places") }) {
        QVERIFY2(
            byId.contains(id), qPrintable(id + QStringLiteral(" missing in ") + QString::fromUtf8(list.out)));
        const QJsonObject record = byId.value(id);
        QVERIFY2(record.value(QStringLiteral("file")).toString().startsWith(prefix + QLatin1Char('/')),
            qPrintable(record.value(QStringLiteral("file")).toString()));
        QVERIFY(record.value(QStringLiteral("loadable")).toBool());
    }
    const Result query = findra({ QStringLiteral("--json"), QStringLiteral("2+2") }, overrides,
        { QStringLiteral("QT_PLUGIN_PATH") }, installed);
    QCOMPARE(query.status, 0);
    QCOMPARE(texts(query.records()), QStringList { QStringLiteral("4") });
}

void FindraTest::interactiveSelectAndRun()
{
    std::unique_ptr<Terminal> term = terminal();
    if (!term) {
        QSKIP("tmux is needed to drive the interactive screen");
    }
    QVERIFY(term->command(findraPath + QStringLiteral(" -i")));
    QVERIFY2(term->waitForText(QStringLiteral("findra>")), term->lastScreen());
    QVERIFY(term->type(QStringLiteral("foo")));
    // The matches under the prompt, best first, the first selected and telling of its action.
    const QRegularExpression first(
        QStringLiteral("^> 1  0\\.80  Sample remote +Match 1 +\\[Tab: 1 action\\]$"),
        QRegularExpression::MultilineOption);
    QVERIFY2(term->waitFor([&](const QString &screen) {
        return first.match(screen).hasMatch()
            && screen.contains(QStringLiteral("  3  0.10  DBus runner test  foo"));
    }),
        term->lastScreen());
    QVERIFY(term->lastScreen().contains("findra> foo"));
    QVERIFY(term->lastScreen().contains("  2  0.20  DBus runner test  bar"));

    QVERIFY(term->keys({ QStringLiteral("Down") }));
    QVERIFY2(term->waitForText(QStringLiteral("> 2  0.20  DBus runner test  bar")), term->lastScreen());
    QVERIFY(term->keys({ QStringLiteral("Enter") }));
    QVERIFY2(term->waitForText(QStringLiteral("ran \"bar\" (DBus runner test)")), term->lastScreen());
    // The screen is gone, the shell is back with its terminal settings.
    QVERIFY(term->command(sttyCommand));
    QVERIFY2(term->waitForText(sttyDone), term->lastScreen());
    QVERIFY2(saneTerminal(term->lastScreen()), term->lastScreen());
    QVERIFY(!term->lastScreen().contains("Match 1"));

    QCOMPARE(findra({ QStringLiteral("--history") }).lines(), QStringList { QStringLiteral("foo") });
    QVERIFY(m_service->lines.filter(QStringLiteral("Running:")).isEmpty());
}

void FindraTest::interactiveTabCyclesActions()
{
    std::unique_ptr<Terminal> term = terminal();
    if (!term) {
        QSKIP("tmux is needed to drive the interactive screen");
    }
    QVERIFY(term->command(findraPath + QStringLiteral(" -i")));
    QVERIFY2(term->waitForText(QStringLiteral("findra>")), term->lastScreen());
    QVERIFY(term->type(QStringLiteral("foo")));
    QVERIFY2(term->waitForText(QStringLiteral("Match 1  [Tab: 1 action]")), term->lastScreen());
    // The one action, then none again, then the action.
    for (const QString &shown : { QStringLiteral("Match 1  [Action 1]"),
             QStringLiteral("Match 1  [Tab: 1 action]"), QStringLiteral("Match 1  [Action 1]") }) {
        QVERIFY(term->keys({ QStringLiteral("Tab") }));
        QVERIFY2(term->waitForText(shown), term->lastScreen());
    }
    QVERIFY(term->keys({ QStringLiteral("Enter") }));
    QTRY_VERIFY_WITH_TIMEOUT(m_service->lines.contains(QStringLiteral("Running:id1:action1")), 60000);
    QVERIFY2(term->waitForText(QStringLiteral("ran \"Match 1\" (Sample remote), action \"Action 1\"")),
        term->lastScreen());
}

void FindraTest::interactiveEarlyEnterRunsCurrentQuery()
{
    std::unique_ptr<Terminal> term = terminal();
    if (!term) {
        QSKIP("tmux is needed to drive the interactive screen");
    }
    QVERIFY(term->command(findraPath + QStringLiteral(" -i")));
    QVERIFY2(term->waitForText(QStringLiteral("findra>")), term->lastScreen());
    QVERIFY(term->type(QStringLiteral("foo")));
    QVERIFY2(term->waitForText(QStringLiteral("Match 1")), term->lastScreen());
    // The service takes 1.5 s over the longer text, so Enter comes while the list still shows the
    // matches of "foo": it must run the best match of the new text (id3), not the old one's (id1).
    QVERIFY(term->type(QStringLiteral("Delay1500")));
    QVERIFY(term->keys({ QStringLiteral("Enter") }));
    QTRY_VERIFY_WITH_TIMEOUT(m_service->lines.contains(QStringLiteral("Running:id3:")), 60000);
    QVERIFY2(term->waitForText(QStringLiteral("ran \"Match 1\" (Sample remote)")), term->lastScreen());
    QCOMPARE(
        m_service->lines.filter(QStringLiteral("Running:")), QStringList { QStringLiteral("Running:id3:") });
    QCOMPARE(findra({ QStringLiteral("--history") }).lines(), QStringList { QStringLiteral("fooDelay1500") });
}

void FindraTest::interactiveLeaveRestoresTerminal_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << QStringLiteral("Escape");
    QTest::newRow("Ctrl-C") << QStringLiteral("C-c");
    QTest::newRow("SIGTERM") << QString();
}

void FindraTest::interactiveLeaveRestoresTerminal()
{
    QFETCH(QString, how);
    std::unique_ptr<Terminal> term = terminal();
    if (!term) {
        QSKIP("tmux is needed to drive the interactive screen");
    }
    // The inner shell writes its pid, which exec hands on to findra.
    const QString pidFile = m_profile->filePath(QStringLiteral("findra.pid"));
    QVERIFY(term->command(
        QStringLiteral("sh -c 'echo $$ > %1; exec %2 -i'; echo status=$?").arg(pidFile, findraPath)));
    QVERIFY(term->type(QStringLiteral("foo")));
    QVERIFY2(term->waitForText(QStringLiteral("DBus runner test  foo")), term->lastScreen());
    if (how.isEmpty()) {
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGTERM), 0);
    } else {
        QVERIFY(term->keys({ how }));
    }
    const QString status = how.isEmpty() ? QStringLiteral("status=143") : QStringLiteral("status=130");
    QVERIFY2(term->waitForText(status), term->lastScreen());
    QVERIFY(term->command(sttyCommand));
    QVERIFY2(term->waitForText(sttyDone), term->lastScreen());
    QVERIFY2(saneTerminal(term->lastScreen()), term->lastScreen());
    // Nothing was run.
    QVERIFY(findra({ QStringLiteral("--history") }).lines().isEmpty());
}

// A pasted page is shown at once and Escape honoured at once: each redraw measures the text once,
// not again for every character it cuts (64 KB took 66 s to show and 71 s to leave).
void FindraTest::interactiveLongPaste()
{
    std::unique_ptr<Terminal> term = terminal();
    if (!term) {
        QSKIP("tmux is needed to drive the interactive screen");
    }
    const QString page = m_profile->filePath(QStringLiteral("page"));
    QVERIFY(writeFile(page, QByteArray(65530, 'x') + "tail"));
    QVERIFY(term->command(findraPath + QStringLiteral(" -i; echo status=$?")));
    QVERIFY2(term->waitForText(QStringLiteral("findra>")), term->lastScreen());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(term->paste(page));
    // The cursor is at the end: the prompt line shows the end of the text after an ellipsis.
    QVERIFY2(term->waitFor([](const QString &screen) {
        return screen.contains(QStringLiteral("findra> …xxx")) && screen.contains(QStringLiteral("xtail"));
    }),
        term->lastScreen());
    QVERIFY(term->keys({ QStringLiteral("Escape") }));
    QVERIFY2(term->waitForText(QStringLiteral("status=130")), term->lastScreen());
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

void FindraTest::interactiveMessagesGoToLog()
{
    // A runner's warning, written while the screen is up, goes to a log named on leaving, not over
    // the screen.
    QString output;
    QProcessEnvironment overrides;
    QVERIFY(applicationsFixture(&output, &overrides));
    const QString runtime = m_profile->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    overrides.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Wide enough for the log's name on one line.
    std::unique_ptr<Terminal> term = terminal(300, overrides);
    if (!term) {
        QSKIP("tmux is needed to drive the interactive screen");
    }
    QVERIFY(term->command(findraPath + QStringLiteral(" -i --runner applications; echo status=$?")));
    QVERIFY2(term->waitForText(QStringLiteral("findra (applications)>")), term->lastScreen());
    // The runner reads every desktop file, the nameless one too, before it can match.
    QVERIFY(term->type(QStringLiteral("envd")));
    QVERIFY2(term->waitForText(QStringLiteral("Applications  Envdump")), term->lastScreen());
    QVERIFY2(!term->lastScreen().contains("nameless"), term->lastScreen());
    QVERIFY(term->keys({ QStringLiteral("Escape") }));
    QVERIFY2(term->waitForText(QStringLiteral("status=130")), term->lastScreen());
    const QRegularExpression named(QStringLiteral("^findra: messages were written to (%1/findra/\\S+)$")
                                       .arg(QRegularExpression::escape(runtime)),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = named.match(term->lastScreen());
    QVERIFY2(match.hasMatch(), term->lastScreen());
    QFile log(match.captured(1));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray messages = log.readAll();
    QVERIFY2(messages.contains("nameless.desktop is broken: no Name"), messages.constData());
    // The shell has its standard error back.
    QVERIFY(term->command(QStringLiteral("echo to-stderr-$((40 + 2)) >&2")));
    QVERIFY2(term->waitForText(QStringLiteral("to-stderr-42")), term->lastScreen());
}

void FindraTest::launchedProgramsGetOurEnvironment_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::newRow("--run") << false;
    QTest::newRow("-i") << true;
}

void FindraTest::launchedProgramsGetOurEnvironment()
{
    // A program started through a runner gets the environment findra was started with: nothing of
    // what findra chose for itself (its platform), all of what the user set.
    QFETCH(bool, interactive);
    QString output;
    QProcessEnvironment overrides;
    QVERIFY(applicationsFixture(&output, &overrides));
    overrides.insert(QStringLiteral("TERN5_TEST_MARK"), QStringLiteral("kept"));
    const QStringList unset { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"),
        QStringLiteral("WAYLAND_DISPLAY") };
    std::unique_ptr<Terminal> term;
    if (interactive) {
        term = terminal(100, overrides, unset);
        if (!term) {
            QSKIP("tmux is needed to drive the interactive screen");
        }
        QVERIFY(term->command(findraPath + QStringLiteral(" -i --runner applications")));
        QVERIFY2(term->waitForText(QStringLiteral("findra (applications)>")), term->lastScreen());
        QVERIFY(term->type(QStringLiteral("envd")));
        QVERIFY2(term->waitForText(QStringLiteral("Applications  Envdump")), term->lastScreen());
        QVERIFY(term->keys({ QStringLiteral("Enter") }));
        QVERIFY2(term->waitForText(QStringLiteral("ran \"Envdump\"")), term->lastScreen());
    } else {
        const Result result
            = findra({ QStringLiteral("--run"), QStringLiteral("1"), QStringLiteral("--runner"),
                         QStringLiteral("applications"), QStringLiteral("envd") },
                overrides, unset);
        QVERIFY2(result.status == 0, result.err.constData());
    }
    // Started detached: it may write after findra is gone.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(output), 60000);
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY2(lines.contains("TERN5_TEST_MARK=kept"), lines.join('\n').constData());
    for (const QByteArray &line : lines) {
        QVERIFY2(!line.startsWith("QT_QPA_PLATFORM="), line.constData());
    }
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(home);
    QCoreApplication app(argc, argv);
    FindraTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_findra.moc"
