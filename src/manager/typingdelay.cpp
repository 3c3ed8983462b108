#include "typingdelay.h"

namespace Lumora {

TypingDelay::TypingDelay(QObject *owner, std::function<void()> expired, int period)
    : m_expired(std::move(expired))
    , m_period(period)
    , m_gate(new Gate)
{
    m_timer.setSingleShot(true);
    // Slow runners are held back for the whole period, never a little less.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, owner, [this] {
        setHolding(false);
        m_expired();
    });
}

TypingDelay::~TypingDelay()
{
    // Jobs that outlive us are not held for a period that nobody ends.
    setHolding(false);
}

void TypingDelay::start()
{
    setHolding(true);
    m_timer.start(m_period);
}

void TypingDelay::release()
{
    m_timer.stop();
    setHolding(false);
}

} // namespace Lumora
