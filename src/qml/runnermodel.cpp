#include "runnermodel.h"

#include <abstractrunner.h>
#include <orvconfiggroup.h>
#include <orvconfigwatcher.h>
#include <orvpluginmetadata.h>
#include <orvsharedconfig.h>
#include <runnermanager.h>
#include <runnersyntax.h>

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using Lumora::QueryMatch;
using Lumora::RunnerManager;

namespace {
// Every model by the key its IconSource URLs carry, so that the image provider, which only sees
// URLs, finds the model. The mutex guards both.
QMutex s_modelsMutex;
QHash<int, RunnerModel *> s_models;
int s_lastImageKey = 0;

int registerModel(RunnerModel *model)
{
    QMutexLocker locker(&s_modelsMutex);
    const int key = ++s_lastImageKey;
    s_models.insert(key, model);
    return key;
}

QVariantList rangeMaps(const QVector<Lumora::TextRange> &ranges)
{
    QVariantList maps;
    maps.reserve(ranges.size());
    for (const Lumora::TextRange &range : ranges) {
        maps.append(QVariantMap {
            { QStringLiteral("start"), range.start }, { QStringLiteral("length"), range.length } });
    }
    return maps;
}

const QString settingsFile = QStringLiteral("findrarc");

OrvSharedConfig::Ptr settings()
{
    return OrvSharedConfig::openConfig(settingsFile);
}

// What Enter means for a match, and what a copy takes: see the class comment.
QString enterAction(const QueryMatch &match)
{
    const QVariantMap data = match.data().type() == QVariant::Map ? match.data().toMap() : QVariantMap();
    const QString asked = data.value(QStringLiteral("enterAction")).toString();
    if (asked == QLatin1String("copy") || asked == QLatin1String("run")) {
        return asked;
    }
    return match.type() == QueryMatch::InformationalMatch ? QStringLiteral("copy") : QStringLiteral("run");
}

QString copyText(const QueryMatch &match)
{
    const QVariantMap data = match.data().type() == QVariant::Map ? match.data().toMap() : QVariantMap();
    const QVariant text = data.value(QStringLiteral("copyText"));
    return text.isValid() ? text.toString() : match.text();
}

bool writeNotified(OrvConfigGroup group, const QString &key, const QVariant &value)
{
    switch (value.type()) {
    case QVariant::Bool:
        group.writeEntry(key, value.toBool(), OrvConfigBase::Notify);
        break;
    case QVariant::Int:
    case QVariant::Double:
    case QVariant::LongLong:
        group.writeEntry(key, value.toInt(), OrvConfigBase::Notify);
        break;
    default:
        group.writeEntry(key, value.toString(), OrvConfigBase::Notify);
        break;
    }
    return group.sync();
}
} // namespace

RunnerModel::RunnerModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_startQueryTimer(new QTimer(this))
    , m_runningChangedTimeout(new QTimer(this))
    , m_imageKey(registerModel(this))
{

    m_startQueryTimer->setSingleShot(true);
    m_startQueryTimer->setInterval(10);
    connect(m_startQueryTimer, &QTimer::timeout, this, &RunnerModel::startQuery);
    m_runningChangedTimeout->setSingleShot(true);
    connect(m_runningChangedTimeout, &QTimer::timeout, this, &RunnerModel::queryHasFinished);
}

void RunnerModel::watchSettings()
{
    m_watcher = OrvConfigWatcher::create(settings());
    if (!m_watcher) {
        return;
    }
    connect(m_watcher.data(), &OrvConfigWatcher::configChanged, this,
        [this](const OrvConfigGroup &group, const QByteArrayList &) { settingsChanged(group); });
}

void RunnerModel::settingsChanged(const OrvConfigGroup &group)
{
    const QString name = group.name();
    const OrvConfigGroup parent = group.parent();
    const bool runnerGroup = parent.isValid() && parent.name() == QLatin1String("Runners");
    if (name == QLatin1String("General")) {
        if (!m_rowsPerRunnerSet) {
            const int before = rowsPerRunner();
            m_rowsPerRunner = -1;
            if (rowsPerRunner() != before) {
                showReported();
                Q_EMIT rowsPerRunnerChanged();
            }
        }
        if (m_manager) {
            // The history settings.
            m_manager->reloadConfiguration();
            refreshHistory();
        }
    } else if (m_manager && name == QLatin1String("Plugins")) {
        m_installedRunnersRead = false;
        m_installedRunners.clear();
        m_manager->reloadConfiguration();
        relaunch();
    } else if (m_manager && (runnerGroup || name == QLatin1String("Runners"))) {
        const QList<Lumora::AbstractRunner *> loaded = m_manager->runners();
        for (Lumora::AbstractRunner *runner : loaded) {
            if (!runnerGroup || runner->id() == name) {
                runner->reloadConfiguration();
            }
        }
        relaunch();
    }
}

void RunnerModel::relaunch()
{
    const QString term = m_manager->query();
    if (term.isEmpty() && m_singleRunnerId.isEmpty()) {
        return;
    }
    m_manager->reset();
    m_manager->launchQuery(m_pendingQuery, m_singleRunnerId);
    m_runningChangedTimeout->stop();
    m_running = true;
    Q_EMIT runningChanged(true);
}

RunnerModel::~RunnerModel()
{
    {
        QMutexLocker locker(&s_modelsMutex);
        s_models.remove(m_imageKey);
    }
    if (m_manager) {
        // The manager outlives this destructor as a child; nothing it emits may reach us now.
        disconnect(m_manager, nullptr, this, nullptr);
        m_manager->matchSessionComplete();
    }
}

RunnerModel *RunnerModel::fromImageKey(int key)
{
    QMutexLocker locker(&s_modelsMutex);
    return s_models.value(key, nullptr);
}

QString RunnerModel::currentQuery() const
{
    return m_manager ? m_manager->query() : QString();
}

QStringList RunnerModel::runners() const
{
    if (!m_manager) {
        return m_pendingRunnersList;
    }
    return m_runnersApplied ? m_appliedRunnersList : m_manager->allowedRunners();
}

void RunnerModel::setRunners(const QStringList &allowedRunners)
{
    const QStringList current = runners();
    if (QSet<QString>(allowedRunners.cbegin(), allowedRunners.cend())
        == QSet<QString>(current.cbegin(), current.cend())) {
        return;
    }
    if (m_manager) {
        applyRunners(allowedRunners);
    } else {
        m_pendingRunnersList = allowedRunners;
    }
    m_singleRunnerId = allowedRunners.count() == 1 ? allowedRunners.first() : QString();
    // The text waiting or shown is asked again of the new runners. It may well be empty: a single
    // runner answers that too. The text is kept, since a view sets its properties in any order and a
    // query written just before this must still be searched.
    m_startQueryTimer->start();
    Q_EMIT runnersChanged();
}

void RunnerModel::applyRunners(const QStringList &allowedRunners)
{
    m_manager->setAllowedRunners(allowedRunners);
    m_manager->setSingleMode(allowedRunners.count() == 1);
    m_appliedRunnersList = allowedRunners;
    m_runnersApplied = true;
}

int RunnerModel::count() const
{
    return m_matches.count();
}

bool RunnerModel::isRunning() const
{
    return m_running;
}

bool RunnerModel::run(int row)
{
    if (row < 0 || row >= m_matches.count() || !m_manager) {
        return false;
    }
    return runPicked(m_matches.at(row));
}

bool RunnerModel::runAction(int row, int actionIndex)
{
    if (row < 0 || row >= m_matches.count() || !m_manager) {
        return false;
    }
    QueryMatch match = m_matches.at(row);
    const QList<QAction *> actions = m_manager->actionsForMatch(match);
    if (actionIndex < 0 || actionIndex >= actions.count()) {
        return false;
    }
    match.setSelectedAction(actions.at(actionIndex));
    return runPicked(match);
}

bool RunnerModel::runPicked(const QueryMatch &match)
{
    // runMatch, not run: only a pick by the user is counted, remembered in the history and may
    // put text into the field (through setSearchTerm, forwarded to the view).
    bool failed = false;
    const QMetaObject::Connection failure = connect(m_manager, &RunnerManager::runFailed, this,
        [this, &failed](const QueryMatch &failedMatch, const QString &reason) {
            failed = true;
            Q_EMIT runFailed(failedMatch.text(), reason);
        });
    const bool ran = m_manager->runMatch(match);
    disconnect(failure);
    refreshHistory();
    return ran && !failed;
}

void RunnerModel::endSession()
{
    // Following the settings ends with the session and starts again, reading them anew, with the
    // next query. Letting the watcher go here, while the event loop runs, rather than when the view
    // is destroyed after it, also keeps its bus clean-up out of the program's exit.
    m_watcher.reset();
    m_expandedRunners.clear();
    if (m_manager) {
        m_manager->matchSessionComplete();
    }
}

int RunnerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_matches.count();
}

QVariant RunnerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() > 0 || index.row() < 0
        || index.row() >= m_matches.count()) {
        return QVariant();
    }
    const QueryMatch &match = m_matches.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Label:
        return match.text();
    case Qt::DecorationRole:
    case Icon:
        return match.icon();
    case Type:
        return int(match.type());
    case Relevance:
        return match.relevance();
    case Data:
        return match.data();
    case Id:
        return match.id();
    case SubText:
        return match.subtext();
    case Enabled:
        return match.isEnabled();
    case RunnerId:
        // A match may come without a runner; it has no runner id or name then.
        return match.runner() ? match.runner()->id() : QString();
    case RunnerName:
        return match.runner() ? match.runner()->name() : QString();
    case IconName:
        return match.iconName();
    case IconSource:
        // By id, so that a row that moves keeps its picture.
        return QUrl(QLatin1String("image://runnermatch/") + QString::number(m_imageKey) + QLatin1Char('/')
            + QString::fromLatin1(QUrl::toPercentEncoding(match.id())));
    case MatchedRanges:
        return rangeMaps(match.matchedRanges());
    case SubtextMatchedRanges:
        return rangeMaps(match.subtextMatchedRanges());
    case HiddenCount:
        return m_hiddenCounts.value(match.id(), 0);
    case EnterAction:
        return enterAction(match);
    case CopyText:
        return copyText(match);
    case Actions: {
        QVariantList actions;
        if (m_manager) {
            const QList<QAction *> list = m_manager->actionsForMatch(match);
            actions.reserve(list.size());
            for (QAction *action : list) {
                actions.append(QVariant::fromValue<QObject *>(action));
            }
        }
        return actions;
    }
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> RunnerModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(Type, "type");
    names.insert(Label, "label");
    names.insert(Icon, "icon");
    names.insert(Relevance, "relevance");
    names.insert(Data, "data");
    names.insert(Id, "id");
    names.insert(SubText, "description");
    names.insert(Enabled, "enabled");
    names.insert(RunnerId, "runnerid");
    names.insert(RunnerName, "runnerName");
    names.insert(Actions, "actions");
    names.insert(IconName, "iconName");
    names.insert(IconSource, "iconSource");
    names.insert(MatchedRanges, "matchedRanges");
    names.insert(SubtextMatchedRanges, "subtextMatchedRanges");
    names.insert(HiddenCount, "hiddenCount");
    names.insert(EnterAction, "enterAction");
    names.insert(CopyText, "copyText");
    return names;
}

void RunnerModel::scheduleQuery(const QString &query)
{
    m_pendingQuery = query;
    m_startQueryTimer->start();
}

void RunnerModel::startQuery()
{
    const QString term = m_pendingQuery.trimmed();
    if (!m_watcher && (m_manager || !term.isEmpty() || m_pendingRunnersList.count() == 1)) {
        // A session starts: the settings are followed from now on, and whatever changed since the
        // session before is read now.
        watchSettings();
        if (!m_rowsPerRunnerSet) {
            m_rowsPerRunner = -1;
        }
        m_installedRunnersRead = false;
        m_installedRunners.clear();
        if (m_manager) {
            m_manager->reloadConfiguration();
        }
    }
    if (!m_manager) {
        if (m_pendingRunnersList.count() != 1 && term.isEmpty()) {
            return;
        }
        createManager();
    } else if (term == m_manager->query() && m_singleRunnerId == m_manager->singleModeRunnerId()) {
        // The manager would launch nothing and report nothing: "running" would never fall back.
        return;
    }
    m_manager->launchQuery(m_pendingQuery, m_singleRunnerId);
    // The fallback belongs to the query before; left running it would end this one's running.
    m_runningChangedTimeout->stop();

    Q_EMIT queryChanged();
    m_running = true;
    Q_EMIT runningChanged(true);
    if (term.isEmpty() && m_singleRunnerId.isEmpty()) {
        // The field was cleared: this search is over, and its rows go with it. A single runner
        // answers the empty text, so its session goes on.
        m_manager->matchSessionComplete();
        m_expandedRunners.clear();
        if (!m_reported.isEmpty()) {
            m_reported.clear();
            showReported();
        }
        // Nothing runs for it.
        queryHasFinished();
    }
}

bool RunnerModel::reportsFirstMatchesAtOnce() const
{
    return m_firstMatchesAtOnce;
}

void RunnerModel::setReportFirstMatchesAtOnce(bool atOnce)
{
    if (atOnce == m_firstMatchesAtOnce) {
        return;
    }
    m_firstMatchesAtOnce = atOnce;
    if (m_manager) {
        m_manager->setReportFirstMatchesAtOnce(atOnce);
    }
    Q_EMIT reportFirstMatchesAtOnceChanged();
}

bool RunnerModel::createManager()
{
    if (m_manager) {
        return false;
    }
    m_manager = new RunnerManager(QStringLiteral("findrarc"), this);
    m_manager->setReportFirstMatchesAtOnce(m_firstMatchesAtOnce);
    // The model follows the settings itself (watchSettings()), so that it can ask again.
    connect(m_manager, &RunnerManager::matchesChanged, this, &RunnerModel::matchesChanged);
    // Running until the query is complete: a runner that resumes matching still has its turn.
    connect(m_manager, &RunnerManager::queryCompleted, this, &RunnerModel::queryHasFinished);
    connect(m_manager, &RunnerManager::setSearchTerm, this, &RunnerModel::setSearchTerm);
    if (!m_pendingRunnersList.isEmpty()) {
        applyRunners(m_pendingRunnersList);
        m_pendingRunnersList.clear();
    }
    return true;
}

void RunnerModel::matchesChanged(const QList<QueryMatch> &matches)
{
    m_reported = matches;
    showReported();
    m_runningChangedTimeout->start(3000);
}

QList<QueryMatch> RunnerModel::shownMatches() const
{
    QList<QueryMatch> shown = m_reported;
    const int limit = rowsPerRunner();
    if (limit > 0 && m_singleRunnerId.isEmpty()) {
        // Each runner's best matches, by rank; the others stay where they were reported.
        QHash<QString, QList<int>> byRunner;
        for (int i = 0; i < shown.size(); ++i) {
            // A match of no runner is nobody's flood.
            if (const Lumora::AbstractRunner *runner = shown.at(i).runner()) {
                byRunner[runner->id()].append(i);
            }
        }
        QVector<bool> keep(shown.size(), true);
        for (auto it = byRunner.begin(); it != byRunner.end(); ++it) {
            QList<int> &rows = it.value();
            if (rows.size() <= limit || m_expandedRunners.contains(it.key())) {
                continue;
            }
            std::stable_sort(
                rows.begin(), rows.end(), [&shown](int a, int b) { return shown.at(b) < shown.at(a); });
            for (int i = limit; i < rows.size(); ++i) {
                keep[rows.at(i)] = false;
            }
        }
        QList<QueryMatch> kept;
        kept.reserve(shown.size());
        for (int i = 0; i < shown.size(); ++i) {
            if (keep.at(i)) {
                kept.append(shown.at(i));
            }
        }
        shown.swap(kept);
    }
    if (m_bestFirst || m_grouped) {
        std::stable_sort(
            shown.begin(), shown.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
    }
    if (m_grouped) {
        // Ranked already: a runner's group goes where its first (best) row is.
        QList<QString> order;
        QHash<QString, QList<QueryMatch>> groups;
        for (const QueryMatch &match : qAsConst(shown)) {
            const QString runnerId = match.runner() ? match.runner()->id() : QString();
            if (!groups.contains(runnerId)) {
                order.append(runnerId);
            }
            groups[runnerId].append(match);
        }
        shown.clear();
        for (const QString &runnerId : qAsConst(order)) {
            shown += groups.value(runnerId);
        }
    }
    return shown;
}

void RunnerModel::showReported()
{
    const QList<QueryMatch> shown = shownMatches();
    if (m_bestFirst || m_grouped) {
        moveRowsTo(shown);
    } else {
        appendOrReset(shown);
    }
    updateHiddenCounts();
    followCurrentMatch();
    Q_EMIT countChanged();
}

void RunnerModel::updateHiddenCounts()
{
    QHash<QString, int> total;
    for (const QueryMatch &match : qAsConst(m_reported)) {
        if (match.runner()) {
            ++total[match.runner()->id()];
        }
    }
    for (const QueryMatch &match : qAsConst(m_matches)) {
        if (match.runner()) {
            --total[match.runner()->id()];
        }
    }
    // What is left in total is hidden; it goes on the runner's last row.
    QHash<QString, int> counts;
    for (int row = m_matches.size() - 1; row >= 0 && !total.isEmpty(); --row) {
        const QueryMatch &match = m_matches.at(row);
        if (!match.runner()) {
            continue;
        }
        const auto left = total.find(match.runner()->id());
        if (left != total.end() && left.value() > 0) {
            counts.insert(match.id(), left.value());
            left.value() = 0;
        }
    }
    if (counts == m_hiddenCounts) {
        return;
    }
    QSet<QString> changedIds;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (m_hiddenCounts.value(it.key(), 0) != it.value()) {
            changedIds.insert(it.key());
        }
    }
    for (auto it = m_hiddenCounts.cbegin(); it != m_hiddenCounts.cend(); ++it) {
        if (!counts.contains(it.key())) {
            changedIds.insert(it.key());
        }
    }
    m_hiddenCounts = counts;
    for (int row = 0; row < m_matches.size(); ++row) {
        if (changedIds.contains(m_matches.at(row).id())) {
            const QModelIndex changed = index(row, 0);
            Q_EMIT dataChanged(changed, changed, { HiddenCount });
        }
    }
}

int RunnerModel::rowsPerRunner() const
{
    if (m_rowsPerRunner < 0) {
        const OrvConfigGroup general(settings(), "General");
        m_rowsPerRunner = qMax(0, general.readEntry("RowsPerRunner", defaultRowsPerRunner));
    }
    return m_rowsPerRunner;
}

void RunnerModel::setRowsPerRunner(int rows)
{
    const int before = rowsPerRunner();
    m_rowsPerRunner = rows;
    m_rowsPerRunnerSet = rows >= 0;
    if (rowsPerRunner() == before) {
        return;
    }
    showReported();
    Q_EMIT rowsPerRunnerChanged();
}

void RunnerModel::showAllRows(const QString &runnerId)
{
    if (m_expandedRunners.contains(runnerId)) {
        return;
    }
    m_expandedRunners.insert(runnerId);
    showReported();
}

// In arrival order: a list that extends the rows is an insertion, anything else a reset.
void RunnerModel::appendOrReset(const QList<QueryMatch> &matches)
{
    const int oldCount = m_matches.count();
    const int newCount = matches.count();
    bool extends = newCount > oldCount;
    for (int i = 0; extends && i < oldCount; ++i) {
        extends = m_matches.at(i) == matches.at(i);
    }
    if (extends) {
        beginInsertRows(QModelIndex(), oldCount, newCount - 1);
        m_matches = matches;
        endInsertRows();
    } else {
        beginResetModel();
        m_matches = matches;
        endResetModel();
    }
}

/*
 * Turns the rows into @p target with removals, moves and insertions, never a reset, so that views
 * keep their current item and scroll position. Rows are the same match when their ids are equal; a
 * row whose record was replaced (a runner updated the match) stays and reports dataChanged.
 *
 * Rows a b c d, target c a e d: b is removed (a c d), then the walk over the target moves c to row 0
 * (c a d), keeps a, inserts e at row 2 (c a e d) and keeps d.
 */
void RunnerModel::moveRowsTo(const QList<QueryMatch> &target)
{
    QSet<QString> targetIds;
    for (const QueryMatch &match : target) {
        targetIds.insert(match.id());
    }
    QSet<QString> rowIds;
    for (const QueryMatch &match : qAsConst(m_matches)) {
        rowIds.insert(match.id());
    }
    if (targetIds.size() != target.size() || rowIds.size() != m_matches.size()) {
        // Ids that are not unique cannot tell which row is which.
        beginResetModel();
        m_matches = target;
        endResetModel();
        return;
    }

    // Bottom up, one removal per run of rows that go.
    for (int last = m_matches.count() - 1; last >= 0;) {
        if (targetIds.contains(m_matches.at(last).id())) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !targetIds.contains(m_matches.at(first - 1).id())) {
            --first;
        }
        beginRemoveRows(QModelIndex(), first, last);
        m_matches.erase(m_matches.begin() + first, m_matches.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Every row left is in the target; rows above `row` are in place.
    for (int row = 0; row < target.count();) {
        const QueryMatch &wanted = target.at(row);
        const QString id = wanted.id();
        if (row < m_matches.count() && m_matches.at(row).id() == id) {
            if (m_matches.at(row) != wanted) {
                m_matches[row] = wanted;
                const QModelIndex changed = index(row, 0);
                Q_EMIT dataChanged(changed, changed);
            }
            ++row;
            continue;
        }
        const int from = rowOf(id, row + 1);
        if (from >= 0) {
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
            m_matches.move(from, row);
            endMoveRows();
            continue;
        }
        // New matches, as many in a row as there are.
        int end = row + 1;
        while (end < target.count() && rowOf(target.at(end).id(), row) < 0) {
            ++end;
        }
        beginInsertRows(QModelIndex(), row, end - 1);
        for (int i = row; i < end; ++i) {
            m_matches.insert(i, target.at(i));
        }
        endInsertRows();
        row = end;
    }
}

int RunnerModel::rowOf(const QString &matchId, int from) const
{
    for (int row = qMax(0, from); row < m_matches.count(); ++row) {
        if (m_matches.at(row).id() == matchId) {
            return row;
        }
    }
    return -1;
}

void RunnerModel::followCurrentMatch()
{
    const int row = m_currentId.isNull() ? -1 : rowOf(m_currentId);
    if (row < 0) {
        // The selected match is gone; a later match with its id is not selected by surprise.
        m_currentId = QString();
    }
    if (row != m_currentIndex) {
        m_currentIndex = row;
        Q_EMIT currentIndexChanged();
    }
}

bool RunnerModel::isBestFirst() const
{
    return m_bestFirst;
}

void RunnerModel::setBestFirst(bool bestFirst)
{
    if (bestFirst == m_bestFirst) {
        return;
    }
    m_bestFirst = bestFirst;
    // Moves only: the same matches in another order.
    moveRowsTo(shownMatches());
    followCurrentMatch();
    Q_EMIT bestFirstChanged();
}

int RunnerModel::currentIndex() const
{
    return m_currentIndex;
}

void RunnerModel::setCurrentIndex(int row)
{
    m_currentId = row >= 0 && row < m_matches.count() ? m_matches.at(row).id() : QString();
    followCurrentMatch();
}

QIcon RunnerModel::matchIcon(const QString &matchId, int row) const
{
    if (!matchId.isNull()) {
        row = rowOf(matchId);
    }
    if (row < 0 || row >= m_matches.count()) {
        return QIcon();
    }
    const QueryMatch &match = m_matches.at(row);
    const QIcon icon = match.icon();
    if (!icon.isNull() || match.iconName().isEmpty()) {
        return icon;
    }
    return QIcon::fromTheme(match.iconName());
}

void RunnerModel::queryHasFinished()
{
    m_running = false;
    Q_EMIT runningChanged(false);
}

bool RunnerModel::isGroupedByRunner() const
{
    return m_grouped;
}

void RunnerModel::setGroupByRunner(bool grouped)
{
    if (grouped == m_grouped) {
        return;
    }
    m_grouped = grouped;
    moveRowsTo(shownMatches());
    followCurrentMatch();
    Q_EMIT groupByRunnerChanged();
}

QStringList RunnerModel::history() const
{
    return m_history;
}

void RunnerModel::refreshHistory()
{
    // The manager reads the state file; creating it loads no runner yet.
    createManager();
    const QStringList history = m_manager->history();
    if (history != m_history) {
        m_history = history;
        Q_EMIT historyChanged();
    }
}

QString RunnerModel::runnerName(const QString &runnerId) const
{
    // A loaded runner may name itself otherwise than its metadata.
    const QString loaded = m_manager ? m_manager->runnerName(runnerId) : QString();
    return loaded.isEmpty() ? installedRunners().value(runnerId).first : loaded;
}

QString RunnerModel::runnerIconName(const QString &runnerId) const
{
    return installedRunners().value(runnerId).second;
}

const QHash<QString, QPair<QString, QString>> &RunnerModel::installedRunners() const
{
    // Read once: views ask for every group title they draw.
    if (!m_installedRunnersRead) {
        const QVector<OrvPluginMetaData> all = RunnerManager::runnerMetaDataList();
        for (const OrvPluginMetaData &metaData : all) {
            if (!m_installedRunners.contains(metaData.pluginId())) {
                m_installedRunners.insert(metaData.pluginId(), { metaData.name(), metaData.iconName() });
            }
        }
        m_installedRunnersRead = true;
    }
    return m_installedRunners;
}

QVariantList RunnerModel::runnerList()
{
    createManager();
    const OrvSharedConfig::Ptr config = settings();
    config->reparseConfiguration();
    const OrvConfigGroup plugins(config, "Plugins");
    const OrvConfigGroup runnersGroup(config, "Runners");
    QVector<OrvPluginMetaData> all = RunnerManager::runnerMetaDataList();
    std::sort(all.begin(), all.end(), [](const OrvPluginMetaData &a, const OrvPluginMetaData &b) {
        return QString::localeAwareCompare(a.name(), b.name()) < 0;
    });
    QVariantList list;
    QSet<QString> seen;
    for (const OrvPluginMetaData &metaData : qAsConst(all)) {
        const QString id = metaData.pluginId();
        if (id.isEmpty() || seen.contains(id)) {
            continue;
        }
        seen.insert(id);

        QVariantList syntaxes;
        const QStringList examples
            = metaData.value(QStringLiteral("X-Lumora-Runner-Syntaxes"), QStringList());
        const QStringList descriptions
            = metaData.value(QStringLiteral("X-Lumora-Runner-Syntax-Descriptions"), QStringList());
        for (int i = 0; i < examples.size(); ++i) {
            syntaxes.append(
                QVariantMap { { QStringLiteral("exampleQueries"), QStringList { examples.at(i) } },
                    { QStringLiteral("description"), descriptions.value(i) } });
        }
        if (syntaxes.isEmpty()) {
            // Loads the runners (once), which register their syntaxes as they start.
            if (const Lumora::AbstractRunner *runner = m_manager->runner(id)) {
                const QList<Lumora::RunnerSyntax> own = runner->syntaxes();
                for (const Lumora::RunnerSyntax &syntax : own) {
                    syntaxes.append(
                        QVariantMap { { QStringLiteral("exampleQueries"), syntax.exampleQueries() },
                            { QStringLiteral("description"), syntax.description() } });
                }
            }
        }

        // What the runner reads from its group.
        const OrvConfigGroup own(&runnersGroup, id);
        const QMap<QString, QString> values = own.entryMap();
        QVariantList settingsList;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settingsList.append(
                QVariantMap { { QStringLiteral("key"), it.key() }, { QStringLiteral("value"), it.value() } });
        }

        list.append(QVariantMap { { QStringLiteral("id"), id }, { QStringLiteral("name"), metaData.name() },
            { QStringLiteral("description"), metaData.description() },
            { QStringLiteral("iconName"), metaData.iconName() },
            { QStringLiteral("enabled"),
                plugins.readEntry(id + QLatin1String("Enabled"), metaData.isEnabledByDefault()) },
            { QStringLiteral("syntaxes"), syntaxes }, { QStringLiteral("settings"), settingsList } });
    }
    return list;
}

bool RunnerModel::setRunnerEnabled(const QString &runnerId, bool enabled)
{
    if (runnerId.isEmpty()) {
        return false;
    }
    return writeNotified(OrvConfigGroup(settings(), "Plugins"), runnerId + QLatin1String("Enabled"), enabled);
}

bool RunnerModel::setRunnerSetting(const QString &runnerId, const QString &key, const QVariant &value)
{
    if (runnerId.isEmpty() || key.isEmpty()) {
        return false;
    }
    const OrvConfigGroup runnersGroup(settings(), "Runners");
    return writeNotified(OrvConfigGroup(&runnersGroup, runnerId), key, value);
}

bool RunnerModel::setGeneralSetting(const QString &key, const QVariant &value)
{
    if (key.isEmpty()) {
        return false;
    }
    return writeNotified(OrvConfigGroup(settings(), "General"), key, value);
}

QVariant RunnerModel::generalSetting(const QString &key, const QVariant &defaultValue) const
{
    const OrvConfigGroup general(settings(), "General");
    if (!general.hasKey(key)) {
        return defaultValue;
    }
    const QString value = general.readEntry(key, QString());
    switch (defaultValue.type()) {
    case QVariant::Bool:
        return general.readEntry(key, defaultValue.toBool());
    case QVariant::Int:
    case QVariant::Double:
        return general.readEntry(key, defaultValue.toInt());
    default:
        return value;
    }
}
