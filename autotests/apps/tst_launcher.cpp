// The launcher program as a user runs it: on an X display of its own (Xvfb), started with a query
// typed in, over the sample runner plugin, the calculator, the applications runner and the
// reference remote service on the test's private session bus. The launcher plays a script of key
// presses, pictures and state reports (its --script option); the test reads the reports, what the
// service was asked to run, the state file, and the pictures, which stay in the build folder
// (launcher-screenshot*.png).

#include "serviceprocess.h"
#include "testenv.h"
#include "textmarkup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include <signal.h>

namespace {

// Generous bounds: the programs run under sanitizers on a machine that may be busy.
const int startTimeout = 60000;
const int runTimeout = 180000;

// Two pixels differ when one channel differs clearly: anti-aliasing noise stays below this.
bool differs(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) > 24 || qAbs(qGreen(a) - qGreen(b)) > 24 || qAbs(qBlue(a) - qBlue(b)) > 24;
}

// A pixel row "holds something" when more than this many of its pixels differ: more than the text
// cursor (a line of one or two pixels, drawn or not depending on the moment of the picture).
const int minPixels = 8;

int differingPixels(const QImage &image, int y, const std::function<QRgb(int)> &reference)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x) {
        count += differs(image.pixel(x, y), reference(x)) ? 1 : 0;
    }
    return count;
}

// The first pixel row where @p a and @p b differ, or -1.
int firstDifferingRow(const QImage &a, const QImage &b)
{
    for (int y = 0; y < a.height(); ++y) {
        if (differingPixels(a, y, [&](int x) { return b.pixel(x, y); }) > minPixels) {
            return y;
        }
    }
    return -1;
}

// The heights of the runs of pixel rows, from @p top down, that hold something on the background.
QVector<int> bands(const QImage &image, int top, QRgb background)
{
    QVector<int> heights;
    int run = 0;
    for (int y = top; y < image.height(); ++y) {
        if (differingPixels(image, y, [&](int) { return background; }) > minPixels) {
            ++run;
        } else if (run > 0) {
            heights.append(run);
            run = 0;
        }
    }
    if (run > 0) {
        heights.append(run);
    }
    return heights;
}

// How many pixels of @p image have the colour @p colour, give or take anti-aliasing.
int pixelsOf(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += differs(image.pixel(x, y), colour) ? 0 : 1;
        }
    }
    return count;
}

// WCAG's relative luminance of a pixel, and the contrast ratio of two luminances.
double luminance(QRgb pixel)
{
    const auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

// The contrast of the darkest and the lightest pixel of @p rect: text against the background it is
// drawn on, when the rectangle holds the text and its row.
double contrastIn(const QImage &image, const QRect &rect)
{
    double darkest = 1;
    double lightest = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const double l = luminance(image.pixel(x, y));
            darkest = std::min(darkest, l);
            lightest = std::max(lightest, l);
        }
    }
    return (lightest + 0.05) / (darkest + 0.05);
}

// The first row's title as the launcher reported it, in the picture's pixels.
QRect titleRect(const QJsonObject &state)
{
    const QJsonObject title = state.value(QLatin1String("title")).toObject();
    const double scale = state.value(QLatin1String("scale")).toDouble(1);
    return QRectF(title.value(QLatin1String("x")).toDouble() * scale,
        title.value(QLatin1String("y")).toDouble() * scale,
        title.value(QLatin1String("width")).toDouble() * scale,
        title.value(QLatin1String("height")).toDouble() * scale)
        .toAlignedRect();
}

// An icon theme "hicolor" in @p home with the icon @p name drawn in one colour per size.
bool writeIconTheme(const QTemporaryDir &home, const QString &name, const QMap<int, QColor> &sizes)
{
    const QString theme = home.filePath(QStringLiteral("data/icons/hicolor"));
    QStringList folders;
    QByteArray sections;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(it.key());
        folders.append(folder);
        sections += "\n[" + folder.toUtf8() + "]\nSize=" + QByteArray::number(it.key()) + "\nType=Fixed\n";
        QImage icon(it.key(), it.key(), QImage::Format_RGB32);
        icon.fill(it.value());
        if (!QDir().mkpath(theme + QLatin1Char('/') + folder)
            || !icon.save(
                theme + QLatin1Char('/') + folder + QLatin1Char('/') + name + QStringLiteral(".png"))) {
            return false;
        }
    }
    QFile index(theme + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray text = "[Icon Theme]\nName=Hicolor\nDirectories="
        + folders.join(QLatin1Char(',')).toUtf8() + "\n" + sections;
    return index.write(text) == text.size();
}

// An application entry "Text Editor" with the icon @p icon, for the applications runner.
bool writeEditorEntry(const QTemporaryDir &home, const QString &icon)
{
    QFile entry(home.filePath(QStringLiteral("data/applications/editor.desktop")));
    if (!QDir().mkpath(home.filePath(QStringLiteral("data/applications")))
        || !entry.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray text
        = "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=true\nIcon=" + icon.toUtf8() + "\n";
    return entry.write(text) == text.size();
}

QVariantMap range(int start, int length)
{
    return { { QStringLiteral("start"), start }, { QStringLiteral("length"), length } };
}

QString describe(const QVector<int> &heights)
{
    QStringList list;
    for (int h : heights) {
        list.append(QString::number(h));
    }
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The build's launcher finds the build's runners too: those not in @p chosen (plugin file names) are
// turned off in the run's findrarc, as a user turns runners off. What a test wrote into the file
// before stays.
bool turnOffOtherBuildRunners(const QTemporaryDir &home, const QStringList &chosen)
{
    QFile settings(home.filePath(QStringLiteral("config/findrarc")));
    if (!QDir().mkpath(home.filePath(QStringLiteral("config")))
        || !settings.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    QByteArray plugins = "\n[Plugins]\n";
    const QStringList built = QDir(QStringLiteral(TERN5_BUILD_PLUGIN_DIR "/tern5/findra"))
                                  .entryList({ QStringLiteral("*.so") }, QDir::Files);
    for (const QString &plugin : built) {
        if (!chosen.contains(plugin)) {
            plugins += QFileInfo(plugin).completeBaseName().toUtf8() + "Enabled=false\n";
        }
    }
    return settings.write(plugins) == plugins.size();
}

} // namespace

class LauncherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void drawsResultRows_data();
    void drawsResultRows();
    void boldMarkup_data();
    void boldMarkup();
    void keys_data();
    void keys();
    void streamingThenAction();
    void calculatorAnswerTakesTheField();
    void icons_data();
    void icons();
    void failedRunKeepsTheWindow();
    void moreRowsOfARunner();
    void desktopEntry();
    void readableInEveryStyle_data();
    void readableInEveryStyle();
    void scaledScreen_data();
    void scaledScreen();
    void groupsAndButtons();
    void historyInAnEmptyField();
    void settingsWindow();

private:
    // What a scripted launcher runs over.
    struct Setup
    {
        // Plugin file names from the build tree's plugin folder ("samplerunner.so", "calculator.so");
        // the sample runner alone when empty.
        QStringList plugins { QStringLiteral("samplerunner.so") };
        bool remote = false;
        bool keepOpen = false;
        // Variables of the user's session ("QT_QUICK_CONTROLS_STYLE=Material").
        QStringList environment;
        // The system palette is the dark one of the platform theme qt5ct, as a user sets it.
        bool darkPalette = false;
    };

    // Starts the reference service and returns once its name is on the bus.
    bool startRemote();
    // Runs the launcher with "--query foo" until it has saved @p screenshot; false on any failure.
    bool runLauncher(const QString &screenshot, bool withPlugins, const QString &remoteBusName);
    // Prepares the folders of one launcher run in @p home: plugins, the service's desktop file.
    bool prepareHome(const QTemporaryDir &home, const Setup &setup, QProcessEnvironment *env);
    // Starts the launcher on @p query playing @p steps; the run's folders are in m_home.
    bool startScripted(const QString &query, const QStringList &steps, const Setup &setup);
    // The next state the launcher reported (an empty object after a failure or time-out).
    QJsonObject nextReport();
    // Waits for the launcher to end by itself; its exit code, or -1 when it did not end or crashed.
    int launcherExit();
    // The service printed @p line (Matching:…, Running:…) by now or within the time-out.
    bool remoteSaid(const QByteArray &line);
    QString remoteBusName() const;

    std::unique_ptr<QProcess> m_xvfb;
    QString m_display;
    std::unique_ptr<ServiceProcess> m_remote;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_launcher;
    QByteArray m_launcherOutput;
    QImage m_emptyState;
};

void LauncherTest::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    // Xvfb picks a free display itself and writes its number to the descriptor given, here its
    // standard output: no guessing of free numbers, no race with other tests. Without -noreset it
    // resets each time its last client goes, and a launcher that connects meanwhile finds no display.
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xvfb->start(QStringLiteral(XVFB_PATH),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset") });
    QVERIFY2(m_xvfb->waitForStarted(startTimeout), qPrintable(m_xvfb->errorString()));
    QByteArray output;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     output += m_xvfb->readAllStandardOutput();
                     return output.contains('\n') || m_xvfb->state() == QProcess::NotRunning;
                 },
                 startTimeout),
        "Xvfb did not report its display");
    const QByteArray number = output.trimmed();
    QVERIFY2(!number.isEmpty() && m_xvfb->state() == QProcess::Running, "Xvfb did not start");
    m_display = QLatin1Char(':') + QString::fromLatin1(number);

    // The empty state, the reference the pictures with results are compared with: the same query
    // with no runner at all shows the same field and "No results" where the rows would be.
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-empty.png");
    QVERIFY(runLauncher(file, false, QString()));
    QVERIFY(m_emptyState.load(file));
}

void LauncherTest::cleanupTestCase()
{
    if (m_xvfb) {
        m_xvfb->terminate();
        if (!m_xvfb->waitForFinished(startTimeout)) {
            m_xvfb->kill();
            m_xvfb->waitForFinished(startTimeout);
        }
    }
}

void LauncherTest::cleanup()
{
    if (m_launcher) {
        if (m_launcher->state() != QProcess::NotRunning) {
            m_launcher->kill();
            m_launcher->waitForFinished(startTimeout);
        }
        m_launcher.reset();
    }
    m_launcherOutput.clear();
    m_home.reset();
    if (m_remote) {
        // A stopped service would not see the request to end.
        ::kill(pid_t(m_remote->process->processId()), SIGCONT);
        m_remote.reset();
    }
}

QString LauncherTest::remoteBusName() const
{
    return QStringLiteral("org.tern5.test.launcher%1").arg(QCoreApplication::applicationPid());
}

bool LauncherTest::startRemote()
{
    const QString busName = remoteBusName();
    m_remote = std::make_unique<ServiceProcess>();
    return m_remote->startOnBus(QStringLiteral(SAMPLEREMOTE_PATH), { busName }, busName, startTimeout);
}

bool LauncherTest::runLauncher(const QString &screenshot, bool withPlugins, const QString &remoteBusName)
{
    // Folders of its own for every run: nothing one run stores is seen by the next.
    QTemporaryDir home;
    if (!home.isValid()) {
        return false;
    }
    QProcessEnvironment env = tern5IsolatedEnvironment(home);
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Rendering without OpenGL: the same pixels on every machine, and no GL driver loaded into a
    // sanitizer-built program.
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    if (withPlugins) {
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TERN5_SAMPLE_PLUGIN_DIR));
    } else {
        env.remove(QStringLiteral("QT_PLUGIN_PATH"));
    }
    if (!turnOffOtherBuildRunners(
            home, withPlugins ? QStringList { QStringLiteral("samplerunner.so") } : QStringList())) {
        return false;
    }

    if (!remoteBusName.isEmpty()) {
        const QString folder = home.filePath(QStringLiteral("data/findra/dbusplugins"));
        QFile desktopFile(folder + QStringLiteral("/sampleremote.desktop"));
        if (!QDir().mkpath(folder) || !desktopFile.open(QIODevice::WriteOnly)) {
            return false;
        }
        desktopFile.write("[Desktop Entry]\nName=Sample remote\nX-Orvane-PluginInfo-Name=sampleremote\n"
                          "X-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\n"
                          "X-Lumora-DBusRunner-Service="
            + remoteBusName.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
        desktopFile.close();
    }

    QFile::remove(screenshot);
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(QStringLiteral(LAUNCHER_PATH),
        { QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--query"),
            QStringLiteral("foo"), QStringLiteral("--screenshot"), screenshot });
    if (!launcher.waitForStarted(startTimeout)) {
        qWarning() << "launcher:" << launcher.errorString();
        return false;
    }
    if (!launcher.waitForFinished(runTimeout)) {
        qWarning() << "The launcher did not finish";
        launcher.kill();
        launcher.waitForFinished(startTimeout);
        return false;
    }
    if (launcher.exitStatus() != QProcess::NormalExit || launcher.exitCode() != 0) {
        qWarning() << "The launcher ended with" << launcher.exitStatus() << launcher.exitCode();
        return false;
    }
    return QFile::exists(screenshot);
}

void LauncherTest::drawsResultRows_data()
{
    QTest::addColumn<bool>("withPlugins");
    QTest::addColumn<bool>("withRemote");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<int>("rows");

    // "foo" and "bar".
    QTest::newRow("sample runner") << true << false << QStringLiteral("launcher-screenshot-samplerunner.png")
                                   << 2;
    // And "Match 1" from the service.
    QTest::newRow("sample runner and remote service")
        << true << true << QStringLiteral("launcher-screenshot.png") << 3;
}

void LauncherTest::drawsResultRows()
{
    QFETCH(bool, withPlugins);
    QFETCH(bool, withRemote);
    QFETCH(QString, screenshot);
    QFETCH(int, rows);

    const QString busName = remoteBusName();
    if (withRemote) {
        QVERIFY(startRemote());
    }
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/") + screenshot;
    QVERIFY(runLauncher(file, withPlugins, withRemote ? busName : QString()));
    if (withRemote) {
        // The launcher's query reached the service.
        QVERIFY(remoteSaid("Matching:foo"));
    }

    QImage image;
    QVERIFY(image.load(file));
    QCOMPARE(image.size(), m_emptyState.size());
    const QRgb background = image.pixel(0, image.height() - 1);
    QCOMPARE(m_emptyState.pixel(0, image.height() - 1), background);

    // Above the list both windows look alike (the field with "foo"); the first row of difference is
    // the top of the first result row. From there on, each result row is a band of its own,
    // separated by background.
    const int listTop = firstDifferingRow(image, m_emptyState);
    QVERIFY2(listTop > 0, "the window with results looks like the empty one, or differs from the top");
    const QVector<int> heights = bands(image, listTop, background);
    QVector<int> rowHeights;
    for (int h : heights) {
        // A result row is as tall as its icon at least; thinner bands are not rows.
        if (h >= 20) {
            rowHeights.append(h);
        }
    }
    QVERIFY2(rowHeights.size() == rows,
        qPrintable(QStringLiteral("expected %1 rows from y=%2, bands: %3")
                       .arg(rows)
                       .arg(listTop)
                       .arg(describe(heights))));
}

bool LauncherTest::prepareHome(const QTemporaryDir &home, const Setup &setup, QProcessEnvironment *env)
{
    // The chosen runners only: the build tree's plugins, linked into a plugin folder of this run.
    const QString pluginFolder = home.filePath(QStringLiteral("plugins/tern5/findra"));
    if (!QDir().mkpath(pluginFolder)) {
        return false;
    }
    for (const QString &plugin : setup.plugins) {
        if (!QFile::link(QStringLiteral(TERN5_BUILD_PLUGIN_DIR "/tern5/findra/") + plugin,
                pluginFolder + QLatin1Char('/') + plugin)) {
            return false;
        }
    }
    if (!turnOffOtherBuildRunners(home, setup.plugins)) {
        return false;
    }
    if (setup.remote) {
        const QString folder = home.filePath(QStringLiteral("data/findra/dbusplugins"));
        QFile desktopFile(folder + QStringLiteral("/sampleremote.desktop"));
        if (!QDir().mkpath(folder) || !desktopFile.open(QIODevice::WriteOnly)) {
            return false;
        }
        desktopFile.write("[Desktop Entry]\nName=Sample remote\nX-Orvane-PluginInfo-Name=sampleremote\n"
                          "X-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\n"
                          "X-Lumora-DBusRunner-Service="
            + remoteBusName().toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
    }
    *env = tern5IsolatedEnvironment(home);
    // Qt Quick's image loader (Debian's build) leaves the last icon's texture behind at exit, found
    // or not depending on the timing of its thread: suppressed by the library's name, as the
    // project's own suppressions do.
    const QString lsan = env->value(QStringLiteral("LSAN_OPTIONS"));
    const QRegularExpressionMatch given
        = QRegularExpression(QStringLiteral("suppressions=([^:]*)")).match(lsan);
    if (given.hasMatch()) {
        QFile base(given.captured(1));
        QFile own(home.filePath(QStringLiteral("lsan.supp")));
        if (!base.open(QIODevice::ReadOnly) || !own.open(QIODevice::WriteOnly)) {
            return false;
        }
        own.write(base.readAll() + "\nleak:libQt5Quick.so\n");
        env->insert(QStringLiteral("LSAN_OPTIONS"),
            QString(lsan).replace(given.captured(0), QStringLiteral("suppressions=") + own.fileName()));
    }
    env->insert(QStringLiteral("DISPLAY"), m_display);
    env->remove(QStringLiteral("XAUTHORITY"));
    env->remove(QStringLiteral("QT_QPA_PLATFORM"));
    env->remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env->insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env->insert(QStringLiteral("QT_PLUGIN_PATH"), home.filePath(QStringLiteral("plugins")));
    env->remove(QStringLiteral("QT_QUICK_CONTROLS_STYLE"));
    env->remove(QStringLiteral("QT_SCALE_FACTOR"));
    for (const QString &variable : setup.environment) {
        env->insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    }
    if (setup.darkPalette) {
        QFile qt5ct(home.filePath(QStringLiteral("config/qt5ct/qt5ct.conf")));
        if (!QDir().mkpath(home.filePath(QStringLiteral("config/qt5ct")))
            || !qt5ct.open(QIODevice::WriteOnly)) {
            return false;
        }
        qt5ct.write(
            "[Appearance]\ncolor_scheme_path=/usr/share/qt5ct/colors/darker.conf\ncustom_palette=true\n");
        env->insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("qt5ct"));
    }
    return true;
}

bool LauncherTest::startScripted(const QString &query, const QStringList &steps, const Setup &setup)
{
    if (!m_home) {
        m_home = std::make_unique<QTemporaryDir>();
    }
    QProcessEnvironment env;
    if (!m_home->isValid() || !prepareHome(*m_home, setup, &env)) {
        return false;
    }
    QFile script(m_home->filePath(QStringLiteral("script")));
    if (!script.open(QIODevice::WriteOnly)) {
        return false;
    }
    script.write(steps.join(QLatin1Char('\n')).toUtf8());
    script.close();

    QStringList arguments { QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--query"),
        query, QStringLiteral("--script"), script.fileName() };
    if (setup.keepOpen) {
        arguments.append(QStringLiteral("--keep-open"));
    }
    m_launcherOutput.clear();
    m_launcher = std::make_unique<QProcess>();
    m_launcher->setProcessEnvironment(env);
    m_launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher->start(QStringLiteral(LAUNCHER_PATH), arguments);
    return m_launcher->waitForStarted(startTimeout);
}

QJsonObject LauncherTest::nextReport()
{
    const bool answered = QTest::qWaitFor(
        [&] {
            m_launcherOutput += m_launcher->readAllStandardOutput();
            return m_launcherOutput.contains('\n') || m_launcher->state() == QProcess::NotRunning;
        },
        runTimeout);
    m_launcherOutput += m_launcher->readAllStandardOutput();
    if (!answered) {
        qWarning() << "The launcher neither reported nor ended";
    }
    const int end = m_launcherOutput.indexOf('\n');
    if (end < 0) {
        qWarning() << "No report from the launcher";
        return {};
    }
    const QByteArray line = m_launcherOutput.left(end);
    m_launcherOutput.remove(0, end + 1);
    return QJsonDocument::fromJson(line).object();
}

int LauncherTest::launcherExit()
{
    // It may have ended already, while the reports were read (waitForFinished() is false then).
    if (m_launcher->state() != QProcess::NotRunning && !m_launcher->waitForFinished(runTimeout)) {
        qWarning() << "The launcher did not end";
        return -1;
    }
    return m_launcher->exitStatus() == QProcess::NormalExit ? m_launcher->exitCode() : -1;
}

bool LauncherTest::remoteSaid(const QByteArray &line)
{
    return QTest::qWaitFor([&] { return m_remote->lines.contains(QString::fromUtf8(line)); }, startTimeout);
}

void LauncherTest::boldMarkup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantList>("ranges");
    QTest::addColumn<QString>("markup");

    QTest::newRow("no ranges") << QStringLiteral("Text Editor") << QVariantList()
                               << QStringLiteral("Text Editor");
    QTest::newRow("two ranges") << QStringLiteral("Text Editor") << QVariantList { range(0, 4), range(5, 2) }
                                << QStringLiteral("<b>Text</b> <b>Ed</b>itor");
    QTest::newRow("markup in the text is escaped")
        << QStringLiteral("<i>a</i> & \"b\"") << QVariantList { range(3, 1), range(9, 1) }
        << QStringLiteral("&lt;i&gt;<b>a</b>&lt;/i&gt; <b>&amp;</b> &quot;b&quot;");
    QTest::newRow("escaped without ranges too")
        << QStringLiteral("a<b") << QVariantList { range(0, 1) } << QStringLiteral("<b>a</b>&lt;b");
    QTest::newRow("overlapping and touching merge")
        << QStringLiteral("abcdef") << QVariantList { range(0, 2), range(1, 2), range(3, 1) }
        << QStringLiteral("<b>abcd</b>ef");
    QTest::newRow("clipped to the text")
        << QStringLiteral("abc") << QVariantList { range(-2, 3), range(2, 9) }
        << QStringLiteral("<b>a</b>b<b>c</b>");
    QTest::newRow("outside, empty and broken ranges")
        << QStringLiteral("abc")
        << QVariantList { range(5, 2), range(1, 0), range(1, -1),
               QVariantMap { { QStringLiteral("start"), 1 } }, QStringLiteral("1,1") }
        << QStringLiteral("abc");
    // U+1F600 is two UTF-16 units: a range over one of them takes the whole character.
    QTest::newRow("surrogate pair kept whole")
        << (QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("b"))
        << QVariantList { range(2, 1) }
        << (QStringLiteral("a<b>") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("</b>b"));
    QTest::newRow("runs of spaces keep their width") << QStringLiteral(
        " a  b ") << QVariantList { range(1, 1) } << QStringLiteral("&nbsp;<b>a</b>&nbsp;&nbsp;b&nbsp;");
}

// The label markup the launcher shows: styled text, so the raw text must never reach it as markup.
void LauncherTest::boldMarkup()
{
    QFETCH(QString, text);
    QFETCH(QVariantList, ranges);
    QFETCH(QString, markup);
    QCOMPARE(boldRanges(text, ranges), markup);
}

void LauncherTest::keys_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("keepOpen");
    // Played once the results of "foo" are complete. Rows: bar, foo; with the service Match 1 (with
    // the action "Action 1"), bar, foo.
    QTest::addColumn<QStringList>("steps");
    // What the last report shows: the selected row's label ("*": any), the highlighted action, the field.
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("text");
    // What the service was asked to run, if anything.
    QTest::addColumn<QByteArray>("ran");

    const QString none;
    const QString foo = QStringLiteral("foo");
    const QString match1 = QStringLiteral("Match 1");
    const QString action1 = QStringLiteral("Action 1");
    QTest::newRow("Down") << false << false << QStringList { "key Down", "report", "quit" } << foo << none
                          << foo << QByteArray();
    QTest::newRow("Down stops at the last row")
        << false << false << QStringList { "key Down", "key Down", "key Down", "report", "quit" } << foo
        << none << foo << QByteArray();
    QTest::newRow("Up stops at the first row")
        << false << false << QStringList { "key Down", "key Up", "key Up", "report", "quit" }
        << QStringLiteral("bar") << none << foo << QByteArray();
    QTest::newRow("Page Down") << false << false << QStringList { "key PgDown", "report", "quit" } << foo
                               << none << foo << QByteArray();
    QTest::newRow("Page Up") << false << false << QStringList { "key PgDown", "key PgUp", "report", "quit" }
                             << QStringLiteral("bar") << none << foo << QByteArray();
    QTest::newRow("Escape clears, the second one closes")
        << false << false << QStringList { "key Escape", "report", "key Escape" } << QStringLiteral("*")
        << none << none << QByteArray();
    QTest::newRow("Tab on a match without actions")
        << false << false << QStringList { "key Tab", "report", "quit" } << QStringLiteral("bar") << none
        << foo << QByteArray();
    QTest::newRow("Enter runs the best match and closes")
        << true << false << QStringList { "report", "key Return" } << match1 << none << foo
        << QByteArrayLiteral("Running:id1:");
    QTest::newRow("kept open after the run") << true << true << QStringList { "key Return", "report", "quit" }
                                             << match1 << none << foo << QByteArrayLiteral("Running:id1:");
    QTest::newRow("Tab opens the actions, Enter runs one")
        << true << false << QStringList { "key Tab", "report", "key Return" } << match1 << action1 << foo
        << QByteArrayLiteral("Running:id1:action1");
    QTest::newRow("Shift+Enter opens the actions")
        << true << false << QStringList { "key Shift+Return", "report", "quit" } << match1 << action1 << foo
        << QByteArray();
    QTest::newRow("Escape leaves the actions first")
        << true << false << QStringList { "key Tab", "key Escape", "report", "quit" } << match1 << none << foo
        << QByteArray();
    QTest::newRow("Ctrl+1 runs the first row wherever the selection is")
        << true << false << QStringList { "key Down", "key Down", "report", "key Ctrl+1" } << foo << none
        << foo << QByteArrayLiteral("Running:id1:");
}

void LauncherTest::keys()
{
    QFETCH(bool, remote);
    QFETCH(bool, keepOpen);
    QFETCH(QStringList, steps);
    QFETCH(QString, selected);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(QByteArray, ran);

    if (remote) {
        QVERIFY(startRemote());
    }
    Setup setup;
    setup.remote = remote;
    setup.keepOpen = keepOpen;
    QVERIFY(
        startScripted(QStringLiteral("foo"), QStringList { QStringLiteral("wait results") } + steps, setup));
    const QJsonObject state = nextReport();
    QCOMPARE(state.value(QLatin1String("text")).toString(), text);
    const QJsonArray labels = state.value(QLatin1String("labels")).toArray();
    const int row = state.value(QLatin1String("selected")).toInt(-1);
    if (selected != QLatin1String("*")) {
        QCOMPARE(row >= 0 && row < labels.size() ? labels.at(row).toString() : QString(), selected);
    }
    QCOMPARE(state.value(QLatin1String("action")).toString(), action);
    // Every script ends with the window closed: by its quit step, a run or Escape.
    QCOMPARE(launcherExit(), 0);
    if (!ran.isEmpty()) {
        QVERIFY(remoteSaid(ran));
        // The session ended with the window: the state file holds the run's query and launch.
        QFile file(m_home->filePath(QStringLiteral("data/findrastaterc")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString stored = QString::fromUtf8(file.readAll());
        QVERIFY2(stored.contains(QLatin1String("id1")), qPrintable(stored));
        QVERIFY2(stored.contains(QRegularExpression(QStringLiteral("History[^\n]*\n(.*\n)*[^\n]*foo"))),
            qPrintable(stored));
    }
}

// The service held until the sample runner's rows are shown: a picture of the streaming state, the
// selection staying on its match when a better one comes in above, then the action row.
void LauncherTest::streamingThenAction()
{
    QVERIFY(startRemote());
    QCOMPARE(::kill(pid_t(m_remote->process->processId()), SIGSTOP), 0);
    Setup setup;
    setup.remote = true;
    const QString streaming = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-streaming.png");
    const QString actions = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-actions.png");
    QFile::remove(streaming);
    QFile::remove(actions);
    QVERIFY(startScripted(QStringLiteral("foo"),
        { QStringLiteral("wait rows 2"), QStringLiteral("key Down"), QStringLiteral("shot ") + streaming,
            QStringLiteral("report"), QStringLiteral("wait results"), QStringLiteral("report"),
            QStringLiteral("key Up"), QStringLiteral("key Up"), QStringLiteral("key Tab"),
            QStringLiteral("shot ") + actions, QStringLiteral("report"), QStringLiteral("key Return") },
        setup));

    QJsonObject state = nextReport();
    QCOMPARE(state.value(QLatin1String("running")).toBool(), true);
    QCOMPARE(state.value(QLatin1String("labels")).toArray(), (QJsonArray { "bar", "foo" }));
    QCOMPARE(state.value(QLatin1String("selected")).toInt(), 1);
    QCOMPARE(::kill(pid_t(m_remote->process->processId()), SIGCONT), 0);

    state = nextReport();
    QCOMPARE(state.value(QLatin1String("running")).toBool(), false);
    QCOMPARE(state.value(QLatin1String("labels")).toArray(), (QJsonArray { "Match 1", "bar", "foo" }));
    QCOMPARE(state.value(QLatin1String("selected")).toInt(), 2);

    state = nextReport();
    QCOMPARE(state.value(QLatin1String("selected")).toInt(), 0);
    QCOMPARE(state.value(QLatin1String("action")).toString(), QStringLiteral("Action 1"));
    QCOMPARE(launcherExit(), 0);
    QVERIFY(remoteSaid("Running:id1:action1"));

    // The streaming picture: the two rows there were, below the field (which ends above y=60).
    QImage image;
    QVERIFY(image.load(streaming));
    QCOMPARE(image.size(), m_emptyState.size());
    const QRgb background = image.pixel(0, image.height() - 1);
    // Rows only: the group's title above them is a thinner band.
    QVector<int> streamingBands = bands(image, 60, background);
    streamingBands.erase(
        std::remove_if(streamingBands.begin(), streamingBands.end(), [](int h) { return h < 20; }),
        streamingBands.end());
    QVERIFY2(streamingBands.size() == 2, qPrintable(describe(streamingBands)));
    // The selected row ("foo") is tinted in full; its actions open below it make it taller.
    const int selectedRow = streamingBands.last();
    QVERIFY(image.load(actions));
    QVector<int> actionBands = bands(image, 60, background);
    actionBands.erase(std::remove_if(actionBands.begin(), actionBands.end(), [](int h) { return h < 20; }),
        actionBands.end());
    QVERIFY2(!actionBands.isEmpty() && actionBands.first() > selectedRow + 20,
        qPrintable(describe(streamingBands) + QLatin1String(" then ") + describe(actionBands)));
}

// Ctrl+Enter on the calculator's answer runs it, which puts it into the field, and the window
// stays; Enter copies it, says so, and the answer is on the clipboard after the window closed.
void LauncherTest::calculatorAnswerTakesTheField()
{
    Setup setup;
    setup.plugins = QStringList { QStringLiteral("calculator.so") };
    const QString picture = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-calculator.png");
    QFile::remove(picture);
    QVERIFY(startScripted(QStringLiteral("2+3"),
        { QStringLiteral("wait results"), QStringLiteral("report"), QStringLiteral("key Ctrl+Return"),
            QStringLiteral("report"), QStringLiteral("wait results"), QStringLiteral("shot ") + picture,
            QStringLiteral("quit") },
        setup));
    QJsonObject state = nextReport();
    QCOMPARE(state.value(QLatin1String("labels")).toArray(), QJsonArray { "5" });
    state = nextReport();
    QCOMPARE(state.value(QLatin1String("text")).toString(), QStringLiteral("5"));
    QCOMPARE(state.value(QLatin1String("cursor")).toInt(), 1);
    QCOMPARE(launcherExit(), 0);
    QVERIFY(QFile::exists(picture));

    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        QSKIP("xclip is not installed: the clipboard is not checked");
    }
    m_home.reset();
    // No quit: the window goes by itself once it said "Copied".
    QVERIFY(startScripted(QStringLiteral("2+3"),
        { QStringLiteral("wait results"), QStringLiteral("key Return"), QStringLiteral("report") }, setup));
    state = nextReport();
    QCOMPARE(state.value(QLatin1String("notice")).toString(), QStringLiteral("Copied"));
    QCOMPARE(state.value(QLatin1String("text")).toString(), QStringLiteral("2+3"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // One paste; one that gets no answer within a few seconds counts as nothing pasted.
    const auto clipboard = [&] {
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(
            xclip, { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
        if (!reader.waitForFinished(5000)) {
            reader.kill();
            reader.waitForFinished(5000);
            return QByteArray();
        }
        return reader.readAllStandardOutput();
    };
    QTRY_COMPARE_WITH_TIMEOUT(clipboard(), QByteArray("5"), startTimeout);
    QCOMPARE(launcherExit(), 0);
}

void LauncherTest::icons_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<QColor>("colour");

    // An application entry whose icon is in the icon theme as a 16x16 picture.
    QTest::newRow("theme icon") << false << QStringLiteral("text ed")
                                << QStringLiteral("launcher-screenshot-bold.png") << QColor(0, 200, 0);
    // The service's 10x10 pixmap.
    QTest::newRow("pixmap") << true << QStringLiteral("fooCostomIcon")
                            << QStringLiteral("launcher-screenshot-pixmap.png") << QColor(0, 0, 255);
}

// Icons fill the row's icon slot (32x32), whatever size they come in.
void LauncherTest::icons()
{
    QFETCH(bool, remote);
    QFETCH(QString, query);
    QFETCH(QString, screenshot);
    QFETCH(QColor, colour);

    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    Setup setup;
    setup.remote = remote;
    if (remote) {
        QVERIFY(startRemote());
    } else {
        setup.plugins = QStringList { QStringLiteral("applications.so") };
        const QString theme = m_home->filePath(QStringLiteral("data/icons/hicolor"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/16x16/apps")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write(
            "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
        index.close();
        QImage icon(16, 16, QImage::Format_RGB32);
        icon.fill(colour);
        QVERIFY(icon.save(theme + QStringLiteral("/16x16/apps/tern5-test-editor.png")));
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("data/applications"))));
        QFile entry(m_home->filePath(QStringLiteral("data/applications/editor.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Text Editor\nComment=Edit <plain> text & notes\n"
                    "Exec=true\nIcon=tern5-test-editor\n");
    }
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/") + screenshot;
    QFile::remove(file);
    QVERIFY(startScripted(query,
        { QStringLiteral("wait results"), QStringLiteral("shot ") + file, QStringLiteral("quit") }, setup));
    QCOMPARE(launcherExit(), 0);
    QImage image;
    QVERIFY(image.load(file));
    const int pixels = pixelsOf(image, colour.rgb());
    // Drawn at its own size it would cover 256 pixels or fewer.
    QVERIFY2(pixels >= 30 * 30 && pixels <= 34 * 34, qPrintable(QString::number(pixels)));
}

// A program that cannot start: the window stays open and says why, and nothing is counted.
void LauncherTest::failedRunKeepsTheWindow()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("data/applications"))));
    QFile entry(m_home->filePath(QStringLiteral("data/applications/gone.desktop")));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Gone Program\nExec=/nonexistent/tern5-gone\n");
    entry.close();
    Setup setup;
    setup.plugins = QStringList { QStringLiteral("applications.so") };
    QVERIFY(startScripted(QStringLiteral("gone program"),
        { QStringLiteral("wait results"), QStringLiteral("key Return"), QStringLiteral("report"),
            QStringLiteral("type x"), QStringLiteral("report"), QStringLiteral("quit") },
        setup));
    QJsonObject state = nextReport();
    QCOMPARE(state.value(QLatin1String("labels")).toArray(), QJsonArray { "Gone Program" });
    const QString failure = state.value(QLatin1String("failure")).toString();
    QVERIFY2(failure.contains(QLatin1String("Gone Program")), qPrintable(failure));
    // Typing on clears the message.
    state = nextReport();
    QCOMPARE(state.value(QLatin1String("failure")).toString(), QString());
    QCOMPARE(launcherExit(), 0);
    QFile stateFile(m_home->filePath(QStringLiteral("data/findrastaterc")));
    if (stateFile.open(QIODevice::ReadOnly)) {
        const QByteArray stored = stateFile.readAll();
        QVERIFY2(!stored.contains("gone"), stored.constData());
    }
}

// A runner shows as many rows as findrarc allows it, and the rest on Ctrl+M.
void LauncherTest::moreRowsOfARunner()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("config"))));
    QFile settings(m_home->filePath(QStringLiteral("config/findrarc")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nRowsPerRunner=1\n");
    settings.close();
    QVERIFY(startScripted(QStringLiteral("foo"),
        { QStringLiteral("wait results"), QStringLiteral("report"), QStringLiteral("key Ctrl+M"),
            QStringLiteral("report"), QStringLiteral("quit") },
        Setup()));
    QJsonObject state = nextReport();
    QCOMPARE(state.value(QLatin1String("labels")).toArray().size(), 1);
    QCOMPARE(state.value(QLatin1String("hidden")).toArray(), QJsonArray { 1 });
    state = nextReport();
    QCOMPARE(state.value(QLatin1String("labels")).toArray().size(), 2);
    QCOMPARE(state.value(QLatin1String("hidden")).toArray(), QJsonArray({ 0, 0 }));
    QCOMPARE(launcherExit(), 0);
}

// The menu entry names this program and passes the desktop's own validator.
void LauncherTest::desktopEntry()
{
    const QString fileName = QStringLiteral(LAUNCHER_SOURCE_DIR "/org.tern5.launcher.desktop");
    QSettings entry(fileName, QSettings::IniFormat);
    QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Exec")).toString().section(QLatin1Char(' '), 0, 0),
        QFileInfo(QStringLiteral(LAUNCHER_PATH)).fileName());
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) {
        QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
    }
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, { fileName });
    QVERIFY(validate.waitForFinished(startTimeout));
    const QByteArray said = validate.readAll();
    QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0, said.constData());
    // Hints are fine; warnings and errors are not.
    QVERIFY2(!said.contains("warning:") && !said.contains("error:"), said.constData());
}

void LauncherTest::readableInEveryStyle_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    for (const char *style : { "Default", "Fusion", "Material", "Universal", "Imagine" }) {
        QTest::addRow("%s light", style) << QString::fromLatin1(style) << false;
        QTest::addRow("%s dark", style) << QString::fromLatin1(style) << true;
    }
}

// Every style Debian ships, on a light and a dark system palette: the window takes the palette's
// lightness, and the first row's title (the selected row) reads at 4.5:1 or better.
void LauncherTest::readableInEveryStyle()
{
    QFETCH(QString, style);
    QFETCH(bool, dark);
    Setup setup;
    setup.environment = QStringList { QStringLiteral("QT_QUICK_CONTROLS_STYLE=") + style };
    setup.darkPalette = dark;
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/launcher-style-%1-%2.png")
                             .arg(style.toLower(), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QFile::remove(file);
    QVERIFY(startScripted(QStringLiteral("foo"),
        { QStringLiteral("wait results"), QStringLiteral("report"), QStringLiteral("shot ") + file,
            QStringLiteral("key Down"), QStringLiteral("report"), QStringLiteral("quit") },
        setup));
    const QJsonObject selected = nextReport();
    const QJsonObject unselected = nextReport();
    QCOMPARE(launcherExit(), 0);
    QCOMPARE(selected.value(QLatin1String("labels")).toArray(), (QJsonArray { "bar", "foo" }));
    QImage image;
    QVERIFY(image.load(file));
    const double background = luminance(image.pixel(2, image.height() - 3));
    QVERIFY2(dark ? background < 0.1 : background > 0.5, qPrintable(QString::number(background)));
    const QRect title = titleRect(selected);
    QVERIFY2(!title.isEmpty() && image.rect().contains(title), qPrintable(file));
    const double contrast = contrastIn(image, title);
    qInfo("%s: title contrast %.1f:1", qPrintable(QFileInfo(file).fileName()), contrast);
    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(file).arg(contrast)));
    // The row's title is where the picture has text: the rectangle is not background alone.
    QCOMPARE(titleRect(unselected).height(), title.height());
}

void LauncherTest::scaledScreen_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QColor>("colour");

    // The icon comes in 32 (red) and 64 (green) pixels: a scaled screen draws the larger one.
    QTest::newRow("1") << QStringLiteral("1") << 32 << QColor(255, 0, 0);
    QTest::newRow("2") << QStringLiteral("2") << 64 << QColor(0, 200, 0);
}

// With QT_SCALE_FACTOR=2 the window is twice as large in pixels, laid out the same, its icons drawn
// from their larger pictures and its text as readable.
void LauncherTest::scaledScreen()
{
    QFETCH(QString, scale);
    QFETCH(int, slot);
    QFETCH(QColor, colour);

    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(writeIconTheme(*m_home, QStringLiteral("tern5-test-editor"),
        { { 32, QColor(255, 0, 0) }, { 64, QColor(0, 200, 0) } }));
    QVERIFY(writeEditorEntry(*m_home, QStringLiteral("tern5-test-editor")));
    Setup setup;
    setup.plugins = QStringList { QStringLiteral("applications.so") };
    setup.environment = QStringList { QStringLiteral("QT_SCALE_FACTOR=") + scale };
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-scale%1.png").arg(scale);
    QFile::remove(file);
    QVERIFY(startScripted(QStringLiteral("text ed"),
        { QStringLiteral("wait results"), QStringLiteral("report"), QStringLiteral("shot ") + file,
            QStringLiteral("quit") },
        setup));
    const QJsonObject state = nextReport();
    QCOMPARE(launcherExit(), 0);
    QCOMPARE(state.value(QLatin1String("labels")).toArray(), QJsonArray { "Text Editor" });
    QCOMPARE(state.value(QLatin1String("scale")).toDouble(), scale.toDouble());
    QImage image;
    QVERIFY(image.load(file));
    QCOMPARE(image.size(), m_emptyState.size() * scale.toInt());
    const int pixels = pixelsOf(image, colour.rgb());
    QVERIFY2(pixels >= (slot - 2) * (slot - 2) && pixels <= (slot + 2) * (slot + 2),
        qPrintable(QString::number(pixels)));
    QVERIFY(contrastIn(image, titleRect(state)) >= 4.5);
}

// Rows stand under their runner's name, the group of the best match first; only the selected row
// shows its action buttons.
void LauncherTest::groupsAndButtons()
{
    QVERIFY(startRemote());
    Setup setup;
    setup.remote = true;
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-groups.png");
    QFile::remove(file);
    QVERIFY(startScripted(QStringLiteral("foo"),
        { QStringLiteral("wait results"), QStringLiteral("report"), QStringLiteral("shot ") + file,
            QStringLiteral("key Down"), QStringLiteral("report"), QStringLiteral("quit") },
        setup));
    QJsonObject state = nextReport();
    QCOMPARE(state.value(QLatin1String("labels")).toArray(), (QJsonArray { "Match 1", "bar", "foo" }));
    QCOMPARE(
        state.value(QLatin1String("groups")).toArray(), (QJsonArray { "Sample remote", "DBus runner test" }));
    QCOMPARE(state.value(QLatin1String("selected")).toInt(), 0);
    QCOMPARE(state.value(QLatin1String("buttons")).toInt(), 1);
    state = nextReport();
    QCOMPARE(state.value(QLatin1String("selected")).toInt(), 1);
    QCOMPARE(state.value(QLatin1String("buttons")).toInt(), 0);
    QCOMPARE(launcherExit(), 0);
}

// Before the kept window shows again, its field, rows and selection are reset; the empty field
// then shows the recent searches of the activity, and Up puts the last one back.
void LauncherTest::historyInAnEmptyField()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("data"))));
    QFile state(m_home->filePath(QStringLiteral("data/findrastaterc")));
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write("[LumoraRunnerManager][History]\n00000000-0000-0000-0000-000000000000=foo,older search\n");
    state.close();
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/launcher-screenshot-history.png");
    QFile::remove(file);
    QVERIFY(startScripted(QStringLiteral("foo"),
        { QStringLiteral("wait results"), QStringLiteral("key Down"), QStringLiteral("report"),
            QStringLiteral("prepare"), QStringLiteral("wait results"), QStringLiteral("report"),
            QStringLiteral("shot ") + file, QStringLiteral("key Up"), QStringLiteral("wait results"),
            QStringLiteral("report"), QStringLiteral("quit") },
        Setup()));
    QJsonObject report = nextReport();
    QCOMPARE(report.value(QLatin1String("selected")).toInt(), 1);
    QCOMPARE(report.value(QLatin1String("history")).toArray(), QJsonArray());
    report = nextReport();
    QCOMPARE(report.value(QLatin1String("text")).toString(), QString());
    QCOMPARE(report.value(QLatin1String("labels")).toArray(), QJsonArray());
    QCOMPARE(report.value(QLatin1String("selected")).toInt(), -1);
    // Nothing searches for the empty field.
    QCOMPARE(report.value(QLatin1String("running")).toBool(), false);
    QCOMPARE(report.value(QLatin1String("history")).toArray(), (QJsonArray { "foo", "older search" }));
    report = nextReport();
    QCOMPARE(report.value(QLatin1String("text")).toString(), QStringLiteral("foo"));
    QCOMPARE(report.value(QLatin1String("labels")).toArray(), (QJsonArray { "bar", "foo" }));
    QCOMPARE(report.value(QLatin1String("selected")).toInt(), 0);
    QCOMPARE(launcherExit(), 0);
}

// Ctrl+, opens the settings: every runner with its switch as findrarc has it.
void LauncherTest::settingsWindow()
{
    Setup setup;
    setup.plugins = QStringList { QStringLiteral("samplerunner.so"), QStringLiteral("calculator.so") };
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("config"))));
    QFile settings(m_home->filePath(QStringLiteral("config/findrarc")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nRowsPerRunner=3\n[Plugins]\ncalculatorEnabled=false\n");
    settings.close();
    QVERIFY(startScripted(QStringLiteral("foo"),
        { QStringLiteral("wait results"), QStringLiteral("key Ctrl+,"), QStringLiteral("report"),
            QStringLiteral("quit") },
        setup));
    const QJsonObject state = nextReport().value(QLatin1String("settings")).toObject();
    QCOMPARE(launcherExit(), 0);
    const QJsonArray runners = state.value(QLatin1String("runners")).toArray();
    const QJsonArray enabled = state.value(QLatin1String("enabled")).toArray();
    QVERIFY2(runners.contains(QLatin1String("samplerunner")) && runners.contains(QLatin1String("calculator")),
        QJsonDocument(state).toJson().constData());
    QCOMPARE(enabled.at(runners.toVariantList().indexOf(QStringLiteral("samplerunner"))).toBool(), true);
    QCOMPARE(enabled.at(runners.toVariantList().indexOf(QStringLiteral("calculator"))).toBool(), false);
    QCOMPARE(state.value(QLatin1String("rowsPerRunner")).toInt(), 3);
}

// Images are read with Qt Gui; the test itself shows no window.
TERN5_ISOLATED_TEST_MAIN_WITH(LauncherTest, QGuiApplication)

#include "tst_launcher.moc"
