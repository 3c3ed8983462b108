#ifndef LUMORA_RUNNERCONTEXT_P_H
#define LUMORA_RUNNERCONTEXT_P_H

#include "querymatch.h"
#include "runnercontext.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedData>

#include <atomic>

namespace Lumora {

class RunnerContextPrivate : public QSharedData
{
public:
    explicit RunnerContextPrivate(RunnerContext *context);
    // The copy made when the owner resets while jobs still share the record: only the launch
    // counts and the owner carry over.
    RunnerContextPrivate(const RunnerContextPrivate &other);
    ~RunnerContextPrivate();
    RunnerContextPrivate &operator=(const RunnerContextPrivate &) = delete;

    // Merges one match; the caller holds the write lock.
    void addMatch(const QueryMatch &match);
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

    // Pointing a record's owner here marks it stale; never used for queries.
    static RunnerContext s_dummyContext;

    QReadWriteLock lock;
    // Keeps the owner alive while a worker thread emits matchesChanged() on it: emitters hold it
    // for reading, an owner that leaves the record (destroyed, or assigned another record) holds
    // it for writing while it marks the record stale. Taken before lock, never after it.
    QReadWriteLock ownerGuard;
    QList<QueryMatch> matches;
    // The last query's matches after a reset, freed from the event loop (or at the next reset), so
    // that freeing them does not delay the next query's start. Owner's thread only.
    QList<QueryMatch> retired;
    QHash<QString, int> launchCounts;
    // launchCounts as last read from or handed to the state file: what save() adds is the difference.
    QHash<QString, int> savedCounts;
    QString term;
    QString mimeType;
    QStringList enabledCategories;
    RunnerContext::Type type = RunnerContext::UnknownType;
    // False from setQuery() until ensureType() set type and mimeType; typeMutex serialises that.
    std::atomic<bool> typeKnown { true };
    QMutex typeMutex;
    RunnerContext *q;
    bool singleRunnerQueryMode = false;
    bool shouldIgnoreCurrentMatchForHistory = false;
    // Looked up for every added match; nothing iterates it, so a hash rather than an ordered map.
    QHash<QString, QueryMatch> uniqueIds;
    // Runners removed from the manager during this query, whose matches are not taken. Guarded by
    // lock; emptied by a reset.
    QSet<AbstractRunner *> rejected;
    QString requestedText;
    int requestedCursorPosition = 0;
};

} // namespace Lumora

#endif
