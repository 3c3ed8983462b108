// Launch counts: what running a match adds to them, and how they are kept in the state file.

#include "runnercontext.h"
#include "runnercontext_p.h"

#include "findra_debug.h"
#include "querymatch.h"

#include <orvconfiggroup.h>

#include <QRegularExpression>
#include <QWriteLocker>

#include <algorithm>
#include <limits>

namespace Lumora {

void RunnerContext::run(const QueryMatch &match)
{
    d->runFailed = false;
    d->runFailure.clear();
    // Counted only once the runner has said whether the launch happened.
    match.run(*this);
    if (d->runFailed) {
        return;
    }
    RunnerContextPrivate::SpentBatches spent;
    QWriteLocker locker(&d->lock);
    // Matches added before the launch are boosted by the count as it was then.
    spent.reset(d->mergePendingLocked());
    d->launchCounts.counted(match.id());
}

void LaunchCounts::counted(const QString &id)
{
    // A count read from a state file may already be at the top; it stays there.
    int &count = m_counts[id];
    if (count < std::numeric_limits<int>::max()) {
        ++count;
    }
    m_lastRun.insert(id, ++m_serial);
}

LaunchCounts::Unsaved LaunchCounts::takeUnsaved()
{
    Unsaved unsaved;
    for (auto it = m_counts.cbegin(), end = m_counts.cend(); it != end; ++it) {
        const int delta = it.value() - m_saved.value(it.key(), 0);
        if (delta > 0) {
            unsaved.added.insert(it.key(), delta);
        }
    }
    unsaved.counts = m_counts;
    m_saved = m_counts;
    QVector<QPair<quint64, QString>> order;
    order.reserve(m_lastRun.size());
    for (auto it = m_lastRun.cbegin(), end = m_lastRun.cend(); it != end; ++it) {
        order.append({ it.value(), it.key() });
    }
    m_lastRun.clear();
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    unsaved.recent.reserve(order.size());
    for (const auto &run : qAsConst(order)) {
        unsaved.recent.append(run.second);
    }
    return unsaved;
}

void LaunchCounts::merge(const QHash<QString, int> &stored)
{
    // Launches of this process that were not saved yet stay on top of what the file says now (a
    // reload of the configuration must not forget them); the file's count becomes the saved one.
    for (auto it = stored.cbegin(), end = stored.cend(); it != end; ++it) {
        const int unsaved = m_counts.value(it.key(), 0) - m_saved.value(it.key(), 0);
        const qint64 total = qint64(it.value()) + std::max(unsaved, 0);
        m_counts[it.key()] = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
        m_saved[it.key()] = it.value();
    }
}

static const QLatin1String s_launchCountsKey("LaunchCounts");

namespace {

// "count id" entries as the state file holds them. The id runs to the end of the entry, also across
// a line break inside it.
bool parseCountEntry(const QString &entry, int *count, QString *id)
{
    static const QRegularExpression re(
        QStringLiteral("(\\d*) (.+)"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = re.match(entry);
    if (!match.hasMatch()) {
        return false;
    }
    bool ok = false;
    *count = match.captured(1).toInt(&ok);
    if (!ok) {
        *count = 0;
    }
    *id = match.captured(2);
    return true;
}

QString countEntry(int count, const QString &id)
{
    // Concatenated, not formatted: text in the id is never read as a placeholder.
    return QString::number(count) + QLatin1Char(' ') + id;
}

} // namespace

/*
 * The state file's list, merged under its lock: the ids this process ran since it last saved come
 * first, most recent first, with their new launches added to what the file holds; then the file's
 * entries in the file's order, which earlier saves made most recent first; then ids only this process
 * knows. Whatever lies beyond the limit drops off the end. Example, limit 3, "b" then "a" run here:
 *   file [5 x, 2 a, 1 y, 7 z]   ours {a: +1, b: 4 (new)}   ->   [3 a, 4 b, 5 x]
 * A file written in no particular order (by older code) is taken in its own order the first time.
 */
static QStringList mergeLaunchCounts(const QStringList &stored, const QStringList &recent,
    const QHash<QString, int> &added, const QHash<QString, int> &counts)
{
    const int limit = LaunchCounts::storedLimit;
    QHash<QString, int> storedCounts;
    QStringList storedOrder;
    storedCounts.reserve(std::min<int>(int(stored.size()), limit * 2));
    for (const QString &entry : stored) {
        int count = 0;
        QString id;
        if (parseCountEntry(entry, &count, &id) && !storedCounts.contains(id)) {
            storedCounts.insert(id, count);
            storedOrder.append(id);
        }
    }

    QStringList merged;
    QSet<QString> placed;
    const auto place = [&](const QString &id, int count) {
        if (merged.size() < limit && !placed.contains(id)) {
            placed.insert(id);
            merged.append(countEntry(count, id));
        }
    };
    const auto storedPlusAdded = [&](const QString &id, int stored) {
        return int(std::min<qint64>(qint64(stored) + added.value(id, 0), std::numeric_limits<int>::max()));
    };
    for (const QString &id : recent) {
        const auto it = storedCounts.constFind(id);
        place(id, it == storedCounts.cend() ? counts.value(id) : storedPlusAdded(id, it.value()));
    }
    for (const QString &id : qAsConst(storedOrder)) {
        if (merged.size() >= limit) {
            return merged;
        }
        place(id, storedPlusAdded(id, storedCounts.value(id)));
    }
    for (auto it = counts.cbegin(), end = counts.cend(); it != end && merged.size() < limit; ++it) {
        if (!storedCounts.contains(it.key())) {
            place(it.key(), it.value());
        }
    }
    return merged;
}

/*
 * The merge above by name, so that a save the file's lock held up at the end of a process can be made
 * by the next one (OrvConfig::setAside()). Its arguments: the number of recent ids and those ids, the
 * number of "added id" entries and those, then "count id" entries for every count known here.
 */
static const QLatin1String s_launchCountsMerge("launchCounts");

static QStringList launchCountArguments(
    const QStringList &recent, const QHash<QString, int> &added, const QHash<QString, int> &counts)
{
    QStringList arguments;
    arguments.reserve(2 + recent.size() + added.size() + counts.size());
    arguments.append(QString::number(recent.size()));
    arguments.append(recent);
    arguments.append(QString::number(added.size()));
    for (auto it = added.cbegin(), end = added.cend(); it != end; ++it) {
        arguments.append(countEntry(it.value(), it.key()));
    }
    for (auto it = counts.cbegin(), end = counts.cend(); it != end; ++it) {
        arguments.append(countEntry(it.value(), it.key()));
    }
    return arguments;
}

// The stored list merged with what launchCountArguments() wrote; a damaged list changes nothing.
static QStringList mergeLaunchCountArguments(const QStringList &stored, const QStringList &arguments)
{
    bool ok = false;
    int at = 0;
    const int recentCount = arguments.value(at++).toInt(&ok);
    if (!ok || recentCount < 0 || recentCount > arguments.size() - at) {
        return stored;
    }
    const QStringList recent = arguments.mid(at, recentCount);
    at += recentCount;
    const int addedCount = arguments.value(at++).toInt(&ok);
    if (!ok || addedCount < 0 || addedCount > arguments.size() - at) {
        return stored;
    }
    QHash<QString, int> added;
    QHash<QString, int> counts;
    for (int i = at; i < arguments.size(); ++i) {
        int count = 0;
        QString id;
        if (parseCountEntry(arguments.at(i), &count, &id)) {
            (i < at + addedCount ? added : counts).insert(id, count);
        }
    }
    return mergeLaunchCounts(stored, recent, added, counts);
}

static const bool s_launchCountsMergeRegistered = [] {
    OrvConfigGroup::registerListMerge(QString(s_launchCountsMerge), mergeLaunchCountArguments);
    return true;
}();

void RunnerContext::save(OrvConfigGroup &config)
{
    // What was launched since the last save, every count known here, and the ids run since then,
    // most recent first.
    LaunchCounts::Unsaved unsaved;
    {
        QWriteLocker locker(&d->lock);
        unsaved = d->launchCounts.takeUnsaved();
    }
    const QHash<QString, int> &added = unsaved.added;
    const QHash<QString, int> &counts = unsaved.counts;
    const QStringList &recent = unsaved.recent;
    // Nothing run since the last save, and the file holds the counts already (or there are none):
    // it stays as it is, and is not written at all when nothing else changed.
    if (added.isEmpty() && recent.isEmpty() && (counts.isEmpty() || config.hasKey(s_launchCountsKey))) {
        config.sync();
        return;
    }
    // Other processes may run matches on the same state file: their launches since we read it are
    // kept by adding ours to the file's counts, with the file locked, instead of writing our copy over
    // it.
    config.mergeEntry(QString(s_launchCountsKey), QString(s_launchCountsMerge),
        launchCountArguments(recent, added, counts));
    config.sync();
}

void RunnerContext::restore(const OrvConfigGroup &config)
{
    const QStringList cfgList = config.readEntry(QString(s_launchCountsKey), QStringList());
    // Entries past the limit are the least recently run, which the next save drops. Of an id listed
    // twice, the later entry counts.
    QHash<QString, int> stored;
    int taken = 0;
    for (const QString &entry : cfgList) {
        int count = 0;
        QString id;
        if (!parseCountEntry(entry, &count, &id)) {
            continue;
        }
        if (++taken > LaunchCounts::storedLimit) {
            break;
        }
        stored.insert(id, count);
    }
    RunnerContextPrivate::SpentBatches spent;
    QWriteLocker locker(&d->lock);
    spent.reset(d->mergePendingLocked());
    d->launchCounts.merge(stored);
}

} // namespace Lumora
