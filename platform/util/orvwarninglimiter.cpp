/*
 * The limiters of a thread form a stack linked through m_outer, with t_current at its top, so they
 * must be destroyed in the reverse order of their creation.
 */
#include "orvwarninglimiter_p.h"

#include "orvprintable.h"

namespace {

thread_local OrvWarningLimiter *t_current = nullptr;

} // namespace

OrvWarningLimiter::OrvWarningLimiter(const QLoggingCategory &category, const QString &peer)
    : m_category(category)
    , m_peer(peer)
    , m_outer(t_current)
{
    t_current = this;
}

OrvWarningLimiter::~OrvWarningLimiter()
{
    t_current = m_outer;
    for (const QString &kind : qAsConst(m_kinds)) {
        const qint64 more = m_counted.value(kind);
        if (more > 0) {
            qCWarning(m_category).noquote().nospace()
                << "… " << more << " more like it from " << orvPrintable(m_peer) << " (" << kind << ")";
        }
    }
}

bool OrvWarningLimiter::admit(const QString &kind)
{
    OrvWarningLimiter *limiter = t_current;
    if (!limiter) {
        return true;
    }
    const auto it = limiter->m_counted.find(kind);
    if (it == limiter->m_counted.end()) {
        limiter->m_kinds.append(kind);
        // Starts at 0 because this first warning is logged: five of a kind leave 4 to report, a
        // single one no line.
        limiter->m_counted.insert(kind, 0);
        return true;
    }
    ++it.value();
    return false;
}
