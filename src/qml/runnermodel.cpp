#include "runnermodel.h"

#include <abstractrunner.h>
#include <orvconfiggroup.h>
#include <orvsharedconfig.h>
#include <runnermanager.h>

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
    return ran && !failed;
}

void RunnerModel::endSession()
{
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
        // The field was cleared: this search is over. A single runner answers the empty text, so
        // its session goes on.
        m_manager->matchSessionComplete();
        m_expandedRunners.clear();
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
    connect(m_manager, &RunnerManager::matchesChanged, this, &RunnerModel::matchesChanged);
    connect(m_manager, &RunnerManager::queryFinished, this, &RunnerModel::queryHasFinished);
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
    if (m_bestFirst) {
        std::stable_sort(
            shown.begin(), shown.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
    }
    return shown;
}

void RunnerModel::showReported()
{
    const QList<QueryMatch> shown = shownMatches();
    if (m_bestFirst) {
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
        const OrvConfigGroup general(OrvSharedConfig::openConfig(QStringLiteral("findrarc")), "General");
        m_rowsPerRunner = qMax(0, general.readEntry("RowsPerRunner", defaultRowsPerRunner));
    }
    return m_rowsPerRunner;
}

void RunnerModel::setRowsPerRunner(int rows)
{
    const int before = rowsPerRunner();
    m_rowsPerRunner = rows;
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
