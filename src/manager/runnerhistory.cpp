// The query history per activity, the prior search, and the state file.

#include "runnerhistory_p.h"
#include "runnermanager.h"
#include "runnermanager_p.h"

#include "findra_debug.h"

#include <orvconfig.h>

#include <QSet>

#include <algorithm>

namespace Lumora {

RunnerHistory::RunnerHistory(RunnerManager *manager)
    : q(manager)
{
}

void RunnerHistory::loadSettings(const OrvSharedConfig::Ptr &config)
{
    // Once: a reload must not add a second connection.
    if (!activitiesConnected) {
        activitiesConnected = true;
        QObject::connect(&activitiesConsumer, &OrvActivities::Consumer::serviceStatusChanged,
            &activitiesConsumer,
            [this](OrvActivities::Consumer::ServiceStatus status) { activitiesServiceChanged(status); });
        QObject::connect(&activitiesConsumer, &OrvActivities::Consumer::activitiesChanged,
            &activitiesConsumer,
            [this](const QStringList &activities) { activitiesListChanged(activities); });
    }
    const OrvConfigGroup general(config, "General");
    const bool history = general.readEntry("HistoryEnabled", true);
    if (history != historyEnabled) {
        historyEnabled = history;
        Q_EMIT q->historyEnabledChanged();
    }
    activityAware = general.readEntry("ActivityAware", true);
    retainPriorSearch = general.readEntry("RetainPriorSearch", true);
}

// --- History and prior search ---------------------------------------------------------------------

QString RunnerHistory::activityKey() const
{
    if (activityAware) {
        const QString id = activitiesConsumer.currentActivity();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return nulluuid;
}

OrvConfigGroup RunnerHistory::historyGroup() const
{
    return stateData.group("History");
}

/*
 * The state is written without waiting for another process's lock on the file (this is the
 * user-interface thread): while the file is locked, or cannot be written for another reason, the
 * changes stay in memory, where they are read, and writing is tried again later, less and less
 * often, until it succeeds. At the manager's end it waits for the lock a bounded time.
 */
static const int s_firstStateRetry = 250;
static const int s_lastStateRetry = 8000;

void RunnerHistory::openStateFile()
{
    if (OrvConfig *config = stateData.config()) {
        config->setLockTimeout(0);
    }
    stateRetryTimer.setSingleShot(true);
    QObject::connect(&stateRetryTimer, &QTimer::timeout, q, [this] { syncState(); });
}

void RunnerHistory::syncState()
{
    OrvConfig *config = stateData.config();
    if (stateData.sync() || !config || !config->isDirty()) {
        stateRetryTimer.stop();
        stateRetryDelay = s_firstStateRetry;
        return;
    }
    if (!stateRetryTimer.isActive()) {
        stateRetryTimer.start(stateRetryDelay);
        stateRetryDelay = std::min(stateRetryDelay * 2, s_lastStateRetry);
    }
}

void RunnerHistory::syncStateAtExit()
{
    OrvConfig *config = stateData.config();
    if (!config || !config->isDirty()) {
        return;
    }
    const int timeout = config->lockTimeout();
    config->setLockTimeout(s_exitLockBound);
    // Another process holding the lock for longer gets our changes beside the file, for the next
    // writer to merge; only when even that fails are they lost (setAside() says so).
    if (!stateData.sync() && config->setAside()) {
        qCDebug(FINDRA)
            << "The state file" << config->filePath()
            << "was locked; this session's launch counts and history were set aside for the next writer";
    }
    config->setLockTimeout(timeout);
}

// The most recent queries first, each once, at most s_historySize of them.
static const int s_historySize = 50;

static QStringList withRecentQuery(QStringList list, const QString &term)
{
    list.removeAll(term);
    list.prepend(term);
    while (list.size() > s_historySize) {
        list.removeLast();
    }
    return list;
}

// The two changes of a history list, by name, so that another process can make them when the file's
// lock held them up at our end (OrvConfig::setAside()). Each takes the query as its one argument.
static const QLatin1String s_recentQueryMerge("historyRecentQuery");
static const QLatin1String s_removedQueryMerge("historyRemovedQuery");

static const bool s_historyMergesRegistered = [] {
    OrvConfigGroup::registerListMerge(
        QString(s_recentQueryMerge), [](const QStringList &stored, const QStringList &arguments) {
            return arguments.size() == 1 ? withRecentQuery(stored, arguments.constFirst()) : stored;
        });
    OrvConfigGroup::registerListMerge(
        QString(s_removedQueryMerge), [](QStringList stored, const QStringList &arguments) {
            if (arguments.size() == 1) {
                stored.removeAll(arguments.constFirst());
            }
            return stored;
        });
    return true;
}();

void RunnerHistory::addToHistory(const QString &term, const QString &untrimmedTerm)
{
    // A query typed with a leading space is never recorded.
    if (!historyEnabled || term.isEmpty() || untrimmedTerm.startsWith(QLatin1Char(' '))) {
        return;
    }
    OrvConfigGroup history = historyGroup();
    const QString key = activityKey();
    const QStringList list = history.readEntry(key, QStringList());
    if (!list.isEmpty() && list.constFirst() == term) {
        return;
    }
    // Merged into the file's list under its lock: another front end may have recorded queries since
    // this one read the file, and they stay.
    history.mergeEntry(key, QString(s_recentQueryMerge), { term }, OrvConfigBase::Notify);
    syncState();
}

/*
 * The history of an activity that no longer exists goes, but an answer of the service never wipes
 * histories on its own: a service that lists nothing (it failed, or it is not the real one) deletes
 * nothing, and neither does one list that leaves activities out. An activity the running service
 * listed and then leaves out of a list is only marked; it is gone once a later, separate list leaves
 * it out too, and back to unmarked when a list names it again. Lists A, B, C, then [X], then [X, Y]:
 * after [X] the three are marked and kept, after [X, Y] their histories go. The marks belong to one
 * owner of the service name and are dropped when it goes. One that is absent when the service
 * starts (deleted while we were not watching, or a service that forgot it) loses its history only
 * once it was absent at s_absentStarts starts in a row. The count of those starts is kept in the
 * state file under "HistoryAbsences" as "<count> <activity>" entries.
 */
static const int s_absentStarts = 3;
static const char s_absencesKey[] = "HistoryAbsences";

void RunnerHistory::activitiesServiceChanged(OrvActivities::Consumer::ServiceStatus status)
{
    // Each owner's lists are judged on their own: what an earlier one left out counts for nothing.
    droppedActivities.clear();
    if (status != OrvActivities::Consumer::Running) {
        listedActivities.clear();
        return;
    }
    const QStringList existing = activitiesConsumer.activities();
    listedActivities = existing;
    if (existing.isEmpty()) {
        return;
    }
    QStringList absent = historyGroup().keyList();
    absent.removeAll(nulluuid);
    for (const QString &id : existing) {
        absent.removeAll(id);
    }
    QHash<QString, int> counts;
    for (const QString &entry : stateData.readEntry(s_absencesKey, QStringList())) {
        const int space = entry.indexOf(QLatin1Char(' '));
        bool ok = false;
        const int count = space > 0 ? entry.left(space).toInt(&ok) : 0;
        if (ok && count > 0) {
            counts.insert(entry.mid(space + 1), count);
        }
    }
    QStringList gone;
    QStringList stillCounted;
    for (const QString &id : qAsConst(absent)) {
        const int count = counts.value(id, 0) + 1;
        if (count >= s_absentStarts) {
            gone.append(id);
        } else {
            stillCounted.append(QString::number(count) + QLatin1Char(' ') + id);
        }
    }
    if (stillCounted.isEmpty()) {
        if (stateData.hasKey(s_absencesKey)) {
            stateData.deleteEntry(s_absencesKey);
        }
    } else {
        stateData.writeEntry(s_absencesKey, stillCounted);
    }
    forgetActivities(gone);
    syncState();
}

void RunnerHistory::activitiesListChanged(const QStringList &activities)
{
    if (activitiesConsumer.serviceStatus() != OrvActivities::Consumer::Running) {
        return;
    }
    // An empty list is no news: the next list is compared with the one before it.
    if (activities.isEmpty()) {
        return;
    }
    const QStringList before = listedActivities;
    listedActivities = activities;
    QSet<QString> &dropped = droppedActivities;
    // Left out a second time: gone. Named again: no longer marked. Left out now: marked.
    QStringList gone;
    for (const QString &id : qAsConst(dropped)) {
        if (!activities.contains(id)) {
            gone.append(id);
        }
    }
    dropped.clear();
    for (const QString &id : before) {
        if (!activities.contains(id)) {
            dropped.insert(id);
        }
    }
    if (!gone.isEmpty()) {
        forgetActivities(gone);
        syncState();
    }
}

void RunnerHistory::forgetActivities(const QStringList &ids)
{
    OrvConfigGroup history = historyGroup();
    for (const QString &id : ids) {
        if (id != nulluuid && history.hasKey(id)) {
            history.deleteEntry(id);
        }
    }
}

QStringList RunnerManager::history() const
{
    return d->history.historyGroup().readEntry(d->history.activityKey(), QStringList());
}

QString RunnerManager::getHistorySuggestion(const QString &typedQuery) const
{
    const QStringList list = history();
    for (const QString &entry : list) {
        if (entry.startsWith(typedQuery, Qt::CaseInsensitive)) {
            return entry;
        }
    }
    return QString();
}

void RunnerManager::removeFromHistory(int index)
{
    OrvConfigGroup history = d->history.historyGroup();
    const QString key = d->history.activityKey();
    const QStringList list = history.readEntry(key, QStringList());
    if (index < 0 || index >= list.size()) {
        return;
    }
    // The entry the user saw at that place goes, wherever other front ends' queries put it since.
    const QString term = list.at(index);
    history.mergeEntry(key, QString(s_removedQueryMerge), { term }, OrvConfigBase::Notify);
    d->history.syncState();
}

QString RunnerManager::priorSearch() const
{
    return d->history.priorSearch.value(d->history.activityKey());
}

void RunnerManager::setPriorSearch(const QString &search)
{
    d->history.priorSearch.insert(d->history.activityKey(), search);
}

bool RunnerManager::retainPriorSearch() const
{
    return d->history.retainPriorSearch;
}

bool RunnerManager::historyEnabled() const
{
    return d->history.historyEnabled;
}

} // namespace Lumora
