// The launcher program as a user runs it: on an X display of its own (Xvfb), started with a query
// typed in, over the sample runner plugin and the reference remote service on the test's private
// session bus. It saves a picture of its window once the results are shown; the test reads the
// picture and counts the result rows drawn in it.

#include "testenv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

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

QString describe(const QVector<int> &heights)
{
    QStringList list;
    for (int h : heights) {
        list.append(QString::number(h));
    }
    return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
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

private:
    // Starts the reference service under @p busName and returns once the name is on the bus.
    bool startRemote(const QString &busName);
    // Runs the launcher with "--query foo" until it has saved @p screenshot; false on any failure.
    bool runLauncher(const QString &screenshot, bool withPlugins, const QString &remoteBusName);

    std::unique_ptr<QProcess> m_xvfb;
    QString m_display;
    std::unique_ptr<QProcess> m_remote;
    QImage m_emptyState;
};

void LauncherTest::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    // Xvfb picks a free display itself and writes its number to the descriptor given, here its
    // standard output: no guessing of free numbers, no race with other tests.
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xvfb->start(QStringLiteral(XVFB_PATH),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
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
    if (m_remote) {
        m_remote->terminate();
        if (!m_remote->waitForFinished(startTimeout)) {
            m_remote->kill();
            m_remote->waitForFinished(startTimeout);
        }
        m_remote.reset();
    }
}

bool LauncherTest::startRemote(const QString &busName)
{
    m_remote = std::make_unique<QProcess>();
    m_remote->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_remote->start(QStringLiteral(SAMPLEREMOTE_PATH), { busName });
    if (!m_remote->waitForStarted(startTimeout)) {
        qWarning() << "sampleremote:" << m_remote->errorString();
        return false;
    }
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return QTest::qWaitFor([&] { return bus->isServiceRegistered(busName).value(); }, startTimeout);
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

    const QString busName
        = QStringLiteral("org.tern5.test.launcher%1").arg(QCoreApplication::applicationPid());
    if (withRemote) {
        QVERIFY(startRemote(busName));
    }
    const QString file = QStringLiteral(TERN5_BINARY_DIR "/") + screenshot;
    QVERIFY(runLauncher(file, withPlugins, withRemote ? busName : QString()));
    if (withRemote) {
        // The launcher's query reached the service.
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += m_remote->readAllStandardOutput()).contains("Matching:foo"), startTimeout);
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

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(home);
    // Images are read with Qt Gui; the test itself shows no window.
    QGuiApplication app(argc, argv);
    LauncherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcher.moc"
