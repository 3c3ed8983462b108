#ifndef LUMORA_TYPINGDELAY_H
#define LUMORA_TYPINGDELAY_H

#include "tern5runner_export.h"

#include <QSharedPointer>
#include <QTimer>

#include <atomic>
#include <functional>

namespace Lumora {

/*
 * The typing delay: slow runners match only once the user has stopped typing for a period.
 *
 *   t=0    launch "a"   -> start(): slow jobs held until t=400
 *   t=150  launch "ab"  -> start(): held until t=550 (the period counts from the last keystroke)
 *   t=550  expired()    -> held no more; the owner lets the queue look at its jobs again
 *
 * Jobs read the delay through its Gate, which they share: it outlives the delay (and the manager)
 * and is open once the delay is gone. Lives on the owner's thread; the gate is read from any.
 */
class TERN5RUNNER_EXPORT TypingDelay
{
public:
    static constexpr int defaultPeriod = 400;

    class Gate
    {
    public:
        bool isHolding() const { return m_holding.load(std::memory_order_acquire); }

    private:
        friend class TypingDelay;
        std::atomic<bool> m_holding { false };
    };

    // @p expired is called on the owner's thread when a period ends without a new start().
    TypingDelay(QObject *owner, std::function<void()> expired, int period = defaultPeriod);
    ~TypingDelay();
    TypingDelay(const TypingDelay &) = delete;
    TypingDelay &operator=(const TypingDelay &) = delete;

    // A keystroke: slow jobs are held for a whole period from now. The gate closes before this
    // returns, so jobs queued after it are held from their first look.
    void start();
    // Ends the delay at once, without expired().
    void release();
    bool isHolding() const { return m_gate->isHolding(); }
    QSharedPointer<const Gate> gate() const { return m_gate; }

private:
    void setHolding(bool holding) { m_gate->m_holding.store(holding, std::memory_order_release); }

    std::function<void()> m_expired;
    QTimer m_timer;
    int m_period;
    QSharedPointer<Gate> m_gate;
};

} // namespace Lumora

#endif
