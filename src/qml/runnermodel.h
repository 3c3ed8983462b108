#ifndef RUNNERMODEL_H
#define RUNNERMODEL_H

#include <querymatch.h>

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

class QTimer;

namespace Lumora {
class RunnerManager;
}

/*
 * A flat list of the matches of one query, for QML views. Write the query text to `query`; the query
 * is launched 10 ms after the last write, so fast typing launches one query. The model creates its
 * RunnerManager on the first query that needs one.
 */
class RunnerModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString query READ currentQuery WRITE scheduleQuery NOTIFY queryChanged)
    Q_PROPERTY(QStringList runners READ runners WRITE setRunners NOTIFY runnersChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    // The manager's option of the same name: the first matches of a query show at once.
    Q_PROPERTY(bool reportFirstMatchesAtOnce READ reportsFirstMatchesAtOnce WRITE setReportFirstMatchesAtOnce
            NOTIFY reportFirstMatchesAtOnceChanged)

public:
    enum Roles {
        Type = Qt::UserRole + 1,
        Label,
        Icon,
        Relevance,
        Data,
        Id,
        SubText,
        Enabled,
        RunnerId,
        RunnerName,
        Actions,
    };
    Q_ENUM(Roles)

    explicit RunnerModel(QObject *parent = nullptr);

    QString currentQuery() const;
    QStringList runners() const;
    void setRunners(const QStringList &allowedRunners);
    int count() const;
    bool isRunning() const;
    bool reportsFirstMatchesAtOnce() const;
    void setReportFirstMatchesAtOnce(bool atOnce);

    // Runs the match in @p row through the manager; rows outside the list are ignored.
    Q_INVOKABLE void run(int row);
    // Runs the match in @p row with its action number @p actionIndex (an index into the "actions"
    // role); rows and actions outside the lists are ignored.
    Q_INVOKABLE void runAction(int row, int actionIndex);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    void scheduleQuery(const QString &query);

Q_SIGNALS:
    void queryChanged();
    void runnersChanged();
    void countChanged();
    void runningChanged(bool running);
    void reportFirstMatchesAtOnceChanged();

private Q_SLOTS:
    void startQuery();
    void matchesChanged(const QList<Lumora::QueryMatch> &matches);
    void queryHasFinished();

private:
    bool createManager();

    Lumora::RunnerManager *m_manager = nullptr;
    QList<Lumora::QueryMatch> m_matches;
    QStringList m_pendingRunnersList;
    // The list last given to the manager: the manager does not report it back itself.
    QStringList m_appliedRunnersList;
    bool m_runnersApplied = false;
    QString m_singleRunnerId;
    QString m_pendingQuery;
    QTimer *const m_startQueryTimer;
    QTimer *const m_runningChangedTimeout;
    bool m_running = false;
    bool m_firstMatchesAtOnce = false;
};

#endif
