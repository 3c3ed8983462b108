#ifndef LUMORA_RUNNERMANAGER_P_H
#define LUMORA_RUNNERMANAGER_P_H

#include "runnerjobs_p.h"
#include "runnermanager.h"

#include <orvactivitiesconsumer.h>
#include <orvconfigwatcher.h>
#include <orvsharedconfig.h>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <atomic>

namespace Lumora {

/*
 * Where finished jobs wait for the manager's thread. Jobs report on worker threads; rather than one
 * queued event per job, the first report posts one call that hands every job reported until then
 * to the manager. Shared with the jobs' connections, so it outlives the manager: once the manager
 * is gone (manager null) reports are dropped.
 */
class JobInbox
{
public:
    // @p generation: the query the job was started for. The jobs of the current query post one
    // delivery between them, when the last of them is done; any other job posts at once.
    void push(const Taskmill::JobPointer &job, int generation);
    // Manager's thread.
    void drain();
    void detach();

    QMutex mutex;
    RunnerManager *manager = nullptr;
    QVector<Taskmill::JobPointer> jobs;
    bool posted = false;
    // Set on the manager's thread; the count of the current query's jobs not yet reported.
    std::atomic<int> generation{0};
    int outstanding = 0;
    QWeakPointer<JobInbox> self;
};

class RunnerManagerPrivate
{
public:
    explicit RunnerManagerPrivate(RunnerManager *parent);

    void openConfiguration(const QString &configFile);
    void loadConfiguration();
    void scheduleMatchesChanged();
    void jobFinished(const Taskmill::JobPointer &job);
    // The current query has no job left: its last matches and queryFinished.
    void queryDone();
    // Starts a job for @p runner; with @p batch the job is collected there for the caller to queue.
    void startJob(AbstractRunner *runner, QVector<Taskmill::JobPointer> *batch = nullptr);
    void checkTearDown();
    void delayExpired();
    void loadRunners(const QString &singleRunnerId = QString());
    AbstractRunner *loadInstalledRunner(const OrvPluginMetaData &pluginMetaData);
    void runnerMatchingSuspended(AbstractRunner *runner, bool suspended);
    void emitMatchesChanged();
    AbstractRunner *resolveSingleRunner(const QString &id);
    QString activityKey() const;
    OrvConfigGroup historyGroup() const;
    void addToHistory();
    void removeDeletedActivities(OrvActivities::Consumer::ServiceStatus status);
    void configChanged(const OrvConfigGroup &group, const QByteArrayList &names);
    void syncState();

    RunnerManager *q;
    // Set while a change notice of the context is on its way to this thread; lets the notices of
    // many runners collapse into one event. Declared before the context, which outlives its uses.
    std::atomic<bool> contextChangePending{false};
    RunnerContext context;
    QTimer matchChangeTimer;
    // Mirrors matchChangeTimer.isActive() for workers: while it is set, the timer's emission will
    // carry their matches, so their change notices need not reach this thread.
    std::atomic<bool> matchChangeArmed{false};
    void startMatchChangeTimer(int msec);
    void stopMatchChangeTimer();
    QTimer delayTimer;
    // What worker threads read of delayTimer; it outlives the manager in the jobs that hold it.
    QSharedPointer<DelayState> delayState;
    QElapsedTimer lastMatchChangeSignalled;
    QHash<QString, AbstractRunner *> runners;
    AbstractRunner *currentSingleRunner = nullptr;
    QSet<QSharedPointer<FindMatchesJob>> searchJobs;
    QSet<QSharedPointer<FindMatchesJob>> oldSearchJobs;
    QStringList enabledCategories;
    QString singleModeRunnerId;
    bool prepped = false;
    bool allRunnersPrepped = false;
    bool singleRunnerPrepped = false;
    bool teardownRequested = false;
    bool singleMode = false;
    bool activityAware = false;
    bool historyEnabled = false;
    bool retainPriorSearch = false;
    QStringList whiteList;
    OrvConfigWatcher::Ptr watcher;
    QHash<QString, QString> priorSearch;
    QString untrimmedTerm;
    const QString nulluuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
    OrvSharedConfig::Ptr configPrt;
    OrvConfigGroup stateData;
    QSet<QString> disabledRunnerIds;
    OrvActivities::Consumer activitiesConsumer;
    bool activitiesConnected = false;
    QSharedPointer<JobInbox> inbox;
};

} // namespace Lumora

#endif
