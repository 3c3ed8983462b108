// The remote runner client against the reference service on a private session bus: matches,
// actions, running, the session's lifecycle calls, icons, and runners declared by desktop files as
// the manager discovers, loads and single-runs them. A service that never answers (the hostile test
// service) shows that a superseded query lets go of it; this bus, unlike the hostile tests' one,
// leaves an unanswered call to the client's own 25-second time-out.

#include "dbusrunner_p.h"
#include "delayrunner.h"
#include "hostileservice.h"
#include "managerfixture.h"
#include "serviceprocess.h"
#include "testenv.h"
#include "warningcapture.h"

#include <orvconfig.h>
#include <runnercontext.h>
#include <runnermanager.h>
#include <runnersyntax.h>

#include <algorithm>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <taskmill/queue.h>

#include <memory>
#include <vector>

using namespace Lumora;

namespace {
using Service = ServiceProcess;

// Keys in extra are inserted last, so one that repeats a default replaces it. The tests use this
// to turn "DBus" into "DBus2" or "/wren" into "/runner". The replacement is of whole top-level
// values: an extra "OrvPlugin" object would take the id and name with it.
QJsonObject runnerJson(const QString &id, const QString &service, const QJsonObject &extra = {})
{
    QJsonObject json { { QStringLiteral("OrvPlugin"),
                           QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id } } },
        { QStringLiteral("X-Lumora-DBusRunner-Service"), service },
        { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/wren") },
        { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus") } };
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        json.insert(it.key(), it.value());
    }
    return json;
}

// The id given here comes back in the results: the manager finds the runner under it, and match
// ids start with it, as in "remote_id1".
OrvPluginMetaData runnerMetaData(const QString &id, const QString &service, const QJsonObject &extra = {})
{
    return OrvPluginMetaData(runnerJson(id, service, extra), QString());
}

// Runs match() on a thread of its own, as the job queue does, keeping this thread's event loop
// going: the runner's service watch and its queued action building run here.
bool matchOnWorker(DBusRunner &runner, RunnerContext &context)
{
    // The lambda refers to the caller's runner and context, so both have to outlive the thread.
    // qWaitFor() processes events while it polls, which a plain wait() would not do, and the
    // wait() after it joins the thread before its object is deleted. The 60 seconds leave room for
    // a call that ends only by the client's own time-out.
    std::unique_ptr<QThread> thread(QThread::create([&] { runner.match(context); }));
    thread->start();
    return QTest::qWaitFor([&] { return thread->isFinished(); }, 60000) && thread->wait();
}

// Sorted, so that a comparison does not depend on the order in which matches came in. Duplicates
// stay, which lets the comparison check the number of matches too.
QStringList matchIds(const QList<QueryMatch> &matches)
{
    QStringList ids;
    for (const QueryMatch &match : matches) {
        ids.append(match.id());
    }
    ids.sort();
    return ids;
}

// Gives one entry for each match, not for each runner: two matches of one runner list its id
// twice. Comparing with a single id therefore also checks that there was exactly one match. A
// match without a runner shows up as an empty string.
QStringList runnerIds(const QList<QueryMatch> &matches)
{
    QStringList ids;
    for (const QueryMatch &match : matches) {
        ids.append(match.runner() ? match.runner()->id() : QString());
    }
    ids.sort();
    return ids;
}

// Creates the folders on the way to the file. The QFile closes at the end of the function, so the
// content is on disk when the caller goes on to parse it. A failed open marks the test as failed
// but returns only from this helper, not from the test.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The id serves as both the displayed name and the plugin id. The entry is enabled by default, so
// a manager with an empty configuration takes it up without being told. Values go in unescaped,
// one per line, so they must not contain a line break.
QByteArray desktopEntry(
    const QString &id, const QString &service, const QString &path = QStringLiteral("/wren"))
{
    return "[Desktop Entry]\nName=" + id.toUtf8() + "\nX-Orvane-PluginInfo-Name=" + id.toUtf8()
        + "\nX-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\nX-Lumora-DBusRunner-Service="
        + service.toUtf8() + "\nX-Lumora-DBusRunner-Path=" + path.toUtf8() + "\n";
}

// The time-out the D-Bus library gives a call that sets none; this test's bus sets no shorter one.
constexpr int clientCallTimeout = 25000;
} // namespace

// The tests drive a runner in one of two ways. Some build a DBusRunner directly, call match()
// through matchOnWorker() and emit teardown() by hand to end a session; others leave loading,
// filtering and sessions to a RunnerManager. Either way the evidence is twofold: the matches that
// come back, and the lines the service prints for the calls it gets.
class DBusRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void fooMatch();
    void run_data();
    void run();
    void uniqueResults();
    void wildcardTwoServices();
    void wildcardServiceAppearsLater_data();
    void wildcardServiceAppearsLater();
    void requestActionsOnce();
    void lifecycleAndConfigFilters();
    void wildcardConfigWhenServiceAppears();
    void metadataFilters_data();
    void metadataFilters();
    void syntaxes_data();
    void syntaxes();
    void customIcon();
    void imageLimits_data();
    void imageLimits();
    void invalidEntry();
    void invalidBusAddress_data();
    void invalidBusAddress();
    void invalidBusNameAmongRunners();
    void supersededQueryLeavesHungService();
    void slowServiceGetsFirstAndLastText_data();
    void slowServiceGetsFirstAndLastText();

    void conversion_data();
    void conversion();
    void convertedRunnerLoads();
    void discovery();
    void singleRunnerMode();

private:
    // Returns a pointer that m_services owns, good until cleanup(), or null if the service did not
    // come up.
    Service *start(const QString &busName, bool showLifecycle = false);
    QString busName(const QString &stem);
    QString writeManagerConfig(const QMap<QString, bool> &enabled = {});
    QString dbusPluginFolder() const;

    // Held by pointer, so that a Service handed out by start() stays where it is when a second one
    // makes the vector grow.
    std::vector<std::unique_ptr<Service>> m_services;
    // Shared by bus names, configuration files and temporary files. It is not reset between tests
    // or data rows, so no row meets a name or file of an earlier one.
    int m_counter = 0;
};

// A failure here makes Qt Test skip every test function, instead of letting each run into its own
// time-outs for want of a bus.
void DBusRunnerTest::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void DBusRunnerTest::cleanup()
{
    // The queue is one for the whole process, so a job left over from this test would still be
    // running in the next one, and its service must not go away under it. The limit is well above
    // the client's 25-second time-out, which gives an unanswered call time to end by itself.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 60000);
    // Each service is terminated as it goes.
    m_services.clear();
    // A desktop file left here would be discovered by the managers of later tests, which would
    // then have a runner they do not expect.
    QDir(dbusPluginFolder()).removeRecursively();
}

// Each call gives a new name, so the result has to be kept in a variable and not asked for twice.
// With the counter at 0, the stem "foo" gives "org.tern5.test.foo1".
QString DBusRunnerTest::busName(const QString &stem)
{
    return QStringLiteral("org.tern5.test.%1%2").arg(stem).arg(++m_counter);
}

// This is the user's data folder. discovery() relies on a file here winning over one of the same
// name in a system folder.
QString DBusRunnerTest::dbusPluginFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findra/dbusplugins");
}

// The tests that expect "Config" and "Teardown" among the service's lines pass showLifecycle; the
// others compare lines without them.
Service *DBusRunnerTest::start(const QString &name, bool showLifecycle)
{
    QStringList args { name };
    if (showLifecycle) {
        args.append(QStringLiteral("1"));
    }
    // Stored before it is started, so that a service that fails to come up is still owned and goes
    // away in cleanup().
    m_services.push_back(std::make_unique<Service>());
    Service *service = m_services.back().get();
    return service->startOnBus(QStringLiteral(SAMPLEREMOTE_PATH), args, name) ? service : nullptr;
}

// Each call writes a file of its own, so no manager inherits the settings of another. An entry {
// "dbusrunnertest", false } becomes the key "dbusrunnertestEnabled" with the value false in the
// group "Plugins".
QString DBusRunnerTest::writeManagerConfig(const QMap<QString, bool> &enabled)
{
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/dbusrunnerrc%1").arg(++m_counter);
    OrvConfig config(file, OrvConfig::SimpleConfig);
    for (auto it = enabled.cbegin(); it != enabled.cend(); ++it) {
        config.group("Plugins").writeEntry(it.key() + QStringLiteral("Enabled"), it.value());
    }
    config.group("LumoraRunnerManager").writeEntry("migrated", false);
    // The manager gets only the path and reads the file itself, so the entries have to be on disk
    // before this returns.
    config.sync();
    return file;
}

// Checks each part of a match as it arrives from the service. The service calls the match "id1";
// the runner puts its own id and an underscore in front, which gives "remote_id1".
void DBusRunnerTest::fooMatch()
{
    const QString name = busName(QStringLiteral("foo"));
    QVERIFY(start(name));
    DBusRunner runner(nullptr, runnerMetaData(QStringLiteral("remote"), name), {});
    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));

    const QList<QueryMatch> matches = context.matches();
    QCOMPARE(matches.size(), 1);
    const QueryMatch match = matches.first();
    QCOMPARE(match.id(), QStringLiteral("remote_id1"));
    QCOMPARE(match.text(), QStringLiteral("Match 1"));
    QCOMPARE(match.iconName(), QStringLiteral("icon1"));
    QCOMPARE(match.type(), QueryMatch::ExactMatch);
    QVERIFY(match.isMultiLine());
    // The first element of the data is the bus name the match came from, and the runner sends Run
    // there. The tests that build a match by hand follow the same layout, with the list of action
    // ids as an optional second element.
    QCOMPARE(match.data().toList().value(0).toString(), name);
    // The actions were asked for on the worker and are built on this thread afterwards.
    QTRY_COMPARE(runner.actionsForMatch(match).size(), 1);
    QCOMPARE(runner.actionsForMatch(match).first()->text(), QStringLiteral("Action 1"));
}

// The printed line is "Running:", the match id, a colon and the action id. The id is the service's
// own "id1", without the "remote_" the runner put in front, and the last part is empty when the
// match itself is run.
void DBusRunnerTest::run_data()
{
    QTest::addColumn<bool>("withAction");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the match itself") << false << QStringLiteral("Running:id1:");
    QTest::newRow("an action") << true << QStringLiteral("Running:id1:action1");
}

void DBusRunnerTest::run()
{
    QFETCH(bool, withAction);
    QFETCH(QString, expected);
    const QString name = busName(QStringLiteral("run"));
    Service *service = start(name);
    QVERIFY(service);
    DBusRunner runner(nullptr, runnerMetaData(QStringLiteral("remote"), name), {});
    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    QCOMPARE(context.matches().size(), 1);
    QueryMatch match = context.matches().first();
    // The action has to be one the runner built for this match, and those appear only after the
    // worker's match() has returned and this thread has processed events.
    if (withAction) {
        QTRY_COMPARE(runner.actionsForMatch(match).size(), 1);
        match.setSelectedAction(runner.actionsForMatch(match).first());
    }
    runner.run(context, match);
    // The line comes back through the output of another process, so it can only be waited for
    // after run() returns.
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(expected), 20000);
}

// With this key the runner leaves its id off the match id: "id1" here against "remote_id1" in
// fooMatch(). Running the match has to send "id1" all the same, so taking the prefix off must
// depend on the same key as putting it on.
void DBusRunnerTest::uniqueResults()
{
    const QString name = busName(QStringLiteral("unique"));
    Service *service = start(name);
    QVERIFY(service);
    DBusRunner runner(nullptr,
        runnerMetaData(
            QStringLiteral("remote"), name, { { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } }),
        {});
    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    QCOMPARE(matchIds(context.matches()), QStringList { QStringLiteral("id1") });
    runner.run(context, context.matches().first());
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Running:id1:")), 20000);
}

// A service name ending in "*" stands for every bus name with that prefix. The reference service
// gives one match for "foo", so two matches show that both services were asked and that neither
// result displaced the other. The names are sorted because either service may answer first.
void DBusRunnerTest::wildcardTwoServices()
{
    const QString prefix = QStringLiteral("org.tern5.test.wild%1.").arg(++m_counter);
    QVERIFY(start(prefix + QStringLiteral("one")));
    QVERIFY(start(prefix + QStringLiteral("two")));
    DBusRunner runner(nullptr, runnerMetaData(QStringLiteral("remote"), prefix + QLatin1Char('*')), {});
    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    const QList<QueryMatch> matches = context.matches();
    QCOMPARE(matches.size(), 2);
    QStringList services { matches.at(0).data().toList().value(0).toString(),
        matches.at(1).data().toList().value(0).toString() };
    services.sort();
    QCOMPARE(services, (QStringList { prefix + QStringLiteral("one"), prefix + QStringLiteral("two") }));
}

void DBusRunnerTest::wildcardServiceAppearsLater_data()
{
    QTest::addColumn<bool>("requestOnce");
    QTest::newRow("actions per session") << false;
    QTest::newRow("actions once") << true;
}

// Starts with a session in which nobody has the prefix. It has to end without matches, and in the
// "actions once" row it must not use up the single request for actions: the last check still
// expects the late service's action.
void DBusRunnerTest::wildcardServiceAppearsLater()
{
    QFETCH(bool, requestOnce);
    const QString prefix = QStringLiteral("org.tern5.test.later%1.").arg(++m_counter);
    DBusRunner runner(nullptr,
        runnerMetaData(QStringLiteral("remote"), prefix + QLatin1Char('*'),
            { { QStringLiteral("X-Lumora-Request-Actions-Once"), requestOnce } }),
        {});
    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    QVERIFY(context.matches().isEmpty());
    // There is no manager here to end the session, so the test emits the signal itself.
    Q_EMIT runner.teardown();

    const QString name = prefix + QStringLiteral("late");
    QVERIFY(start(name));
    // The runner learns of the name from the bus's signal, which arrives on this thread.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The macro evaluates its expression again on each attempt, so each attempt is a
            // complete match() call. A new context every time keeps the result of one attempt out
            // of the next.
            RunnerContext probe;
            probe.setQuery(QStringLiteral("foo"));
            return matchOnWorker(runner, probe) && !probe.matches().isEmpty();
        }(),
        30000);
    // Actions are asked for once per session: the next session's first query asks the new service.
    Q_EMIT runner.teardown();
    context.reset();
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    QCOMPARE(context.matches().size(), 1);
    QTRY_COMPARE(runner.actionsForMatch(context.matches().first()).size(), 1);
}

void DBusRunnerTest::requestActionsOnce()
{
    const QString name = busName(QStringLiteral("once"));
    QVERIFY(start(name));
    DBusRunner runner(nullptr,
        runnerMetaData(
            QStringLiteral("remote"), name, { { QStringLiteral("X-Lumora-Request-Actions-Once"), true } }),
        {});
    // A match made by hand, naming two actions. The service's own match for "foo" carries only
    // one, so this is the way to see that the runner learned of both.
    QueryMatch probe(&runner);
    probe.setData(
        QVariantList { name, QStringList { QStringLiteral("action1"), QStringLiteral("action2") } });
    // Knowing the ids is not enough: no query has run yet, so the runner has not asked the service
    // for its actions and has nothing to return for them.
    QVERIFY(runner.actionsForMatch(probe).isEmpty());

    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    QTRY_COMPARE(runner.actionsForMatch(probe).size(), 2);
    // The actions come in the order of the ids in the match's data, so index 1 is "action2".
    QCOMPARE(runner.actionsForMatch(probe).at(1)->text(), QStringLiteral("Action 2"));
}

// The service is there when the runner is loaded, so its configuration is asked for at once.
// wildcardConfigWhenServiceAppears() covers the case where nobody can be asked yet.
void DBusRunnerTest::lifecycleAndConfigFilters()
{
    const QString name = busName(QStringLiteral("lifecycle"));
    Service *service = start(name, true);
    QVERIFY(service);
    RunnerManager manager(writeManagerConfig());
    manager.loadRunner(runnerMetaData(
        QStringLiteral("lifecycle"), name, { { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus2") } }));
    // The line shows only that the service was asked. The answer is applied some time later, which
    // is why the filters are not looked at until the next wait is over.
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Config")), 20000);
    AbstractRunner *runner = manager.runner(QStringLiteral("lifecycle"));
    QVERIFY(runner);
    // The service's configuration is in force once matching is resumed.
    QTRY_VERIFY_WITH_TIMEOUT(!runner->isMatchingSuspended(), 20000);
    QCOMPARE(runner->minLetterCount(), 4);
    QCOMPARE(runner->matchRegex().pattern(), QStringLiteral("^fo"));

    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    // The service's configuration asks for at least 4 letters and a text matching ^fo. "foo" has 3
    // letters, "barfoo" is long enough but starts differently, and "fooo" passes both.
    for (const QString &query : { QStringLiteral("foo"), QStringLiteral("barfoo"), QStringLiteral("fooo") }) {
        // Without this, the signal of the query before would satisfy the wait at once, and the
        // next query would be launched over one still running.
        finished.clear();
        manager.launchQuery(query);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Matching:fooo")), 20000);
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Teardown")), 20000);
    // Comparing the whole list, not just looking for lines, is what shows that the two filtered
    // queries did not reach the service and that each call was made once.
    QCOMPARE(service->lines,
        (QStringList {
            QStringLiteral("Config"), QStringLiteral("Matching:fooo"), QStringLiteral("Teardown") }));
}

// A "DBus2" runner over a prefix that nobody has when it is loaded cannot ask for its configuration
// then; it asks the first service that appears, and the service's filters are in force before that
// service gets a query: "foo" (too short) and "barfoo" (not matched by ^fo) never reach it. A second
// service that appears later is not asked: the configuration is the first one's.
void DBusRunnerTest::wildcardConfigWhenServiceAppears()
{
    const QString prefix = QStringLiteral("org.tern5.test.lateconfig%1.").arg(++m_counter);
    RunnerManager manager(writeManagerConfig());
    manager.loadRunner(runnerMetaData(QStringLiteral("lateconfig"), prefix + QLatin1Char('*'),
        { { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus2") } }));
    AbstractRunner *runner = manager.runner(QStringLiteral("lateconfig"));
    QVERIFY(runner);
    // With nobody to ask, the runner must not stay suspended waiting for an answer. Until a
    // service appears it has no filters at all: a minimum of 0 letters and no expression.
    QVERIFY(!runner->isMatchingSuspended());
    QCOMPARE(runner->minLetterCount(), 0);
    QVERIFY(!runner->hasMatchRegex());
    // Created after loading, so it counts only the changes a service's appearance brings about.
    // The last check of this test relies on that count.
    QSignalSpy suspended(runner, &AbstractRunner::matchingSuspended);

    Service *service = start(prefix + QStringLiteral("late"), true);
    QVERIFY(service);
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Config")), 30000);
    // Suspended while the call is out, resumed once the answer is applied.
    QTRY_COMPARE_WITH_TIMEOUT(suspended.count(), 2, 30000);
    QCOMPARE(suspended.at(0).at(0).toBool(), true);
    QCOMPARE(suspended.at(1).at(0).toBool(), false);
    QCOMPARE(runner->minLetterCount(), 4);
    QCOMPARE(runner->matchRegex().pattern(), QStringLiteral("^fo"));

    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    for (const QString &query : { QStringLiteral("foo"), QStringLiteral("barfoo"), QStringLiteral("fooo") }) {
        finished.clear();
        manager.launchQuery(query);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        // Empty results for the first two queries are not enough to show that they were held back,
        // since the service might simply have had no match; the comparison of its lines below
        // settles that.
        QCOMPARE(matchIds(manager.matches()),
            query == QLatin1String("fooo") ? QStringList { QStringLiteral("lateconfig_id1") }
                                           : QStringList());
    }
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Teardown")), 30000);
    QCOMPARE(service->lines,
        (QStringList {
            QStringLiteral("Config"), QStringLiteral("Matching:fooo"), QStringLiteral("Teardown") }));

    Service *second = start(prefix + QStringLiteral("second"), true);
    QVERIFY(second);
    // The runner hears of the second service on its own time: query until a query reaches it.
    bool reached = false;
    // Each round types a new text, "fooo0", "fooo1" and so on, so that each launch is a new query.
    // All of them have at least 4 letters and start with "fo", so the first service's filters let
    // them through.
    for (int round = 0; round < 100 && !reached; ++round) {
        const QString query = QStringLiteral("fooo%1").arg(round);
        finished.clear();
        manager.launchQuery(query);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        // Gives the second service's output a chance to be read before its lines are searched.
        QCoreApplication::processEvents();
        reached = std::any_of(second->lines.cbegin(), second->lines.cend(),
            [](const QString &line) { return line.startsWith(QLatin1String("Matching:fooo")); });
    }
    QVERIFY(reached);
    QVERIFY(!second->lines.contains(QStringLiteral("Config")));
    QCOMPARE(service->lines.count(QStringLiteral("Config")), 1);
    // Still the two changes from the first service: a second configuration call would have
    // suspended matching again, even if its answer changed nothing.
    QCOMPARE(suspended.count(), 2);
}

// Here the filters come from the runner's metadata, not from the service. The letter count is
// inclusive: with a minimum of 3, "fo" is held back and "foo" goes through. The last row expects
// no line at all, which only means something because the test waits for a marker call afterwards.
void DBusRunnerTest::metadataFilters_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QStringList>("queries");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("letter count") << QJsonObject { { QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 3 } }
                                  << QStringList { QStringLiteral("fo"), QStringLiteral("foo") }
                                  << QStringList { QStringLiteral("Matching:foo") };
    QTest::newRow("expression") << QJsonObject { { QStringLiteral("X-Lumora-Runner-Match-Regex"),
        QStringLiteral("^foo") } }
                                << QStringList { QStringLiteral("barfoo"), QStringLiteral("foobar") }
                                << QStringList { QStringLiteral("Matching:foobar") };
    QTest::newRow("nothing passes") << QJsonObject { { QStringLiteral("X-Lumora-Runner-Match-Regex"),
        QStringLiteral("^foo") } } << QStringList { QStringLiteral("barfoo") }
                                    << QStringList {};
}

void DBusRunnerTest::metadataFilters()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QStringList, queries);
    QFETCH(QStringList, expected);
    const QString name = busName(QStringLiteral("filters"));
    Service *service = start(name);
    QVERIFY(service);
    RunnerManager manager(writeManagerConfig());
    manager.loadRunner(runnerMetaData(QStringLiteral("filtered"), name, extra));
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    for (const QString &query : queries) {
        finished.clear();
        manager.launchQuery(query);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    }
    // A call sent is answered before its job ends, and its line is printed before the answer; a
    // final Run makes sure every earlier line has been read.
    const QueryMatch marker = [&] {
        // Built like one of the runner's own matches, with the bus name first in the data. There
        // is no action list, so the line ends with an empty action.
        QueryMatch match(manager.runner(QStringLiteral("filtered")));
        match.setData(QVariantList { name });
        match.setId(QStringLiteral("marker"));
        return match;
    }();
    manager.runner(QStringLiteral("filtered"))->run(*manager.searchContext(), marker);
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("Running:marker:")), 20000);
    // The marker has done its work; what is left are the lines the queries caused, which is what
    // the expected lists describe.
    service->lines.removeAll(QStringLiteral("Running:marker:"));
    QCOMPARE(service->lines, expected);
}

// The columns are JSON values because the key may hold an array or a text, or be missing. An
// undefined value means that the test leaves the key out altogether.
void DBusRunnerTest::syntaxes_data()
{
    QTest::addColumn<QJsonValue>("syntaxes");
    QTest::addColumn<QJsonValue>("descriptions");
    QTest::addColumn<QStringList>("expectedQueries");
    QTest::addColumn<QStringList>("expectedDescriptions");
    QTest::newRow("arrays") << QJsonValue(QJsonArray { QStringLiteral("syntax1"), QStringLiteral("syntax2") })
                            << QJsonValue(QJsonArray {
                                   QStringLiteral("description1"), QStringLiteral("description2") })
                            << QStringList { QStringLiteral("syntax1"), QStringLiteral("syntax2") }
                            << QStringList { QStringLiteral("description1"), QStringLiteral("description2") };
    // A syntax without a description of its own is kept, with an empty description.
    QTest::newRow("one description for two")
        << QJsonValue(QJsonArray { QStringLiteral("syntax1"), QStringLiteral("syntax2") })
        << QJsonValue(QJsonArray { QStringLiteral("description1") })
        << QStringList { QStringLiteral("syntax1"), QStringLiteral("syntax2") }
        << QStringList { QStringLiteral("description1"), QString() };
    // A text is split at its commas. The empty part in "syntax1,,syntax2" is dropped, so
    // "description2" goes with "syntax2", and the third description has no syntax to go with and
    // is ignored.
    QTest::newRow("comma-separated text")
        << QJsonValue(QStringLiteral("syntax1,,syntax2"))
        << QJsonValue(QStringLiteral("description1,description2,extra"))
        << QStringList { QStringLiteral("syntax1"), QStringLiteral("syntax2") }
        << QStringList { QStringLiteral("description1"), QStringLiteral("description2") };
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined)
                            << QStringList {} << QStringList {};
}

// The syntaxes come from the metadata alone, so the runner is given a bus name that no test starts
// a service for.
void DBusRunnerTest::syntaxes()
{
    QFETCH(QJsonValue, syntaxes);
    QFETCH(QJsonValue, descriptions);
    QFETCH(QStringList, expectedQueries);
    QFETCH(QStringList, expectedDescriptions);
    QJsonObject extra;
    if (!syntaxes.isUndefined()) {
        extra.insert(QStringLiteral("X-Lumora-Runner-Syntaxes"), syntaxes);
        extra.insert(QStringLiteral("X-Lumora-Runner-Syntax-Descriptions"), descriptions);
    }
    DBusRunner runner(
        nullptr, runnerMetaData(QStringLiteral("syntax"), QStringLiteral("org.tern5.test.none"), extra), {});
    QStringList queries;
    QStringList texts;
    for (const RunnerSyntax &syntax : runner.syntaxes()) {
        // With exactly one example query to a syntax, the two lists stay in step, and index i in
        // both belongs to the same syntax.
        QCOMPARE(syntax.exampleQueries().size(), 1);
        queries.append(syntax.exampleQueries().first());
        texts.append(syntax.description());
    }
    QCOMPARE(queries, expectedQueries);
    QCOMPARE(texts, expectedDescriptions);
}

// The query has to be spelled exactly as it is here, since the service picks its answer by it.
// That answer carries pixels in place of an icon name, so the name stays empty and the icon is
// built from the image data.
void DBusRunnerTest::customIcon()
{
    const QString name = busName(QStringLiteral("icon"));
    QVERIFY(start(name));
    DBusRunner runner(nullptr, runnerMetaData(QStringLiteral("remote"), name), {});
    RunnerContext context;
    context.setQuery(QStringLiteral("fooCostomIcon"));
    QVERIFY(matchOnWorker(runner, context));
    QCOMPARE(context.matches().size(), 1);
    const QueryMatch match = context.matches().first();
    QVERIFY(match.iconName().isEmpty());
    const QList<QSize> sizes = match.icon().availableSizes();
    QVERIFY(!sizes.isEmpty());
    QCOMPARE(sizes.first(), QSize(10, 10));
    // Asked for in the size it was sent in, so that no scaling blends the colours; each pixel has
    // to be opaque blue.
    const QImage image = match.icon().pixmap(QSize(10, 10)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            QCOMPARE(image.pixel(x, y), qRgba(0, 0, 255, 255));
        }
    }
}

// Width and height may be 1 to 2047 and the stride must be positive; the format must have 8 bits
// per sample and 3 or 4 channels. Anything else gives a null image and a warning. Data that is too
// short also gives a warning, but the image is still returned, hence the rows with both a warning
// and true.
void DBusRunnerTest::imageLimits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("dataSize"); // -1: exactly what the rows need
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("decoded");
    const QString metadata = QStringLiteral("Invalid image metadata");
    const QString format = QStringLiteral("Unsupported image format");
    QTest::newRow("width 0") << 0 << 10 << 40 << 8 << 4 << -1 << metadata << false;
    QTest::newRow("height 0") << 10 << 0 << 40 << 8 << 4 << -1 << metadata << false;
    QTest::newRow("width 2048") << 2048 << 1 << 8192 << 8 << 4 << -1 << metadata << false;
    QTest::newRow("height 2048") << 1 << 2048 << 4 << 8 << 4 << -1 << metadata << false;
    // The data size is given outright in this row and the two stride rows after it, because the
    // computed size depends on the very number that is wrong: a stride of -40 would give -40 * 9 +
    // 40 = -320 bytes.
    QTest::newRow("negative width") << -5 << 10 << 40 << 8 << 4 << 400 << metadata << false;
    QTest::newRow("stride 0") << 10 << 10 << 0 << 8 << 4 << 400 << metadata << false;
    QTest::newRow("negative stride") << 10 << 10 << -40 << 8 << 4 << 400 << metadata << false;
    // The largest image allowed. It needs 8188 * 2047 = 16760836 bytes.
    QTest::newRow("2047 square") << 2047 << 2047 << 2047 * 4 << 8 << 4 << -1 << QString() << true;
    QTest::newRow("three channels") << 10 << 10 << 30 << 8 << 3 << -1 << QString() << true;
    QTest::newRow("two channels") << 10 << 10 << 20 << 8 << 2 << -1 << format << false;
    QTest::newRow("16 bits") << 10 << 10 << 80 << 16 << 4 << -1 << format << false;
    // Row 9 starts at byte 360 and needs 40 bytes, up to 400. With 399 there, the nine rows before
    // it are complete and only y = 9 is reported.
    QTest::newRow("last row one byte short")
        << 10 << 10 << 40 << 8 << 4 << 399 << QStringLiteral("Image data is incomplete. y: 9 height: 10")
        << true;
    // The single row needs 100 * 4 = 400 bytes and finds 40, so the data already falls short at y
    // = 0.
    QTest::newRow("row wider than the data")
        << 100 << 1 << 400 << 8 << 4 << 40 << QStringLiteral("Image data is incomplete. y: 0 height: 1")
        << true;
    // A stride beyond the data ends the picture after the first row, without reading past it.
    QTest::newRow("huge stride") << 10 << 10 << 2147483647 << 8 << 4 << 400
                                 << QStringLiteral("Image data is incomplete. y: 1 height: 10") << true;
}

void DBusRunnerTest::imageLimits()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, stride);
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(int, dataSize);
    QFETCH(QString, warning);
    QFETCH(bool, decoded);
    RemoteImage image;
    image.width = width;
    image.height = height;
    image.rowStride = stride;
    image.bitsPerSample = bits;
    image.channels = channels;
    image.hasAlpha = channels == 4;
    // The last row needs only its pixels, not a full stride, so a buffer without padding at its
    // end counts as complete. For 10 by 10 pixels with 3 channels and a stride of 30 this is 30 *
    // 9 + 30 = 300 bytes.
    const int size = dataSize >= 0 ? dataSize : stride * (height - 1) + width * channels;
    image.data = QByteArray(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Neighbouring bytes differ, and since 7 is odd the pattern repeats only after 256 bytes.
        // A swapped channel or a shifted row therefore changes the colours, which data of one
        // value would hide.
        image.data[i] = char(i * 7);
    }
    // Has to be set before the call. It also makes the warning a requirement: Qt Test fails a test
    // whose announced message does not come. The text is escaped because its full stop would
    // otherwise stand for any character.
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    }
    const QImage result = DBusRunner::decodeImage(image);
    QCOMPARE(!result.isNull(), decoded);
    // Only the rows with exactly the data they need are compared pixel by pixel. For images cut
    // short, the test asks just for the warning and a result that is not null.
    if (decoded && dataSize < 0) {
        // Every pixel of the first and last row, byte for byte.
        for (int y : { 0, height - 1 }) {
            const int row = y * stride;
            for (int x = 0; x < width; ++x) {
                // The bytes of a pixel are red, green, blue and, with four channels, alpha; with
                // three, the pixel is opaque. The first pixel with four channels has the bytes 0,
                // 7, 14 and 21. The cast to uchar keeps values above 127 from turning negative.
                // Since the comparison is exact, a decoder that went through premultiplied colours
                // would fail it by rounding.
                const auto byte = [&](int i) { return uchar(image.data.at(row + x * channels + i)); };
                const QRgb expected = qRgba(byte(0), byte(1), byte(2), channels == 4 ? byte(3) : 255);
                QCOMPARE(result.pixel(x, y), expected);
            }
        }
    }
}

void DBusRunnerTest::invalidEntry()
{
    const QString name = busName(QStringLiteral("invalid"));
    Service *service = start(name);
    QVERIFY(service);
    QJsonObject json = runnerJson(QStringLiteral("nopath"), name);
    // Overwrites the valid path from runnerJson(), so the empty path is the only thing wrong with
    // this entry.
    json.insert(QStringLiteral("X-Lumora-DBusRunner-Path"), QString());
    // Announced before the runner is created, because the warning comes from its constructor.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid entry: \"nopath\"")));
    DBusRunner runner(nullptr, OrvPluginMetaData(json, QString()), {});
    RunnerContext context;
    context.setQuery(QStringLiteral("foo"));
    QVERIFY(matchOnWorker(runner, context));
    QVERIFY(context.matches().isEmpty());
    Q_EMIT runner.teardown();
    // Another client's call is printed; nothing from the runner came before it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        name, QStringLiteral("/wren"), QString::fromLatin1(remoteRunnerInterface), QStringLiteral("Run"));
    call << QStringLiteral("probe") << QString();
    QDBusConnection::sessionBus().send(call);
    QTRY_VERIFY_WITH_TIMEOUT(!service->lines.isEmpty(), 20000);
    QCOMPARE(service->lines, QStringList { QStringLiteral("Running:probe:") });
}

// In each row either the service or the path is bad and the other is valid, so the one complaint
// expected can only be about that one. A service ending in "*" is judged as a prefix and gets a
// complaint of its own.
void DBusRunnerTest::invalidBusAddress_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("complaint");

    const QString valid = QStringLiteral("org.tern5.test.valid");
    const QString busName = QStringLiteral("is not a valid D-Bus bus name");
    const QString prefix = QStringLiteral("is not a valid D-Bus bus name prefix");
    const QString path = QStringLiteral("is not a valid D-Bus object path");
    // Qt lets a name of one element through; the D-Bus library aborts the process on it.
    QTest::newRow("one element") << "org"
                                 << "/wren" << busName;
    QTest::newRow("empty element") << "org..tern5"
                                   << "/wren" << busName;
    QTest::newRow("trailing dot") << "org.tern5."
                                  << "/wren" << busName;
    QTest::newRow("element starting with a digit") << "org.5tern"
                                                   << "/wren" << busName;
    QTest::newRow("space") << "org.tern 5"
                           << "/wren" << busName;
    QTest::newRow("letter outside ASCII") << QStringLiteral("org.t\u00e9rn5") << "/wren" << busName;
    // "org." and 252 letters make 256 characters, one more than a bus name may have.
    QTest::newRow("256 characters") << QStringLiteral("org.") + QString(252, QLatin1Char('a')) << "/wren"
                                    << busName;
    QTest::newRow("unique name of one element") << ":1"
                                                << "/wren" << busName;
    QTest::newRow("prefix with an empty element") << "org..*"
                                                  << "/wren" << prefix;
    QTest::newRow("prefix starting with a digit") << "5org*"
                                                  << "/wren" << prefix;
    QTest::newRow("path without its slash") << valid << "wren" << path;
    QTest::newRow("path with a trailing slash") << valid << "/wren/" << path;
    QTest::newRow("path with an empty element") << valid << "//wren" << path;
    QTest::newRow("path with a hyphen") << valid << "/wr-en" << path;
}

// A desktop file naming a service or path the bus refuses gives one warning naming the file, and a
// runner that never calls anything: no Match, Actions, Run, Config or Teardown ever reaches the D-Bus
// library, which would abort the process on such a name.
void DBusRunnerTest::invalidBusAddress()
{
    QFETCH(QString, service);
    QFETCH(QString, path);
    QFETCH(QString, complaint);
    const QString file = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/badaddress%1.desktop").arg(++m_counter);
    writeFile(file, desktopEntry(QStringLiteral("bad"), service, path));

    // Starts before the runner is created, so that the warnings of its constructor are caught too.
    WarningCapture log;
    DBusRunner runner(nullptr, parseMetaDataFromDesktopFile(file), {});
    const QStringList warnings = log.warnings();
    QCOMPARE(warnings.size(), 1);
    const QString &warning = warnings.first();
    // The warning must name the file, end with the complaint and quote the offending value. Only
    // the complaint about object paths ends in "path", so that ending tells whether the path or
    // the service is the value to look for.
    QVERIFY2(warning.contains(file) && warning.endsWith(complaint)
            && warning.contains(QLatin1Char('"')
                + (complaint.endsWith(QLatin1String("path")) ? path : service) + QLatin1Char('"')),
        qPrintable(warning));

    // From here on the test sets off each kind of call the runner might make: the configuration
    // here, then two sessions with a query, a run and a teardown. The second session would show a
    // warning repeated for each session.
    runner.reloadConfiguration();
    for (int i = 0; i < 2; ++i) {
        RunnerContext context;
        context.setQuery(QStringLiteral("foo"));
        QVERIFY(matchOnWorker(runner, context));
        QVERIFY(context.matches().isEmpty());
        // A match claiming to come from the named service.
        QueryMatch forged(&runner);
        forged.setId(QStringLiteral("id1"));
        // For a prefix the star is taken off, so "5org*" becomes "5org", a name that a match from
        // that prefix could claim.
        forged.setData(QVariantList { service.chopped(service.endsWith(QLatin1Char('*')) ? 1 : 0) });
        runner.run(context, forged);
        Q_EMIT runner.teardown();
    }
    // Lets anything queued for this thread run first, so that a warning it causes is in the log
    // before the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(log.warnings(), warnings);
}

// A front end whose runners include one with a bad bus name goes on answering queries from the rest.
void DBusRunnerTest::invalidBusNameAmongRunners()
{
    // Both desktop files go into the plugin folder, and nothing is loaded by hand: the manager has
    // to discover them itself, the broken one included.
    const QString name = busName(QStringLiteral("neighbour"));
    QVERIFY(start(name));
    const QString broken = dbusPluginFolder() + QStringLiteral("/broken.desktop");
    writeFile(broken, desktopEntry(QStringLiteral("broken"), QStringLiteral("org")));
    writeFile(dbusPluginFolder() + QStringLiteral("/neighbour.desktop"),
        desktopEntry(QStringLiteral("neighbour"), name));

    WarningCapture log;
    RunnerManager manager(writeManagerConfig());
    for (const QString &query : { QStringLiteral("foo"), QStringLiteral("fooo") }) {
        QSignalSpy finished(&manager, &RunnerManager::queryFinished);
        manager.launchQuery(query);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        QCOMPARE(runnerIds(manager.matches()), QStringList { QStringLiteral("neighbour") });
    }
    // Picks out the warnings that mention the broken file. There must be one in total, although
    // two queries have been run.
    const QStringList aboutBroken = log.warnings().filter(broken);
    QCOMPARE(aboutBroken.size(), 1);

    // Every call is checked, not only the names from the metadata: a match that claims a bad service
    // is not run.
    AbstractRunner *neighbour = manager.runner(QStringLiteral("neighbour"));
    QVERIFY(neighbour);
    // The runner itself is in order here; only the service named in the match's data is bad. This
    // shows that the check is made when the call is about to go out, and not just when the runner
    // is created.
    QueryMatch forged(neighbour);
    forged.setId(QStringLiteral("id1"));
    forged.setData(QVariantList { QStringLiteral("org") });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not calling \"Run\" of \"org\"")));
    neighbour->run(RunnerContext(), forged);
}

// A query typed over one whose remote call hangs: the hung job stops waiting at once and frees its
// worker, the only one here, so that the new query's in-process matches come and the queue goes idle
// while the hung call is still out (the client would end it after 25 s; this bus never does).
void DBusRunnerTest::supersededQueryLeavesHungService()
{
    const QString name = busName(QStringLiteral("hang"));
    Service *service = startHostile(m_services, { name });
    QVERIFY(service);
    Taskmill::Queue *queue = Taskmill::Queue::instance();
    const int threads = queue->maximumNumberOfThreads();
    // With a second worker the new query's matches would come even if the hung job kept its own,
    // and the test would show nothing.
    queue->setMaximumNumberOfThreads(1);
    // The queue outlives this test. The guard is declared before the manager, so it puts the
    // number of threads back after the manager is gone.
    const auto restore = qScopeGuard([&] { queue->setMaximumNumberOfThreads(threads); });

    RunnerManager manager(writeManagerConfig());
    manager.loadRunner(
        OrvPluginMetaData(runnerJson(QStringLiteral("hanging"), name,
                              { { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/runner") } }),
            QString()));
    manager.loadRunner(delayRunnerData(QStringLiteral("delay")));
    // If the hanging runner had not been loaded, the rest would pass without a call ever hanging.
    QCOMPARE(manager.runners().size(), 2);

    QElapsedTimer sinceHang;
    manager.launchQuery(QStringLiteral("hang"));
    // This line shows that the call has arrived and the worker is waiting on it. Launching the
    // next query earlier could replace the first one before its job had started.
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("hanging ") + name), 20000);
    sinceHang.start();

    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("next"));
    const auto nextShown = [&manager] {
        const QList<QueryMatch> matches = manager.matches();
        return std::any_of(matches.cbegin(), matches.cend(), [](const QueryMatch &match) {
            return match.runner() && match.runner()->id() == QLatin1String("delay")
                && match.text() == QLatin1String("next");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(nextShown(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(queue->isIdle(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
    // The three waits above may take 45 seconds together, more than the client's time-out. This
    // check on the total rules out that the worker was freed by the time-out and not by the new
    // query.
    QVERIFY2(sinceHang.elapsed() < clientCallTimeout, qPrintable(QString::number(sinceHang.elapsed())));
    // Had the service died, the bus would have ended the call with an error, and the job would
    // have stopped for that reason.
    QCOMPARE(service->process->state(), QProcess::Running);
}

// Texts typed one after another while a service that answers one call at a time is still busy with
// the first: the texts between were superseded before the service was free, so it gets only the first
// and the last, and the last text's match is shown. A last text the runner does not take leaves the
// service with the first alone.
void DBusRunnerTest::slowServiceGetsFirstAndLastText_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("taken");
    QTest::newRow("last text taken") << QStringLiteral("last") << true;
    // "1" does not match ^[a-z], the expression the runner is loaded with below, so this text is
    // not for the service.
    QTest::newRow("last text refused") << QStringLiteral("1") << false;
}

void DBusRunnerTest::slowServiceGetsFirstAndLastText()
{
    QFETCH(QString, last);
    QFETCH(bool, taken);
    const QString name = busName(QStringLiteral("slow"));
    m_services.push_back(std::make_unique<Service>());
    Service *service = m_services.back().get();
    // The awaited "ready" stays in the service's lines, so it is the first entry in the list
    // compared at the end.
    QVERIFY(service->startUntilLine(
        QStringLiteral("/usr/bin/python3"), { QStringLiteral(SLOW_SERVICE), name }, QStringLiteral("ready")));
    // The first call is let go in any case, so that the queue can go idle.
    bool released = false;
    // The service holds its first answer until it reads a line from its input. The flag keeps the
    // guard below from writing a second one when the test has already released it; the guard
    // itself matters when a check fails earlier.
    auto release = [&] {
        if (!released) {
            released = true;
            service->process->write("\n");
            // Written now: the probe below blocks this thread, and with it the process's buffer.
            service->process->waitForBytesWritten(20000);
        }
    };
    const auto releaseAtEnd = qScopeGuard(release);

    RunnerManager manager(writeManagerConfig());
    manager.loadRunner(OrvPluginMetaData(
        runnerJson(QStringLiteral("slow"), name,
            { { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/runner") },
                { QStringLiteral("X-Lumora-Runner-Match-Regex"), QStringLiteral("^[a-z]") } }),
        QString()));
    manager.loadRunner(delayRunnerData(QStringLiteral("delay")));
    auto *delay = qobject_cast<DelayRunner *>(manager.runner(QStringLiteral("delay")));
    QVERIFY(delay);

    manager.launchQuery(QStringLiteral("first"));
    // From here the service is busy with "first", and any later call would have to queue up behind
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("match first")), 20000);
    for (const QString &text :
        { QStringLiteral("second"), QStringLiteral("third"), QStringLiteral("fourth") }) {
        manager.launchQuery(text);
        // This text's jobs have started before the next one is typed.
        QTRY_VERIFY_WITH_TIMEOUT(delay->seenQueries().contains(text), 20000);
    }
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    // Launched before the service is let go. The other way round, "fourth" would still be the
    // current text when the service became free, and could reach it.
    manager.launchQuery(last);
    release();

    // Looks for the runner and the text together, since both runners return matches and a match of
    // an earlier text would not count.
    const auto shown = [&manager](const QString &runner, const QString &text) {
        const QList<QueryMatch> matches = manager.matches();
        return std::any_of(matches.cbegin(), matches.cend(), [&](const QueryMatch &match) {
            return match.runner() && match.runner()->id() == runner && match.text() == text;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("delay"), last), 20000);
    if (taken) {
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("slow"), last), 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 20000);
    // One match from each runner that takes the last text, and none left over from the texts
    // before it.
    QCOMPARE(manager.matches().size(), taken ? 2 : 1);
    // The service answers in the order calls came: once the probe is answered, every call the jobs
    // sent has been taken.
    QDBusMessage probe = QDBusMessage::createMethodCall(
        name, QStringLiteral("/runner"), QStringLiteral("org.lumora.findra1"), QStringLiteral("Match"));
    probe << QStringLiteral("probe");
    // Sent by the test itself, past the runner and its expression. The call blocks this thread, so
    // the line the service prints for it is read only afterwards, by the events the next wait
    // processes.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(probe, QDBus::Block, 20000);
    QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(service->lines.contains(QStringLiteral("match probe")), 20000);
    // The list is complete and in order: "second", "third" and "fourth" have no line, although the
    // runner's expression would have let them through.
    QStringList expected { QStringLiteral("ready"), QStringLiteral("match first") };
    if (taken) {
        expected.append(QStringLiteral("match ") + last);
    }
    expected.append(QStringLiteral("match probe"));
    QCOMPARE(service->lines, expected);
}

void DBusRunnerTest::conversion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QJsonObject>("expectedKeys"); // top-level keys besides "OrvPlugin" and the lists

    QTest::newRow("plugin name from the key")
        << QByteArray("[Desktop Entry]\nName=DBus runner test\nComment=Some Comment\n"
                      "X-Orvane-PluginInfo-Name=testconversionfile\n")
        << QStringLiteral("testconversionfile") << QStringLiteral("DBus runner test")
        << QStringLiteral("Some Comment") << QJsonObject {};
    QTest::newRow("comment wins over description")
        << QByteArray(
               "[Desktop Entry]\nName=N\nDescription=Desc\nComment=Comm\nX-Orvane-PluginInfo-Name=both\n")
        << QStringLiteral("both") << QStringLiteral("N") << QStringLiteral("Comm") << QJsonObject {};
    QTest::newRow("description alone")
        << QByteArray("[Desktop Entry]\nName=N\nDescription=Desc\nX-Orvane-PluginInfo-Name=desc\n")
        << QStringLiteral("desc") << QStringLiteral("N") << QStringLiteral("Desc") << QJsonObject {};
    // Values take their JSON type from the key: "true" and "yes" become booleans and "3" a number,
    // while the expression and the service stay text. A key the runner does not use, such as
    // X-Orvane-Author, is not carried over.
    QTest::newRow("runner keys")
        << QByteArray("[Desktop Entry]\nName=N\nX-Orvane-PluginInfo-Name=keys\n"
                      "X-Lumora-DBusRunner-Service=org.x\nX-Lumora-DBusRunner-Path=/p\n"
                      "X-Lumora-Runner-Unique-Results=true\nX-Lumora-API=DBus2\n"
                      "X-Lumora-Runner-Min-Letter-Count=3\nX-Lumora-Runner-Match-Regex=^a\n"
                      "X-Lumora-Request-Actions-Once=yes\nX-Lumora-AdvertiseSingleRunnerQueryMode=false\n"
                      "X-Lumora-Runner-Weak-Results=true\nX-Orvane-Author=Nobody\n")
        << QStringLiteral("keys") << QStringLiteral("N") << QString()
        << QJsonObject { { QStringLiteral("X-Lumora-DBusRunner-Service"), QStringLiteral("org.x") },
               { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/p") },
               { QStringLiteral("X-Lumora-Runner-Unique-Results"), true },
               { QStringLiteral("X-Lumora-Runner-Weak-Results"), true },
               { QStringLiteral("X-Lumora-API"), QStringLiteral("DBus2") },
               { QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 3 },
               { QStringLiteral("X-Lumora-Runner-Match-Regex"), QStringLiteral("^a") },
               { QStringLiteral("X-Lumora-Request-Actions-Once"), true },
               { QStringLiteral("X-Lumora-AdvertiseSingleRunnerQueryMode"), false } };
    // A count that cannot be read becomes 0, and the key is still there.
    QTest::newRow("letter count not a number") << QByteArray(
        "[Desktop Entry]\nName=N\nX-Orvane-PluginInfo-Name=nan\nX-Lumora-Runner-Min-Letter-Count=many\n")
                                               << QStringLiteral("nan") << QStringLiteral("N") << QString()
                                               << QJsonObject { { QStringLiteral(
                                                                      "X-Lumora-Runner-Min-Letter-Count"),
                                                      0 } };
}

void DBusRunnerTest::conversion()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QJsonObject, expectedKeys);
    const QString file = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/lumora-runner-testconversionfile%1.desktop").arg(++m_counter);
    writeFile(file, content);
    RunnerManager manager(writeManagerConfig());
    const OrvPluginMetaData data = manager.convertDBusRunnerToJson(file);
    QVERIFY(data.isValid());
    QCOMPARE(data.pluginId(), id);
    QCOMPARE(data.name(), name);
    QCOMPARE(data.description(), description);
    // The metadata keeps the path of the desktop file, which is what lets later warnings name it.
    QCOMPARE(data.fileName(), file);

    // Works on a copy and takes out what is checked separately. What remains must equal the
    // expected keys exactly, so a key that should not have been carried over fails the test as
    // well.
    QJsonObject raw = data.rawData();
    raw.remove(QStringLiteral("OrvPlugin"));
    // The lists are always there, empty when the file has none.
    QCOMPARE(raw.take(QStringLiteral("X-Lumora-Runner-Syntaxes")), QJsonValue(QJsonArray()));
    QCOMPARE(raw.take(QStringLiteral("X-Lumora-Runner-Syntax-Descriptions")), QJsonValue(QJsonArray()));
    QCOMPARE(raw, expectedKeys);
}

// The converted metadata has to be good enough for loadRunner() as it is: the service and path
// from the file lead to a call, and its match carries the id from the file.
void DBusRunnerTest::convertedRunnerLoads()
{
    const QString name = busName(QStringLiteral("converted"));
    QVERIFY(start(name));
    const QString file = QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/converted.desktop");
    writeFile(file,
        "[Desktop Entry]\nName=Converted\nX-Orvane-PluginInfo-Name=converted\nX-Lumora-API=DBus\n"
        "X-Lumora-DBusRunner-Service="
            + name.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
    RunnerManager manager(writeManagerConfig());
    manager.loadRunner(manager.convertDBusRunnerToJson(file));
    QVERIFY(manager.runner(QStringLiteral("converted")));
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("foo"));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QCOMPARE(matchIds(manager.matches()), QStringList { QStringLiteral("converted_id1") });
}

void DBusRunnerTest::discovery()
{
    // A system folder and the user's folder hold a file of the same name; the user's copy counts.
    const QString systemFolder
        = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':')).first()
        + QStringLiteral("/findra/dbusplugins");
    writeFile(systemFolder + QStringLiteral("/shadowed.desktop"),
        "[Desktop Entry]\nName=System copy\nX-Orvane-PluginInfo-Name=shadowed\nX-Lumora-API=DBus\n");
    writeFile(dbusPluginFolder() + QStringLiteral("/shadowed.desktop"),
        "[Desktop Entry]\nName=User copy\nX-Orvane-PluginInfo-Name=shadowed\nX-Lumora-API=DBus\n");
    // A second file repeating an id is dropped; so is one repeating a compiled plugin's id.
    writeFile(systemFolder + QStringLiteral("/again.desktop"),
        "[Desktop Entry]\nName=Again\nX-Orvane-PluginInfo-Name=shadowed\nX-Lumora-API=DBus\n");
    // "samplerunner" is the id of the compiled plugin in the folder that is added to the library
    // paths below.
    writeFile(systemFolder + QStringLiteral("/compiled.desktop"),
        "[Desktop Entry]\nName=Remote sample\nX-Orvane-PluginInfo-Name=samplerunner\nX-Lumora-API=DBus\n");
    // cleanup() clears only the user's folder, so the system folder is removed here. The library
    // path belongs to the whole process, and later managers would find the compiled plugin if it
    // stayed. Set up before the path is added, the guard takes effect however the test ends.
    const auto cleanup = qScopeGuard([&] {
        QDir(systemFolder).removeRecursively();
        QCoreApplication::removeLibraryPath(QStringLiteral(TERN5_SAMPLE_PLUGIN_DIR));
    });
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_SAMPLE_PLUGIN_DIR));

    QStringList found;
    QString shadowedName;
    QString sampleFile;
    for (const OrvPluginMetaData &data : RunnerManager::runnerMetaDataList()) {
        found.append(data.pluginId());
        if (data.pluginId() == QLatin1String("shadowed")) {
            shadowedName = data.name();
        } else if (data.pluginId() == QLatin1String("samplerunner")) {
            sampleFile = data.fileName();
        }
    }
    // Three files carry this id: the system copy, the user's copy and again.desktop. Only one may
    // be left.
    QCOMPARE(found.count(QStringLiteral("shadowed")), 1);
    QCOMPARE(shadowedName, QStringLiteral("User copy"));
    QCOMPARE(found.count(QStringLiteral("samplerunner")), 1);
    // The entry left for this id comes from the compiled plugin, so its file is not the desktop
    // file.
    QVERIFY2(!sampleFile.endsWith(QLatin1String(".desktop")), qPrintable(sampleFile));
}

void DBusRunnerTest::singleRunnerMode()
{
    const QString name = busName(QStringLiteral("single"));
    QVERIFY(start(name));
    for (const QString id : { QStringLiteral("dbusrunnertest"), QStringLiteral("dbusrunnertestmulti") }) {
        // Only "dbusrunnertest" advertises the single-runner mode. The other can still be asked
        // for by its id, as the queries below show, but is not listed.
        const QByteArray advertise = id == QLatin1String("dbusrunnertest") ? "true" : "false";
        writeFile(dbusPluginFolder() + QLatin1Char('/') + id + QStringLiteral(".desktop"),
            "[Desktop Entry]\nName=" + id.toUtf8() + "\nX-Orvane-PluginInfo-Name=" + id.toUtf8()
                + "\nX-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\nX-Lumora-DBusRunner-"
                  "Service="
                + name.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\nX-Lumora-AdvertiseSingleRunnerQueryMode="
                + advertise + "\n");
    }
    // These are the ids of two runners: the first one advertises the mode, the second does not.
    const QString both = QStringLiteral("dbusrunnertest"), multi = QStringLiteral("dbusrunnertestmulti");

    // Reports a time-out as a list of its own, so that the comparison at the call fails with a
    // readable text. QVERIFY cannot be used in a lambda that returns a value.
    auto query = [](RunnerManager &manager, const QString &term, const QString &runnerId) {
        if (!queryAndWait(manager, term, runnerId)) {
            return QStringList { QStringLiteral("timed out") };
        }
        return runnerIds(manager.matches());
    };

    {
        RunnerManager manager(writeManagerConfig());
        QCOMPARE(query(manager, QStringLiteral("foo"), QString()), (QStringList { both, multi }));
        QCOMPARE(manager.singleModeAdvertisedRunnerIds(), QStringList { both });
        QCOMPARE(query(manager, QStringLiteral("foo"), both), QStringList { both });
        // A different runner id starts a new session for the same text.
        QCOMPARE(query(manager, QStringLiteral("foo"), multi), QStringList { multi });
        // No runner has this id: nothing comes, not even after the first rhythm's delay.
        manager.launchQuery(QStringLiteral("foo"), QStringLiteral("bla"));
        // Matches that do not come give no signal to wait for, so a fixed time has to do.
        QTest::qWait(300);
        QVERIFY(manager.matches().isEmpty());
    }
    {
        // With the first runner disabled, a plain query gets only the second. Asking for the
        // disabled one by its id loads it, which takes the number of runners from 1 to 2. It then
        // stays loaded, but the next plain query still leaves it out.
        RunnerManager manager(writeManagerConfig({ { both, false } }));
        QCOMPARE(query(manager, QStringLiteral("foo"), QString()), QStringList { multi });
        QCOMPARE(manager.runners().size(), 1);
        QCOMPARE(query(manager, QStringLiteral("foo"), both), QStringList { both });
        QCOMPARE(manager.runners().size(), 2);
        QCOMPARE(query(manager, QStringLiteral("foo"), QString()), QStringList { multi });
        QCOMPARE(manager.runners().size(), 2);
    }
}

// Icons are pixmaps, which need a GUI application.
TERN5_ISOLATED_TEST_MAIN_WITH(DBusRunnerTest, QGuiApplication)

#include "tst_dbusrunner.moc"
