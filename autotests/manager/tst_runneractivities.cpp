// History and prior search per activity, with an activities service of the test's own on its
// private bus, and the cleanup of the history of deleted activities.

#include "delayrunner.h"
#include "testenv.h"

#include <orvactivitiesconsumer.h>
#include <orvactivitiestestservice.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDBusConnection>
#include <QStandardPaths>
#include <QTest>

using namespace Lumora;

static const QString s_activityA = QStringLiteral("aaaaaaaa-0000-0000-0000-000000000001");
static const QString s_activityB = QStringLiteral("bbbbbbbb-0000-0000-0000-000000000002");
static const QString s_activityC = QStringLiteral("cccccccc-0000-0000-0000-000000000003");
static const QString s_activityX = QStringLiteral("xxxxxxxx-0000-0000-0000-000000000004");
static const QString s_activityY = QStringLiteral("yyyyyyyy-0000-0000-0000-000000000005");

class RunnerActivitiesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void historyPerActivity();
    void absentActivitiesForgottenSlowly();
    void droppedActivitiesForgottenOnSecondList_data();
    void droppedActivitiesForgottenOnSecondList();
    void droppedActivityCountedAtStarts();

private:
    void runQuery(RunnerManager *manager, const QString &query);
    static QStringList storedHistoryKeys();
    static QStringList storedAbsences();
};

void RunnerActivitiesTest::runQuery(RunnerManager *manager, const QString &query)
{
    manager->launchQuery(query);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->matches().isEmpty() && Taskmill::Queue::instance()->isIdle(), 10000);
    QVERIFY(manager->runMatch(manager->matches().first()));
}

QStringList RunnerActivitiesTest::storedHistoryKeys()
{
    OrvConfig state(
        QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
    QStringList keys = state.group("LumoraRunnerManager").group("History").keyList();
    keys.sort();
    return keys;
}

QStringList RunnerActivitiesTest::storedAbsences()
{
    OrvConfig state(
        QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
    return state.group("LumoraRunnerManager").readEntry("HistoryAbsences", QStringList());
}

void RunnerActivitiesTest::historyPerActivity()
{
    // The service speaks from a connection of its own, as another process would.
    QDBusConnection serviceBus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
    QVERIFY(serviceBus.isConnected());
    OrvActivities::TestService service;
    service.setActivities({ s_activityA, s_activityB });
    service.setCurrentActivity(s_activityA);
    QVERIFY(service.registerOn(serviceBus));

    RunnerManager manager(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/activitiesrc"));
    manager.loadRunner(delayRunnerData(QStringLiteral("r")));
    // The prior search lives per activity: it reads empty once the manager knows activity A.
    manager.setPriorSearch(QStringLiteral("before"));
    QTRY_VERIFY_WITH_TIMEOUT(manager.priorSearch().isEmpty(), 10000);
    manager.setPriorSearch(QStringLiteral("in A"));

    runQuery(&manager, QStringLiteral("queryA"));
    QCOMPARE(manager.history(), QStringList { QStringLiteral("queryA") });

    service.setCurrentActivity(s_activityB);
    QTRY_VERIFY_WITH_TIMEOUT(manager.history().isEmpty(), 10000);
    QVERIFY(manager.priorSearch().isEmpty());
    runQuery(&manager, QStringLiteral("queryB"));
    QCOMPARE(manager.history(), QStringList { QStringLiteral("queryB") });

    service.setCurrentActivity(s_activityA);
    QTRY_COMPARE_WITH_TIMEOUT(manager.history(), QStringList { QStringLiteral("queryA") }, 10000);
    QCOMPARE(manager.priorSearch(), QStringLiteral("in A"));
    QCOMPARE(storedHistoryKeys(), (QStringList { s_activityA, s_activityB }));

    // A service that lists nothing deletes nothing.
    service.setActivities({});
    // The running service leaves B out of two lists: B is deleted, and its history goes.
    service.setActivities({ s_activityA });
    service.setActivities({ s_activityA, s_activityC });
    QTRY_COMPARE_WITH_TIMEOUT(storedHistoryKeys(), QStringList { s_activityA }, 10000);
    QCOMPARE(manager.history(), QStringList { QStringLiteral("queryA") });
}

// An activity missing when the service starts keeps its history until it was missing at three
// starts in a row; a start whose list is empty counts for nothing.
void RunnerActivitiesTest::absentActivitiesForgottenSlowly()
{
    {
        OrvConfig state(
            QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
        OrvConfigGroup history = state.group("LumoraRunnerManager").group("History");
        history.writeEntry(s_activityA, QStringList { QStringLiteral("qa") });
        history.writeEntry(s_activityB, QStringList { QStringLiteral("qb") });
        state.group("LumoraRunnerManager").deleteEntry("HistoryAbsences");
        QVERIFY(state.sync());
    }
    QDBusConnection serviceBus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service2"));
    QVERIFY(serviceBus.isConnected());
    OrvActivities::TestService service;
    service.setActivities({ s_activityA });
    service.setCurrentActivity(s_activityA);
    RunnerManager manager(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/activitiesrc2"));
    const QString absentOnce = QStringLiteral("1 ") + s_activityB;
    const QString absentTwice = QStringLiteral("2 ") + s_activityB;

    QVERIFY(service.registerOn(serviceBus));
    QTRY_COMPARE_WITH_TIMEOUT(storedAbsences(), QStringList { absentOnce }, 10000);
    QCOMPARE(storedHistoryKeys(), (QStringList { s_activityA, s_activityB }));

    auto restart = [&](const QStringList &activities) {
        service.unregister();
        service.setActivities(activities);
        return service.registerOn(serviceBus);
    };
    // A watcher made after the manager, on the same connection, hears the service's answers after
    // the manager did: once it runs, the manager has taken the empty list in too.
    {
        OrvActivities::Consumer watcher;
        QVERIFY(restart({}));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.serviceStatus(), OrvActivities::Consumer::Running, 10000);
    }
    QCOMPARE(storedAbsences(), QStringList { absentOnce });
    QVERIFY(restart({ s_activityA }));
    QTRY_COMPARE_WITH_TIMEOUT(storedAbsences(), QStringList { absentTwice }, 10000);
    QCOMPARE(storedHistoryKeys(), (QStringList { s_activityA, s_activityB }));

    QVERIFY(restart({ s_activityA }));
    QTRY_COMPARE_WITH_TIMEOUT(storedHistoryKeys(), QStringList { s_activityA }, 10000);
    QVERIFY(storedAbsences().isEmpty());
}

// One list of the running service never deletes a history: an activity goes once a second, later
// list leaves it out too.
void RunnerActivitiesTest::droppedActivitiesForgottenOnSecondList_data()
{
    QTest::addColumn<QVector<QStringList>>("lists");
    QTest::addColumn<QStringList>("kept");

    const QStringList all { s_activityA, s_activityB, s_activityC };
    QTest::newRow("one list without any of them") << QVector<QStringList> { { s_activityX } } << all;
    QTest::newRow("a second list without them")
        << QVector<QStringList> { { s_activityX }, { s_activityX, s_activityY } } << QStringList();
    QTest::newRow("an empty list is not a second") << QVector<QStringList> { { s_activityX }, {} } << all;
    QTest::newRow("named again in between") << QVector<QStringList> { { s_activityX },
        { s_activityA, s_activityX }, { s_activityX, s_activityY } }
                                            << QStringList { s_activityA };
    QTest::newRow("left out one by one") << QVector<QStringList> { { s_activityA, s_activityB },
        { s_activityA } } << QStringList { s_activityA, s_activityB };
}

void RunnerActivitiesTest::droppedActivitiesForgottenOnSecondList()
{
    QFETCH(QVector<QStringList>, lists);
    QFETCH(QStringList, kept);
    const QStringList all { s_activityA, s_activityB, s_activityC };
    {
        OrvConfig state(
            QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
        state.group("LumoraRunnerManager").deleteGroup();
        OrvConfigGroup history = state.group("LumoraRunnerManager").group("History");
        for (const QString &id : all) {
            history.writeEntry(id, QStringList { QStringLiteral("q") + id });
        }
        QVERIFY(state.sync());
    }
    const QString connectionName = QStringLiteral("lists-") + QString::fromLatin1(QTest::currentDataTag());
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    QVERIFY(serviceBus.isConnected());
    OrvActivities::TestService service;
    service.setActivities(all);
    service.setCurrentActivity(s_activityA);
    QVERIFY(service.registerOn(serviceBus));
    RunnerManager manager(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/activitiesrc3"));
    // Made after the manager, on the same connection: once it runs, the manager runs too.
    OrvActivities::Consumer watcher;
    QTRY_COMPARE_WITH_TIMEOUT(watcher.serviceStatus(), OrvActivities::Consumer::Running, 10000);
    QCOMPARE(manager.history(), QStringList { QStringLiteral("q") + s_activityA });

    int step = 0;
    for (const QStringList &list : qAsConst(lists)) {
        // The switch to a new activity follows the list on the same connection: once the manager's
        // prior search reads empty, it has handled the list too.
        manager.setPriorSearch(QStringLiteral("before the switch"));
        service.setActivities(list);
        service.setCurrentActivity(QStringLiteral("switch-") + QString::number(++step));
        QTRY_VERIFY_WITH_TIMEOUT(manager.priorSearch().isEmpty(), 10000);
    }
    QCOMPARE(storedHistoryKeys(), kept);
    service.unregister();
    QDBusConnection::disconnectFromBus(connectionName);
}

// A new owner of the service name is judged on its own lists: what the one before it left out does
// not make its first list a second one. The absences at starts still count as before.
void RunnerActivitiesTest::droppedActivityCountedAtStarts()
{
    {
        OrvConfig state(
            QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
        state.group("LumoraRunnerManager").deleteGroup();
        OrvConfigGroup history = state.group("LumoraRunnerManager").group("History");
        history.writeEntry(s_activityA, QStringList { QStringLiteral("qa") });
        history.writeEntry(s_activityB, QStringList { QStringLiteral("qb") });
        QVERIFY(state.sync());
    }
    QDBusConnection serviceBus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service4"));
    QVERIFY(serviceBus.isConnected());
    OrvActivities::TestService service;
    service.setActivities({ s_activityA, s_activityB });
    service.setCurrentActivity(s_activityA);
    QVERIFY(service.registerOn(serviceBus));
    RunnerManager manager(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/activitiesrc4"));
    {
        OrvActivities::Consumer watcher;
        QTRY_COMPARE_WITH_TIMEOUT(watcher.serviceStatus(), OrvActivities::Consumer::Running, 10000);
    }
    const QStringList both { s_activityA, s_activityB };
    int step = 0;
    auto list = [&](const QStringList &activities) {
        manager.setPriorSearch(QStringLiteral("before the switch"));
        service.setActivities(activities);
        service.setCurrentActivity(QStringLiteral("switch-") + QString::number(++step));
        return QTest::qWaitFor([&] { return manager.priorSearch().isEmpty(); }, 10000);
    };
    auto restart = [&](const QStringList &activities) {
        service.unregister();
        service.setActivities(activities);
        return service.registerOn(serviceBus);
    };

    QVERIFY(list({ s_activityA }));
    QCOMPARE(storedHistoryKeys(), both);
    QVERIFY(restart({ s_activityA }));
    QTRY_COMPARE_WITH_TIMEOUT(storedAbsences(), QStringList { QStringLiteral("1 ") + s_activityB }, 10000);
    QVERIFY(list({ s_activityA, s_activityX }));
    QCOMPARE(storedHistoryKeys(), both);
    QVERIFY(restart({ s_activityA }));
    QTRY_COMPARE_WITH_TIMEOUT(storedAbsences(), QStringList { QStringLiteral("2 ") + s_activityB }, 10000);
    QVERIFY(restart({ s_activityA }));
    QTRY_COMPARE_WITH_TIMEOUT(storedHistoryKeys(), QStringList { s_activityA }, 10000);
}

TERN5_ISOLATED_TEST_MAIN(RunnerActivitiesTest)

#include "tst_runneractivities.moc"
