#include "runnermodel.h"

#include <abstractrunner.h>
#include <runnermanager.h>

#include <QAction>
#include <QIcon>
#include <QSet>
#include <QTimer>

using Lumora::QueryMatch;
using Lumora::RunnerManager;

RunnerModel::RunnerModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_startQueryTimer(new QTimer(this))
    , m_runningChangedTimeout(new QTimer(this))
{
    m_startQueryTimer->setSingleShot(true);
    m_startQueryTimer->setInterval(10);
    connect(m_startQueryTimer, &QTimer::timeout, this, &RunnerModel::startQuery);
    m_runningChangedTimeout->setSingleShot(true);
    connect(m_runningChangedTimeout, &QTimer::timeout, this, &RunnerModel::queryHasFinished);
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
        m_manager->setAllowedRunners(allowedRunners);
        m_manager->setSingleMode(allowedRunners.count() == 1);
        m_appliedRunnersList = allowedRunners;
        m_runnersApplied = true;
    } else {
        m_pendingRunnersList = allowedRunners;
    }
    if (allowedRunners.count() == 1) {
        // One runner: it is asked at once, with an empty query.
        m_singleRunnerId = allowedRunners.first();
        m_pendingQuery.clear();
        m_startQueryTimer->start();
    } else {
        m_singleRunnerId.clear();
    }
    Q_EMIT runnersChanged();
}

int RunnerModel::count() const
{
    return m_matches.count();
}

bool RunnerModel::isRunning() const
{
    return m_running;
}

void RunnerModel::run(int row)
{
    if (row >= 0 && row < m_matches.count() && m_manager) {
        m_manager->run(m_matches.at(row));
    }
}

void RunnerModel::runAction(int row, int actionIndex)
{
    if (row < 0 || row >= m_matches.count() || !m_manager) {
        return;
    }
    QueryMatch match = m_matches.at(row);
    const QList<QAction *> actions = m_manager->actionsForMatch(match);
    if (actionIndex < 0 || actionIndex >= actions.count()) {
        return;
    }
    match.setSelectedAction(actions.at(actionIndex));
    m_manager->run(match);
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
    return names;
}

void RunnerModel::scheduleQuery(const QString &query)
{
    m_pendingQuery = query;
    m_startQueryTimer->start();
}

void RunnerModel::startQuery()
{
    if (!m_manager) {
        if (m_pendingRunnersList.count() != 1 && m_pendingQuery.isEmpty()) {
            return;
        }
        createManager();
    } else if (m_pendingQuery == m_manager->query()) {
        return;
    }
    m_manager->launchQuery(m_pendingQuery, m_singleRunnerId);
    // The fallback belongs to the query before; left running it would end this one's running.
    m_runningChangedTimeout->stop();
    Q_EMIT queryChanged();
    m_running = true;
    Q_EMIT runningChanged(true);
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
    m_manager = new RunnerManager(this);
    m_manager->setReportFirstMatchesAtOnce(m_firstMatchesAtOnce);
    connect(m_manager, &RunnerManager::matchesChanged, this, &RunnerModel::matchesChanged);
    connect(m_manager, &RunnerManager::queryFinished, this, &RunnerModel::queryHasFinished);
    if (!m_pendingRunnersList.isEmpty()) {
        const QStringList pending = m_pendingRunnersList;
        m_pendingRunnersList.clear();
        setRunners(pending);
    }
    return true;
}

void RunnerModel::matchesChanged(const QList<QueryMatch> &matches)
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
    Q_EMIT countChanged();
    m_runningChangedTimeout->start(3000);
}

void RunnerModel::queryHasFinished()
{
    m_running = false;
    Q_EMIT runningChanged(false);
}
