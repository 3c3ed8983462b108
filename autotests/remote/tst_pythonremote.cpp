// The Python example service, installed by a desktop file as its authors are told to, found and
// used by a manager with its default configuration.

#include "testenv.h"

#include <abstractrunner.h>
#include <querymatch.h>
#include <runnermanager.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <taskmill/queue.h>

using namespace Lumora;

// Runs the service script as a child process and lets a RunnerManager find it through a desktop
// file copied into the user's data folder. The service must own its bus name before the test asks
// for its runner, so initTestCase() does the copying, the starting and the waiting. What the
// script prints collects in m_lines, where the last step of matchAndRun() looks for proof that the
// chosen action arrived.
class PythonRemoteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void matchAndRun();

private:
    QProcess m_service;
    QStringList m_lines;
};

void PythonRemoteTest::initTestCase()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findra/dbusplugins");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(
        QStringLiteral(PYTHONREMOTE_DIR "/colours.desktop"), folder + QStringLiteral("/colours.desktop")));

    // One signal can stand for several lines or for part of one, so the loop takes whole lines and
    // leaves a partial one buffered until its end arrives.
    connect(&m_service, &QProcess::readyReadStandardOutput, this, [this] {
        while (m_service.canReadLine()) {
            m_lines.append(QString::fromUtf8(m_service.readLine()).trimmed());
        }
    });
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(
        QStringLiteral("/usr/bin/python3"), { QStringLiteral(PYTHONREMOTE_DIR "/remote_runner.py") });
    QVERIFY(m_service.waitForStarted(10000));
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(
        bus->isServiceRegistered(QStringLiteral("org.tern5.samples.colours")).value(), 30000);
}

void PythonRemoteTest::cleanupTestCase()
{
    // Queued jobs may still be talking to the service, so it is stopped after the queue has run
    // empty.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 60000);
    m_service.terminate();
    if (!m_service.waitForFinished(10000)) {
        m_service.kill();
        m_service.waitForFinished(10000);
    }
}

void PythonRemoteTest::matchAndRun()
{
    RunnerManager manager;
    AbstractRunner *runner = manager.runner(QStringLiteral("colours"));
    QVERIFY(runner);
    QCOMPARE(runner->syntaxes().size(), 1);
    // The runner asks for its configuration on loading and matches once the answer is in.
    QTRY_VERIFY_WITH_TIMEOUT(!runner->isMatchingSuspended(), 20000);
    QCOMPARE(runner->minLetterCount(), 2);

    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("red"));
    // wait() sees just the emissions that come after it starts, so the second half accepts a query
    // that finished earlier.
    QVERIFY(finished.wait(30000) || !finished.isEmpty());
    QCOMPARE(manager.matches().size(), 1);
    QueryMatch match = manager.matches().first();
    QCOMPARE(match.text(), QStringLiteral("Red"));
    QCOMPARE(match.subtext(), QStringLiteral("#ff0000"));
    QCOMPARE(match.type(), QueryMatch::ExactMatch);
    // No icon name came with the match, so the red pixel below must come from image data.
    QVERIFY(match.iconName().isEmpty());
    const QImage image = match.icon().pixmap(QSize(16, 16)).toImage();
    QCOMPARE(image.size(), QSize(16, 16));
    QCOMPARE(image.pixel(8, 8), qRgb(255, 0, 0));

    QTRY_COMPARE(manager.actionsForMatch(match).size(), 1);
    QAction *copy = manager.actionsForMatch(match).first();
    QCOMPARE(copy->text(), QStringLiteral("Copy the colour code"));
    match.setSelectedAction(copy);
    manager.runMatch(match);
    QTRY_VERIFY_WITH_TIMEOUT(m_lines.contains(QStringLiteral("Run red copy")), 20000);
}

TERN5_ISOLATED_TEST_MAIN_WITH(PythonRemoteTest, QGuiApplication)

#include "tst_pythonremote.moc"
