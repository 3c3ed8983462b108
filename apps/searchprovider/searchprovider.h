#ifndef TERN5_SEARCHPROVIDER_SEARCHPROVIDER_H
#define TERN5_SEARCHPROVIDER_SEARCHPROVIDER_H

#include "resultregistry.h"
#include "settings.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(PROVIDER)

namespace Lumora {
class RunnerManager;
}

namespace Provider {

/**
 * The object a shell calls, over one RunnerManager: the methods of org.gnome.Shell.SearchProvider2,
 * exported through the adaptor generated from the interface's XML.
 *
 * A result set is a query of the terms joined by spaces. Its reply waits until the query is done
 * (suspended runners included: RunnerManager::queryCompleted) or Settings::resultTimeout passed, and
 * carries the ids of the best matches then (ResultRegistry). A query asked for again once it is done
 * runs again, so a result set never comes from a stale list.
 *
 * The manager runs one query at a time, and the service may have several clients. A call for the
 * terms of the running query joins it. A newer call of the same client (D-Bus sender) for other
 * terms answers that client's older waiting calls at once, with what their query found so far (a
 * shell that types on drops the replies it asked before); a call of another client never does: it
 * waits for its turn, and its bound counts from when its query starts. So a client asking new
 * terms all the time only ever cuts its own result sets short; the others' queries run to their
 * end or their bound.
 *
 * Activation runs the match with RunnerManager::runMatch(), so it is counted and the query goes into
 * the history, and ends the match session, which writes the launch counts to the state file. When
 * the id is not among the remembered results, or the terms are not the manager's current query,
 * the terms are searched first (the service may have quit and been started again since the shell
 * got the id; the history records the terms the match was found for). A run that asks for new
 * search text opens the launcher with that text, except for informational matches: the shell has
 * copied their value (their clipboardText) already.
 *
 * Application results (isApplication()) are left out of result sets unless Settings says to offer
 * them: a shell lists the installed applications itself, so ours would show beside its own.
 *
 * Lives on the manager's thread; the adaptor calls it there.
 */
class SearchProvider : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    /// Longest query text taken; longer terms give an empty result set.
    static constexpr int maxQueryLength = 4096;
    /// Most metas in one reply; further ids are ignored, as unknown ones are.
    static constexpr int maxMetaCount = ResultRegistry::maxResults;
    /// Most ids of one GetResultMetas looked at: a shell asks for the few it shows, and a client that
    /// sends a million unknown ones does not hold this thread for their sake.
    static constexpr int maxAskedIds = 10 * maxMetaCount;

    SearchProvider(Lumora::RunnerManager &manager, const Settings &settings, QObject *parent = nullptr);
    ~SearchProvider() override;

    /// Off when no runner may answer (all installed runners are other search providers): every
    /// result set is empty then, and nothing is searched.
    void setHasRunners(bool hasRunners);

    QStringList GetInitialResultSet(const QStringList &terms);
    /// The previous results are not used: a refined query may find matches the first did not.
    QStringList GetSubsearchResultSet(const QStringList &previousResults, const QStringList &terms);
    QList<QVariantMap> GetResultMetas(const QStringList &identifiers);
    /// The timestamp goes to the launcher when the run opens it.
    void ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp);
    /// Starts Settings::launcher with --query=TEXT; the timestamp is passed on as the X11 startup id's
    /// "_TIME" so that the window may take the focus. When the launcher cannot be shown, the reply
    /// is an error (noDisplayError, noLauncherError, launchFailedError) and the reason is logged: a
    /// launcher started with no display (neither DISPLAY nor WAYLAND_DISPLAY in the environment it
    /// would get) would run on unseen.
    ///
    /// One launcher at a time: while the one started last still runs, no other is started and the
    /// reply is the error launcherRunningError (a client calling in a loop would otherwise fill the
    /// session with windows). The same holds for the launcher an activation opens.
    void LaunchSearch(const QStringList &terms, uint timestamp);

    static constexpr const char *noDisplayError = "org.tern5.SearchProvider.Error.NoDisplay";
    static constexpr const char *noLauncherError = "org.tern5.SearchProvider.Error.NoLauncher";
    static constexpr const char *launchFailedError = "org.tern5.SearchProvider.Error.LaunchFailed";
    static constexpr const char *launcherRunningError = "org.tern5.SearchProvider.Error.LauncherRunning";

    /// The runner that lists the installed applications.
    static constexpr const char *applicationsRunnerId = "applications";
    /// Whether @p match stands for an installed application: a match of the applications runner,
    /// or of any runner whose match id is a desktop-file id ("org.example.App.desktop": ends in
    /// ".desktop" and holds no "/"), the way applications are named on the desktop.
    static bool isApplication(const Lumora::QueryMatch &match);

    /// The query text of @p terms, joined by spaces and trimmed; empty when it would be longer than
    /// maxQueryLength.
    static QString queryText(const QStringList &terms);

    /// True while a call waits for its reply.
    bool hasPendingCalls() const;

Q_SIGNALS:
    /// No call came for Settings::idleTimeout and none is waiting: the service may quit.
    void idle();
    /// The last waiting call got its reply.
    void callsAnswered();

private:
    struct PendingCall;

    bool acceptCall();
    void waitForQuery(const QString &query, bool activation, const QString &activateId, uint timestamp);
    void startQuery(const QString &query);
    void startNextQuery();
    bool isWaitingForCurrentQuery(const PendingCall &call) const;
    void queryDone();
    void finish(PendingCall *call);
    void finishCurrent();
    void cutCallsOf(const QString &sender, const QString &query);
    void deliver(PendingCall &call, const QStringList &ids);
    void answered();
    QStringList currentResults();
    void activate(const QString &id, uint timestamp);
    struct LaunchFailure
    {
        const char *errorName = nullptr; // null: the launcher was started
        QString message;
    };
    LaunchFailure openLauncher(const QString &query, uint timestamp);
    bool launcherRunning();
    void restartIdleTimer();

    Lumora::RunnerManager &m_manager;
    const Settings m_settings;
    QDBusConnection m_bus;
    ResultRegistry m_results;

    // The calls whose replies wait, oldest first: those for the current query, whose deadlines run,
    // and those whose query comes after it, whose deadlines have not started.
    std::vector<std::unique_ptr<PendingCall>> m_pending;
    // The query we last launched, and whether it is done.
    QString m_query;
    bool m_queryDone = true;

    bool m_hasRunners = true;
    QTimer m_idleTimer;
    // What the match being run asked the search field to show.
    QString m_requestedTerm;
    int m_launches = 0;
    // The launcher started last (a process of its own, not our child): its pid, and a pidfd that
    // becomes readable when it ends (-1 when none could be had; then the pid is asked with kill()).
    qint64 m_launcherPid = 0;
    int m_launcherPidFd = -1;
};

} // namespace Provider

#endif
