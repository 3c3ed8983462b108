#ifndef CONFIRMATIONGATE_H
#define CONFIRMATIONGATE_H

#include <QMutex>
#include <QString>

#include <functional>

/*
 * Holds back an action until it is asked for twice: the first request arms the gate for that key,
 * and only a second one within the window goes through. A request after the window, or for another
 * key, arms the gate afresh.
 *
 *     arm("reboot")          at 0 ms
 *     confirm("reboot")      at 3000 ms with a 5000 ms window: true, and the gate is closed again
 *     confirm("reboot")      at 3100 ms: false (nothing armed)
 *
 * Safe from any thread: the runner arms and confirms on the manager's thread and asks isArmed()
 * from its match jobs.
 */
class ConfirmationGate
{
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit ConfirmationGate(int windowMsec, Clock clock = {});

    void setWindow(int windowMsec);
    int window() const;

    // Arms the gate for @p key, replacing whatever was armed before.
    void arm(const QString &key);
    // Whether @p key is armed and its window has not passed.
    bool isArmed(const QString &key) const;
    // True when @p key was armed within the window; the gate is closed afterwards either way.
    bool confirm(const QString &key);

private:
    bool isArmedLocked(const QString &key) const;

    const Clock m_clock;
    // m_mutex guards the armed key, when it was armed and the window.
    mutable QMutex m_mutex;
    QString m_key;
    qint64 m_armedAt = 0;
    int m_window;
};

#endif
