#include "runnercontext.h"
#include "runnercontext_p.h"

#include "abstractrunner.h"
#include "abstractrunner_p.h"
#include "findra_debug.h"
#include "querymatch.h"

#include <QReadLocker>
#include <QSet>
#include <QThread>
#include <QVector>
#include <QWriteLocker>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Lumora {

RunnerContext RunnerContextPrivate::s_dummyContext;

RunnerContextPrivate::RunnerContextPrivate(RunnerContext *context)
    : q(context)
{
}

RunnerContextPrivate::RunnerContextPrivate(const RunnerContextPrivate &other)
    : QSharedData()
    , type(RunnerContext::None)
{
    QReadLocker locker(&const_cast<RunnerContextPrivate &>(other).lock);
    launchCounts = other.launchCounts;
    q.store(other.q.load());
}

RunnerContextPrivate::~RunnerContextPrivate()
{
    freeBatches(pending.exchange(nullptr));
}

void RunnerContextPrivate::push(const QList<QueryMatch> &batch)
{
    // Counted before it can be merged, so that the count never drops below what is there.
    pendingCount.fetch_add(1);
    auto *node = new PendingBatch { batch, pending.load() };
    while (!pending.compare_exchange_weak(node->next, node)) { }
}

/*
 * Only the thread that sets merging takes the lock; the others leave at once. Whoever clears
 * merging looks at pending again afterwards and merges again what came meanwhile, a few rounds at
 * most: under a steady stream of adders one thread would otherwise merge for all of them and never
 * get back to its own work. A batch left over waits for the next adder or reader, and every reader
 * merges what waits before it reads.
 */
void RunnerContextPrivate::combine()
{
    for (int round = 0; round < 4 && !merging.exchange(true); ++round) {
        mergePending();
        merging.store(false);
        if (!pending.load()) {
            break;
        }
    }
}

void RunnerContextPrivate::mergePending()
{
    if (!pending.load()) {
        return;
    }
    SpentBatches spent;
    QWriteLocker locker(&lock);
    spent.reset(mergePendingLocked());
}

RunnerContextPrivate::PendingBatch *RunnerContextPrivate::mergePendingLocked()
{
    PendingBatch *batch = pending.exchange(nullptr);
    if (!batch) {
        return nullptr;
    }
    // Newest first on the stack: turn it round so that one adder's batches keep their order.
    PendingBatch *ordered = nullptr;
    int count = 0;
    while (batch) {
        PendingBatch *next = batch->next;
        batch->next = ordered;
        ordered = batch;
        batch = next;
        ++count;
    }
    pendingCount.fetch_sub(count);
    // The owner may have reset since the batches were added; a stale record takes nothing.
    if (q.load() == &RunnerContextPrivate::s_dummyContext) {
        return ordered;
    }
    const bool hasCounts = !launchCounts.isEmpty();
    for (PendingBatch *b = ordered; b; b = b->next) {
        for (const QueryMatch &match : qAsConst(b->matches)) {
            if (!rejected.isEmpty() && rejected.contains(match.runner())) {
                continue;
            }
            if (hasCounts) {
                const int count = launchCounts.count(match.id());
                if (count != 0) {
                    // Grows with the count and never reaches 0.5. Detaches the copy, so the stored
                    // match no longer shares its record with the runner's handle.
                    QueryMatch m = match;
                    m.setRelevance(m.relevance() + 0.5 * (1 - std::exp(-count * 0.3)));
                    addMatch(m);
                    continue;
                }
            }
            addMatch(match);
        }
    }
    return ordered;
}

void RunnerContextPrivate::freeBatches(PendingBatch *batch)
{
    while (batch) {
        PendingBatch *next = batch->next;
        delete batch;
        batch = next;
    }
}

/*
 * Merging one match, under the write lock.
 *
 * Only runners with unique results are de-duplicated, by id. uniqueIds holds the match currently
 * listed for each id. A later match with that id replaces it only when it came from a runner with
 * weak results; otherwise the later match is dropped.
 *
 * Example, runner A unique+weak, runner B unique:
 *   A:id1            matches [A:id1]          uniqueIds {id1: A:id1}
 *   B:id1            matches [B:id1]          A was weak: replaced; uniqueIds {id1: B:id1}
 *   A:id2            matches [B:id1, A:id2]
 *   B:id3, B:id3     matches [B:id1, A:id2, B:id3]   the second B:id3 is dropped
 *   B:id1 again      dropped: B is not weak, so an id is never listed twice
 */
void RunnerContextPrivate::addMatch(const QueryMatch &match)
{
    AbstractRunner *runner = match.runner();
    if (runner && AbstractRunnerPrivate::get(runner)->hasUniqueResults) {
        const QString id = match.id();
        auto it = uniqueIds.find(id);
        if (it != uniqueIds.end()) {
            AbstractRunner *earlierRunner = it.value().runner();
            if (earlierRunner && AbstractRunnerPrivate::get(earlierRunner)->hasWeakResults) {
                const int index = matches.indexOf(it.value());
                if (index >= 0) {
                    matches.removeAt(index);
                }
                matches.append(match);
                // The replacement now holds the id, so later matches with it are compared with
                // the replacement, not with the weak match that is no longer listed.
                it.value() = match;
            }
        } else {
            uniqueIds.insert(id, match);
            matches.append(match);
        }
    } else {
        matches.append(match);
    }
}

bool RunnerContextPrivate::rejectRunners(const QSet<AbstractRunner *> &runners)
{
    SpentBatches spent;
    QWriteLocker locker(&lock);
    spent.reset(mergePendingLocked());
    rejected += runners;
    const auto gone = [&runners](const QueryMatch &m) { return runners.contains(m.runner()); };
    for (auto it = uniqueIds.begin(); it != uniqueIds.end();) {
        it = gone(it.value()) ? uniqueIds.erase(it) : std::next(it);
    }
    const auto end = std::remove_if(matches.begin(), matches.end(), gone);
    const bool changed = end != matches.end();
    matches.erase(end, matches.end());
    return changed;
}

void RunnerContextPrivate::acceptRunner(AbstractRunner *runner)
{
    SpentBatches spent;
    QWriteLocker locker(&lock);
    // Matches it added before it was accepted again stay refused.
    spent.reset(mergePendingLocked());
    rejected.remove(runner);
}

void RunnerContextPrivate::clearOutcome()
{
    requestedText.clear();
    requestedCursorPosition = 0;
    runFailed = false;
    runFailure.clear();
    shouldIgnoreCurrentMatchForHistory = false;
}

RunOutcome RunnerContextPrivate::runMatch(RunnerContext &context, const QueryMatch &match)
{
    RunnerContextPrivate *d = context.d.data();
    d->clearOutcome();
    context.run(match);
    RunOutcome outcome;
    outcome.failed = d->runFailed;
    outcome.failure = d->runFailure;
    outcome.requestedText = d->requestedText;
    outcome.requestedCursorPosition = d->requestedCursorPosition;
    outcome.keepOutOfHistory = d->shouldIgnoreCurrentMatchForHistory;
    d->clearOutcome();
    return outcome;
}

RunnerContext::RunnerContext(QObject *parent)
    : QObject(parent)
    , d(new RunnerContextPrivate(this))
{
}

RunnerContext::RunnerContext(RunnerContext &other, QObject *parent)
    : QObject(parent)
    , d(other.d)
{
    // No record lock here: the record pointer of `other` changes only on its owner's thread (reset,
    // assignment), which is the thread that makes such copies, and the reference count is atomic.
    // Taking the lock would make every new job wait for runners still adding matches.
}

RunnerContext::~RunnerContext()
{
    // Jobs may still hold our record and emit on its owner from worker threads. Mark it stale
    // before this object goes, and wait for emissions already under way.
    if (this != &RunnerContextPrivate::s_dummyContext && d->ref.loadRelaxed() > 1) {
        QWriteLocker guard(&d->ownerGuard);
        QWriteLocker locker(&d->lock);
        if (d->q == this) {
            d->q = &RunnerContextPrivate::s_dummyContext;
        }
    }
}

RunnerContext &RunnerContext::operator=(const RunnerContext &other)
{
    if (d == other.d) {
        return *this;
    }
    // The old record lives on until it is unlocked; it is freed here if we were its last user.
    QExplicitlySharedDataPointer<RunnerContextPrivate> oldD = d;
    {
        QWriteLocker guard(&oldD->ownerGuard);
        QWriteLocker locker(&oldD->lock);
        QReadLocker otherLocker(&other.d->lock);
        d = other.d;
        // Copies left on the old record must no longer report to us; we may be gone before them.
        if (oldD->q == this) {
            oldD->q = &RunnerContextPrivate::s_dummyContext;
        }
    }
    return *this;
}

/*
 * Reset between queries. Jobs of the previous query hold copies sharing our record; marking the
 * record stale first makes them refuse further matches. If they still hold it, we continue on a
 * fresh record that keeps only the launch counts, so nothing they do can reach the new query.
 */
void RunnerContext::reset()
{
    {
        RunnerContextPrivate::SpentBatches spent;
        QWriteLocker locker(&d->lock);
        // What was added before the reset belongs to the query that ends; merged now, it is
        // retired with the rest of that query's matches.
        spent.reset(d->mergePendingLocked());
        d->q = &RunnerContextPrivate::s_dummyContext;
    }
    if (d->ref.loadRelaxed() > 1) {
        d.detach();
    }
    bool retiring = false;
    {
        QWriteLocker locker(&d->lock);
        d->q = this;
        if (!d->matches.isEmpty()) {
            d->retired.clear();
            d->retired.swap(d->matches);
            retiring = true;
        }
    }
    if (retiring) {
        QMetaObject::invokeMethod(
            this, [this]() { d->retired.clear(); }, Qt::QueuedConnection);
    }
    d->term.clear();
    Q_EMIT matchesChanged();

    d->mimeType.clear();
    {
        QWriteLocker locker(&d->lock);
        d->uniqueIds.clear();
        d->rejected.clear();
    }
    d->type = UnknownType;
    d->typeKnown.store(true, std::memory_order_release);
    d->singleRunnerQueryMode = false;
    d->shouldIgnoreCurrentMatchForHistory = false;
}

void RunnerContext::setQuery(const QString &term)
{
    if (!query().isEmpty()) {
        reset();
    }
    if (term.isEmpty()) {
        return;
    }
    d->clearOutcome();
    d->term = term;
    d->typeKnown.store(false, std::memory_order_release);
}

QString RunnerContext::query() const
{
    return d->term;
}

RunnerContext::Type RunnerContext::type() const
{
    d->ensureType();
    return d->type;
}

QString RunnerContext::mimeType() const
{
    d->ensureType();
    return d->mimeType;
}

bool RunnerContext::isValid() const
{
    return d->q.load() != &RunnerContextPrivate::s_dummyContext;
}

void RunnerContext::setEnabledCategories(const QStringList &categories)
{
    d->enabledCategories = categories;
}

QStringList RunnerContext::enabledCategories() const
{
    return d->enabledCategories;
}

void RunnerContext::setSingleRunnerQueryMode(bool enabled)
{
    d->singleRunnerQueryMode = enabled;
}

bool RunnerContext::singleRunnerQueryMode() const
{
    return d->singleRunnerQueryMode;
}

void RunnerContext::ignoreCurrentMatchForHistory() const
{
    d->shouldIgnoreCurrentMatchForHistory = true;
}

void RunnerContext::requestQueryStringUpdate(const QString &text, int cursorPosition) const
{
    d->requestedText = text;
    d->requestedCursorPosition = cursorPosition;
}

void RunnerContext::reportRunFailure(const QString &reason) const
{
    if (!d->runFailed || d->runFailure.isEmpty()) {
        d->runFailure = reason;
    }
    d->runFailed = true;
}

RecordListener::~RecordListener() = default;

void RunnerContextPrivate::setListener(const QSharedPointer<RecordListener> &newListener)
{
    QWriteLocker guard(&ownerGuard);
    listener = newListener;
}

/*
 * After the record lock was released. On the owner's thread the owner signals at once. From another
 * thread the listener is told (outside every lock: its copy keeps it alive), or, without one, one
 * notice is posted to the owner's thread for all changes made until it is delivered. The owner guard
 * keeps the owner from going while the notice is posted; a notice for an owner destroyed meanwhile
 * is dropped with it.
 */
void RunnerContextPrivate::notifyChanged()
{
    QSharedPointer<RecordListener> told;
    {
        QReadLocker guard(&ownerGuard);
        RunnerContext *owner = q.load();
        if (owner == &s_dummyContext) {
            return;
        }
        if (QThread::currentThread() == owner->thread()) {
            guard.unlock();
            Q_EMIT owner->matchesChanged();
            return;
        }
        told = listener;
        if (!told) {
            if (!changePosted.exchange(true)) {
                QExplicitlySharedDataPointer<RunnerContextPrivate> record(this);
                QMetaObject::invokeMethod(
                    owner,
                    [owner, record] {
                        record->changePosted.store(false);
                        Q_EMIT owner->matchesChanged();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
    }
    told->recordChanged();
}

static void notifyOwner(RunnerContextPrivate *d)
{
    d->notifyChanged();
}

bool RunnerContext::addMatches(const QList<QueryMatch> &matches)
{
    if (matches.isEmpty() || !isValid()) {
        return false;
    }
    // Hold our record even if the owner switches records meanwhile.
    QExplicitlySharedDataPointer<RunnerContextPrivate> record = d;
    record->push(matches);
    record->combine();
    if (record->pendingCount.load() > RunnerContextPrivate::pendingLimit) {
        record->mergePending();
    }
    notifyOwner(record.data());
    return true;
}

bool RunnerContext::addMatch(const QueryMatch &match)
{
    return addMatches(QList<QueryMatch> { match });
}

bool RunnerContext::removeMatch(const QString &matchId)
{
    if (!isValid()) {
        return false;
    }
    QExplicitlySharedDataPointer<RunnerContextPrivate> record = d;
    {
        RunnerContextPrivate::SpentBatches spent;
        QWriteLocker locker(&record->lock);
        spent.reset(record->mergePendingLocked());
        auto it = std::find_if(record->matches.cbegin(), record->matches.cend(),
            [&matchId](const QueryMatch &m) { return m.id() == matchId; });
        if (it == record->matches.cend()) {
            return false;
        }
        const QueryMatch found = *it;
        record->matches.removeAll(found);
    }
    notifyOwner(record.data());
    return true;
}

bool RunnerContext::removeMatches(const QStringList &matchIdList)
{
    bool success = false;
    for (const QString &id : matchIdList) {
        if (removeMatch(id)) {
            success = true;
        }
    }
    return success;
}

bool RunnerContext::removeMatches(AbstractRunner *runner)
{
    if (!isValid()) {
        return false;
    }
    QExplicitlySharedDataPointer<RunnerContextPrivate> record = d;
    {
        RunnerContextPrivate::SpentBatches spent;
        QWriteLocker locker(&record->lock);
        spent.reset(record->mergePendingLocked());
        const auto end = std::remove_if(record->matches.begin(), record->matches.end(),
            [runner](const QueryMatch &m) { return m.runner() == runner; });
        if (end == record->matches.end()) {
            return false;
        }
        record->matches.erase(end, record->matches.end());
    }
    notifyOwner(record.data());
    return true;
}

/*
 * Readers merge what waits before they read, under the same write lock: a read that first merged
 * and then waited for the read lock could be held back for as long as adders keep coming, since
 * waiting writers go first.
 */
QList<QueryMatch> RunnerContext::matches() const
{
    if (d->pending.load()) {
        RunnerContextPrivate::SpentBatches spent;
        QWriteLocker locker(&d->lock);
        spent.reset(d->mergePendingLocked());
        return d->matches;
    }
    QReadLocker locker(&d->lock);
    return d->matches;
}

QueryMatch RunnerContext::match(const QString &id) const
{
    const auto find = [this, &id]() {
        for (const QueryMatch &m : qAsConst(d->matches)) {
            if (m.id() == id) {
                return m;
            }
        }
        return QueryMatch(nullptr);
    };
    if (d->pending.load()) {
        RunnerContextPrivate::SpentBatches spent;
        QWriteLocker locker(&d->lock);
        spent.reset(d->mergePendingLocked());
        return find();
    }
    QReadLocker locker(&d->lock);
    return find();
}

} // namespace Lumora

#include "moc_runnercontext.cpp"
