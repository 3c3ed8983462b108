#ifndef LUMORA_MATCHTHROTTLE_H
#define LUMORA_MATCHTHROTTLE_H

#include "tern5runner_export.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <functional>

namespace Lumora {

/*
 * The rhythm in which a query's matches are reported: at most one report per refresh period while
 * results stream in.
 *
 *   t=0    launch "abc"  -> changed() with no query yet: a report armed for 250 ms (the empty list
 *                           of the new query is shown only if nothing comes before)
 *   t=40   match A       -> period not over: armed for the remaining 210 ms
 *   t=90   match B       -> still armed (one report pending)
 *   t=250  timer fires   -> report [A, B]
 *   t=300  match C       -> armed for 200 ms ... unless the query ends first: flush() brings the
 *                           pending report forward.
 *
 * With firstAtOnce, the first change that brings matches to a query is reported at once and the
 * period counts from that report.
 *
 * Lives on the owner's thread; coversWorkers() may be read from any thread.
 */
class TERN5RUNNER_EXPORT MatchThrottle
{
public:
    static constexpr int refreshPeriod = 250;

    // @p report is called (on the owner's thread) when the pending report is due; the owner tells
    // reported() about every report it makes, by that road or another.
    MatchThrottle(QObject *owner, std::function<void()> report);

    bool firstAtOnce() const { return m_firstAtOnce; }
    void setFirstAtOnce(bool atOnce) { m_firstAtOnce = atOnce; }

    // A new query begins: its first matches are again "first".
    void newQuery() { m_firstReported = false; }

    // The owner's list changed. @p hasQuery: a query is current (otherwise the list was emptied by
    // a reset); @p holdEmpty: the reset is for a new query, so its empty list is held back;
    // @p hasMatches: the list is not empty.
    void changed(bool hasQuery, bool holdEmpty, bool hasMatches);
    // Makes a pending report now; returns whether there was one.
    bool flush();
    void reported(bool withMatches);
    bool isPending() const { return m_timer.isActive(); }

    // Any thread: whether the pending report will carry what a worker adds now, so the worker's
    // notice need not reach the owner's thread.
    bool coversWorkers() const { return m_armed.load(); }

private:
    void arm(int msec);
    void disarm();
    bool waitingForFirst() const { return m_firstAtOnce && !m_firstReported; }

    std::function<void()> m_report;
    QTimer m_timer;
    QElapsedTimer m_sinceReport;
    // Mirrors m_timer.isActive() for workers, except while the first matches are awaited with
    // firstAtOnce: their notices must come through then.
    std::atomic<bool> m_armed { false };
    bool m_firstAtOnce = false;
    bool m_firstReported = false;
};

} // namespace Lumora

#endif
