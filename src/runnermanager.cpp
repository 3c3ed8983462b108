#include "runnermanager.h"
#include "runnercontext_p.h"
#include "runnermanager_p.h"

#include "dbusrunner_p.h"
#include "findra_debug.h"

#include <orvfileutils.h>
#include <orvpluginfactory.h>
#include <orvplugininfo.h>
#include <orvservicetypetrader.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace Lumora {

static const int s_refreshPeriod = 250;
static const int s_delay = 400;

RunnerManagerPrivate::RunnerManagerPrivate(RunnerManager *parent)
    : q(parent)
    , delayState(new DelayState)
    , run(QueryRun::create(parent))
{
    matchChangeTimer.setSingleShot(true);
    matchChangeTimer.setTimerType(Qt::PreciseTimer);
    delayTimer.setSingleShot(true);
    // Slow runners are held back for the whole delay, never a little less.
    delayTimer.setTimerType(Qt::PreciseTimer);

    QObject::connect(&matchChangeTimer, &QTimer::timeout, q, [this] {
        // Cleared before the matches are read: a worker that still saw it set added its matches
        // before this emission reads them.
        matchChangeArmed.store(false);
        emitMatchesChanged();
    });
    // The context signals from worker threads, once per addition. The handler reads the context
    // when it runs, so one delivery stands for all notices that arrived before it: post one event
    // and let later notices ride on it. On our own thread (the context's reset) it runs at once.
    // Safe against our destruction: the context waits for emissions under way before it goes.
    QObject::connect(
        &context, &RunnerContext::matchesChanged, q,
        [this] {
            if (QThread::currentThread() == q->thread()) {
                scheduleMatchesChanged();
                return;
            }
            if (matchChangeArmed.load()) {
                return;
            }
            if (!contextChangePending.exchange(true)) {
                QMetaObject::invokeMethod(
                    q,
                    [this] {
                        contextChangePending.store(false);
                        scheduleMatchesChanged();
                    },
                    Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    QObject::connect(&delayTimer, &QTimer::timeout, q, [this] { delayExpired(); });
    // Every emission, from any path, starts a new refresh period.
    QObject::connect(q, &RunnerManager::matchesChanged, q, [this] { lastMatchChangeSignalled.restart(); });

    lastMatchChangeSignalled.start();
}

void RunnerManagerPrivate::emitMatchesChanged()
{
    const QList<QueryMatch> matches = context.matches();
    if (!matches.isEmpty()) {
        firstMatchesReported = true;
    }
    Q_EMIT q->matchesChanged(matches);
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
        stateData = OrvConfigGroup(stateFile, "LumoraRunnerManager");
    } else {
        stateData = managerGroup;
    }
}

void RunnerManagerPrivate::loadConfiguration()
{
    const int maxThreads = Taskmill::Queue::instance()->maximumNumberOfThreads();
    DefaultRunnerPolicy::instance().setCap(qMax(2, maxThreads / 2));

    enabledCategories = stateData.readEntry("enabledCategories", QStringList());

    // Once: a reload must not add a second connection.
    if (!activitiesConnected) {
        activitiesConnected = true;
        QObject::connect(&activitiesConsumer, &OrvActivities::Consumer::serviceStatusChanged,
            &activitiesConsumer,
            [this](OrvActivities::Consumer::ServiceStatus status) { removeDeletedActivities(status); });
    }

    const OrvConfigGroup general(configPrt, "General");
    const bool history = general.readEntry("HistoryEnabled", true);
    if (history != historyEnabled) {
        historyEnabled = history;
        Q_EMIT q->historyEnabledChanged();
    }
    activityAware = general.readEntry("ActivityAware", true);
    retainPriorSearch = general.readEntry("RetainPriorSearch", true);

    context.restore(stateData);
}

/*
 * The throttle. While results stream in, at most one matchesChanged per 250 ms:
 *
 *   t=0    launch "abc"  -> context reset: timer armed for 250 ms, period restarted
 *   t=40   match A       -> period not over: timer re-armed for the remaining 210 ms
 *   t=90   match B       -> timer re-armed for 160 ms (one emission still pending)
 *   t=250  timer fires   -> matchesChanged([A, B])
 *   t=300  match C       -> timer armed for 200 ms ... unless the last job ends first, which
 *                           brings the pending emission forward (jobFinished).
 *
 * The empty list of a new query is shown only if no result arrives within 250 ms.
 */
void RunnerManagerPrivate::scheduleMatchesChanged()
{
    if (!context.query().isEmpty()) {
        const qint64 elapsed = lastMatchChangeSignalled.elapsed();
        if (elapsed >= s_refreshPeriod || (waitingForFirstMatches() && !context.matches().isEmpty())) {
            stopMatchChangeTimer();
            emitMatchesChanged();
        } else {
            startMatchChangeTimer(int(s_refreshPeriod - elapsed));
        }
    } else {
        stopMatchChangeTimer();
        if (!untrimmedTerm.trimmed().isEmpty()) {
            startMatchChangeTimer(s_refreshPeriod);
            lastMatchChangeSignalled.restart();
        } else {
            emitMatchesChanged();
        }
    }
}

void RunnerManagerPrivate::startMatchChangeTimer(int msec)
{
    matchChangeArmed.store(!waitingForFirstMatches());
    matchChangeTimer.start(msec);
}

void RunnerManagerPrivate::stopMatchChangeTimer()
{
    matchChangeTimer.stop();
    matchChangeArmed.store(false);
}

void RunnerManagerPrivate::jobFinished(const Taskmill::JobPointer &job)
{
    const QSharedPointer<FindMatchesJob> runJob = job.dynamicCast<FindMatchesJob>();
    if (!runJob) {
        return;
    }
    searchJobs.remove(runJob);
    oldSearchJobs.remove(runJob);
    if (searchJobs.isEmpty()) {
        queryDone();
    }
}

void RunnerManagerPrivate::queryDone()
{
    if (matchChangeTimer.isActive()) {
        stopMatchChangeTimer();
        emitMatchesChanged();
    } else if (context.matches().isEmpty()) {
        // Clears what a front end still shows of earlier queries.
        Q_EMIT q->matchesChanged(QList<QueryMatch>());
    }
    Q_EMIT q->queryFinished();
}

void RunnerManagerPrivate::startJob(AbstractRunner *runner, QVector<Taskmill::JobPointer> *batch)
{
    // The query's type is worked out only when somebody needs it (it looks for files and programs).
    const RunnerContext::Types ignored = runner->ignoredTypes();
    if (ignored && (context.type() & ignored)) {
        return;
    }
    QSharedPointer<FindMatchesJob> job(new FindMatchesJob(runner, &context, Taskmill::Queue::instance()));
    // Reported on the worker thread to the run, which brings it to this thread.
    run->addJob(job);
    if (runner->speed() == AbstractRunner::SlowSpeed) {
        job->setDelayTimer(&delayTimer);
        job->setDelayState(delayState);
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
        for (AbstractRunner *runner : qAsConst(runners)) {
            Q_EMIT runner->teardown();
        }
        allRunnersPrepped = false;
    }
    if (singleRunnerPrepped) {
        if (currentSingleRunner) {
            Q_EMIT currentSingleRunner->teardown();
        }
        singleRunnerPrepped = false;
    }
    prepped = false;
    teardownRequested = false;
}

void RunnerManagerPrivate::delayExpired()
{
    delayState->setRunning(false);
    if (searchJobs.isEmpty() && Taskmill::Queue::instance()->isIdle()) {
        oldSearchJobs.clear();
        checkTearDown();
        return;
    }
    Taskmill::Queue::instance()->reschedule();
}

// Compiled runner plugins first; a later source never replaces an id seen earlier.
QVector<OrvPluginMetaData> RunnerManager::runnerMetaDataList()
{
    return runnerMetaDataList(QString(), false);
}

QVector<OrvPluginMetaData> RunnerManager::runnerMetaDataList(const QString &parentApp)
{
    return runnerMetaDataList(parentApp, true);
}

QVector<OrvPluginMetaData> RunnerManager::runnerMetaDataList(const QString &parentApp, bool filterByParentApp)
{
    const QString parentAppKey = QStringLiteral("X-Orvane-ParentApp");
    QVector<OrvPluginMetaData> pluginMetaDatas
        = OrvPluginMetaData::findPlugins(QStringLiteral("tern5/findra"), [&](const OrvPluginMetaData &data) {
              return !filterByParentApp || data.value(parentAppKey) == parentApp;
          });
    QSet<QString> knownRunnerIds;
    for (const OrvPluginMetaData &data : qAsConst(pluginMetaDatas)) {
        knownRunnerIds.insert(data.pluginId());
    }

    // Remote runners declared by desktop files; the user's folder comes first, so its copy of a file
    // hides a system one of the same name.
    const QStringList dbusFolders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
        QStringLiteral("findra/dbusplugins"), QStandardPaths::LocateDirectory);
    const QStringList desktopFiles
        = OrvFileUtils::findAllUniqueFiles(dbusFolders, { QStringLiteral("*.desktop") });
    for (const QString &file : desktopFiles) {
        const OrvPluginMetaData data = parseMetaDataFromDesktopFile(file);
        if (data.isValid() && !knownRunnerIds.contains(data.pluginId())) {
            knownRunnerIds.insert(data.pluginId());
            pluginMetaDatas.append(data);
        }
    }

    QString constraint;
    if (filterByParentApp) {
        constraint = parentApp.isEmpty()
            ? QStringLiteral("(not exist [X-Orvane-ParentApp]) or ([X-Orvane-ParentApp] == '')")
            : QStringLiteral("[X-Orvane-ParentApp] == ") + OrvServiceTypeTrader::quoted(parentApp);
    }
    const OrvService::List offers
        = OrvServiceTypeTrader::self()->query(QStringLiteral("Lumora/Runner"), constraint);
    const QList<OrvPluginInfo> legacy = OrvPluginInfo::fromServices(offers, OrvConfigGroup());
    for (const OrvPluginInfo &info : legacy) {
        if (!knownRunnerIds.contains(info.pluginName())) {
            warnAboutDeprecatedMetaData(info);
            pluginMetaDatas.append(info.toMetaData());
        }
    }
    return pluginMetaDatas;
}

QList<AbstractRunner *> RunnerManager::busyRunners() const
{
    QList<AbstractRunner *> busy;
    for (const QSharedPointer<FindMatchesJob> &job : qAsConst(d->searchJobs)) {
        AbstractRunner *runner = job->runner();
        if (!job->isFinished() && runner && !busy.contains(runner)) {
            busy.append(runner);
        }
    }
    std::sort(
        busy.begin(), busy.end(), [](AbstractRunner *a, AbstractRunner *b) { return a->id() < b->id(); });
    return busy;
}

OrvPluginMetaData RunnerManager::convertDBusRunnerToJson(const QString &filename) const
{
    return parseMetaDataFromDesktopFile(filename);
}

QList<OrvPluginInfo> RunnerManager::listRunnerInfo(const QString &parentApp)
{
    return OrvPluginInfo::fromMetaData(runnerMetaDataList(parentApp));
}

void warnAboutDeprecatedMetaData(const OrvPluginInfo &pluginInfo)
{
    if (!pluginInfo.libraryPath().isEmpty()) {
        qCWarning(FINDRA).noquote().nospace()
            << "Findra plugin " << pluginInfo.pluginName() << " still uses a .desktop file ("
            << pluginInfo.entryPath() << "). Please port it to JSON metadata.";
    } else {
        qCWarning(FINDRA).noquote().nospace() << "Findra D-Bus plugin " << pluginInfo.pluginName()
                                              << " installs the .desktop file (" << pluginInfo.entryPath()
                                              << ") still in the orvservices5 folder. Please install it to "
                                                 "${ORVANE_INSTALL_DATAROOTDIR}/findra/dbusplugins.";
    }
}

/*
 * Rebuilds the runner table from the installed runners and the configuration. A rebuild never
 * creates a second runner for an id in the table; runners that are no longer selected leave it,
 * and are deleted only once no job uses them.
 */
void RunnerManagerPrivate::loadRunners(const QString &singleRunnerId)
{
    const QVector<OrvPluginMetaData> offers = RunnerManager::runnerMetaDataList();
    const bool loadAll = stateData.readEntry("loadAll", false);
    const bool noWhiteList = whiteList.isEmpty();
    const OrvConfigGroup pluginConf(configPrt, "Plugins");
    QSet<AbstractRunner *> deadRunners;

    for (const OrvPluginMetaData &description : offers) {
        qCDebug(FINDRA) << "Loading runner: " << description.pluginId();
        const QString tryExec = description.value(QStringLiteral("TryExec"));
        if (!tryExec.isEmpty()) {
            qCDebug(FINDRA)
                << description.pluginId()
                << "The TryExec property is deprecated, manually check if the application exists if needed";
            if (QStandardPaths::findExecutable(tryExec).isEmpty()) {
                continue;
            }
        }
        const QString runnerName = description.pluginId();
        const bool isPluginEnabled
            = pluginConf.readEntry(runnerName + QLatin1String("Enabled"), description.isEnabledByDefault());
        const bool loaded = runners.contains(runnerName);
        bool selected = loadAll || disabledRunnerIds.contains(runnerName)
            || (isPluginEnabled && (noWhiteList || whiteList.contains(runnerName)));
        if (!selected) {
            if (runnerName != singleRunnerId) {
                if (loaded) {
                    deadRunners.insert(runners.take(runnerName));
                    qCDebug(FINDRA) << "Plugin disabled. Removing runner: " << runnerName;
                }
                continue;
            }
            disabledRunnerIds.insert(runnerName);
        }
        AbstractRunner *runner = loaded ? runners.value(runnerName) : loadInstalledRunner(description);
        if (!runner) {
            continue;
        }
        bool categoryEnabled = enabledCategories.isEmpty();
        if (!categoryEnabled) {
            const QStringList categories = runner->categories();
            for (const QString &category : categories) {
                categoryEnabled = categoryEnabled || enabledCategories.contains(category);
            }
        }
        if (categoryEnabled) {
            qCDebug(FINDRA) << "Loaded:" << runnerName;
            runners.insert(runnerName, runner);
        } else {
            runners.remove(runnerName);
            deadRunners.insert(runner);
            qCDebug(FINDRA) << "Categories not enabled. Removing runner: " << runnerName;
        }
    }

    if (!deadRunners.isEmpty()) {
        // What the runners that went found for the current query, or may still find, is not shown.
        if (context.d->rejectRunners(deadRunners)) {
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
            for (AbstractRunner *runner : qAsConst(deadRunners)) {
                runner->setParent(nullptr);
            }
            new DelayedJobCleaner(deadJobs, deadRunners);
        }
        // The jobs left of the current query belonged to runners that went: it is done.
        if (queryRunning && searchJobs.isEmpty()) {
            queryDone();
        }
    }
    currentSingleRunner = nullptr;
    qCDebug(FINDRA) << "All runners loaded, total:" << runners.count();
}

AbstractRunner *RunnerManagerPrivate::loadInstalledRunner(const OrvPluginMetaData &pluginMetaData)
{
    if (!pluginMetaData.isValid()) {
        return nullptr;
    }
    AbstractRunner *runner = nullptr;
    const QString api = pluginMetaData.value(QStringLiteral("X-Lumora-API"));
    if (!api.isEmpty()) {
        if (api.startsWith(QLatin1String("DBus"))) {
            runner = new DBusRunner(q, pluginMetaData, QVariantList());
        } else {
            qCWarning(FINDRA) << "Unknown X-Lumora-API requested for runner" << pluginMetaData.fileName();
            return nullptr;
        }
    } else {
        const QVariantList args { pluginMetaData.metaDataFileName(), QVariant::fromValue(pluginMetaData) };
        const auto result = OrvPluginFactory::instantiatePlugin<AbstractRunner>(pluginMetaData, q, args);
        runner = result.plugin;
        if (!runner) {
            qCWarning(FINDRA).noquote().nospace()
                << "Could not load runner " << pluginMetaData.name() << ":" << result.errorText
                << " (library path was:" << pluginMetaData.fileName() << ")";
            return nullptr;
        }
    }
    context.d->acceptRunner(runner);
    QObject::connect(runner, &AbstractRunner::matchingSuspended, q,
        [this, runner](bool suspended) { runnerMatchingSuspended(runner, suspended); });
    runner->init();
    if (prepped) {
        Q_EMIT runner->prepare();
    }
    return runner;
}

void RunnerManagerPrivate::runnerMatchingSuspended(AbstractRunner *runner, bool suspended)
{
    if (suspended || !prepped || teardownRequested || !runner) {
        return;
    }
    if (takesQuery(runner, context.query())) {
        startJob(runner);
    }
}

bool RunnerManagerPrivate::takesQuery(AbstractRunner *runner, const QString &term) const
{
    // The single runner is asked whatever its filters say, even when it is disabled.
    if (singleMode) {
        return true;
    }
    if (disabledRunnerIds.contains(runner->id()) || runner->minLetterCount() > term.length()) {
        return false;
    }
    return !runner->hasMatchRegex() || runner->matchRegex().match(term).hasMatch();
}

RunnerManager::RunnerManager(const QString &configFile, QObject *parent)
    : QObject(parent)
    , d(new RunnerManagerPrivate(this))
{
    d->openConfiguration(configFile);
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
    d->stateData = configurationGroup.group("LumoraRunnerManager");
    d->loadConfiguration();
}

RunnerManager::~RunnerManager()
{
    // Jobs still queued or running keep using their runners: hand both to a cleaner, which deletes
    // the runners once those jobs are done. During application shutdown the queue goes anyway.
    if (!QCoreApplication::closingDown() && Taskmill::Queue::instance()
        && (!d->searchJobs.isEmpty() || !d->oldSearchJobs.isEmpty())) {
        const QSet<QSharedPointer<FindMatchesJob>> jobs = d->searchJobs | d->oldSearchJobs;
        QSet<AbstractRunner *> runners;
        for (const QSharedPointer<FindMatchesJob> &job : jobs) {
            AbstractRunner *runner = job->runner();
            runner->setParent(nullptr);
            runners.insert(runner);
        }
        new DelayedJobCleaner(jobs, runners);
    }
    // Jobs outlive us: the delay they may wait for is over, and their reports go nowhere.
    d->run->detach();
    for (const QWeakPointer<QueryRun> &past : qAsConst(d->pastRuns)) {
        if (const QSharedPointer<QueryRun> run = past.toStrongRef()) {
            run->detach();
        }
    }
    d->delayState->setRunning(false);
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
    return d->context.matches();
}

QString RunnerManager::query() const
{
    return d->context.query();
}

AbstractRunner *RunnerManager::runner(const QString &name) const
{
    if (d->runners.isEmpty()) {
        d->loadRunners();
    }
    return d->runners.value(name, nullptr);
}

QList<AbstractRunner *> RunnerManager::runners() const
{
    return d->runners.values();
}

QString RunnerManager::runnerName(const QString &id) const
{
    const AbstractRunner *runner = d->runners.value(id, nullptr);
    return runner ? runner->name() : QString();
}

void RunnerManager::loadRunner(const OrvPluginMetaData &pluginMetaData)
{
    const QString runnerId = pluginMetaData.pluginId();
    if (runnerId.isEmpty() || d->runners.contains(runnerId)) {
        return;
    }
    if (AbstractRunner *runner = d->loadInstalledRunner(pluginMetaData)) {
        d->runners.insert(runnerId, runner);
    }
}

QStringList RunnerManager::allowedRunners() const
{
    return d->stateData.readEntry("pluginWhiteList", QStringList());
}

void RunnerManager::setAllowedRunners(const QStringList &runners)
{
    d->whiteList = runners;
    if (!d->runners.isEmpty()) {
        d->loadRunners();
    }
}

void RunnerManager::reloadConfiguration()
{
    d->configPrt->reparseConfiguration();
    if (OrvConfig *stateConfig = d->stateData.config()) {
        stateConfig->reparseConfiguration();
    }
    d->loadConfiguration();
    d->loadRunners();
}

void RunnerManager::setupMatchSession()
{
    d->teardownRequested = false;
    if (d->prepped) {
        return;
    }
    d->prepped = true;
    if (d->singleMode) {
        if (d->currentSingleRunner) {
            Q_EMIT d->currentSingleRunner->prepare();
            d->singleRunnerPrepped = true;
        }
    } else {
        for (AbstractRunner *runner : qAsConst(d->runners)) {
            if (!d->disabledRunnerIds.contains(runner->id())) {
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
    d->context.save(d->stateData);
}

void RunnerManager::launchQuery(const QString &term)
{
    launchQuery(term, QString());
}

void RunnerManager::launchQuery(const QString &untrimmedTerm, const QString &runnerId)
{
    setupMatchSession();
    const QString term = untrimmedTerm.trimmed();
    const QString prevSingleRunner = d->singleModeRunnerId;
    d->untrimmedTerm = untrimmedTerm;
    d->singleModeRunnerId = runnerId;
    d->singleMode = !runnerId.isEmpty();

    // The single-mode runner: loaded already, or loaded now even when it is disabled.
    if (d->singleMode) {
        d->resolveSingleRunner(runnerId);
    } else {
        d->currentSingleRunner = nullptr;
    }
    if (!runnerId.isEmpty() && !d->currentSingleRunner) {
        reset();
        // Nothing will run: the front end still hears that the query is over, as for a query no
        // runner takes.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT matchesChanged(QList<QueryMatch>());
            Q_EMIT queryFinished();
        });
        return;
    }
    if (term == d->context.query() && prevSingleRunner == runnerId) {
        return;
    }
    if (!d->singleMode && d->runners.isEmpty()) {
        d->loadRunners();
    }

    reset();
    d->context.setQuery(term);
    d->context.setEnabledCategories(d->enabledCategories);

    QList<AbstractRunner *> candidates;
    if (d->singleMode) {
        candidates.append(d->currentSingleRunner);
        d->context.setSingleRunnerQueryMode(true);
    } else {
        candidates = d->runners.values();
    }
    // Slow runners' jobs may be looked at by the queue as soon as they are queued: the delay has
    // to count as running before the first of them is, not only once the timer starts below.
    d->delayState->setRunning(true);
    // All of the query's jobs go to the queue at once, so that the workers woken for the first ones
    // do not compete with this thread for the queue while it adds the rest.
    QVector<Taskmill::JobPointer> batch;
    batch.reserve(candidates.size());
    for (AbstractRunner *runner : qAsConst(candidates)) {
        if (runner->isMatchingSuspended()) {
            continue;
        }
        if (d->takesQuery(runner, term)) {
            d->startJob(runner, &batch);
        }
    }
    Taskmill::Queue::instance()->enqueue(batch);

    if (d->searchJobs.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            Q_EMIT matchesChanged(QList<QueryMatch>());
            Q_EMIT queryFinished();
        });
    }
    d->delayTimer.start(s_delay);
}

void RunnerManager::reset()
{
    // Jobs still out belong to an earlier query from now on: they report one by one.
    d->run->cancel();
    d->pastRuns.erase(std::remove_if(d->pastRuns.begin(), d->pastRuns.end(),
                          [](const QWeakPointer<QueryRun> &past) { return past.isNull(); }),
        d->pastRuns.end());
    d->pastRuns.append(d->run);
    d->run = QueryRun::create(this);
    Taskmill::Queue *queue = Taskmill::Queue::instance();
    // Finished jobs hold the last references to the previous query's matches. They are let go on
    // the next turn of the event loop, while the workers are busy with the query launched now,
    // instead of holding up the launch.
    QSet<QSharedPointer<FindMatchesJob>> finished;
    // Jobs of the current query that are done but not yet reported: the query has ended, and its
    // queryFinished would never come, because their reports now count for an earlier query.
    bool endedUnreported = false;
    if (queue->isIdle()) {
        endedUnreported = !d->searchJobs.isEmpty();
        finished.swap(d->oldSearchJobs);
        finished += d->searchJobs;
    } else {
        for (const QSharedPointer<FindMatchesJob> &job : qAsConst(d->searchJobs)) {
            queue->dequeue(job);
        }
        d->oldSearchJobs += d->searchJobs;
    }
    d->searchJobs.clear();
    d->firstMatchesReported = false;
    d->context.reset();
    if (!finished.isEmpty()) {
        QTimer::singleShot(0, this, [jobs = std::move(finished)] { Q_UNUSED(jobs) });
    }
    if (!d->oldSearchJobs.isEmpty() || endedUnreported) {
        Q_EMIT queryFinished();
    }
}

void RunnerManager::jobDone(Taskmill::JobPointer job)
{
    // Jobs of runners dropped from the table no longer report.
    const QSharedPointer<FindMatchesJob> runJob = job.dynamicCast<FindMatchesJob>();
    if (runJob && !runJob->reportsToManager()) {
        return;
    }
    d->jobFinished(job);
}

// --- Single-runner mode --------------------------------------------------------------------------

AbstractRunner *RunnerManagerPrivate::resolveSingleRunner(const QString &id)
{
    if (currentSingleRunner && currentSingleRunner->id() == id) {
        return currentSingleRunner;
    }
    currentSingleRunner = q->runner(id);
    if (runners.isEmpty() || !currentSingleRunner) {
        // A runner disabled in the configuration is loaded anyway when it is the one wanted.
        loadRunners(id);
        currentSingleRunner = q->runner(id);
    }
    return currentSingleRunner;
}

bool RunnerManager::reportsFirstMatchesAtOnce() const
{
    return d->firstMatchesAtOnce;
}

void RunnerManager::setReportFirstMatchesAtOnce(bool atOnce)
{
    d->firstMatchesAtOnce = atOnce;
}

bool RunnerManager::singleMode() const
{
    return d->singleMode;
}

QString RunnerManager::singleModeRunnerId() const
{
    return d->singleModeRunnerId;
}

AbstractRunner *RunnerManager::singleModeRunner() const
{
    return d->currentSingleRunner;
}

void RunnerManager::setSingleModeRunnerId(const QString &id)
{
    d->singleModeRunnerId = id;
    if (d->singleMode && !id.isEmpty()) {
        d->resolveSingleRunner(id);
    } else {
        d->currentSingleRunner = nullptr;
    }
}

void RunnerManager::setSingleMode(bool singleMode)
{
    if (d->singleMode == singleMode) {
        return;
    }
    d->singleMode = singleMode;
    AbstractRunner *previous = d->currentSingleRunner;
    if (singleMode && !d->singleModeRunnerId.isEmpty()) {
        d->singleMode = d->resolveSingleRunner(d->singleModeRunnerId) != nullptr;
        if (d->currentSingleRunner == previous) {
            return;
        }
    } else {
        d->currentSingleRunner = nullptr;
        d->singleMode = false;
        if (!previous) {
            return;
        }
    }
    // Another runner now: end the session of the old one and start one for the new.
    if (d->prepped) {
        matchSessionComplete();
        if (d->singleMode) {
            setupMatchSession();
        }
    }
}

QStringList RunnerManager::singleModeAdvertisedRunnerIds() const
{
    QStringList advertised;
    for (AbstractRunner *runner : qAsConst(d->runners)) {
        if (runner->metadata(AbstractRunner::RunnerReturnPluginMetaData)
                .value(QStringLiteral("X-Lumora-AdvertiseSingleRunnerQueryMode"), false)) {
            advertised.append(runner->id());
        }
    }
    return advertised;
}

// --- Loading, legacy forms and the watcher --------------------------------------------------------

void RunnerManager::loadRunner(const OrvService::Ptr service)
{
    loadRunner(OrvPluginInfo(service).toMetaData());
}

void RunnerManager::loadRunner(const QString &path)
{
    if (d->runners.contains(path)) {
        return;
    }
    // The path constructor is protected; a plain runner over the package is all this form makes.
    class PackageRunner : public AbstractRunner
    {
    public:
        PackageRunner(QObject *parent, const QString &path)
            : AbstractRunner(parent, path)
        {
        }
    };
    AbstractRunner *runner = new PackageRunner(this, path);
    connect(runner, &AbstractRunner::matchingSuspended, this,
        [this, runner](bool suspended) { d->runnerMatchingSuspended(runner, suspended); });
    d->runners.insert(path, runner);
}

void RunnerManager::enableOrvNotifyPluginWatcher()
{
    if (d->watcher) {
        return;
    }
    d->watcher = OrvConfigWatcher::create(d->configPrt);
    connect(d->watcher.data(), &OrvConfigWatcher::configChanged, this,
        [this](const OrvConfigGroup &group, const QByteArrayList &names) { d->configChanged(group, names); });
}

void RunnerManagerPrivate::configChanged(const OrvConfigGroup &group, const QByteArrayList &names)
{
    const QString groupName = group.name();
    if (groupName == QLatin1String("Plugins")) {
        q->reloadConfiguration();
    } else if (groupName == QLatin1String("Runners")) {
        for (AbstractRunner *runner : qAsConst(runners)) {
            const QByteArray id
                = runner->metadata(AbstractRunner::RunnerReturnPluginMetaData).pluginId().toUtf8();
            if (names.contains(id)) {
                runner->reloadConfiguration();
            }
        }
    } else {
        const OrvConfigGroup parent = group.parent();
        if (parent.isValid() && parent.name() == QLatin1String("Runners")) {
            for (AbstractRunner *runner : qAsConst(runners)) {
                if (groupName == runner->id()) {
                    runner->reloadConfiguration();
                }
            }
        }
    }
}

// --- Running matches ----------------------------------------------------------------------------

void RunnerManager::run(const QueryMatch &match)
{
    if (match.isEnabled()) {
        d->context.run(match);
    }
}

void RunnerManager::run(const QString &matchId)
{
    run(d->context.match(matchId));
}

bool RunnerManager::runMatch(const QueryMatch &match)
{
    if (match.type() == QueryMatch::InformationalMatch && !match.selectedAction()) {
        d->addToHistory();
        const QString info = match.data().toString();
        qWarning() << Q_FUNC_INFO << info << match.data();
        if (!info.isEmpty()) {
            Q_EMIT setSearchTerm(info, info.length());
            return false;
        }
    }
    d->context.run(match);
    if (!d->context.shouldIgnoreCurrentMatchForHistory()) {
        d->addToHistory();
    }
    const QString requested = d->context.requestedQueryString();
    if (!requested.isEmpty()) {
        Q_EMIT setSearchTerm(requested, d->context.requestedCursorPosition());
        return false;
    }
    return true;
}

QList<QAction *> RunnerManager::actionsForMatch(const QueryMatch &match)
{
    if (AbstractRunner *runner = match.runner()) {
        return runner->actionsForMatch(match);
    }
    return QList<QAction *>();
}

QMimeData *RunnerManager::mimeDataForMatch(const QueryMatch &match) const
{
    if (AbstractRunner *runner = match.runner()) {
        return runner->mimeDataForMatch(match);
    }
    return nullptr;
}

QMimeData *RunnerManager::mimeDataForMatch(const QString &matchId) const
{
    return mimeDataForMatch(d->context.match(matchId));
}

QStringList RunnerManager::enabledCategories() const
{
    QStringList list = d->stateData.readEntry("enabledCategories", QStringList());
    if (list.isEmpty()) {
        for (AbstractRunner *runner : qAsConst(d->runners)) {
            list += runner->categories();
        }
    }
    return list;
}

void RunnerManager::setEnabledCategories(const QStringList &categories)
{
    d->stateData.writeEntry("enabledCategories", categories);
    d->enabledCategories = categories;
    if (!d->runners.isEmpty()) {
        d->loadRunners();
    }
}

// --- History and prior search ---------------------------------------------------------------------

QString RunnerManagerPrivate::activityKey() const
{
    if (activityAware) {
        const QString id = activitiesConsumer.currentActivity();
        if (!id.isEmpty()) {
            return id;
        }
    }
    return nulluuid;
}

OrvConfigGroup RunnerManagerPrivate::historyGroup() const
{
    return stateData.group("History");
}

void RunnerManagerPrivate::syncState()
{
    stateData.sync();
}

void RunnerManagerPrivate::addToHistory()
{
    const QString term = context.query();
    // A query typed with a leading space is never recorded.
    if (!historyEnabled || term.isEmpty() || untrimmedTerm.startsWith(QLatin1Char(' '))) {
        return;
    }
    OrvConfigGroup history = historyGroup();
    const QString key = activityKey();
    QStringList list = history.readEntry(key, QStringList());
    if (!list.isEmpty() && list.constFirst() == term) {
        return;
    }
    list.removeOne(term);
    list.prepend(term);
    while (list.size() > 50) {
        list.removeLast();
    }
    history.writeEntry(key, list, OrvConfigBase::Notify);
    syncState();
}

void RunnerManagerPrivate::removeDeletedActivities(OrvActivities::Consumer::ServiceStatus status)
{
    if (status != OrvActivities::Consumer::Running) {
        return;
    }
    OrvConfigGroup history = historyGroup();
    QStringList keys = history.keyList();
    keys.removeAll(nulluuid);
    const QStringList existing = activitiesConsumer.activities();
    for (const QString &id : existing) {
        keys.removeAll(id);
    }
    if (keys.isEmpty()) {
        return;
    }
    for (const QString &key : qAsConst(keys)) {
        history.deleteEntry(key);
    }
    syncState();
}

QStringList RunnerManager::history() const
{
    return d->historyGroup().readEntry(d->activityKey(), QStringList());
}

QString RunnerManager::getHistorySuggestion(const QString &typedQuery) const
{
    const QStringList list = history();
    for (const QString &entry : list) {
        if (entry.startsWith(typedQuery, Qt::CaseInsensitive)) {
            return entry;
        }
    }
    return QString();
}

void RunnerManager::removeFromHistory(int index)
{
    OrvConfigGroup history = d->historyGroup();
    const QString key = d->activityKey();
    QStringList list = history.readEntry(key, QStringList());
    if (index >= list.size()) {
        return;
    }
    if (index >= 0) {
        list.removeAt(index);
    }
    history.writeEntry(key, list, OrvConfigBase::Notify);
    d->syncState();
}

QString RunnerManager::priorSearch() const
{
    return d->priorSearch.value(d->activityKey());
}

void RunnerManager::setPriorSearch(const QString &search)
{
    d->priorSearch.insert(d->activityKey(), search);
}

bool RunnerManager::retainPriorSearch() const
{
    return d->retainPriorSearch;
}

bool RunnerManager::historyEnabled() const
{
    return d->historyEnabled;
}

} // namespace Lumora

#include "moc_runnermanager.cpp"
