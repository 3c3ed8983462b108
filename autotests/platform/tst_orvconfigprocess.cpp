// Several processes writing one configuration file: crashes mid-write and concurrent writers.

#include "confighelpers/configgenerations.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const QString s_helper = QStringLiteral(ORVCONFIG_HELPER);

// The largest generation number the child printed, or -1.
int lastReported(const QByteArray &output)
{
    int last = -1;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        bool ok = false;
        const int generation = line.toInt(&ok);
        if (ok) {
            last = qMax(last, generation);
        }
    }
    return last;
}

} // namespace

class OrvConfigProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWriter();
    void concurrentWriters();

private:
    QTemporaryDir m_dir;
};

// A writer killed at any moment leaves one complete generation: the old file or the new one.
void OrvConfigProcessTest::killedWriter()
{
    const QString path = m_dir.filePath(QStringLiteral("crash/generationsrc"));
    {
        OrvConfig seed(path, OrvConfig::SimpleConfig);
        ConfigGenerations::write(seed, 0);
        QVERIFY(seed.sync());
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    const int wantedKills = 200;
    QElapsedTimer timer;
    timer.start();
    int onDisk = 0;
    int killedAfterSync = 0;
    for (int kills = 0; kills < wantedKills; ++kills) {
        QVERIFY2(
            timer.elapsed() < 240000, qPrintable(QStringLiteral("only %1 kills within 240 s").arg(kills)));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(s_helper, { QStringLiteral("crash"), path });
        QVERIFY(child.waitForStarted());
        QByteArray output;
        // Mostly while it is busy writing (after its first sync), sometimes anywhere, start-up included.
        if (random.bounded(4) != 0) {
            while (lastReported(output) < 0) {
                QVERIFY2(child.waitForReadyRead(20000), "the writer made no progress");
                output += child.readAllStandardOutput();
            }
            ++killedAfterSync;
            QThread::usleep(random.bounded(30000));
        } else {
            QThread::usleep(random.bounded(60000));
        }
        child.kill();
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        output += child.readAllStandardOutput();

        int generation = -1;
        const QString error = ConfigGenerations::verify(path, &generation);
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("after kill %1: %2").arg(kills).arg(error)));
        // Never older than what was there, and a sync that returned is on disk.
        QVERIFY(generation >= onDisk);
        QVERIFY(generation >= lastReported(output));
        onDisk = generation;
    }
    // Every child that was killed after a sync advanced the file.
    QVERIFY2(onDisk >= killedAfterSync, qPrintable(QString::number(onDisk)));
    // Children killed while writing left temporary files; the next writer removes them all.
    {
        OrvConfig next(path, OrvConfig::SimpleConfig);
        ConfigGenerations::write(next, onDisk + 1);
        QVERIFY(next.sync());
    }
    const QStringList left
        = QDir(QFileInfo(path).absolutePath())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList { QFileInfo(path).fileName() });
    qInfo("%d kills in %lld ms, %d generations written", wantedKills, timer.elapsed(), onDisk);
}

// Two processes syncing different keys of one file in a loop: in the end all keys of both are there.
void OrvConfigProcessTest::concurrentWriters()
{
    const QString path = m_dir.filePath(QStringLiteral("concurrent/keysrc"));
    const int count = 150;
    const QStringList prefixes { QStringLiteral("a"), QStringLiteral("b") };
    QProcess writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writers[i].start(s_helper, { QStringLiteral("keys"), path, prefixes.at(i), QString::number(count) });
    }
    // Both are started before either writes, so that their syncs overlap.
    for (QProcess &writer : writers) {
        while (!writer.canReadLine()) {
            QVERIFY(writer.waitForReadyRead(20000));
        }
        QCOMPARE(writer.readLine(), QByteArray("ready\n"));
    }
    // Delivered to both now: QProcess otherwise sends the second one only while we wait for it to finish.
    for (QProcess &writer : writers) {
        writer.write("go\n");
        QVERIFY(writer.waitForBytesWritten(20000));
    }
    for (QProcess &writer : writers) {
        QVERIFY(writer.waitForFinished(120000));
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);
    }

    const OrvConfig result(path, OrvConfig::SimpleConfig);
    const OrvConfigGroup keys = result.group("Keys");
    const OrvConfigGroup nested = keys.group("Nested");
    QCOMPARE(keys.keyList().size(), 2 * count + 1);
    QCOMPARE(nested.keyList().size(), 2 * count);
    for (const QString &prefix : prefixes) {
        for (int i = 0; i < count; ++i) {
            const QString key = prefix + QString::number(i);
            QCOMPARE(keys.readEntry(key, -1), i);
            QCOMPARE(nested.readEntry(key, QStringList()), (QStringList { prefix, QString::number(i) }));
        }
    }
    QVERIFY(prefixes.contains(keys.readEntry("last", QString())));
}

QTEST_GUILESS_MAIN(OrvConfigProcessTest)

#include "tst_orvconfigprocess.moc"
