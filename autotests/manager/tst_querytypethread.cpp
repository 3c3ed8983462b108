// The query's type is found on the workers: typing text that looks like a path or a command makes
// no file-system call on the manager's thread, and runners that ignore a type still never see it.

#include "delayrunner.h"
#include "mainthreadfscalls.h"
#include "testenv.h"

#include <runnercontext.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Lumora;

class QueryTypeThreadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void counterSeesTheMainThreadOnly();
    void launchMakesNoFileSystemCall_data();
    void launchMakesNoFileSystemCall();

private:
    QTemporaryDir m_dir;
    int m_configCount = 0;
};

void QueryTypeThreadTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Taskmill::Queue::instance()->setMaximumNumberOfThreads(4);
}

void QueryTypeThreadTest::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// Without this the test below would pass in a build where the counter sees nothing.
void QueryTypeThreadTest::counterSeesTheMainThreadOnly()
{
    mainThreadFsCallsStart();
    QVERIFY(QFileInfo(QStringLiteral("/usr/bin")).isDir());
    QVERIFY(QFileInfo(QDir::homePath()).exists());
    QVERIFY(mainThreadFsCallsStop() >= 2);
    QCOMPARE(QString::fromUtf8(mainThreadFsCallPath(0)), QStringLiteral("/usr/bin"));

    bool seen = false;
    std::unique_ptr<QThread> worker(QThread::create([&seen] {
        seen = QFileInfo(QStringLiteral("/usr/bin")).isDir()
            && !QStandardPaths::findExecutable(QStringLiteral("ls")).isEmpty();
    }));
    mainThreadFsCallsStart();
    worker->start();
    QVERIFY(worker->wait(30000));
    QCOMPARE(mainThreadFsCallsStop(), 0);
    QVERIFY(seen);
}

void QueryTypeThreadTest::launchMakesNoFileSystemCall_data()
{
    QTest::addColumn<QString>("query");
    // Which of the runners "plain", "nofiles" (ignores folders and files) and "nocommands" (ignores
    // programs and commands) are asked.
    QTest::addColumn<QStringList>("asked");
    const QStringList all { QStringLiteral("plain"), QStringLiteral("nofiles"),
        QStringLiteral("nocommands") };
    QTest::newRow("folder") << "/usr/bin" << QStringList { all[0], all[2] };
    QTest::newRow("command") << "ls -l" << QStringList { all[0], all[1] };
    QTest::newRow("home") << "~" << QStringList { all[0], all[2] };
    QTest::newRow("in home") << "~/x" << QStringList();
    QTest::newRow("words") << "hello world" << all;
}

void QueryTypeThreadTest::launchMakesNoFileSystemCall()
{
    QFETCH(QString, query);
    QFETCH(QStringList, asked);

    RunnerManager manager(m_dir.filePath(QStringLiteral("managerrc%1").arg(++m_configCount)));
    const QStringList ids { QStringLiteral("plain"), QStringLiteral("nofiles"),
        QStringLiteral("nocommands") };
    for (const QString &id : ids) {
        manager.loadRunner(delayRunnerData(id));
    }
    manager.runner(QStringLiteral("nofiles"))
        ->setIgnoredTypes(RunnerContext::Directory | RunnerContext::File);
    manager.runner(QStringLiteral("nocommands"))
        ->setIgnoredTypes(RunnerContext::Executable | RunnerContext::ShellCommand);
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);

    // The first query of a session may read settings; the keystrokes after it must not touch files.
    manager.launchQuery(QStringLiteral("warm"));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && Taskmill::Queue::instance()->isIdle(), 30000);
    finished.clear();

    mainThreadFsCallsStart();
    manager.launchQuery(query);
    QCoreApplication::processEvents();
    const int calls = mainThreadFsCallsStop();
    QStringList paths;
    for (int i = 0; mainThreadFsCallPath(i); ++i) {
        paths.append(QString::fromUtf8(mainThreadFsCallPath(i)));
    }
    QVERIFY2(calls == 0,
        qPrintable(QStringLiteral("%1 calls on the manager's thread: %2")
                       .arg(calls)
                       .arg(paths.join(QLatin1String(", ")))));

    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && Taskmill::Queue::instance()->isIdle(), 30000);
    if (query == QLatin1String("~/x")) {
        // Whatever the home folder holds: a file, a folder or nothing, one of the two may be left out.
        const RunnerContext::Type type = manager.searchContext()->type();
        asked = QStringList { ids[0] };
        if (type != RunnerContext::Directory && type != RunnerContext::File) {
            asked.append(ids[1]);
        }
        if (type != RunnerContext::Executable && type != RunnerContext::ShellCommand) {
            asked.append(ids[2]);
        }
    }
    QStringList seen;
    for (const QString &id : ids) {
        if (static_cast<DelayRunner *>(manager.runner(id))->seenQueries().contains(query)) {
            seen.append(id);
        }
    }
    QCOMPARE(seen, asked);
}

TERN5_ISOLATED_TEST_MAIN(QueryTypeThreadTest)

#include "tst_querytypethread.moc"
