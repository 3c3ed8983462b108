#include "runnermanager.h"
#include "runnercontext_p.h"
#include "runnermanager_p.h"

#include "abstractrunner_p.h"

#include "dbusrunner_p.h"
#include "findra_debug.h"

#include <orvprintable.h>

#include <orvfileutils.h>
#include <orvpluginfactory.h>
#include <orvplugininfo.h>
#include <orvservicetypetrader.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace Lumora {

RunnerManagerPrivate::RunnerManagerPrivate(RunnerManager *parent)
    : q(parent)
    , throttle(parent, [this] { emitMatchesChanged(); })
    , typingDelay(parent, [this] { delayExpired(); })
    , registry(parent, this)
    , history(parent)
    , run(QueryRun::create(parent, this))
{
    // Workers' changes of the context come by the run (matchesChanged() below) and are emitted on
    // the context here, on this thread, like the changes this thread makes (the context's reset).
    RunnerContextPrivate::get(context)->setListener(run);
    QObject::connect(&context, &RunnerContext::matchesChanged, q, [this] { scheduleMatchesChanged(); });
    // Every emission, from any path, starts a new refresh period.
    QObject::connect(q, &RunnerManager::matchesChanged, q,
        [this](const QList<QueryMatch> &matches) { throttle.reported(!matches.isEmpty()); });
}

void RunnerManagerPrivate::matchesChanged()
{
    Q_EMIT context.matchesChanged();
}

void RunnerManagerPrivate::jobDone(const Taskmill::JobPointer &job)
{
    const QSharedPointer<FindMatchesJob> runJob = job.dynamicCast<FindMatchesJob>();
    if (!runJob) {
        return;
    }
    // Jobs of runners dropped from the table report to the cleaner that deletes those runners.
    if (!runJob->reportsToManager()) {
        if (const QPointer<DelayedJobCleaner> cleaner = cleaners.take(runJob.data())) {
            cleaner->jobDone(job);
        }
        return;
    }
    if (runJob->expressionMsec() > AbstractRunner::maxExpressionMatchMsec) {
        expressionTook(runJob->runner(), runJob->expressionPattern(), runJob->expressionMsec());
    }
    searchJobs.remove(runJob);
    oldSearchJobs.remove(runJob);
    if (searchJobs.isEmpty()) {
        queryDone();
    }
}

// Too costly to try on every query: dropped, unless the runner has another one by now.
void RunnerManagerPrivate::expressionTook(AbstractRunner *runner, const QString &pattern, qint64 msec)
{
    if (!runner->hasMatchRegex() || runner->matchRegex().pattern() != pattern) {
        return;
    }
    qCWarning(FINDRA).nospace() << "Dropping the match expression of runner " << runner->id() << ": it took "
                                << msec << " ms on one query, more than "
                                << AbstractRunner::maxExpressionMatchMsec << " ms";
    runner->setMatchRegex(QRegularExpression());
}

void RunnerManagerPrivate::emitMatchesChanged()
{
    Q_EMIT q->matchesChanged(shownMatches());
}

QList<QueryMatch> RunnerManagerPrivate::shownMatches() const
{
    QList<QueryMatch> matches = context.matches();
    if (!fallbackRunners) {
        return matches;
    }
    const auto isFallback = [](const QueryMatch &match) {
        AbstractRunner *runner = match.runner();
        return match.type() == QueryMatch::NoMatch && runner
            && AbstractRunnerPrivate::get(runner)->hasFallbackRows;
    };
    bool fallback = false;
    bool good = false;
    for (const QueryMatch &match : qAsConst(matches)) {
        if (isFallback(match)) {
            fallback = true;
        } else if (match.type() >= QueryMatch::PossibleMatch) {
            good = true;
        }
    }
    fallbackHeld = fallback && (good || !launchFinished);
    if (fallbackHeld) {
        matches.erase(std::remove_if(matches.begin(), matches.end(), isFallback), matches.end());
    }
    return matches;
}

/*
 * Where settings and state live. A configuration file whose "LumoraRunnerManager" group exists and
 * is not marked migrated still holds the state itself; otherwise the state is in the state file.
 */
void RunnerManagerPrivate::openConfiguration(const QString &configFile)
{
    configPrt = OrvSharedConfig::openConfig(
        configFile, OrvConfig::FullConfig, QStandardPaths::GenericConfigLocation);
    const OrvConfigGroup managerGroup(configPrt, "LumoraRunnerManager");
    if (!managerGroup.exists() || managerGroup.readEntry("migrated", false)) {
        const OrvSharedConfig::Ptr stateFile = OrvSharedConfig::openConfig(
            QStringLiteral("findrastaterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
        history.stateData = OrvConfigGroup(stateFile, "LumoraRunnerManager");
    } else {
        history.stateData = managerGroup;
    }
}

void RunnerManagerPrivate::loadConfiguration()
{
    const int maxThreads = Taskmill::Queue::instance()->maximumNumberOfThreads();
    DefaultRunnerPolicy::instance().setCap(qMax(2, maxThreads / 2));

    registry.setConfiguration(configPrt, history.stateData);
    registry.enabledCategories = history.stateData.readEntry("enabledCategories", QStringList());

    history.loadSettings(configPrt);
    context.restore(history.stateData);
}

void RunnerManagerPrivate::scheduleMatchesChanged()
{
    throttle.changed(
        !context.query().isEmpty(), !untrimmedTerm.trimmed().isEmpty(), !context.matches().isEmpty());
}

void RunnerManagerPrivate::runnerMatchingSuspended(AbstractRunner *runner, bool suspended)
{
    if (suspended || !runner) {
        return;
    }
    if (prepped && !teardownRequested && registry.takesQuery(runner, context.query())) {
        startJob(runner);
        return;
    }
    // The query may have waited for this runner alone.
    checkComplete();
}

void RunnerManagerPrivate::runnerMade(AbstractRunner *runner)
{
    fallbackRunners = fallbackRunners || AbstractRunnerPrivate::get(runner)->hasFallbackRows;
    RunnerContextPrivate::get(context)->acceptRunner(runner);
    QObject::connect(runner, &AbstractRunner::matchingSuspended, q,
        [this, runner](bool suspended) { runnerMatchingSuspended(runner, suspended); });
    AbstractRunnerPrivate::callInit(runner);
    if (prepped) {
        Q_EMIT runner->prepare();
    }
}

void RunnerManagerPrivate::runnersDropped(const QSet<AbstractRunner *> &deadRunners)
{
    // What the runners that went found for the current query, or may still find, is not shown.
    if (RunnerContextPrivate::get(context)->rejectRunners(deadRunners)) {
        scheduleMatchesChanged();
    }
    const bool queryRunning = !searchJobs.isEmpty();
    QSet<QSharedPointer<FindMatchesJob>> deadJobs;
    for (auto it = searchJobs.begin(); it != searchJobs.end();) {
        if (deadRunners.contains((*it)->runner())) {
            (*it)->setReportsToManager(false);
            run->retire(it->data());
            deadJobs.insert(*it);
            it = searchJobs.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = oldSearchJobs.begin(); it != oldSearchJobs.end();) {
        if (deadRunners.contains((*it)->runner())) {
            deadJobs.insert(*it);
            it = oldSearchJobs.erase(it);
        } else {
            ++it;
        }
    }
    if (deadJobs.isEmpty()) {
        qDeleteAll(deadRunners);
    } else {
        for (AbstractRunner *runner : deadRunners) {
            runner->setParent(nullptr);
        }
        auto *cleaner = new DelayedJobCleaner(deadJobs, deadRunners);
        for (const QSharedPointer<FindMatchesJob> &job : qAsConst(deadJobs)) {
            cleaners.insert(job.data(), cleaner);
        }
    }
    // The jobs left of the current query belonged to runners that went: it is done.
    if (queryRunning && searchJobs.isEmpty()) {
        queryDone();
    }
}

void RunnerManagerPrivate::queryDone()
{
    finishQuery(true);
}

void RunnerManagerPrivate::finishQuery(bool lastMatches)
{
    if (lastMatches) {
        // Before the last report: fallback rows held back until now may be shown.
        launchFinished = true;
        if (!throttle.flush()) {
            if (context.matches().isEmpty()) {
                // Clears what a front end still shows of earlier queries.
                Q_EMIT q->matchesChanged(QList<QueryMatch>());
            } else if (fallbackHeld) {
                emitMatchesChanged();
            }
        }
    }
    Q_EMIT q->queryFinished();
    if (lastMatches) {
        checkComplete();
    }
}

void RunnerManagerPrivate::checkComplete()
{
    if (!launchPending || !launchFinished || !searchJobs.isEmpty()) {
        return;
    }
    const QList<AbstractRunner *> runners = registry.candidates();
    for (AbstractRunner *runner : runners) {
        if (runner->isMatchingSuspended() && waitsFor(runner)) {
            return;
        }
    }
    launchPending = false;
    Q_EMIT q->queryCompleted();
}

bool RunnerManagerPrivate::waitsFor(AbstractRunner *runner) const
{
    RunnerEligibility rule = registry.eligibility(runner);
    rule.suspended = false;
    return rule.admitsLaunch(context.query(), registry.singleMode);
}

void RunnerManagerPrivate::startJob(AbstractRunner *runner, QVector<Taskmill::JobPointer> *batch)
{
    // The runner's ignored types are checked by the job, on its worker: the query's type is found
    // by looking for files and programs, and this thread must not wait for the file system.
    QSharedPointer<FindMatchesJob> job(new FindMatchesJob(runner, &context, registry.eligibility(runner)));
    // Reported on the worker thread to the run, which brings it to this thread.
    run->addJob(job);
    job->setLeftovers(leftovers);
    if (runner->speed() == AbstractRunner::SlowSpeed) {
        job->setTypingGate(typingDelay.gate());
    }
    if (batch) {
        batch->append(job);
    } else {
        Taskmill::Queue::instance()->enqueue(job);
    }
    searchJobs.insert(job);
}

void RunnerManagerPrivate::checkTearDown()
{
    if (!prepped || !teardownRequested) {
        return;
    }
    if (Taskmill::Queue::instance()->isIdle()) {
        // Jobs taken off the queue never report; an idle queue means none is left.
        searchJobs.clear();
        oldSearchJobs.clear();
    }
    if (!searchJobs.isEmpty() || !oldSearchJobs.isEmpty()) {
        return;
    }
    if (allRunnersPrepped) {
        for (AbstractRunner *runner : qAsConst(registry.runners)) {
            Q_EMIT runner->teardown();
        }
        allRunnersPrepped = false;
    }
    if (singleRunnerPrepped) {
        if (registry.currentSingleRunner) {
            Q_EMIT registry.currentSingleRunner->teardown();
        }
        singleRunnerPrepped = false;
    }
    prepped = false;
    teardownRequested = false;
}

void RunnerManagerPrivate::delayExpired()
{
    if (searchJobs.isEmpty() && Taskmill::Queue::instance()->isIdle()) {
        oldSearchJobs.clear();
        checkTearDown();
        return;
    }
    Taskmill::Queue::instance()->reschedule();
}

RunnerManager::RunnerManager(const QString &configFile, QObject *parent)
    : QObject(parent)
    , d(new RunnerManagerPrivate(this))
{
    d->openConfiguration(configFile);
    d->history.openStateFile();
    d->loadConfiguration();
}

RunnerManager::RunnerManager(QObject *parent)
    : RunnerManager(QString(), parent)
{
}

RunnerManager::RunnerManager(OrvConfigGroup &configurationGroup, QObject *parent)
    : QObject(parent)
    , d(new RunnerManagerPrivate(this))
{
    d->configPrt = OrvSharedConfig::openConfig(
        QString(), OrvConfig::FullConfig, QStandardPaths::GenericConfigLocation);
    d->history.stateData = configurationGroup.group("LumoraRunnerManager");
    d->history.openStateFile();
    d->loadConfiguration();
}

RunnerManager::~RunnerManager()
{
    // What a locked state file kept from being written goes now, or is lost after a bounded wait.
    d->history.syncStateAtExit();
    // Jobs still queued or running keep using their runners: hand both to a cleaner, which deletes
    // the runners once those jobs are done, and hand it the runs by which their ends come. During
    // application shutdown the queue goes anyway.
    DelayedJobCleaner *cleaner = nullptr;
    if (!QCoreApplication::closingDown() && Taskmill::Queue::instance()
        && (!d->searchJobs.isEmpty() || !d->oldSearchJobs.isEmpty() || !d->cleaners.isEmpty())) {
        const QSet<QSharedPointer<FindMatchesJob>> jobs = d->searchJobs | d->oldSearchJobs;
        QSet<AbstractRunner *> runners;
        for (const QSharedPointer<FindMatchesJob> &job : jobs) {
            AbstractRunner *runner = job->runner();
            runner->setParent(nullptr);
            runners.insert(runner);
        }
        cleaner = new DelayedJobCleaner(jobs, runners);
        // The cleaners of earlier reloads heard of their jobs from us.
        QSet<DelayedJobCleaner *> earlier;
        for (const QPointer<DelayedJobCleaner> &other : qAsConst(d->cleaners)) {
            if (other && !earlier.contains(other.data())) {
                earlier.insert(other.data());
                cleaner->adopt(other.data());
            }
        }
    }
    // Jobs outlive us: the delay they may wait for is over, and their reports go to the cleaner,
    // or nowhere.
    auto release = [cleaner](const QSharedPointer<QueryRun> &run) {
        if (cleaner) {
            run->handOver(cleaner, cleaner);
            cleaner->keep(run);
        } else {
            run->detach();
        }
    };
    release(d->run);
    for (const QWeakPointer<QueryRun> &past : qAsConst(d->pastRuns)) {
        if (const QSharedPointer<QueryRun> run = past.toStrongRef()) {
            release(run);
        }
    }
    d->typingDelay.release();
    // The queue is gone already when a manager outlives the application object.
    if (Taskmill::Queue *queue = Taskmill::Queue::instance()) {
        queue->reschedule();
    }
}

RunnerContext *RunnerManager::searchContext() const
{
    return &d->context;
}

QList<QueryMatch> RunnerManager::matches() const
{
    return d->shownMatches();
}

QString RunnerManager::query() const
{
    return d->context.query();
}

void RunnerManager::setupMatchSession()
{
    d->teardownRequested = false;
    if (d->prepped) {
        return;
    }
    d->prepped = true;
    if (d->registry.singleMode) {
        if (d->registry.currentSingleRunner) {
            Q_EMIT d->registry.currentSingleRunner->prepare();
            d->singleRunnerPrepped = true;
        }
    } else {
        for (AbstractRunner *runner : qAsConst(d->registry.runners)) {
            if (!d->registry.disabledRunnerIds.contains(runner->id())) {
                Q_EMIT runner->prepare();
            }
        }
        d->allRunnersPrepped = true;
    }
}

void RunnerManager::matchSessionComplete()
{
    if (!d->prepped) {
        return;
    }
    d->teardownRequested = true;
    d->checkTearDown();
    d->context.save(d->history.stateData);
    // save() wrote without waiting; a locked file is written later.
    d->history.syncState();
}

void RunnerManager::launchQuery(const QString &term)
{
    launchQuery(term, QString());
}

void RunnerManager::launchQuery(const QString &untrimmedTerm, const QString &runnerId)
{
    setupMatchSession();
    const QString term = untrimmedTerm.trimmed();
    const QString prevSingleRunner = d->registry.singleModeRunnerId;
    d->untrimmedTerm = untrimmedTerm;
    d->registry.singleModeRunnerId = runnerId;
    d->registry.singleMode = !runnerId.isEmpty();

    // The single-mode runner: loaded already, or loaded now even when it is disabled.
    if (d->registry.singleMode) {
        d->registry.resolveSingleRunner(runnerId);
    } else {
        d->registry.currentSingleRunner = nullptr;
    }
    if (!runnerId.isEmpty() && !d->registry.currentSingleRunner) {
        reset();
        // Nothing will run: the front end still hears that the query is over, as for a query no
        // runner takes.
        d->launchPending = true;
        QTimer::singleShot(0, this, [this] { d->finishQuery(true); });
        return;
    }
    if (term == d->context.query() && prevSingleRunner == runnerId) {
        return;
    }
    if (!d->registry.singleMode && !d->registry.tableLoaded) {
        d->registry.loadRunners();
    }

    d->resetQuery();
    d->launchPending = true;
    d->context.setQuery(term);
    d->context.setEnabledCategories(d->registry.enabledCategories);

    const QList<AbstractRunner *> candidates = d->registry.candidates();
    if (d->registry.singleMode) {
        d->context.setSingleRunnerQueryMode(true);
    }
    // Slow runners' jobs may be looked at by the queue as soon as they are queued: the delay
    // holds them from before the first of them is.
    d->typingDelay.start();
    // All of the query's jobs go to the queue at once, so that the workers woken for the first ones
    // do not compete with this thread for the queue while it adds the rest.
    QVector<Taskmill::JobPointer> batch;
    batch.reserve(candidates.size());
    for (AbstractRunner *runner : qAsConst(candidates)) {
        if (d->registry.takesQuery(runner, term)) {
            d->startJob(runner, &batch);
        }
    }
    Taskmill::Queue::instance()->enqueue(batch);

    if (d->searchJobs.isEmpty()) {
        d->releaseLeftoversLater();
        QTimer::singleShot(0, this, [this] { d->finishQuery(true); });
    } else {
        // The jobs hold them now.
        d->leftovers.reset();
    }
}

void RunnerManager::reset()
{
    d->resetQuery();
    d->releaseLeftoversLater();
}

void RunnerManagerPrivate::releaseLeftoversLater()
{
    if (leftovers) {
        QTimer::singleShot(0, q, [spent = std::move(leftovers)] { spent->release(); });
        leftovers.reset();
    }
}

void RunnerManagerPrivate::resetQuery()
{
    // Jobs still out belong to an earlier query from now on: they report one by one.
    run->cancel();
    pastRuns.erase(std::remove_if(pastRuns.begin(), pastRuns.end(),
                       [](const QWeakPointer<QueryRun> &past) { return past.isNull(); }),
        pastRuns.end());
    pastRuns.append(run);
    run = QueryRun::create(q, this);
    // The launch under way, if any, is abandoned: it does not complete.
    launchPending = false;
    launchFinished = false;
    Taskmill::Queue *queue = Taskmill::Queue::instance();
    // Finished jobs hold the last references to the previous query's matches; they go with the
    // leftovers, freed by the next query's first job before its runner builds anything.
    if (!leftovers) {
        leftovers = QSharedPointer<Leftovers>::create();
    }
    QSet<QSharedPointer<FindMatchesJob>> finished;
    // A query superseded with jobs out hears queryFinished now: the reports of its jobs count for
    // an earlier query from here on, so its own end would never come.
    bool supersededWithJobs;
    if (queue->isIdle()) {
        supersededWithJobs = !searchJobs.isEmpty();
        finished.swap(oldSearchJobs);
        finished += searchJobs;
    } else {
        supersededWithJobs = !searchJobs.isEmpty() || !oldSearchJobs.isEmpty();
        for (const QSharedPointer<FindMatchesJob> &job : qAsConst(searchJobs)) {
            // A job taken off the queue never runs, so never reports.
            if (!queue->dequeue(job)) {
                oldSearchJobs.insert(job);
            } else {
                finished.insert(job);
            }
        }
    }
    searchJobs.clear();
    throttle.newQuery();
    context.reset();
    // The record the query now goes to (reset may have made a fresh one) reports to the new run.
    RunnerContextPrivate *record = RunnerContextPrivate::get(context);
    record->setListener(run);
    leftovers->add(std::move(finished));
    leftovers->add(record->takeRetired());
    if (supersededWithJobs) {
        finishQuery(false);
    }
}

bool RunnerManager::reportsFirstMatchesAtOnce() const
{
    return d->throttle.firstAtOnce();
}

void RunnerManager::setReportFirstMatchesAtOnce(bool atOnce)
{
    d->throttle.setFirstAtOnce(atOnce);
}

bool RunnerManager::isQueryComplete() const
{
    return !d->launchPending;
}

QList<AbstractRunner *> RunnerManager::pendingRunners() const
{
    QList<AbstractRunner *> pending = busyRunners();
    if (d->launchPending) {
        const QList<AbstractRunner *> candidates = d->registry.candidates();
        for (AbstractRunner *runner : candidates) {
            if (runner->isMatchingSuspended() && d->waitsFor(runner) && !pending.contains(runner)) {
                pending.append(runner);
            }
        }
    }
    std::sort(pending.begin(), pending.end(),
        [](const AbstractRunner *a, const AbstractRunner *b) { return a->id() < b->id(); });
    return pending;
}

// --- Running matches ----------------------------------------------------------------------------

void RunnerManager::run(const QueryMatch &match)
{
    if (!match.isEnabled()) {
        return;
    }
    const RunOutcome outcome = RunnerContextPrivate::runMatch(d->context, match);
    if (outcome.failed) {
        const QString reason = outcome.failure;
        if (receivers(SIGNAL(runFailed(Lumora::QueryMatch, QString))) == 0) {
            qCWarning(FINDRA).noquote()
                << "Running" << orvPrintable(match.id()) << "failed:" << orvPrintable(reason);
        }
        Q_EMIT runFailed(match, reason);
    }
}

void RunnerManager::run(const QString &matchId)
{
    run(d->context.match(matchId));
}

bool RunnerManager::runMatch(const QueryMatch &match)
{
    // An informational match is recorded whatever its runner asks, unless its run fails.
    bool recordAlways = false;
    if (match.type() == QueryMatch::InformationalMatch && !match.selectedAction()) {
        const QString info = match.data().toString();
        qCDebug(FINDRA) << "Informational match" << match.id() << "puts its text into the field:" << info;
        if (!info.isEmpty()) {
            d->history.addToHistory(d->context.query(), d->untrimmedTerm);
            Q_EMIT setSearchTerm(info, info.length());
            return false;
        }
        recordAlways = true;
    }
    // What the runner says about this run alone (an earlier run's request is not this run's).
    const RunOutcome outcome = RunnerContextPrivate::runMatch(d->context, match);
    const QString &reason = outcome.failure;
    const QString &requested = outcome.requestedText;
    const int cursorPosition = outcome.requestedCursorPosition;
    if (outcome.failed) {
        if (receivers(SIGNAL(runFailed(Lumora::QueryMatch, QString))) == 0) {
            qCWarning(FINDRA).noquote()
                << "Running" << orvPrintable(match.id()) << "failed:" << orvPrintable(reason);
        }
        Q_EMIT runFailed(match, reason);
    } else if (recordAlways || !outcome.keepOutOfHistory) {
        d->history.addToHistory(d->context.query(), d->untrimmedTerm);
    }
    if (!requested.isEmpty()) {
        Q_EMIT setSearchTerm(requested, cursorPosition);
        return false;
    }
    return true;
}

QList<QAction *> RunnerManager::actionsForMatch(const QueryMatch &match)
{
    if (AbstractRunner *runner = match.runner()) {
        return AbstractRunnerPrivate::actionsForMatch(runner, match);
    }
    return QList<QAction *>();
}

QMimeData *RunnerManager::mimeDataForMatch(const QueryMatch &match) const
{
    if (AbstractRunner *runner = match.runner()) {
        return AbstractRunnerPrivate::mimeDataForMatch(runner, match);
    }
    return nullptr;
}

QMimeData *RunnerManager::mimeDataForMatch(const QString &matchId) const
{
    return mimeDataForMatch(d->context.match(matchId));
}

} // namespace Lumora

#include "moc_runnermanager.cpp"
