/*
 * Remembers a single key with the time it was armed and lets it through once if it is confirmed
 * soon enough. Arming another key replaces the first.
 */
#include "confirmationgate.h"

#include <QElapsedTimer>

static qint64 monotonicMsec()
{
    // Started once and shared, so that times from separate calls can be compared.
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

ConfirmationGate::ConfirmationGate(int windowMsec, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(monotonicMsec))
    , m_window(windowMsec)
{
}

void ConfirmationGate::setWindow(int windowMsec)
{
    QMutexLocker locker(&m_mutex);
    m_window = windowMsec;
}

int ConfirmationGate::window() const
{
    QMutexLocker locker(&m_mutex);
    return m_window;
}

void ConfirmationGate::arm(const QString &key)
{
    const qint64 now = m_clock();
    QMutexLocker locker(&m_mutex);
    m_key = key;
    m_armedAt = now;
}

bool ConfirmationGate::isArmedLocked(const QString &key) const
{
    // The limit is inclusive: armed at 1000 with a window of 5000, the key still counts at 6000
    // but not at 6001. An empty key is never armed, which is how confirm() closes the gate.
    return !m_key.isEmpty() && m_key == key && m_clock() - m_armedAt <= m_window;
}

bool ConfirmationGate::isArmed(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    return isArmedLocked(key);
}

bool ConfirmationGate::confirm(const QString &key)
{
    QMutexLocker locker(&m_mutex);
    const bool armed = isArmedLocked(key);
    // Cleared even when the key did not match, so a request for something else also cancels the
    // pending one.
    m_key.clear();
    return armed;
}
