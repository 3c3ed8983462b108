// The rhythm of match reports on its own: held-back empty lists, collapsed bursts, the pending
// report brought forward, and the first matches reported at once when asked.

#include "matchthrottle.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Lumora;

class MatchThrottleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void resetReportsAtOnce();
    void newQueryHoldsItsEmptyListBack();
    void burstGivesOneReportPerPeriod();
    void flushBringsThePendingReportForward();
    void firstMatchesAtOnce_data();
    void firstMatchesAtOnce();

private:
    // Reports as the manager does: every report is told back to the throttle.
    void report()
    {
        times.append(clock.elapsed());
        throttle->reported(listHasMatches);
    }

    std::unique_ptr<MatchThrottle> throttle;
    QElapsedTimer clock;
    QVector<qint64> times;
    bool listHasMatches = false;
};

void MatchThrottleTest::init()
{
    throttle = std::make_unique<MatchThrottle>(this, [this] { report(); });
    times.clear();
    listHasMatches = false;
    clock.start();
}

void MatchThrottleTest::resetReportsAtOnce()
{
    // The field was cleared: nothing to wait for.
    throttle->changed(false, false, false);
    QCOMPARE(times.size(), 1);
    QVERIFY(!throttle->isPending());
    QVERIFY(!throttle->coversWorkers());
}

void MatchThrottleTest::newQueryHoldsItsEmptyListBack()
{
    throttle->changed(false, true, false);
    QVERIFY(times.isEmpty());
    QVERIFY(throttle->isPending());
    // The pending report will carry whatever workers add now.
    QVERIFY(throttle->coversWorkers());
    QTRY_COMPARE_WITH_TIMEOUT(times.size(), 1, 10000);
    QVERIFY2(times.first() >= MatchThrottle::refreshPeriod - 1, qPrintable(QString::number(times.first())));
    QVERIFY(!throttle->coversWorkers());
}

void MatchThrottleTest::burstGivesOneReportPerPeriod()
{
    throttle->changed(false, false, false);
    QCOMPARE(times.size(), 1);
    listHasMatches = true;
    for (int i = 0; i < 5; ++i) {
        throttle->changed(true, true, true);
    }
    QCOMPARE(times.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(times.size(), 2, 10000);
    QVERIFY2(times.at(1) - times.at(0) >= MatchThrottle::refreshPeriod - 1,
        qPrintable(QString::number(times.at(1) - times.at(0))));
    // A change long after the last report goes out at once.
    QTest::qWait(MatchThrottle::refreshPeriod + 10);
    throttle->changed(true, true, true);
    QCOMPARE(times.size(), 3);
}

void MatchThrottleTest::flushBringsThePendingReportForward()
{
    QVERIFY(!throttle->flush());
    throttle->changed(false, true, false);
    QVERIFY(throttle->flush());
    QCOMPARE(times.size(), 1);
    QVERIFY(!throttle->isPending());
    QVERIFY(!throttle->flush());
    QCOMPARE(times.size(), 1);
}

void MatchThrottleTest::firstMatchesAtOnce_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("default rhythm") << false;
    QTest::newRow("first matches at once") << true;
}

void MatchThrottleTest::firstMatchesAtOnce()
{
    QFETCH(bool, atOnce);
    throttle->setFirstAtOnce(atOnce);
    throttle->newQuery();
    throttle->changed(false, true, false);
    // While the first matches are awaited, workers must say when they add some.
    QCOMPARE(throttle->coversWorkers(), !atOnce);

    // A change that leaves the list empty is no first match.
    throttle->changed(true, true, false);
    QVERIFY(times.isEmpty());

    listHasMatches = true;
    throttle->changed(true, true, true);
    QCOMPARE(times.size(), atOnce ? 1 : 0);
    if (!atOnce) {
        return;
    }
    // The period counts from that report: the next change waits, and workers need not notify.
    throttle->changed(true, true, true);
    QCOMPARE(times.size(), 1);
    QVERIFY(throttle->coversWorkers());
    QTRY_COMPARE_WITH_TIMEOUT(times.size(), 2, 10000);
    QVERIFY2(times.at(1) - times.at(0) >= MatchThrottle::refreshPeriod - 1,
        qPrintable(QString::number(times.at(1) - times.at(0))));

    // The next query's first matches are "first" again.
    throttle->newQuery();
    throttle->changed(false, true, false);
    throttle->changed(true, true, true);
    QCOMPARE(times.size(), 3);
}

QTEST_GUILESS_MAIN(MatchThrottleTest)

#include "tst_matchthrottle.moc"
