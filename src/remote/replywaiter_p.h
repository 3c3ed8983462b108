#ifndef LUMORA_REPLYWAITER_P_H
#define LUMORA_REPLYWAITER_P_H

#include "runnercontext.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace Lumora {

/*
 * Waits on the calling (job) thread for D-Bus calls in flight. A local event loop delivers each reply
 * to its handler on this thread as it comes; the wait ends when every call has finished, when the
 * deadline passes, or early when the query's context goes stale: a superseded query must not keep
 * its worker for a peer that does not answer. Calls still out then stay behind; their replies, when
 * they come, find no watcher and are dropped.
 *
 * The context has no signal for going stale that reaches the job thread, so a timer looks at it
 * every staleCheckInterval milliseconds while the loop sleeps; the thread does nothing in between.
 *
 *     ReplyWaiter waiter;
 *     waiter.add(bus.asyncCall(call, bound + slack), [&](const QDBusPendingCall &reply) { ... });
 *     if (waiter.wait(context, bound) == ReplyWaiter::TimedOut) { ... }
 *
 * A waiter waits once: make one for every round of calls.
 */
class ReplyWaiter
{
public:
    using Handler = std::function<void(const QDBusPendingCall &reply)>;

    enum Outcome {
        Answered, // every call finished (with a reply or an error)
        Stale, // the context went stale first
        TimedOut, // the deadline passed first
    };

    // How often a wait looks whether its query is still the current one, in milliseconds.
    static constexpr int staleCheckInterval = 50;

    void add(const QDBusPendingCall &call, Handler handler)
    {
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(call);
        QDBusPendingCallWatcher *raw = watcher.get();
        ++m_pending;
        // A watcher of a call that is already over still emits finished(), from the event loop.
        QObject::connect(raw, &QDBusPendingCallWatcher::finished, &m_loop, [this, raw, handler]() {
            if (m_done) {
                return;
            }
            handler(*raw);
            if (--m_pending == 0) {
                m_loop.quit();
            }
        });
        m_watchers.push_back(std::move(watcher));
    }

    // The calls not finished yet.
    int pending() const { return m_pending; }

    // Waits for the calls added so far, at most @p timeout milliseconds (none when negative). No
    // handler runs once it has returned.
    Outcome wait(const RunnerContext &context, int timeout = -1)
    {
        if (m_pending == 0) {
            return Answered;
        }
        if (!context.isValid()) {
            m_done = true;
            return Stale;
        }
        Outcome outcome = Answered;
        QTimer staleCheck;
        staleCheck.setInterval(staleCheckInterval);
        QObject::connect(&staleCheck, &QTimer::timeout, &m_loop, [this, &context, &outcome]() {
            if (!context.isValid()) {
                outcome = Stale;
                m_loop.quit();
            }
        });
        staleCheck.start();
        // The bound is what the user waits at most: a precise timer, which never fires early.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        if (timeout >= 0) {
            QObject::connect(&deadline, &QTimer::timeout, &m_loop, [this, &outcome]() {
                outcome = TimedOut;
                m_loop.quit();
            });
            deadline.start(timeout);
        }
        m_loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_done = true;
        return outcome;
    }

private:
    QEventLoop m_loop;
    int m_pending = 0;
    bool m_done = false;
    // Destroyed before the loop, which is their connections' context.
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> m_watchers;
};

} // namespace Lumora

#endif
