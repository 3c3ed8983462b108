#ifndef LUMORA_SEARCHPROVIDERDISPATCHER_P_H
#define LUMORA_SEARCHPROVIDERDISPATCHER_P_H

#include "runnercontext.h"

#include <QDBusMessage>
#include <QMutex>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class SearchProviderRunner;

namespace Lumora {

namespace SearchProviders {

/*
 * The calls of a query go out for every provider of a manager at once, from one thread of their own,
 * rather than from each provider's job in turn: a job that waits for its provider holds a worker,
 * and with fewer workers than providers the providers would answer one after another.
 *
 *     job of provider A runs    ->  calls of A, B and C sent together (dispatcher thread)
 *     replies come              ->  GetInitialResultSet -> GetResultMetas chained there, bounded
 *     jobs of A, B, C run       ->  each waits for its own result, usually there already, reads
 *                                    the metas and adds the matches
 *
 * The dispatcher never touches a runner: what its calls need (names, settings, the result set a
 * refined query starts from, whether the runner is still its manager's) is a ProviderState that the
 * runner and the calls in flight share. A runner that is destroyed or leaves its manager marks its
 * state gone: no call is sent for it after that, and a reply to one still out is dropped.
 */

// The D-Bus library's own bound of a call, beyond ours: ours always ends the wait first, so that the
// bound the user sees is one precise timer, and the library forgets the call a little later.
inline constexpr int libraryBoundSlack = 1000;

// What a provider's calls need, shared by its runner and the calls in flight.
class ProviderState
{
public:
    ProviderState(
        const QString &id, const QString &busName, const QString &path, bool autoStart, bool autoRestart);

    // A call of @p method to the provider; one that does not start it when AutoStart is false, or
    // once it has answered when AutoRestart is false.
    QDBusMessage methodCall(const QString &method, const QVariantList &arguments) const;
    // Whether a call may start the provider now.
    bool startsProvider() const;

    const QString id;
    const QString busName;
    const QString path;
    const bool autoStart;
    const bool autoRestart;
    // Set by the first answer.
    std::atomic<bool> answered { false };
    std::atomic<int> maxResults { 0 };
    std::atomic<int> callTimeout { 0 };
    std::atomic<int> finishTimeout { 0 };

    // The mutex guards whether the runner may still be called, the filters its manager applies
    // before it gives the runner a job (copied from the runner on its thread, so that another job
    // can read them), and the last answered result set of the match session, which refined queries
    // start from; calls of one runner overlap, and the newest query's answer wins, by sequence.
    struct ResultSet
    {
        quint64 sequence = 0;
        QStringList terms;
        QStringList ids;
        bool refinable = false;
    };
    mutable QMutex mutex;
    bool gone = false;
    bool suspended = false;
    // Off, and loaded by its manager for single-runner queries only.
    bool ownQueriesOnly = false;
    int minLetterCount = 0;
    RunnerContext::Types ignoredTypes;
    QRegularExpression matchRegex;
    quint64 sequence = 0;
    ResultSet previous;

    // Whether its manager gives the runner a job for @p context's query, by the manager's one rule
    // (RunnerEligibility; caller holds mutex).
    bool takesLocked(const RunnerContext &context) const;

    // The runner, for another job to add its matches (QueryCalls::waitFor()); null once the runner
    // is being destroyed, which takes the lock for writing. Nothing else reaches the runner.
    QReadWriteLock runnerLock;
    SearchProviderRunner *runner = nullptr;
};

// What a provider answered for a query: the metas of the ids shown, still to be read.
struct ProviderResult
{
    QStringList shown;
    QVariant metas;
};

// The calls of one query for the providers of one manager.
class QueryCalls
{
public:
    QueryCalls(RunnerContext &context, const QStringList &terms);
    ~QueryCalls();

    // Any thread: whether the query is still the current one.
    bool isCurrent() const;
    const QStringList &terms() const { return m_terms; }

    // Worker thread, from @p provider's job: the result of its calls, once they are over; nothing
    // when they failed, when the query went stale first (looked at every staleCheckInterval ms),
    // when @p timeout milliseconds passed or when another job added its matches already. After a
    // timeout the calls go on, and their result is added to the query as it comes (finish()).
    //
    // While it waits, the job adds the matches of other providers whose results are in and whose
    // jobs have not taken them yet: with fewer workers than providers, jobs waiting for providers
    // that hang would otherwise keep the answers of the others from the user until their bound.
    std::optional<ProviderResult> waitFor(const ProviderState *provider, RunnerContext &context, int timeout);

    // Dispatcher thread: the calls of @p index are over. When their job has stopped waiting, the
    // result's matches are added here, if the query is still current.
    void finish(int index, std::optional<ProviderResult> result);
    std::shared_ptr<ProviderState> provider(int index) const;

private:
    friend class ProviderGroup;
    // Caller holds m_mutex. The index of @p provider's calls, or -1.
    int indexOfLocked(const ProviderState *provider) const;
    // Whether these are the calls of @p context's query. A manager has one query that is not stale
    // at a time, so a query still current with the same text and mode is that one.
    bool belongTo(const RunnerContext &context) const;
    // Adds the matches of @p result of @p provider to @p context through its runner, unless the
    // runner is gone. Called without m_mutex.
    void addResultOf(const std::shared_ptr<ProviderState> &provider, const ProviderResult &result,
        RunnerContext &context) const;

    // Shares the query's record: it tells when the query went stale.
    RunnerContext m_context;
    const QStringList m_terms;

    // The mutex guards the calls and their outcomes; answered is signalled as each is over.
    struct Call
    {
        std::shared_ptr<ProviderState> provider;
        bool done = false;
        // Set when a job took the result to add its matches.
        bool taken = false;
        // Set when the provider's job stopped waiting before the result came.
        bool late = false;
        std::optional<ProviderResult> result;
    };
    mutable QMutex m_mutex;
    QWaitCondition m_answered;
    std::vector<Call> m_calls;
};

/*
 * The providers of one manager (the runners' parent), or a runner of none on its own. The first job
 * of a query to ask starts the calls of every member its manager gives a job for that query; the
 * group keeps them until the next query's first job replaces them.
 *
 * A group of a manager watches it: a provider runner that leaves it (the manager retires runners it
 * no longer uses by taking them from its children) is gone from then on.
 *
 * Which members take a query is worked out from what the runners publish (ProviderState::takesLocked,
 * and slow runners wait for their own jobs); of the manager's own reasons only one is told to the
 * runners: that it keeps a runner only for single-runner queries while it is off.
 */
class ProviderGroup
{
public:
    // The group of @p owner's providers, joined by @p provider of @p runner; a group of its own for a
    // runner without parent. The runner's thread.
    static std::shared_ptr<ProviderGroup> join(
        QObject *owner, const QObject *runner, const std::shared_ptr<ProviderState> &provider);
    // The runner's thread: @p provider leaves the group and is gone.
    void leave(const ProviderState *provider);
    ~ProviderGroup();

    // The match session ended: the last query's calls, and the query's record they share, go.
    void forgetQuery();

    // Worker thread, from @p provider's job: the calls of the query of @p context, started now for
    // every member that takes it unless they are out already; nothing when the query is stale or
    // the provider gone.
    std::shared_ptr<QueryCalls> callsFor(
        const std::shared_ptr<ProviderState> &provider, RunnerContext &context, const QStringList &terms);

private:
    class Watcher;
    ProviderGroup() = default;
    void childRemoved(const QObject *child);

    QObject *m_owner = nullptr;
    std::unique_ptr<Watcher> m_watcher;

    // The mutex guards the members and the current query's calls.
    QMutex m_mutex;
    struct Member
    {
        const QObject *runner;
        std::shared_ptr<ProviderState> provider;
    };
    QVector<Member> m_members;
    std::shared_ptr<QueryCalls> m_current;
};

// Sends the calls of @p indices of @p calls, from the dispatcher thread. Any thread.
void dispatch(const std::shared_ptr<QueryCalls> &calls, const QVector<int> &indices);

} // namespace SearchProviders
} // namespace Lumora

#endif
