#ifndef RUNNERMODEL_H
#define RUNNERMODEL_H

#include "runnermodel_export.h"

#include <querymatch.h>

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QVariantList>

class OrvConfigGroup;
class OrvConfigWatcher;
class QIcon;
class QTimer;

namespace Lumora {
class RunnerManager;
}

/*
 * A flat list of the matches of one query, for QML views. Write the query text to `query`; the query
 * is launched 10 ms after the last write, so fast typing launches one query. The model creates its
 * RunnerManager on the first query that needs one.
 *
 * The rows come in the order the manager reports them, or best first (QueryMatch::operator<) with
 * `bestFirst`. Either way `currentIndex` stays on the match it was set to while rows come, go and
 * move, until that match is gone.
 *
 * A search session (runners prepared, launch counts kept in memory) lasts from the first query until
 * the query is cleared, endSession() is called or the model is destroyed; then the runners are torn
 * down and the launch counts go to the state file.
 *
 * The runners and their settings are those of "findrarc", the file every front end shares.
 *
 * No runner floods the list: each shows its `rowsPerRunner` best matches (by QueryMatch::operator<),
 * the rest counted in the `hiddenCount` role of its last row shown, until showAllRows() is called for
 * it. A single runner's query shows all its matches.
 *
 *   rowsPerRunner 2; reported a1 b1 a2 a3 b2, a3 better than a2 -> rows a1 b1 a3 b2, and a3 (a's
 *   last row) has hiddenCount 1
 *
 * With `groupByRunner` the rows of one runner stand together, best first, and the groups come in the
 * order of their best rows, so the best match of the query is still the first row:
 *
 *   ranked a1 b1 a2 c1 b2 -> rows a1 a2 b1 b2 c1
 *
 * What Enter on a row should do is in its "enterAction" role: "copy" (put "copyText" on the
 * clipboard) for an InformationalMatch, "run" for everything else. A runner asks otherwise through
 * the match's data without a change to its interface: data that is a map holding "enterAction"
 * ("copy" or "run") decides, and its "copyText", when present, is what a copy takes instead of the
 * match's text.
 *
 * Settings written to "findrarc" with the change notice (OrvConfigBase::Notify), by this process or
 * another, apply at once: runners turned on or off, a runner's own group, "RowsPerRunner" and the
 * history settings of group "General". The query shown is asked again when the runners changed.
 * They are followed while a search session lasts, from its first query until endSession(); the
 * next session reads them anew.
 */
class RUNNERMODEL_EXPORT RunnerModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString query READ currentQuery WRITE scheduleQuery NOTIFY queryChanged)
    Q_PROPERTY(QStringList runners READ runners WRITE setRunners NOTIFY runnersChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    // The manager's option of the same name: the first matches of a query show at once.
    Q_PROPERTY(bool reportFirstMatchesAtOnce READ reportsFirstMatchesAtOnce WRITE setReportFirstMatchesAtOnce
            NOTIFY reportFirstMatchesAtOnceChanged)
    // Rows ranked best first instead of in the order they arrived.
    Q_PROPERTY(bool bestFirst READ isBestFirst WRITE setBestFirst NOTIFY bestFirstChanged)
    // The row of the selected match, -1 for none; follows that match as rows move.
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    // The most rows a runner shows until showAllRows() is called for it; 0 for no limit. Unless set,
    // "RowsPerRunner" in group "General" of "findrarc", defaultRowsPerRunner when that has none.
    Q_PROPERTY(int rowsPerRunner READ rowsPerRunner WRITE setRowsPerRunner NOTIFY rowsPerRunnerChanged)
    // The rows of each runner together (see above).
    Q_PROPERTY(bool groupByRunner READ isGroupedByRunner WRITE setGroupByRunner NOTIFY groupByRunnerChanged)
    // The queries whose matches the user ran, most recent first, of the current activity (the
    // manager's history); read again by refreshHistory() and after each run.
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)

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
        // The icon's theme name, empty when the match has none.
        IconName,
        // An image:// URL that shows the match's icon in a plain Image, at its sourceSize.
        IconSource,
        // The parts of the label and of the description that matched the query: a list of
        // {start, length} maps in UTF-16 positions, sorted and apart, within the text.
        MatchedRanges,
        SubtextMatchedRanges,
        // On the last row shown of a runner, how many more of its matches rowsPerRunner holds back;
        // 0 on every other row.
        HiddenCount,
        // "copy" or "run": what Enter on the row means (see above).
        EnterAction,
        // The text a copy puts on the clipboard.
        CopyText,
    };
    Q_ENUM(Roles)

    static constexpr int defaultRowsPerRunner = 5;

    explicit RunnerModel(QObject *parent = nullptr);
    ~RunnerModel() override;

    QString currentQuery() const;
    QStringList runners() const;
    void setRunners(const QStringList &allowedRunners);
    int count() const;
    bool isRunning() const;
    bool reportsFirstMatchesAtOnce() const;
    void setReportFirstMatchesAtOnce(bool atOnce);
    bool isBestFirst() const;
    void setBestFirst(bool bestFirst);
    int currentIndex() const;
    // A row outside the list clears the selection.
    void setCurrentIndex(int row);
    int rowsPerRunner() const;
    // A negative value goes back to the setting.
    void setRowsPerRunner(int rows);

    bool isGroupedByRunner() const;
    void setGroupByRunner(bool grouped);
    QStringList history() const;

    // Shows every match of the runner with @p runnerId, for the rest of the search session.
    Q_INVOKABLE void showAllRows(const QString &runnerId);

    // Reads the history again (the activity may have changed); emits historyChanged() when it did.
    Q_INVOKABLE void refreshHistory();
    // The name and the icon's theme name of a runner that is installed; empty when there is none.
    Q_INVOKABLE QString runnerName(const QString &runnerId) const;
    Q_INVOKABLE QString runnerIconName(const QString &runnerId) const;

    /*
     * Every installed runner, by name, as maps for a settings view: "id", "name", "description",
     * "iconName", "enabled" (its "Plugins" entry, else its default), "syntaxes" (maps of
     * "exampleQueries" and "description": those of its metadata, else those the runner registers
     * as it starts, for which the enabled runners are loaded), and "settings": the settings the
     * runner declares, which are the entries of its own group in "findrarc" ("Runners", then its
     * id: the group the runner reads through AbstractRunner::config()), as maps of "key" and
     * "value".
     */
    Q_INVOKABLE QVariantList runnerList();
    // Writes "findrarc" with the change notice, so that every model follows; false when the file
    // could not be written.
    Q_INVOKABLE bool setRunnerEnabled(const QString &runnerId, bool enabled);
    Q_INVOKABLE bool setRunnerSetting(const QString &runnerId, const QString &key, const QVariant &value);
    // An entry of group "General" ("RowsPerRunner", "HistoryEnabled", ...).
    Q_INVOKABLE bool setGeneralSetting(const QString &key, const QVariant &value);
    Q_INVOKABLE QVariant generalSetting(const QString &key, const QVariant &defaultValue) const;

    /*
     * Runs the match in @p row the way a user's pick runs: the launch is counted and the query goes
     * into the history. Returns false when the match asks for text in the search field instead
     * (setSearchTerm() was emitted), when running it failed (runFailed() was emitted) or the row is
     * outside the list.
     */
    Q_INVOKABLE bool run(int row);
    // Runs the match in @p row with its action number @p actionIndex (an index into the "actions"
    // role), like run(); rows and actions outside the lists are ignored.
    Q_INVOKABLE bool runAction(int row, int actionIndex);
    // The view closed: ends the search session. The next query starts a new one.
    Q_INVOKABLE void endSession();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The icon of the match with @p matchId, or of @p row when @p matchId is null; a null icon when
    // there is no such match or it has no icon.
    QIcon matchIcon(const QString &matchId, int row = -1) const;
    // The model that IconSource URLs with @p key point at; user-interface thread only.
    static RunnerModel *fromImageKey(int key);

public Q_SLOTS:
    void scheduleQuery(const QString &query);

Q_SIGNALS:
    void queryChanged();
    void runnersChanged();
    void countChanged();
    void runningChanged(bool running);
    void reportFirstMatchesAtOnceChanged();
    void bestFirstChanged();
    void currentIndexChanged();
    void rowsPerRunnerChanged();
    void groupByRunnerChanged();
    void historyChanged();
    // A run match wants @p term in the search field, with the cursor at @p cursorPosition.
    void setSearchTerm(const QString &term, int cursorPosition);
    // Running the match with @p text failed, for @p reason (the runner's words for the user, maybe
    // empty); nothing was counted. Emitted from within run() and runAction().
    void runFailed(const QString &text, const QString &reason);

private Q_SLOTS:
    void startQuery();
    void matchesChanged(const QList<Lumora::QueryMatch> &matches);
    void queryHasFinished();

private:
    bool createManager();
    void applyRunners(const QStringList &allowedRunners);
    bool runPicked(const Lumora::QueryMatch &match);
    // The rows to show of the matches the manager reported, in order.
    QList<Lumora::QueryMatch> shownMatches() const;
    void showReported();
    void updateHiddenCounts();
    void appendOrReset(const QList<Lumora::QueryMatch> &matches);
    void moveRowsTo(const QList<Lumora::QueryMatch> &target);
    void followCurrentMatch();
    int rowOf(const QString &matchId, int from = 0) const;
    // Name and icon name of every installed runner, by id.
    const QHash<QString, QPair<QString, QString>> &installedRunners() const;
    void watchSettings();
    void settingsChanged(const OrvConfigGroup &group);
    // Launches the shown query again, for runners that changed.
    void relaunch();

    Lumora::RunnerManager *m_manager = nullptr;
    // The rows, and the list as the manager last reported it (the same unless best first or a
    // runner has more than rowsPerRunner).
    QList<Lumora::QueryMatch> m_matches;
    QList<Lumora::QueryMatch> m_reported;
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
    bool m_bestFirst = false;
    // The selection, by match id (null for none) and its row.
    QString m_currentId;
    int m_currentIndex = -1;
    // -1 until set: the setting's value then.
    mutable int m_rowsPerRunner = -1;
    bool m_rowsPerRunnerSet = false;
    bool m_grouped = false;
    QStringList m_history;
    mutable QHash<QString, QPair<QString, QString>> m_installedRunners;
    mutable bool m_installedRunnersRead = false;
    QSharedPointer<OrvConfigWatcher> m_watcher;
    QSet<QString> m_expandedRunners;
    // By match id, the hidden count of the runner whose last shown row the match is.
    QHash<QString, int> m_hiddenCounts;
    const int m_imageKey;
};

#endif
