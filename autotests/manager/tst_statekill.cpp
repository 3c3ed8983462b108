// A front end killed (SIGKILL) at random moments while it runs matches and completes sessions, again
// and again on the same state file: the file always reads back whole, launch counts never go down,
// and the history holds only whole queries.

#include "testenv.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {
const QStringList s_queries { QStringLiteral("fooDelay1"), QStringLiteral("fooDelay2"),
    QStringLiteral("fooDelay3") };

// Every line of the file is a group header, an entry or empty: no line cut short by a crash.
bool wellFormed(const QByteArray &content, QString *problem)
{
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty() || line.startsWith('#') || (line.startsWith('[') && line.endsWith(']'))
            || line.contains('=')) {
            continue;
        }
        *problem = QStringLiteral("line %1: %2").arg(i + 1).arg(QString::fromUtf8(line));
        return false;
    }
    if (!content.isEmpty() && !content.endsWith('\n')) {
        *problem = QStringLiteral("no final line break");
        return false;
    }
    return true;
}
} // namespace

class StateKillTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedAtRandomMoments();
};

void StateKillTest::killedAtRandomMoments()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = tern5IsolatedEnvironment(home);
    // The child's own leak check would report what the kill left behind.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("halt_on_error=1:detect_leaks=0"));
    const QString stateFile = home.filePath(QStringLiteral("data/findrastaterc"));

    QMap<QString, int> lastCounts;
    int sessionsSeen = 0;
    const int kills = 500;
    for (int round = 0; round < kills; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(STATEKILL_CHILD), QStringList());
        QVERIFY(child.waitForStarted(30000));
        // Wait for a random number of finished sessions (none to a few), then a random moment more,
        // so that kills land before, during and after the state is written.
        const int sessions = QRandomGenerator::global()->bounded(3);
        int printed = 0;
        while (printed < sessions) {
            QVERIFY2(child.waitForReadyRead(60000), "the child stopped reporting");
            printed += child.readAll().count("session");
        }
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        sessionsSeen += printed + child.readAll().count("session");

        if (!QFile::exists(stateFile)) {
            continue;
        }
        QFile file(stateFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString problem;
        QVERIFY2(wellFormed(file.readAll(), &problem),
            qPrintable(QStringLiteral("round %1: %2").arg(round).arg(problem)));

        OrvConfig state(stateFile, OrvConfig::SimpleConfig);
        const OrvConfigGroup manager = state.group("LumoraRunnerManager");
        static const QRegularExpression entry(QStringLiteral("^(\\d+) (.+)$"));
        QMap<QString, int> counts;
        for (const QString &item : manager.readEntry("LaunchCounts", QStringList())) {
            const QRegularExpressionMatch m = entry.match(item);
            QVERIFY2(m.hasMatch(), qPrintable(item));
            counts.insert(m.captured(2), m.captured(1).toInt());
        }
        for (auto it = lastCounts.cbegin(); it != lastCounts.cend(); ++it) {
            QVERIFY2(counts.value(it.key()) >= it.value(),
                qPrintable(QStringLiteral("round %1: %2 went from %3 to %4")
                               .arg(round)
                               .arg(it.key())
                               .arg(it.value())
                               .arg(counts.value(it.key()))));
        }
        lastCounts = counts;

        const OrvConfigGroup history = manager.group("History");
        for (const QString &key : history.keyList()) {
            for (const QString &query : history.readEntry(key, QStringList())) {
                QVERIFY2(s_queries.contains(query),
                    qPrintable(QStringLiteral("round %1: history holds \"%2\"").arg(round).arg(query)));
            }
        }
    }
    // The rounds did real work: sessions completed and were counted on disk.
    QVERIFY(sessionsSeen > kills / 2);
    int total = 0;
    for (int count : qAsConst(lastCounts)) {
        total += count;
    }
    QVERIFY2(total > 0, "no launch was ever counted on disk");
    qInfo("%d sessions completed over %d kills; %d launches on disk", sessionsSeen, kills, total);
}

QTEST_GUILESS_MAIN(StateKillTest)

#include "tst_statekill.moc"
