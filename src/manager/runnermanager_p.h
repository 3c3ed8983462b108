#ifndef LUMORA_RUNNERMANAGER_P_H
#define LUMORA_RUNNERMANAGER_P_H

#include "matchthrottle.h"
#include "queryrun_p.h"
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
    // Whether @p runner gets a job for @p term: at launch and when a runner resumes matching.
    bool takesQuery(AbstractRunner *runner, const QString &term) const;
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
    std::atomic<bool> contextChangePending { false };
    RunnerContext context;
    MatchThrottle throttle;
    QTimer delayTimer;
    // What worker threads read of delayTimer; it outlives the manager in the jobs that hold it.
    QSharedPointer<DelayState> delayState;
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
    // The current launch, and earlier ones whose jobs may still report (detached when we go).
    QSharedPointer<QueryRun> run;
    QVector<QWeakPointer<QueryRun>> pastRuns;
};

} // namespace Lumora

#endif
