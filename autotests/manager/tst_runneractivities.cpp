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

class RunnerActivitiesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void historyPerActivity();
    void absentActivitiesForgottenSlowly();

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
    // The running service stops listing B: B is deleted, and its history goes at once.
    service.setActivities({ s_activityA });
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

TERN5_ISOLATED_TEST_MAIN(RunnerActivitiesTest)

#include "tst_runneractivities.moc"
