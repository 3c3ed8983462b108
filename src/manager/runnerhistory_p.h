#ifndef LUMORA_RUNNERHISTORY_P_H
#define LUMORA_RUNNERHISTORY_P_H

#include <orvactivitiesconsumer.h>
#include <orvconfiggroup.h>
#include <orvsharedconfig.h>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>

namespace Lumora {

class RunnerManager;

/*
 * What the manager keeps between sessions: the state file (its group "LumoraRunnerManager", where
 * the launch counts, the history and the enabled categories live), the query history of each
 * activity, the prior search, and the activities client that says which activity is current and
 * which ones are gone.
 *
 * The manager's thread only; no lock. The state is written without blocking; see syncState().
 */
class RunnerHistory
{
public:
    explicit RunnerHistory(RunnerManager *manager);

    // The settings of group "General" of @p config: history on, activity aware, prior search; emits
    // the manager's historyEnabledChanged() when the first changes. Connects the activities client
    // the first time.
    void loadSettings(const OrvSharedConfig::Ptr &config);

    QString activityKey() const;
    OrvConfigGroup historyGroup() const;
    // Records @p term (typed as @p untrimmedTerm) as the latest query of the current activity.
    void addToHistory(const QString &term, const QString &untrimmedTerm);

    // Writes the state without blocking; retries later while that fails.
    void openStateFile();
    void syncState();
    void syncStateAtExit();
    // How long the manager's end waits for another process's lock on the state file.
    static constexpr int s_exitLockBound = 2000;

    // The manager's group of the state file (or of its configuration file, before the move).
    OrvConfigGroup stateData;
    bool activityAware = false;
    bool historyEnabled = false;
    bool retainPriorSearch = false;
    QHash<QString, QString> priorSearch;

private:
    // The history of deleted activities goes: of those the running service stops listing at once,
    // of those absent when it starts only after several such starts (runnerhistory.cpp).
    void activitiesServiceChanged(OrvActivities::Consumer::ServiceStatus status);
    void activitiesListChanged(const QStringList &activities);
    void forgetActivities(const QStringList &ids);

    RunnerManager *const q;
    QTimer stateRetryTimer;
    int stateRetryDelay = 250;
    const QString nulluuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
    OrvActivities::Consumer activitiesConsumer;
    bool activitiesConnected = false;
    // What the running service listed last; empty while it is not running.
    QStringList listedActivities;
    // Activities the running service listed and then left out of one list: gone if the next list
    // leaves them out too.
    QSet<QString> droppedActivities;
};

} // namespace Lumora

#endif
