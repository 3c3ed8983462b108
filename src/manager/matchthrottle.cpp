#include "matchthrottle.h"

namespace Lumora {

MatchThrottle::MatchThrottle(QObject *owner, std::function<void()> report)
    : m_report(std::move(report))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, owner, [this] {
        // Cleared before the report reads the list: a worker that still saw it set added its
        // matches before that.
        m_armed.store(false);
        m_report();
    });
    m_sinceReport.start();
}

void MatchThrottle::changed(bool hasQuery, bool holdEmpty, bool hasMatches)
{
    if (hasQuery) {
        const qint64 elapsed = m_sinceReport.elapsed();
        if (elapsed >= refreshPeriod || (waitingForFirst() && hasMatches)) {
            disarm();
            m_report();
        } else {
            arm(int(refreshPeriod - elapsed));
        }
        return;
    }
    disarm();
    if (holdEmpty) {
        arm(refreshPeriod);
        m_sinceReport.restart();
    } else {
        m_report();
    }
}

bool MatchThrottle::flush()
{
    if (!m_timer.isActive()) {
        return false;
    }
    disarm();
    m_report();
    return true;
}

void MatchThrottle::reported(bool withMatches)
{
    m_sinceReport.restart();
    if (withMatches) {
        m_firstReported = true;
    }
}

void MatchThrottle::arm(int msec)
{
    m_armed.store(!waitingForFirst());
    m_timer.start(msec);
}

void MatchThrottle::disarm()
{
    m_timer.stop();
    m_armed.store(false);
}

} // namespace Lumora
