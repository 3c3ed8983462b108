// The typing delay on its own: a whole period from the last keystroke, a gate that jobs share and
// that opens when the delay ends or goes.

#include "typingdelay.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Lumora;

class TypingDelayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdsForAWholePeriodFromTheLastKeystroke();
    void releaseOpensWithoutExpiring();
    void gateOutlivesTheDelay();
};

// Keystrokes 100 ms apart keep the gate shut; it opens one period after the last of them, and
// expired() comes once.
void TypingDelayTest::holdsForAWholePeriodFromTheLastKeystroke()
{
    const int period = 200;
    int expired = 0;
    bool openWhenExpired = false;
    TypingDelay *delayPointer = nullptr;
    TypingDelay delay(
        this,
        [&] {
            ++expired;
            openWhenExpired = !delayPointer->isHolding();
        },
        period);
    delayPointer = &delay;
    QVERIFY(!delay.isHolding());

    QElapsedTimer sinceLast;
    for (int key = 0; key < 3; ++key) {
        delay.start();
        sinceLast.start();
        QVERIFY(delay.isHolding());
        QTest::qWait(100);
        QCOMPARE(expired, 0);
        QVERIFY(delay.isHolding());
    }
    QTRY_COMPARE_WITH_TIMEOUT(expired, 1, 10000);
    QVERIFY2(sinceLast.elapsed() >= period, qPrintable(QString::number(sinceLast.elapsed())));
    QVERIFY(openWhenExpired);
    QVERIFY(!delay.isHolding());
    // No second expiry for the same period.
    QTest::qWait(period);
    QCOMPARE(expired, 1);
}

void TypingDelayTest::releaseOpensWithoutExpiring()
{
    int expired = 0;
    TypingDelay delay(
        this, [&] { ++expired; }, 50);
    delay.start();
    delay.release();
    QVERIFY(!delay.isHolding());
    QTest::qWait(150);
    QCOMPARE(expired, 0);
}

// A job may hold the gate after the manager (and its delay) are gone: it must not stay shut.
void TypingDelayTest::gateOutlivesTheDelay()
{
    QSharedPointer<const TypingDelay::Gate> gate;
    {
        TypingDelay delay(
            this, [] {}, 10000);
        delay.start();
        gate = delay.gate();
        QVERIFY(gate->isHolding());
    }
    QVERIFY(!gate->isHolding());
}

QTEST_GUILESS_MAIN(TypingDelayTest)
#include "tst_typingdelay.moc"
