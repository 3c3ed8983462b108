// A front end that ends while another process holds the state file's lock loses nothing: what it
// could not write waits beside the file, and the next process that reads or writes the file has it.

#include "testenv.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <runnermanager.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class StateLockedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchKeptWhileLocked();

private:
    static QMap<QString, int> launchCounts(const OrvConfig &state);
    static QStringList sideFiles(const QString &folder);
};

QMap<QString, int> StateLockedTest::launchCounts(const OrvConfig &state)
{
    static const QRegularExpression entry(QStringLiteral("^(\\d+) (.+)$"));
    QMap<QString, int> counts;
    for (const QString &item : state.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList())) {
        const QRegularExpressionMatch m = entry.match(item);
        if (m.hasMatch()) {
            counts.insert(m.captured(2), m.captured(1).toInt());
        }
    }
    return counts;
}

QStringList StateLockedTest::sideFiles(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("findrastaterc.unsaved-*") }, QDir::Files | QDir::System);
}

void StateLockedTest::launchKeptWhileLocked()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QProcessEnvironment env = tern5IsolatedEnvironment(home);
    const QString dataDir = home.filePath(QStringLiteral("data"));
    const QString statePath = dataDir + QStringLiteral("/findrastaterc");
    QVERIFY(QDir().mkpath(dataDir));

    // Another process holds the lock, as a writer of the file would, until its input closes.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        { QStringLiteral("-x"), statePath + QStringLiteral(".lock"), QStringLiteral("sh"),
            QStringLiteral("-c"), QStringLiteral("echo held; exec cat >/dev/null") });
    QVERIFY2(holder.waitForStarted(30000), "the flock command is needed");
    const auto release = qScopeGuard([&holder] {
        holder.closeWriteChannel();
        holder.waitForFinished(30000);
    });
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine(), QByteArray("held\n"));

    auto session = [&env](const QString &term) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(STATEWRITER_CHILD), { QStringLiteral("history"), term });
        return child.waitForStarted(30000) && child.waitForFinished(120000)
            && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
            && child.readAllStandardOutput().endsWith("done\n");
    };
    // The whole session, its end included, runs while the lock is held.
    QVERIFY(session(QStringLiteral("locked")));
    // Not in the file itself (a reader would see the side file too).
    QFile file(statePath);
    QVERIFY(!file.exists() || (file.open(QIODevice::ReadOnly) && !file.readAll().contains("LaunchCounts")));
    const QStringList aside = sideFiles(dataDir);
    QCOMPARE(aside.size(), 1);
    struct stat info;
    QCOMPARE(
        ::lstat(QFile::encodeName(dataDir + QLatin1Char('/') + aside.constFirst()).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));

    // This test is the next process, a front end of its own: it reads the query while the side
    // file is there, and its manager writes what it found into the file when it ends.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    {
        const Lumora::RunnerManager manager;
        QCOMPARE(manager.history(), QStringList { QStringLiteral("locked") });
    }
    QVERIFY(sideFiles(dataDir).isEmpty());
    QString launched;
    {
        const OrvConfig state(statePath, OrvConfig::SimpleConfig);
        const QMap<QString, int> counts = launchCounts(state);
        QCOMPARE(counts.size(), 1);
        launched = counts.firstKey();
        QVERIFY2(launched.endsWith(QLatin1String("locked")), qPrintable(launched));
        QCOMPARE(counts.first(), 1);
    }

    // Merged once: a later session counts on from there.
    QVERIFY(session(QStringLiteral("locked")));
    const OrvConfig state(statePath, OrvConfig::SimpleConfig);
    QCOMPARE(launchCounts(state).value(launched), 2);
    QVERIFY(sideFiles(dataDir).isEmpty());
}

QTEST_GUILESS_MAIN(StateLockedTest)

#include "tst_statelocked.moc"
