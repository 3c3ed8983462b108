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

// Both tests start child processes that share one isolated environment, and read the state file
// only after the last child has exited, so that no write is still under way during the checks.
class StateWritersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noLostUpdate();
    void historyOfEveryProcessKept();
};

void StateWritersTest::noLostUpdate()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = tern5IsolatedEnvironment(home);

    // Each child gets a name of its own, p0 to p9, and two ids are expected from each, so the file
    // should end with 20 entries of 1000 launches.
    const int processes = 10;
    const int runs = 1000;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < processes; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(env);
        // Standard error passes straight through to the test's own, which keeps a child's warnings
        // out of the exact comparison of its standard output.
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(
            QStringLiteral(STATEWRITER_CHILD), { QStringLiteral("p%1").arg(i), QString::number(runs) });
        // Only the start is awaited here; waiting for the end inside this loop would run the
        // writers one after another, and they would never compete for the file.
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
    // An item is a count, a space and an id: "1000 delayrunner_p3-a" is stored as 1000 under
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
    // Gathers every mismatch first, so that one failure names all ids that lost launches; -1 marks
    // an id missing from the file.
    QStringList wrong;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (counts.value(it.key(), -1) != it.value()) {
            wrong << QStringLiteral("%1: %2").arg(it.key()).arg(counts.value(it.key(), -1));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    // The loop above looks only at expected ids; this also catches extra ones. QMap sorts its
    // keys, so the order in the file does not matter.
    QCOMPARE(counts.keys(), expected.keys());
}

// Front end A has read the state when B records "/tmp"; A then records "/usr": both are in the
// history, the newest first.
void StateWritersTest::historyOfEveryProcessKept()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QProcessEnvironment env = tern5IsolatedEnvironment(home);
    auto start = [&env](QProcess &child, const QStringList &args) {
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(STATEWRITER_CHILD), args);
        return child.waitForStarted(30000);
    };
    // Checks only the end of the output, so earlier lines still unread do no harm.
    auto finish = [](QProcess &child) {
        return child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit
            && child.exitCode() == 0 && child.readAllStandardOutput().endsWith("done\n");
    };
    // Puts one entry into the history before A starts, which must come out as the oldest.
    QProcess earlier;
    QVERIFY(start(earlier, { QStringLiteral("history"), QStringLiteral("/home"), QString() }));
    QVERIFY(finish(earlier));

    QProcess a;
    QVERIFY(start(a, { QStringLiteral("history"), QStringLiteral("/usr"), QStringLiteral("wait") }));
    // A's "ready" is awaited before B starts, and A gets its "go" only after B has exited. Without
    // this handshake the order of the two writes would be left to chance.
    QVERIFY(a.waitForReadyRead(60000));
    QCOMPARE(a.readLine(), QByteArray("ready\n"));
    QProcess b;
    QVERIFY(start(b, { QStringLiteral("history"), QStringLiteral("/tmp"), QString() }));
    QVERIFY(finish(b));
    a.write("go\n");
    QVERIFY(finish(a));

    OrvConfig state(home.filePath(QStringLiteral("data/findrastaterc")), OrvConfig::SimpleConfig);
    const OrvConfigGroup history = state.group("LumoraRunnerManager").group("History");
    // All three processes are expected to record under the same key, so a single list holds their
    // queries.
    QCOMPARE(history.keyList().size(), 1);
    QCOMPARE(history.readEntry(history.keyList().constFirst(), QStringList()),
        (QStringList { QStringLiteral("/usr"), QStringLiteral("/tmp"), QStringLiteral("/home") }));
}

QTEST_GUILESS_MAIN(StateWritersTest)

#include "tst_statewriters.moc"
