// Ten front ends at once on one state file, each running matches of its own ids: every launch of
// every process is on disk afterwards, none overwritten by another process's older copy of the file.

#include "testenv.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// Starts ten child processes in one shared temporary home, waits until all have ended, then reads
// the state file once and compares its launch counts with the expected ones. A lost update would
// show as a count below 1000 or as a missing entry.
class StateWritersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noLostUpdate();
};

void StateWritersTest::noLostUpdate()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = tern5IsolatedEnvironment(home);

    const int processes = 10;
    const int runs = 1000;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < processes; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(
            QStringLiteral(STATEWRITER_CHILD), { QStringLiteral("p%1").arg(i), QString::number(runs) });
        // All children are started before any is waited for, so that their writes overlap.
        QVERIFY(child->waitForStarted(30000));
        children.push_back(std::move(child));
    }
    for (const auto &child : children) {
        QVERIFY2(child->waitForFinished(600000), "a writer did not finish");
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
        QCOMPARE(child->readAllStandardOutput(), QByteArray("done\n"));
    }

    OrvConfig state(home.filePath(QStringLiteral("data/findrastaterc")), OrvConfig::SimpleConfig);
    // An entry is the count, a space and the id: "1000 delayrunner_p3-a" gives 1000 for
    // "delayrunner_p3-a".
    static const QRegularExpression entry(QStringLiteral("^(\\d+) (.+)$"));
    QMap<QString, int> counts;
    for (const QString &item : state.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList())) {
        const QRegularExpressionMatch m = entry.match(item);
        QVERIFY2(m.hasMatch(), qPrintable(item));
        counts.insert(m.captured(2), m.captured(1).toInt());
    }
    QMap<QString, int> expected;
    for (int i = 0; i < processes; ++i) {
        for (const char *suffix : { "-a", "-b" }) {
            expected.insert(QStringLiteral("delayrunner_p%1%2").arg(i).arg(QLatin1String(suffix)), runs);
        }
    }
    QStringList wrong;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // The default of -1 tells a missing entry from a stored count of 0 in the failure text.
        if (counts.value(it.key(), -1) != it.value()) {
            wrong << QStringLiteral("%1: %2").arg(it.key()).arg(counts.value(it.key(), -1));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    // The loop above looks only at expected ids; this catches extra ones. QMap keeps its keys
    // sorted, so the lists compare directly.
    QCOMPARE(counts.keys(), expected.keys());
}

QTEST_GUILESS_MAIN(StateWritersTest)

#include "tst_statewriters.moc"
