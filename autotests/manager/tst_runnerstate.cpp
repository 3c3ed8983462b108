// What the manager keeps: history, running matches with their requests, launch counts across
// restarts, enabled categories, single-runner mode.

#include "delayrunner.h"
#include "managerfixture.h"
#include "testenv.h"

#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <orvsharedconfig.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Lumora;

// Drives a RunnerManager through real queries and checks what it remembers, in memory and on disk.
// A test makes its own config file, builds a manager on it, launches a query, waits for the job
// queue to go idle and then runs one of the matches. State on disk is read through a separate
// OrvConfig, so what the manager holds in memory cannot hide a missing write. The job queue is
// shared by the whole process, so cleanup() drains it before the next test starts.
class RunnerStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void history();
    void historyCapAndDisabled();
    void runMatchRequests();
    void requestComesOnlyFromItsRun();
    void failedRun();
    void informationalMatch();
    void runUnknownIdDoesNothing();
    void launchCountsSurviveRestart();
    void launchCountsSurviveReload();
    void lockedStateFileDoesNotBlock();
    void enabledCategories();
    void stateGroupChoice_data();
    void stateGroupChoice();
    void singleRunnerMode();
    void destroyDuringSamplePause();
    void actionsAndDragData();

private:
    // Returns a path that has not been handed out before. The file itself is not created here, so
    // a manager built on it starts without stored state or settings.
    QString newConfigFile();
    // Each manager keeps its state in its own file's group, so the tests stay apart.
    static std::unique_ptr<RunnerManager> newManager(
        const QString &file, const QList<OrvPluginMetaData> &runners)
    {
        return ManagerFixture::newManager(file, runners, ManagerFixture::OwnConfigFile);
    }
    // Launches @p query and waits until every job is done.
    void query(RunnerManager *manager, const QString &query, const QString &runnerId = QString());
    // Gives a default-constructed match when the query found nothing; tests that depend on a hit
    // check isValid() first.
    QueryMatch firstMatch(RunnerManager *manager, const QString &query);

    // Holds the config files of all the tests and is deleted together with the test object.
    QTemporaryDir m_dir;
    // Number of config files handed out so far. stateGroupChoice() also uses it to make its query
    // text unique.
    int m_count = 0;
};

void RunnerStateTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The state file lives in the (test-mode) data location; start from nothing.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findrastaterc"));
}

void RunnerStateTest::cleanup()
{
    // Jobs can outlive the manager that started them. Waiting here keeps a slow one from running
    // on into the next test.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

QString RunnerStateTest::newConfigFile()
{
    return m_dir.filePath(QStringLiteral("staterc%1").arg(++m_count));
}

void RunnerStateTest::query(RunnerManager *manager, const QString &text, const QString &runnerId)
{
    manager->launchQuery(text, runnerId);
    // On a timeout the macro leaves this helper, not the calling test. The failure is recorded,
    // but the caller still goes on with whatever matches there are.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 10000);
    // An idle queue tells that the jobs are over, not that everything they posted to this thread
    // was handled. Pending events are processed before the caller reads matches().
    QCoreApplication::processEvents();
}

QueryMatch RunnerStateTest::firstMatch(RunnerManager *manager, const QString &text)
{
    query(manager, text);
    const QList<QueryMatch> matches = manager->matches();
    return matches.isEmpty() ? QueryMatch() : matches.first();
}

void RunnerStateTest::history()
{
    auto manager = newManager(newConfigFile(), { delayRunnerData(QStringLiteral("r")) });
    // "test3" is run twice on purpose: a repeated query must appear once in the list, which has
    // the newest first.
    for (const char *q : { "test1", "test2", "test3", "test3" }) {
        QVERIFY(manager->runMatch(firstMatch(manager.get(), QLatin1String(q))));
    }
    QCOMPARE(manager->history(), (QStringList { "test3", "test2", "test1" }));
    // A query typed with a leading space is not recorded.
    QVERIFY(manager->runMatch(firstMatch(manager.get(), QStringLiteral(" spaced"))));
    QCOMPARE(manager->history().size(), 3);

    // All three entries start with "t", so the newest wins. The lookup ignores case and returns
    // the stored spelling, empty input gives the newest entry, and text without a match gives an
    // empty string.
    QCOMPARE(manager->getHistorySuggestion(QStringLiteral("t")), QStringLiteral("test3"));
    QCOMPARE(manager->getHistorySuggestion(QStringLiteral("TEST2")), QStringLiteral("test2"));
    QCOMPARE(manager->getHistorySuggestion(QString()), QStringLiteral("test3"));
    QCOMPARE(manager->getHistorySuggestion(QStringLiteral("doesnotexist")), QString());
    // Indexes outside the list are ignored, both past the end and negative.
    manager->removeFromHistory(42);
    manager->removeFromHistory(-1);
    QCOMPARE(manager->history().size(), 3);
    manager->removeFromHistory(0);
    QCOMPARE(manager->history(), (QStringList { "test2", "test1" }));
    // With "test3" removed, the same prefix falls back to the next newest entry.
    QCOMPARE(manager->getHistorySuggestion(QStringLiteral("t")), QStringLiteral("test2"));

    manager->setPriorSearch(QStringLiteral("prior"));
    QCOMPARE(manager->priorSearch(), QStringLiteral("prior"));
    QVERIFY(manager->retainPriorSearch());
}

void RunnerStateTest::historyCapAndDisabled()
{
    const QString file = newConfigFile();
    auto manager = newManager(file, { delayRunnerData(QStringLiteral("r")) });
    // 51 different queries, q0 to q50, are one more than the history holds. The oldest, q0, drops
    // out and 50 remain.
    for (int i = 0; i < 51; ++i) {
        manager->runMatch(firstMatch(manager.get(), QStringLiteral("q%1").arg(i)));
    }
    QStringList list = manager->history();
    QCOMPARE(list.size(), 50);
    QCOMPARE(list.first(), QStringLiteral("q50"));
    QVERIFY(!list.contains(QStringLiteral("q0")));
    // The first manager has to be gone before the file is edited, so that the next one gets its
    // list from the file and no live manager shares it.
    manager.reset();

    {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        config.group("General").writeEntry("HistoryEnabled", false);
        config.sync();
    }
    manager = newManager(file, { delayRunnerData(QStringLiteral("r")) });
    QVERIFY(!manager->historyEnabled());
    manager->runMatch(firstMatch(manager.get(), QStringLiteral("unrecorded")));
    // Switching history off stops new entries but does not discard the stored ones: the 50 from
    // before are still loaded and returned.
    QCOMPARE(manager->history(), list);
}

void RunnerStateTest::runMatchRequests()
{
    auto manager = newManager(newConfigFile(), { delayRunnerData(QStringLiteral("r")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    QSignalSpy term(manager.get(), &RunnerManager::setSearchTerm);

    // runMatch() returns false when the run asked for new search text, here "foo" with 2 as the
    // second signal argument. The query that was typed is recorded all the same.
    QVERIFY(!manager->runMatch(firstMatch(manager.get(), QStringLiteral("request"))));
    QCOMPARE(term.count(), 1);
    QCOMPARE(term.at(0).at(0).toString(), QStringLiteral("foo"));
    QCOMPARE(term.at(0).at(1).toInt(), 2);
    QCOMPARE(manager->history(), QStringList { QStringLiteral("request") });

    // This run asks for no new text, so the result is true, yet its query stays out of the
    // history. The run count of 2 shows that both matches did reach the runner.
    QVERIFY(manager->runMatch(firstMatch(manager.get(), QStringLiteral("private"))));
    QCOMPARE(manager->history(), QStringList { QStringLiteral("request") });
    QCOMPARE(runner->runCount, 2);
}

// Within one query, a run that asks for nothing after one that asked for new text: the front end
// must not be sent the earlier run's text again.
void RunnerStateTest::requestComesOnlyFromItsRun()
{
    auto manager = newManager(
        newConfigFile(), { delayRunnerData(QStringLiteral("a")), delayRunnerData(QStringLiteral("b")) });
    // Both runners answer the query and either may come first, so the other one is worked out from
    // the id of the match received.
    const QueryMatch asks = firstMatch(manager.get(), QStringLiteral("request"));
    QVERIFY(asks.isValid());
    AbstractRunner *other = manager->runner(
        asks.runner()->id() == QLatin1String("a") ? QStringLiteral("b") : QStringLiteral("a"));
    // Built by hand instead of queried, because a new query would end the one that both runs have
    // to share.
    QueryMatch quiet(other);
    quiet.setId(QStringLiteral("quiet"));
    quiet.setText(QStringLiteral("quiet"));
    QSignalSpy term(manager.get(), &RunnerManager::setSearchTerm);

    QVERIFY(!manager->runMatch(asks));
    QCOMPARE(term.count(), 1);
    QVERIFY(manager->runMatch(quiet));
    // Shows that the quiet match really ran; otherwise an unchanged signal count would prove
    // nothing.
    QCOMPARE(static_cast<DelayRunner *>(other)->runCount, 1);
    QCOMPARE(term.count(), 1);
    // Asking again still works.
    QVERIFY(!manager->runMatch(asks));
    QCOMPARE(term.count(), 2);
    QCOMPARE(term.at(1).at(0).toString(), QStringLiteral("foo"));
    // The requested text is passed on by signal alone. The manager's own query stays what was
    // launched.
    QCOMPARE(manager->query(), QStringLiteral("request"));
}

// A run the runner reports as failed: the front end hears why, nothing is counted or recorded, and
// the next run counts again.
void RunnerStateTest::failedRun()
{
    const QString file = newConfigFile();
    auto manager = newManager(file, { delayRunnerData(QStringLiteral("r")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    // Opens the file anew on each call, so it shows what was written and not what the manager
    // still has in memory.
    const auto storedCounts = [&file] {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        return config.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList());
    };
    const QueryMatch broken = firstMatch(manager.get(), QStringLiteral("fail:no terminal"));
    QVERIFY(broken.isValid());
    {
        // The spies live in this block so that they are disconnected at its end. The last part of
        // the test needs a manager whose runFailed signal has no listener.
        QSignalSpy failed(manager.get(), &RunnerManager::runFailed);
        QSignalSpy term(manager.get(), &RunnerManager::setSearchTerm);
        // No new search text, so true, as for any run that asks for none.
        QVERIFY(manager->runMatch(broken));
        QCOMPARE(runner->runCount, 1);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).value<QueryMatch>().id(), broken.id());
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("no terminal"));
        QVERIFY(manager->history().isEmpty());
        // run() reports it too.
        manager->run(broken);
        QCOMPARE(failed.count(), 2);
        QCOMPARE(runner->runCount, 2);
        // Ending the session is what writes the counts. Without this call an empty list would not
        // show that the two failed runs went uncounted.
        manager->matchSessionComplete();
        QCOMPARE(storedCounts(), QStringList());
        QCOMPARE(term.count(), 0);

        // A successful run after the failures: the failure count stays at 2, and the query enters
        // both the history and the counts.
        const QueryMatch works = firstMatch(manager.get(), QStringLiteral("works"));
        QVERIFY(manager->runMatch(works));
        QCOMPARE(failed.count(), 2);
        QCOMPARE(manager->history(), QStringList { QStringLiteral("works") });
        manager->matchSessionComplete();
        // A stored entry is the count, a space and the match id, so one launch reads "1 " followed
        // by the id.
        QCOMPARE(storedCounts(), QStringList { QStringLiteral("1 ") + works.id() });
    }
    // With nobody listening, the reason goes to the log instead.
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QStringLiteral("Running %1 failed: no terminal").arg(broken.id())));
    // The warning announced above must appear during this run, or QTest fails the test. The return
    // value and the history are the same as when somebody listens.
    QVERIFY(manager->runMatch(broken));
    QCOMPARE(manager->history(), QStringList { QStringLiteral("works") });
}

void RunnerStateTest::informationalMatch()
{
    auto manager = newManager(newConfigFile(), { delayRunnerData(QStringLiteral("r")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    QSignalSpy term(manager.get(), &RunnerManager::setSearchTerm);
    const QueryMatch info = firstMatch(manager.get(), QStringLiteral("info:abc"));
    QCOMPARE(info.type(), QueryMatch::InformationalMatch);

    // An informational match is not handed to its runner. Its text becomes the new search term,
    // "abc" with 3 as the second argument, so the result is false and the run count stays 0. The
    // query is still recorded.
    QVERIFY(!manager->runMatch(info));
    QCOMPARE(term.count(), 1);
    QCOMPARE(term.at(0).at(0).toString(), QStringLiteral("abc"));
    QCOMPARE(term.at(0).at(1).toInt(), 3);
    QCOMPARE(runner->runCount, 0);
    QCOMPARE(manager->history(), QStringList { QStringLiteral("info:abc") });

    // With a selected action it runs like any match.
    QueryMatch chosen = info;
    QAction action(nullptr);
    // Set on a copy, so the difference comes from the action alone: the same match now reaches the
    // runner and the result is true.
    chosen.setSelectedAction(&action);
    QVERIFY(manager->runMatch(chosen));
    QCOMPARE(runner->runCount, 1);
}

void RunnerStateTest::runUnknownIdDoesNothing()
{
    auto manager = newManager(newConfigFile(), { delayRunnerData(QStringLiteral("r")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    query(manager.get(), QStringLiteral("abc"));
    // An id that is not among the current matches is ignored, without a call to the runner.
    manager->run(QStringLiteral("does_not_exist"));
    QCOMPARE(runner->runCount, 0);
    manager->run(manager->matches().first().id());
    QCOMPARE(runner->runCount, 1);
    // Running by id does call the runner but, unlike runMatch(), leaves the history alone.
    QVERIFY(manager->history().isEmpty());
}

void RunnerStateTest::launchCountsSurviveRestart()
{
    const QVector<OrvPluginMetaData> sample = OrvPluginMetaData::findPlugins(QStringLiteral("findratest"));
    QCOMPARE(sample.size(), 1);
    QCOMPARE(sample.first().pluginId(), QStringLiteral("samplerunner"));
    const QString file = newConfigFile();
    {
        // Confined to a block so that this manager is destroyed before the second one reads the
        // file.
        auto manager = newManager(file, { sample.first() });
        query(manager.get(), QStringLiteral("foo"));
        // The query gives two matches, "foo" and "bar", so the wanted one is fetched by id instead
        // of by position.
        const QueryMatch foo = manager->searchContext()->match(QStringLiteral("foo"));
        QVERIFY(foo.isValid());
        for (int i = 0; i < 5; ++i) {
            manager->runMatch(foo);
        }
        manager->matchSessionComplete();
    }
    auto manager = newManager(file, { sample.first() });
    query(manager.get(), QStringLiteral("foo"));
    QList<QueryMatch> matches = manager->matches();
    QCOMPARE(matches.size(), 2);
    // Swapping the operands sorts from greatest to least, so the checks below do not depend on the
    // order in which matches() returns them.
    std::sort(matches.begin(), matches.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
    QCOMPARE(matches.at(0).id(), QStringLiteral("foo"));
    // The five launches from before the restart lift "foo" above the 0.2 that the unlaunched "bar"
    // keeps, but by a limited amount.
    QVERIFY(matches.at(0).relevance() > 0.2 && matches.at(0).relevance() < 0.6);
    QCOMPARE(matches.at(1).id(), QStringLiteral("bar"));
    QCOMPARE(matches.at(1).relevance(), 0.2);
}

// A reload re-reads the state file; launches not saved yet are kept on top of what it holds.
void RunnerStateTest::launchCountsSurviveReload()
{
    const QString file = newConfigFile();
    auto manager = newManager(file, { delayRunnerData(QStringLiteral("delay")) });
    const auto storedCounts = [&file] {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        return config.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList());
    };
    const QueryMatch foo = firstMatch(manager.get(), QStringLiteral("foo"));
    QVERIFY(foo.isValid());
    manager->runMatch(foo);
    manager->matchSessionComplete();
    const QStringList once = storedCounts();
    QCOMPARE(once.size(), 1);
    QVERIFY2(once.first().startsWith(QLatin1String("1 ")), qPrintable(once.join(QLatin1Char('|'))));
    // Cuts off the leading "1 " and keeps the id exactly as the file spells it, for use in the
    // entries written and compared below.
    const QString id = once.first().mid(2);

    // The file is raised behind the manager's back, then three more runs and a reload.
    {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        config.group("LumoraRunnerManager")
            .writeEntry("LaunchCounts", QStringList { QLatin1String("5 ") + id });
        config.sync();
    }
    query(manager.get(), QStringLiteral("foo"));
    for (int i = 0; i < 3; ++i) {
        manager->runMatch(foo);
    }
    // Three launches are unsaved at this point and the file says 5, so the sum must be 8. Dropping
    // the unsaved ones would give 5, and ignoring the changed file would give 1 + 3 = 4.
    manager->reloadConfiguration();
    manager->matchSessionComplete();
    QCOMPARE(storedCounts(), QStringList { QLatin1String("8 ") + id });

    // A second reload with nothing unsaved changes nothing.
    manager->reloadConfiguration();
    query(manager.get(), QStringLiteral("foo"));
    manager->matchSessionComplete();
    QCOMPARE(storedCounts(), QStringList { QLatin1String("8 ") + id });
}

// Another process holds the state file's lock: running matches and ending sessions do not wait
// for it, nothing is lost, and the state reaches the file once the lock is free.
void RunnerStateTest::lockedStateFileDoesNotBlock()
{
    const QString file = newConfigFile();
    auto manager = newManager(file, { delayRunnerData(QStringLiteral("r")) });
    const QueryMatch match = firstMatch(manager.get(), QStringLiteral("locked"));
    QVERIFY(match.isValid());
    const QString lockFile = file + QStringLiteral(".lock");
    // Probes the lock by trying to take it without waiting. If that succeeds, closing the
    // descriptor gives the lock back at once. A lock file that cannot be opened counts as not
    // locked.
    const auto locked = [&lockFile] {
        // O_CREAT is needed because the lock file may not exist yet. O_CLOEXEC keeps the
        // descriptor out of child processes, where an inherited copy could keep the lock alive.
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return busy;
    };
    // Holds the lock until its input is closed.
    QProcess holder;
    // The flock tool holds the lock for as long as cat runs, and cat runs until its input ends.
    holder.start(QStringLiteral("flock"), { lockFile, QStringLiteral("cat") });
    QVERIFY(holder.waitForStarted(10000));
    // A started process has not necessarily taken the lock yet, so the test polls until the probe
    // finds it busy.
    QTRY_VERIFY_WITH_TIMEOUT(locked(), 10000);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(manager->runMatch(match));
    manager->matchSessionComplete();
    // Waiting for the lock took 10 s for each of the two writes.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The holder must still have the lock here; otherwise the short time measured could just mean
    // that the lock had come free.
    QVERIFY(locked());
    // The history in memory is up to date although nothing could be written.
    QCOMPARE(manager->history(), QStringList { QStringLiteral("locked") });

    const auto stored = [&file](const char *key) {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        const OrvConfigGroup group = config.group("LumoraRunnerManager");
        // The key is compared through QByteArray because two plain char pointers would compare
        // addresses. History is a subgroup, so all its values are joined, while the launch counts
        // are a single list entry.
        return key == QByteArray("History")
            ? group.group("History").entryMap().values().join(QLatin1Char('|'))
            : group.readEntry(key, QStringList()).join(QLatin1Char('|'));
    };
    QVERIFY(stored("History").isEmpty());
    // Ends the input of cat, which exits and so frees the lock.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    // No further call is made on the manager. The delayed write has to come by itself while the
    // event loop runs.
    QTRY_COMPARE_WITH_TIMEOUT(stored("History"), QStringLiteral("locked"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(stored("LaunchCounts"), QStringLiteral("1 ") + match.id(), 30000);
}

void RunnerStateTest::enabledCategories()
{
    auto manager = newManager(newConfigFile(),
        { delayRunnerData(QStringLiteral("alpha")), delayRunnerData(QStringLiteral("beta")) });
    // A fresh manager has the categories of all its runners enabled. They are sorted because the
    // test does not rely on their order.
    QStringList all = manager->enabledCategories();
    all.sort();
    QCOMPARE(all, (QStringList { "alpha", "beta" }));
    manager->setEnabledCategories({ QStringLiteral("beta") });
    QCOMPARE(manager->enabledCategories(), QStringList { QStringLiteral("beta") });
}

// The manager's state stays in its own config file when that file has the manager's group without
// the "migrated" mark. With no group, or with the mark set, it goes to the shared state file.
void RunnerStateTest::stateGroupChoice_data()
{
    QTest::addColumn<int>("managerGroup"); // 0: none, 1: without "migrated", 2: migrated
    QTest::addColumn<bool>("inOwnFile");
    QTest::newRow("no group") << 0 << false;
    QTest::newRow("group not migrated") << 1 << true;
    QTest::newRow("migrated") << 2 << false;
}

void RunnerStateTest::stateGroupChoice()
{
    QFETCH(int, managerGroup);
    QFETCH(bool, inOwnFile);
    const QString file = newConfigFile();
    {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        if (managerGroup == 1) {
            // An arbitrary entry is enough to make the group exist without the mark.
            config.group("LumoraRunnerManager").writeEntry("other", true);
        } else if (managerGroup == 2) {
            config.group("LumoraRunnerManager").writeEntry("migrated", true);
        }
        config.group("General").writeEntry("ActivityAware", false);
        config.sync();
    }
    // Earlier rows leave their entries in the shared state file. The counter gives each row its
    // own text, so an old entry cannot be taken for this one.
    const QString entry = QStringLiteral("state-%1").arg(m_count);
    {
        // Built directly and not through newManager(), which asks for the manager's own file and
        // would settle the choice being tested. The block destroys the manager before the two
        // files are read.
        RunnerManager manager(file);
        manager.loadRunner(delayRunnerData(QStringLiteral("r")));
        manager.launchQuery(entry);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.matches().isEmpty(), 10000);
        manager.runMatch(manager.matches().first());
    }
    OrvConfig own(file, OrvConfig::SimpleConfig);
    const QStringList ownHistory = own.group("LumoraRunnerManager")
                                       .group("History")
                                       .readEntry("00000000-0000-0000-0000-000000000000", QStringList());
    OrvConfig state(
        QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
    const QStringList stateHistory = state.group("LumoraRunnerManager")
                                         .group("History")
                                         .readEntry("00000000-0000-0000-0000-000000000000", QStringList());
    // The two checks together require the entry in exactly one of the files, so writing to both
    // fails too.
    QCOMPARE(ownHistory.contains(entry), inOwnFile);
    QCOMPARE(stateHistory.contains(entry), !inOwnFile);
}

void RunnerStateTest::singleRunnerMode()
{
    const QString file = newConfigFile();
    auto manager = newManager(file,
        { delayRunnerData(QStringLiteral("one")),
            delayRunnerData(QStringLiteral("two"),
                { { QStringLiteral("X-Lumora-AdvertiseSingleRunnerQueryMode"), true } }) });
    // Lists the runners whose metadata carries the flag. The flag is not a condition for the mode:
    // "one" lacks it and is still used alone below.
    QCOMPARE(manager->singleModeAdvertisedRunnerIds(), QStringList { QStringLiteral("two") });
    query(manager.get(), QStringLiteral("abc"));
    QCOMPARE(manager->matches().size(), 2);

    query(manager.get(), QStringLiteral("abc"), QStringLiteral("one"));
    QCOMPARE(manager->matches().size(), 1);
    QCOMPARE(manager->matches().first().runner()->id(), QStringLiteral("one"));
    QVERIFY(manager->singleMode());
    QCOMPARE(manager->singleModeRunner()->id(), QStringLiteral("one"));

    // The same text for another runner is a new query.
    query(manager.get(), QStringLiteral("abc"), QStringLiteral("two"));
    QCOMPARE(manager->matches().size(), 1);
    QCOMPARE(manager->matches().first().runner()->id(), QStringLiteral("two"));

    // An id nobody has: nothing.
    query(manager.get(), QStringLiteral("abc"), QStringLiteral("bla"));
    QVERIFY(manager->matches().isEmpty());
    // Gives late results time to arrive, so that an empty list does not merely mean that the check
    // came too early.
    QTest::qWait(300);
    QVERIFY(manager->matches().isEmpty());

    // Switching the mode off completes the session of the single runner.
    auto *two = static_cast<DelayRunner *>(manager->runner(QStringLiteral("two")));
    query(manager.get(), QStringLiteral("xyz"), QStringLiteral("two"));
    // Taken just before the switch, since the earlier queries may already have raised the count.
    // The check then asks for an increase, not for an exact number.
    const int teardowns = two->teardownCount;
    manager->setSingleMode(false);
    QVERIFY(!manager->singleMode());
    QVERIFY(!manager->singleModeRunner());
    QVERIFY(two->teardownCount > teardowns);
    // With an unknown runner id the mode cannot be switched on, and the request is dropped without
    // an error.
    manager->setSingleModeRunnerId(QStringLiteral("nosuch"));
    manager->setSingleMode(true);
    QVERIFY(!manager->singleMode());
}

void RunnerStateTest::destroyDuringSamplePause()
{
    const QVector<OrvPluginMetaData> sample = OrvPluginMetaData::findPlugins(QStringLiteral("findratest"));
    QCOMPARE(sample.size(), 1);
    // Whether the manager goes away at an awkward moment depends on thread timing, so the sequence
    // is repeated many times.
    for (int i = 0; i < 100; ++i) {
        auto manager = std::make_unique<RunnerManager>(newConfigFile());
        manager->setAllowedRunners({ QStringLiteral("samplerunner") });
        manager->loadRunner(sample.first());
        QCOMPARE(manager->runners().size(), 1);
        // A QPointer turns null when the runner is deleted, which is how the test sees its end
        // without touching freed memory.
        QPointer<AbstractRunner> runner = manager->runners().first();
        manager->launchQuery(QStringLiteral("foo"));
        // Gone while the runner waits in its 50 ms pause; the runner follows once its job is done.
        manager.reset();
        // The runner must outlive its manager while a job still uses it, but must not leak. The
        // wait also runs the event loop, which a deferred deletion would need.
        QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 10000);
    }
}

void RunnerStateTest::actionsAndDragData()
{
    auto manager = newManager(newConfigFile(), { delayRunnerData(QStringLiteral("r")) });
    auto *runner = static_cast<DelayRunner *>(manager->runners().first());
    const QueryMatch match = firstMatch(manager.get(), QStringLiteral("withaction"));
    // Compares pointers: the manager passes on the runner's own action object and not a copy.
    QCOMPARE(manager->actionsForMatch(match), QList<QAction *> { runner->matchAction });
    // The test takes ownership of the returned data, so the unique_ptr deletes it.
    std::unique_ptr<QMimeData> data(manager->mimeDataForMatch(match.id()));
    QVERIFY(data);
    QCOMPARE(data->urls(), QList<QUrl> { QUrl(QStringLiteral("file:///tmp/withaction")) });

    // A match without a runner has neither.
    QVERIFY(manager->actionsForMatch(QueryMatch(nullptr)).isEmpty());
    // Both overloads answer with a null pointer, one for a match without a runner and the other
    // for an id that is not among the matches. Callers have to check before use.
    QVERIFY(!manager->mimeDataForMatch(QueryMatch(nullptr)));
    QVERIFY(!manager->mimeDataForMatch(QStringLiteral("no such id")));
}

TERN5_ISOLATED_TEST_MAIN(RunnerStateTest)

#include "tst_runnerstate.moc"
