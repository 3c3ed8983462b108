#ifndef LUMORA_RUNNERMANAGER_P_H
#define LUMORA_RUNNERMANAGER_P_H

#include "matchthrottle.h"
#include "queryrun_p.h"
#include "runnerhistory_p.h"
#include "runnerjobs_p.h"
#include "runnermanager.h"
#include "runnerregistry_p.h"
#include "typingdelay.h"

#include <orvactivitiesconsumer.h>
#include <orvconfigwatcher.h>
#include <orvsharedconfig.h>

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <atomic>

namespace Lumora {

class RunnerManagerPrivate : public QueryRun::Receiver, public RunnerRegistry::Host
{
public:
    explicit RunnerManagerPrivate(RunnerManager *parent);

    // What the current run delivers, on this thread.
    void jobDone(const Taskmill::JobPointer &job) override;
    void matchesChanged() override;
    // What the registry says of runners made and dropped.
    void runnerMade(AbstractRunner *runner) override;
    void runnersDropped(const QSet<AbstractRunner *> &runners) override;

    void openConfiguration(const QString &configFile);
    void loadConfiguration();
    void scheduleMatchesChanged();
    // Ends the query under way (RunnerManager::reset()); what it leaves to free waits in leftovers
    // for the next query's first job.
    void resetQuery();
    // Frees the leftovers from the event loop: no job will.
    void releaseLeftoversLater();
    // The current query has no job left: its last matches, queryFinished, and queryCompleted when
    // nothing more can come.
    void queryDone();
    // The one place that emits queryFinished. With @p lastMatches, a pending report of matches goes
    // first (an empty one when there are none, to clear what front ends still show).
    void finishQuery(bool lastMatches);
    // Emits queryCompleted once for the launch under way when its jobs are done and no runner it may
    // go to is suspended.
    void checkComplete();
    // Whether the query under way may go to @p runner once it resumes matching.
    bool waitsFor(AbstractRunner *runner) const;
    // Starts a job for @p runner; with @p batch the job is collected there for the caller to queue.
    void startJob(AbstractRunner *runner, QVector<Taskmill::JobPointer> *batch = nullptr);
    void checkTearDown();
    void delayExpired();
    void runnerMatchingSuspended(AbstractRunner *runner, bool suspended);
    // A job reported that @p runner's expression took @p msec on one query.
    void expressionTook(AbstractRunner *runner, const QString &pattern, qint64 msec);
    void emitMatchesChanged();
    // The context's matches as front ends see them: a runner's fallback rows (NoMatch rows of a
    // runner that declares "X-Tern5-Runner-Fallback-Rows") only once the query's jobs are done and
    // no other runner has a match of PossibleMatch or better.
    QList<QueryMatch> shownMatches() const;
    void configChanged(const OrvConfigGroup &group, const QByteArrayList &names);

    RunnerManager *q;

    // The query path. The manager's thread only, except where a member says otherwise; no lock is
    // held here: workers reach the manager through the run object and the context's record, which
    // guard themselves.
    RunnerContext context;
    MatchThrottle throttle;
    QString untrimmedTerm;
    QSet<QSharedPointer<FindMatchesJob>> searchJobs;
    QSet<QSharedPointer<FindMatchesJob>> oldSearchJobs;
    // Jobs of runners that left the table, and the cleaner that deletes those runners after them.
    QHash<FindMatchesJob *, QPointer<DelayedJobCleaner>> cleaners;
    // What the previous query left to free, handed to the current query's jobs.
    QSharedPointer<Leftovers> leftovers;
    // A launch is under way whose queryCompleted has not come; its jobs' queryFinished came.
    bool launchPending = false;
    bool launchFinished = false;
    // Fallback rows were left out of the last report.
    mutable bool fallbackHeld = false;
    // A runner that declares fallback rows was made: only then are the matches looked through.
    bool fallbackRunners = false;
    // The typing delay for slow runners; its gate is what their jobs hold.
    TypingDelay typingDelay;

    // The match session (prepare/teardown). Manager's thread.
    bool prepped = false;
    bool allRunnersPrepped = false;
    bool singleRunnerPrepped = false;
    bool teardownRequested = false;

    // The runners, what selects them, single-runner mode, the eligibility rule. Manager's thread.
    RunnerRegistry registry;

    // The settings file, and the watcher of its changes. Manager's thread.
    OrvSharedConfig::Ptr configPrt;
    OrvConfigWatcher::Ptr watcher;
    // The state file, the history of each activity, the prior search. Manager's thread.
    RunnerHistory history;

    // The current launch, and earlier ones whose jobs may still report (detached when we go); each
    // guards its own state. Manager's thread.
    QSharedPointer<QueryRun> run;
    QVector<QWeakPointer<QueryRun>> pastRuns;
};

} // namespace Lumora

#endif
