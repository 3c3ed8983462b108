#ifndef LUMORA_RUNNERMANAGER_H
#define LUMORA_RUNNERMANAGER_H

#include "tern5runner_export.h"

#include "abstractrunner.h"
#include "querymatch.h"
#include "runnercontext.h"

#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <taskmill/jobpointer.h>

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>

class QAction;
class QMimeData;
class OrvPluginInfo;

namespace Lumora {

class RunnerManagerPrivate;

/**
 * The object a front end talks to: it turns the text the user types into one match job per
 * eligible runner on the job queue, and reports the results in a calm rhythm: matchesChanged at
 * most every 250 ms while results stream in, an empty list held back for 250 ms when a new query
 * starts, and queryFinished when the last job of the query is done.
 *
 * Lives on the thread that creates it (normally the user-interface thread); every call is made
 * there. Matching itself never runs on that thread.
 */
class TERN5RUNNER_EXPORT RunnerManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool retainPriorSearch READ retainPriorSearch)
    Q_PROPERTY(QString priorSearch READ priorSearch WRITE setPriorSearch)
    Q_PROPERTY(QStringList history READ history)
    Q_PROPERTY(bool historyEnabled READ historyEnabled NOTIFY historyEnabledChanged)

public:
    /// Opens @p configFile (empty: the application's own file) and loads its settings.
    explicit RunnerManager(const QString &configFile, QObject *parent = nullptr);
    explicit RunnerManager(QObject *parent = nullptr);
    /// Keeps state in the sub-group "LumoraRunnerManager" of @p configurationGroup.
    explicit RunnerManager(OrvConfigGroup &configurationGroup, QObject *parent = nullptr);
    ~RunnerManager() override;

    /// The manager's own context (not a copy).
    RunnerContext *searchContext() const;
    /// The current matches, in insertion order.
    QList<QueryMatch> matches() const;
    /// The trimmed text of the last query started.
    QString query() const;

    /// The loaded runner with id @p name; loads runners first when none is loaded.
    AbstractRunner *runner(const QString &name) const;
    /// The loaded runners; never loads.
    QList<AbstractRunner *> runners() const;
    /// The name of the loaded runner with @p id, or an empty string.
    QString runnerName(const QString &id) const;
    /// The runners whose work on the current query is not done yet (queued or matching), by id.
    QList<AbstractRunner *> busyRunners() const;
    /// What the launch under way still waits for before queryCompleted(): the busy runners and the
    /// suspended ones it may go to once they resume, by id. Empty once it is complete.
    QList<AbstractRunner *> pendingRunners() const;
    /// False from a launchQuery() until its queryCompleted(); true before the first launch and
    /// after reset() (an abandoned launch never completes).
    bool isQueryComplete() const;

    /// Creates and keeps the runner described by @p pluginMetaData unless its id is loaded already.
    /// No enablement, allowed-list or category check.
    void loadRunner(const OrvPluginMetaData &pluginMetaData);
    /// Legacy: a service declaration, converted to its metadata record.
    void loadRunner(const OrvService::Ptr service);
    /// Legacy: a plain runner over the package folder @p path, kept under that path.
    void loadRunner(const QString &path);
    /// The metadata record of a remote runner declared by the desktop file @p filename, ready for
    /// loadRunner().
    OrvPluginMetaData convertDBusRunnerToJson(const QString &filename) const;

    QStringList allowedRunners() const;
    void setAllowedRunners(const QStringList &runners);

    /// Every installed runner's metadata, de-duplicated by plugin id.
    static QVector<OrvPluginMetaData> runnerMetaDataList();
    static QVector<OrvPluginMetaData> runnerMetaDataList(const QString &parentApp);
    static QList<OrvPluginInfo> listRunnerInfo(const QString &parentApp = QString());

    /// Starts watching the configuration file: a change to "Plugins" reloads the runners, a change
    /// to a runner's group under "Runners" reloads that runner's configuration. Once is enough.
    void enableOrvNotifyPluginWatcher();

    /// Re-reads the configuration and state from disk and rebuilds the runner table.
    void reloadConfiguration();

    /// The stored enabled categories, or every loaded runner's categories when none are stored.
    QStringList enabledCategories() const;
    void setEnabledCategories(const QStringList &categories);

    /// Runs an enabled match through its runner and counts the launch; no history, no search text.
    /// A failed run is not counted and emits runFailed().
    void run(const QueryMatch &match);
    void run(const QString &matchId);
    /**
     * Runs a match the user picked: calls the runner, counts the launch, records the query in the
     * history. An informational match without a selected action puts its data into the search
     * field instead. When the runner reports a failure (RunnerContext::reportRunFailure()), nothing
     * is counted or recorded and runFailed() is emitted before this returns. Returns false exactly
     * when setSearchTerm() was emitted; a failed run may still ask for new search text.
     */
    bool runMatch(const QueryMatch &match);
    QList<QAction *> actionsForMatch(const QueryMatch &match);
    /// Drag data for a match, from its runner; the caller owns it. Null for an invalid match.
    QMimeData *mimeDataForMatch(const QueryMatch &match) const;
    QMimeData *mimeDataForMatch(const QString &matchId) const;

    /// The queries whose matches were run, most recent first, for the current activity.
    QStringList history() const;
    /// The most recent history entry starting with @p typedQuery (case-insensitive), or empty.
    Q_INVOKABLE QString getHistorySuggestion(const QString &typedQuery) const;
    Q_INVOKABLE void removeFromHistory(int index);
    QString priorSearch() const;
    void setPriorSearch(const QString &search);
    bool retainPriorSearch() const;
    bool historyEnabled() const;

    /**
     * Whether the first matches of a query are reported as soon as they arrive. By default a query
     * reports at most once per 250 ms from its launch, so a runner still at work holds the ready
     * matches of the others back for up to that long; with this on, the first matches go out at
     * once and the 250 ms rhythm counts from that report. Off by default.
     */
    bool reportsFirstMatchesAtOnce() const;
    void setReportFirstMatchesAtOnce(bool atOnce);

    bool singleMode() const;
    void setSingleMode(bool singleMode);
    QString singleModeRunnerId() const;
    void setSingleModeRunnerId(const QString &id);
    AbstractRunner *singleModeRunner() const;
    /// Ids of loaded runners that offer themselves for single-runner mode.
    QStringList singleModeAdvertisedRunnerIds() const;

Q_SIGNALS:
    /// The current matches changed; in insertion order, not sorted (use QueryMatch::operator<).
    void matchesChanged(const QList<Lumora::QueryMatch> &matches);
    /// Every job of the current query is done. A runner that resumes matching later may still bring
    /// a job for the query, and another queryFinished after it: wait for queryCompleted() to know
    /// that nothing more comes.
    void queryFinished();
    /// Once per launch: no runner is busy with the query and none it may go to is suspended, so its
    /// matches are all in (matchesChanged and queryFinished came before). A launch superseded by
    /// the next one, or abandoned by reset(), never completes.
    void queryCompleted();
    /// A run match asks the front end to show @p term.
    void setSearchTerm(const QString &term, int cursorPosition);
    /// Running @p match failed; @p reason is the runner's, for the user, and may be empty. Emitted
    /// from within run() and runMatch(); with nothing connected, the reason is logged as a warning.
    void runFailed(const Lumora::QueryMatch &match, const QString &reason);
    void historyEnabledChanged();

public Q_SLOTS:
    /// Starts a match session: runners get prepare() once per session.
    void setupMatchSession();
    /// Ends the session once no job is left: runners get teardown(); launch counts are saved.
    void matchSessionComplete();
    /// Runs @p term through every eligible runner, or through the runner @p runnerId only.
    void launchQuery(const QString &term, const QString &runnerId);
    void launchQuery(const QString &term);
    /// Cuts off the current query's jobs and empties the context.
    void reset();

private:
    static QVector<OrvPluginMetaData> runnerMetaDataList(const QString &parentApp, bool filterByParentApp);
    friend class RunnerManagerPrivate;
    const std::unique_ptr<RunnerManagerPrivate> d;
};

/// Logs the warning for a runner that is still declared by a legacy desktop file.
TERN5RUNNER_EXPORT void warnAboutDeprecatedMetaData(const OrvPluginInfo &pluginInfo);

} // namespace Lumora

#endif
