#ifndef LUMORA_RUNNERCONTEXT_P_H
#define LUMORA_RUNNERCONTEXT_P_H

#include "launchcounts_p.h"
#include "querymatch.h"
#include "runnercontext.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedData>
#include <QSharedPointer>

#include <atomic>
#include <memory>

namespace Lumora {

/*
 * Hears of every change of a record's matches in place of its owner's signal: on the thread that
 * made the change, with none of the record's locks held. The manager's run listens to the record of
 * its query, so that change notices and job reports reach the manager's thread by one road.
 */
class RecordListener
{
public:
    virtual ~RecordListener();
    // Any thread. Must not block and must not call back into the record.
    virtual void recordChanged() = 0;
};

// What the runner said about one run of a match: failed and why, the query text it asks the front
// end to show, whether the query stays out of the history.
struct RunOutcome
{
    bool failed = false;
    QString failure;
    QString requestedText;
    int requestedCursorPosition = 0;
    bool keepOutOfHistory = false;
};

class RunnerContextPrivate : public QSharedData
{
public:
    // Owner's thread: runs @p match through @p context (RunnerContext::run(), which counts the
    // launch unless it failed) and returns what the runner said about this run alone; nothing of it
    // stays in the record.
    static RunOutcome runMatch(RunnerContext &context, const QueryMatch &match);

    // The record behind @p context, for the library's own use.
    static RunnerContextPrivate *get(const RunnerContext &context) { return context.d.data(); }

    explicit RunnerContextPrivate(RunnerContext *context);
    // The copy made when the owner resets while jobs still share the record: only the launch
    // counts and the owner carry over.
    RunnerContextPrivate(const RunnerContextPrivate &other);
    ~RunnerContextPrivate();
    RunnerContextPrivate &operator=(const RunnerContextPrivate &) = delete;

    // Merges one match; the caller holds the write lock.
    void addMatch(const QueryMatch &match);

    // Matches handed in by addMatches() and not merged yet. Workers push their batch and only one of
    // them at a time (the one that sets merging) takes the write lock to merge every batch waiting
    // by then, so adders do not queue up on the lock behind each other.
    struct PendingBatch
    {
        QList<QueryMatch> matches;
        PendingBatch *next = nullptr;
    };
    // Any thread, no lock held.
    void push(const QList<QueryMatch> &batch);
    // Any thread, no lock held: merges the waiting batches unless another thread is doing so; that
    // thread then also merges ours before it stops.
    void combine();
    // Any thread, no lock held: merges what waits now, so that the caller's next read sees every
    // batch whose addMatches() has returned.
    void mergePending();
    // Merges what waits, in the order it was added (dropped when the record is stale); the caller
    // holds the write lock. Returns the spent batches, to be freed after unlocking.
    PendingBatch *mergePendingLocked();
    static void freeBatches(PendingBatch *batch);
    struct BatchFreer
    {
        void operator()(PendingBatch *batch) const { freeBatches(batch); }
    };
    // Declared before the locker, so that the batches go after the lock is released.
    using SpentBatches = std::unique_ptr<PendingBatch, BatchFreer>;
    // The manager's thread, when runners leave its table during a query: their matches leave the
    // list and later ones are refused. Returns whether the list changed. acceptRunner() lifts the
    // refusal for a runner (a pointer a new runner may reuse).
    bool rejectRunners(const QSet<AbstractRunner *> &runners);
    void acceptRunner(AbstractRunner *runner);
    // Sets type and mimeType from term.
    void determineType();
    // determineType() once per query, on the first thread that asks: it looks for programs and files,
    // which most queries never need.
    void ensureType();
    void invalidate();
    // Owner's thread: the matches the last reset retired, for the caller to free where it suits;
    // otherwise they are freed from the event loop.
    QList<QueryMatch> takeRetired()
    {
        QList<QueryMatch> taken;
        taken.swap(retired);
        return taken;
    }
    // Forgets what runners said about earlier runs.
    void clearOutcome();
    // Owner's thread: who hears of changes from now on; none, and the owner's matchesChanged()
    // comes on its own thread, posted when the change was made on another.
    void setListener(const QSharedPointer<RecordListener> &listener);
    // Any thread, no record lock held: tells the listener, or the owner, that the matches changed.
    void notifyChanged();

    // Pointing a record's owner here marks it stale; never used for queries.
    static RunnerContext s_dummyContext;

    QReadWriteLock lock;
    // Keeps the owner alive while a worker thread posts a change notice to it or copies the
    // listener: notifiers hold it for reading, an owner that leaves the record (destroyed, or
    // assigned another record) holds it for writing while it marks the record stale. Nothing is
    // emitted or called under it. Taken before lock, never after it.
    QReadWriteLock ownerGuard;
    // Guarded by ownerGuard (written under it for writing, read under it for reading).
    QSharedPointer<RecordListener> listener;
    // Any thread: set while a change notice is posted to the owner's thread, so that the notices of
    // many adders collapse into one event.
    std::atomic<bool> changePosted { false };
    QList<QueryMatch> matches;
    // The last query's matches after a reset, freed from the event loop (or at the next reset), so
    // that freeing them does not delay the next query's start. Owner's thread only.
    QList<QueryMatch> retired;
    // Guarded by lock, like the matches.
    LaunchCounts launchCounts;
    QString term;
    QString mimeType;
    QStringList enabledCategories;
    RunnerContext::Type type = RunnerContext::UnknownType;
    // False from setQuery() until ensureType() set type and mimeType; typeMutex serialises that.
    std::atomic<bool> typeKnown { true };
    QMutex typeMutex;
    // Written under the write lock; read without it by isValid() and by emitters, which only need
    // to know whether the record went stale and whom to notify.
    std::atomic<RunnerContext *> q;
    // The newest batch first; see push().
    std::atomic<PendingBatch *> pending { nullptr };
    // How many batches pending holds; above pendingLimit adders wait for the merge rather than
    // pile up batches faster than one thread can merge them.
    std::atomic<int> pendingCount { 0 };
    static constexpr int pendingLimit = 64;
    std::atomic<bool> merging { false };
    bool singleRunnerQueryMode = false;
    bool shouldIgnoreCurrentMatchForHistory = false;
    // Looked up for every added match; nothing iterates it, so a hash rather than an ordered map.
    QHash<QString, QueryMatch> uniqueIds;
    // Runners removed from the manager during this query, whose matches are not taken. Guarded by
    // lock; emptied by a reset.
    QSet<AbstractRunner *> rejected;
    // What the runner of the run under way says about it (requestQueryStringUpdate(),
    // reportRunFailure(), ignoreCurrentMatchForHistory()): collected by runMatch(), which clears
    // them. Owner's thread only.
    QString requestedText;
    int requestedCursorPosition = 0;
    bool runFailed = false;
    QString runFailure;
};

} // namespace Lumora

#endif
