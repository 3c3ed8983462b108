// The state folder on a small file system of its own: when the disk is full or the folder turns
// read-only, writing the state fails with a warning, the old file stays as it was, the front end
// goes on with what it has in memory, and the next write after the fault is gone stores all of it.
//
// Mounting needs root; without it the test is skipped.

#include "delayrunner.h"

#include <querymatch.h>
#include <runnermanager.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <taskmill/queue.h>

#include <unistd.h>

using namespace Lumora;

namespace {
QString s_mountPoint;

bool run(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (output) {
        *output = QString::fromLocal8Bit(process.readAll());
    }
    return ok;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class StateFailureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void faults_data();
    void faults();

private:
    // Runs @p query's match and ends the session, which writes the state; returns the match's
    // relevance before the run, or -1 without a match.
    static qreal runQuery(RunnerManager &manager, const QString &query);
    bool m_mounted = false;
};

void StateFailureTest::initTestCase()
{
    if (::geteuid() != 0) {
        QSKIP("mounting a small file system for the state folder needs root");
    }
    QString output;
    if (!run(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=512k"), QStringLiteral("tern5state"), s_mountPoint },
            &output)) {
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") + output));
    }
    m_mounted = true;
    QVERIFY(QDir().mkpath(s_mountPoint + QStringLiteral("/data")));
}

void StateFailureTest::cleanupTestCase()
{
    if (m_mounted) {
        QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
        run(QStringLiteral("umount"), { s_mountPoint });
    }
}

qreal StateFailureTest::runQuery(RunnerManager &manager, const QString &query)
{
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(query);
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000) || manager.matches().isEmpty()) {
        return -1;
    }
    const QueryMatch match = manager.matches().first();
    manager.runMatch(match);
    manager.matchSessionComplete();
    manager.reset();
    return match.relevance();
}

void StateFailureTest::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full") << QStringLiteral("full");
    QTest::newRow("read-only") << QStringLiteral("readonly");
}

void StateFailureTest::faults()
{
    QFETCH(QString, fault);
    const QString stateFile = s_mountPoint + QStringLiteral("/data/findrastaterc");
    const QString filler = s_mountPoint + QStringLiteral("/filler");
    const QString query = QStringLiteral("fooDelay1");

    RunnerManager manager(QStringLiteral("statefailurerc"));
    manager.loadRunner(delayRunnerData(QStringLiteral("delayrunner")));
    QVERIFY(runQuery(manager, query) >= 0);
    const QByteArray before = readFile(stateFile);
    QVERIFY(before.contains("LaunchCounts"));

    // The fault.
    if (fault == QLatin1String("full")) {
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) { }
        fill.close();
    } else {
        QVERIFY(run(
            QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("remount,ro"), s_mountPoint }));
    }

    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("Configuration file .*findrastaterc: cannot")));
    const qreal first = runQuery(manager, query);
    QVERIFY(first >= 0);
    QCOMPARE(readFile(stateFile), before);
    // Still working, with the launch counted in memory: the match ranks higher for it.
    const qreal second = runQuery(manager, query);
    QVERIFY2(second > first, qPrintable(QStringLiteral("%1 then %2").arg(first).arg(second)));
    QCOMPARE(readFile(stateFile), before);

    // The fault goes; the next write stores everything that happened meanwhile.
    if (fault == QLatin1String("full")) {
        QVERIFY(QFile::remove(filler));
    } else {
        QVERIFY(run(
            QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("remount,rw"), s_mountPoint }));
    }
    QVERIFY(runQuery(manager, query) > second);
    const QByteArray after = readFile(stateFile);
    QVERIFY(after != before);
    static const QRegularExpression count(QStringLiteral("(\\d+) \\S*fooDelay1"));
    const QRegularExpressionMatch beforeCount = count.match(QString::fromUtf8(before));
    const QRegularExpressionMatch afterCount = count.match(QString::fromUtf8(after));
    QVERIFY2(beforeCount.hasMatch() && afterCount.hasMatch(), after.constData());
    // Three runs since the file was last written, none of them lost.
    QCOMPARE(afterCount.captured(1).toInt(), beforeCount.captured(1).toInt() + 3);
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    s_mountPoint = home.filePath(QStringLiteral("state"));
    QDir().mkpath(s_mountPoint);
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (s_mountPoint + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", home.filePath(QStringLiteral("etc")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("usr/share")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    StateFailureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statefailure.moc"
