// The query history per activity, the prior search, and the state file.

#include "runnermanager.h"
#include "runnermanager_p.h"

#include "findra_debug.h"

namespace Lumora {

// --- History and prior search ---------------------------------------------------------------------

QString RunnerManagerPrivate::activityKey() const
{
    if (activityAware) {
        const QString id = activitiesConsumer.currentActivity();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return nulluuid;
}

OrvConfigGroup RunnerManagerPrivate::historyGroup() const
{
    return stateData.group("History");
}

void RunnerManagerPrivate::syncState()
{
    stateData.sync();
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

void RunnerManagerPrivate::addToHistory()
{
    const QString term = context.query();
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
    history.mergeEntry(
        key, [term](const QStringList &stored) { return withRecentQuery(stored, term); },
        OrvConfigBase::Notify);
    syncState();
}

void RunnerManagerPrivate::removeDeletedActivities(OrvActivities::Consumer::ServiceStatus status)
{
    if (status != OrvActivities::Consumer::Running) {
        return;
    }
    OrvConfigGroup history = historyGroup();
    QStringList keys = history.keyList();
    keys.removeAll(nulluuid);
    const QStringList existing = activitiesConsumer.activities();
    for (const QString &id : existing) {
        keys.removeAll(id);
    }
    if (keys.isEmpty()) {
        return;
    }
    for (const QString &key : qAsConst(keys)) {
        history.deleteEntry(key);
    }
    syncState();
}

QStringList RunnerManager::history() const
{
    return d->historyGroup().readEntry(d->activityKey(), QStringList());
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
    OrvConfigGroup history = d->historyGroup();
    const QString key = d->activityKey();
    const QStringList list = history.readEntry(key, QStringList());
    if (index < 0 || index >= list.size()) {
        return;
    }
    // The entry the user saw at that place goes, wherever other front ends' queries put it since.
    const QString term = list.at(index);
    history.mergeEntry(
        key,
        [term](QStringList stored) {
            stored.removeAll(term);
            return stored;
        },
        OrvConfigBase::Notify);
    d->syncState();
}

QString RunnerManager::priorSearch() const
{
    return d->priorSearch.value(d->activityKey());
}

void RunnerManager::setPriorSearch(const QString &search)
{
    d->priorSearch.insert(d->activityKey(), search);
}

bool RunnerManager::retainPriorSearch() const
{
    return d->retainPriorSearch;
}

bool RunnerManager::historyEnabled() const
{
    return d->historyEnabled;
}

} // namespace Lumora
