// Which runners the manager has: discovery of installed runners, the selection by settings, the
// allowed list and categories, loading and unloading, single-runner mode, and settings changes.

#include "runnercontext_p.h"
#include "runnermanager.h"
#include "runnermanager_p.h"
#include "runnerregistry_p.h"

#include "abstractrunner_p.h"

#include "dbusrunner_p.h"
#include "findra_debug.h"
#include "runnerfolders_p.h"
#include "searchproviderdiscovery_p.h"
#include "searchproviderrunner_p.h"

#include <orvfileutils.h>
#include <orvpluginfactory.h>
#include <orvplugininfo.h>
#include <orvprintable.h>
#include <orvservicetypetrader.h>

#include <QStandardPaths>

namespace Lumora {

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
    // The library's own folders join Qt's library paths, so that what a front end shows of them is
    // what was searched.
    addRunnerPluginFolders();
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

    // Search providers of the other desktop's protocol come last: a runner of ours with the same id
    // wins. Like remote runners' desktop files, they belong to no parent application.
    for (const OrvPluginInfo &info : legacy) {
        knownRunnerIds.insert(info.pluginName());
    }
    const QVector<OrvPluginMetaData> providers = SearchProviders::installed();
    for (const OrvPluginMetaData &data : providers) {
        if (!knownRunnerIds.contains(data.pluginId())) {
            knownRunnerIds.insert(data.pluginId());
            pluginMetaDatas.append(data);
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
            << "Findra plugin " << orvPrintable(pluginInfo.pluginName()) << " still uses a .desktop file ("
            << orvPrintable(pluginInfo.entryPath()) << "). Please port it to JSON metadata.";
    } else {
        qCWarning(FINDRA).noquote().nospace()
            << "Findra D-Bus plugin " << orvPrintable(pluginInfo.pluginName())
            << " installs the .desktop file (" << orvPrintable(pluginInfo.entryPath())
            << ") still in the orvservices5 folder. Please install it to "
               "${ORVANE_INSTALL_DATAROOTDIR}/findra/dbusplugins.";
    }
}

/*
 * Rebuilds the runner table from the installed runners and the configuration. A rebuild never
 * creates a second runner for an id in the table; runners that are no longer selected leave it,
 * and are deleted only once no job uses them.
 */
RunnerRegistry::Host::~Host() = default;

RunnerRegistry::RunnerRegistry(QObject *owner, Host *host)
    : m_owner(owner)
    , m_host(host)
{
}

void RunnerRegistry::setConfiguration(const OrvSharedConfig::Ptr &config, const OrvConfigGroup &state)
{
    m_config = config;
    m_state = state;
}

bool RunnerRegistry::selectedByConfiguration(const OrvPluginMetaData &description) const
{
    const QString id = description.pluginId();
    const bool enabled = OrvConfigGroup(m_config, "Plugins")
                             .readEntry(id + QLatin1String("Enabled"), description.isEnabledByDefault());
    return m_state.readEntry("loadAll", false)
        || (enabled && (whiteList.isEmpty() || whiteList.contains(id)));
}

void RunnerRegistry::takeOffer(
    const OrvPluginMetaData &description, const QString &singleRunnerId, QSet<AbstractRunner *> &dropped)
{
    qCDebug(FINDRA) << "Loading runner: " << description.pluginId();
    const QString tryExec = description.value(QStringLiteral("TryExec"));
    if (!tryExec.isEmpty()) {
        qCDebug(FINDRA)
            << description.pluginId()
            << "The TryExec property is deprecated, manually check if the application exists if needed";
        if (QStandardPaths::findExecutable(tryExec).isEmpty()) {
            return;
        }
    }
    const QString runnerName = description.pluginId();
    const bool loaded = runners.contains(runnerName);
    const bool selected = disabledRunnerIds.contains(runnerName) || selectedByConfiguration(description);
    if (!selected) {
        if (runnerName != singleRunnerId) {
            if (loaded) {
                dropped.insert(runners.take(runnerName));
                qCDebug(FINDRA) << "Plugin disabled. Removing runner: " << runnerName;
            }
            return;
        }
        disabledRunnerIds.insert(runnerName);
    }
    AbstractRunner *runner = loaded ? runners.value(runnerName) : makeRunner(description);
    if (!runner) {
        return;
    }
    // Search providers call each other's providers for a query: one kept only for the single
    // runner's queries must say so, or it answers every query.
    if (auto *provider = qobject_cast<SearchProviderRunner *>(runner)) {
        provider->setOwnQueriesOnly(disabledRunnerIds.contains(runnerName));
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
        dropped.insert(runner);
        qCDebug(FINDRA) << "Categories not enabled. Removing runner: " << runnerName;
    }
}

AbstractRunner *RunnerRegistry::loadOneRunner(const QString &id)
{
    const QVector<OrvPluginMetaData> offers = RunnerManager::runnerMetaDataList();
    for (const OrvPluginMetaData &description : offers) {
        if (description.pluginId() != id) {
            continue;
        }
        QSet<AbstractRunner *> dropped;
        takeOffer(description, id, dropped);
        // Only the runner just made can be refused (its categories are off): no job has it.
        qDeleteAll(dropped);
        return runners.value(id, nullptr);
    }
    return nullptr;
}

void RunnerRegistry::loadRunners(const QString &singleRunnerId)
{
    tableLoaded = true;
    const QVector<OrvPluginMetaData> offers = RunnerManager::runnerMetaDataList();
    QSet<AbstractRunner *> dropped;
    for (const OrvPluginMetaData &description : offers) {
        takeOffer(description, singleRunnerId, dropped);
    }
    if (!dropped.isEmpty()) {
        m_host->runnersDropped(dropped);
    }
    // The single runner stays while it is in the table (one loaded for single-runner queries
    // alone is kept by the id it was asked for).
    currentSingleRunner = singleMode ? runners.value(singleModeRunnerId, nullptr) : nullptr;
    qCDebug(FINDRA) << "All runners loaded, total:" << runners.count();
}

void RunnerRegistry::reloadIfLoaded()
{
    if (tableLoaded) {
        loadRunners(singleMode ? singleModeRunnerId : QString());
    }
}

void RunnerRegistry::loadRunner(const OrvPluginMetaData &pluginMetaData)
{
    const QString runnerId = pluginMetaData.pluginId();
    if (runnerId.isEmpty() || runners.contains(runnerId)) {
        return;
    }
    // A table the caller fills is not discovered.
    tableLoaded = true;
    if (AbstractRunner *runner = makeRunner(pluginMetaData)) {
        runners.insert(runnerId, runner);
    }
}

void RunnerRegistry::adopt(const QString &id, AbstractRunner *runner)
{
    tableLoaded = true;
    m_host->runnerMade(runner);
    runners.insert(id, runner);
}

AbstractRunner *RunnerRegistry::makeRunner(const OrvPluginMetaData &pluginMetaData)
{
    if (!pluginMetaData.isValid()) {
        return nullptr;
    }
    AbstractRunner *runner = nullptr;
    const QString api = pluginMetaData.value(QStringLiteral("X-Lumora-API"));
    if (!api.isEmpty()) {
        if (api == QLatin1String(SearchProviders::api)) {
            runner = new SearchProviderRunner(m_owner, pluginMetaData, QVariantList());
        } else if (api.startsWith(QLatin1String("DBus"))) {
            if (!DBusRunner::checkBusAddress(pluginMetaData)) {
                // The check has warned, naming the file.
                return nullptr;
            }
            runner = new DBusRunner(m_owner, pluginMetaData, QVariantList());
        } else {
            qCWarning(FINDRA) << "Unknown X-Lumora-API requested for runner" << pluginMetaData.fileName();
            return nullptr;
        }
    } else {
        const QVariantList args { pluginMetaData.metaDataFileName(), QVariant::fromValue(pluginMetaData) };
        const auto result
            = OrvPluginFactory::instantiatePlugin<AbstractRunner>(pluginMetaData, m_owner, args);
        runner = result.plugin;
        if (!runner) {
            qCWarning(FINDRA).noquote().nospace()
                << "Could not load runner " << orvPrintable(pluginMetaData.name()) << ":"
                << orvPrintable(result.errorText)
                << " (library path was:" << orvPrintable(pluginMetaData.fileName()) << ")";
            return nullptr;
        }
    }
    m_host->runnerMade(runner);
    return runner;
}

bool RunnerRegistry::takesQuery(AbstractRunner *runner, const QString &term) const
{
    // In single-runner mode only the single runner is asked, even when it is disabled; no other
    // runner is, not even one that resumes matching while the single-runner query runs. The rule's
    // costly half is the job's, on its worker: this thread must not wait for it.
    if (singleMode && runner != currentSingleRunner) {
        return false;
    }
    return eligibility(runner).admitsLaunch(term, singleMode);
}

RunnerEligibility RunnerRegistry::eligibility(AbstractRunner *runner) const
{
    return RunnerEligibility::of(runner, !singleMode && disabledRunnerIds.contains(runner->id()));
}

QList<AbstractRunner *> RunnerRegistry::candidates() const
{
    if (singleMode) {
        return currentSingleRunner ? QList<AbstractRunner *> { currentSingleRunner }
                                   : QList<AbstractRunner *>();
    }
    return runners.values();
}

AbstractRunner *RunnerManager::runner(const QString &name) const
{
    if (!d->registry.tableLoaded) {
        d->registry.loadRunners(d->registry.singleMode ? d->registry.singleModeRunnerId : QString());
    }
    return d->registry.runners.value(name, nullptr);
}

QList<AbstractRunner *> RunnerManager::runners() const
{
    return d->registry.runners.values();
}

QString RunnerManager::runnerName(const QString &id) const
{
    const AbstractRunner *runner = d->registry.runners.value(id, nullptr);
    return runner ? runner->name() : QString();
}

void RunnerManager::loadRunner(const OrvPluginMetaData &pluginMetaData)
{
    d->registry.loadRunner(pluginMetaData);
}

QStringList RunnerManager::allowedRunners() const
{
    return d->history.stateData.readEntry("pluginWhiteList", QStringList());
}

void RunnerManager::setAllowedRunners(const QStringList &runners)
{
    d->registry.whiteList = runners;
    d->registry.reloadIfLoaded();
}

void RunnerManager::reloadConfiguration()
{
    d->configPrt->reparseConfiguration();
    if (OrvConfig *stateConfig = d->history.stateData.config()) {
        stateConfig->reparseConfiguration();
    }
    d->loadConfiguration();
    d->registry.loadRunners();
}

// --- Single-runner mode --------------------------------------------------------------------------

AbstractRunner *RunnerRegistry::resolveSingleRunner(const QString &id)
{
    if (currentSingleRunner && currentSingleRunner->id() == id) {
        return currentSingleRunner;
    }
    currentSingleRunner = runners.value(id, nullptr);
    if (!currentSingleRunner) {
        // A runner disabled in the configuration is loaded anyway when it is the one wanted. Before
        // the table is loaded, only that runner is: a query for one runner loads no other.
        if (tableLoaded) {
            loadRunners(id);
        } else {
            loadOneRunner(id);
        }
        currentSingleRunner = runners.value(id, nullptr);
    }
    return currentSingleRunner;
}

bool RunnerManager::singleMode() const
{
    return d->registry.singleMode;
}

QString RunnerManager::singleModeRunnerId() const
{
    return d->registry.singleModeRunnerId;
}

AbstractRunner *RunnerManager::singleModeRunner() const
{
    return d->registry.currentSingleRunner;
}

void RunnerManager::setSingleModeRunnerId(const QString &id)
{
    d->registry.singleModeRunnerId = id;
    if (d->registry.singleMode && !id.isEmpty()) {
        d->registry.resolveSingleRunner(id);
    } else {
        d->registry.currentSingleRunner = nullptr;
    }
}

void RunnerManager::setSingleMode(bool singleMode)
{
    if (d->registry.singleMode == singleMode) {
        return;
    }
    d->registry.singleMode = singleMode;
    AbstractRunner *previous = d->registry.currentSingleRunner;
    if (singleMode && !d->registry.singleModeRunnerId.isEmpty()) {
        d->registry.singleMode = d->registry.resolveSingleRunner(d->registry.singleModeRunnerId) != nullptr;
        if (d->registry.currentSingleRunner == previous) {
            return;
        }
    } else {
        d->registry.currentSingleRunner = nullptr;
        d->registry.singleMode = false;
        if (!previous) {
            return;
        }
    }
    // Another runner now: end the session of the old one and start one for the new.
    if (d->prepped) {
        matchSessionComplete();
        if (d->registry.singleMode) {
            setupMatchSession();
        }
    }
}

QStringList RunnerManager::singleModeAdvertisedRunnerIds() const
{
    QStringList advertised;
    for (AbstractRunner *runner : qAsConst(d->registry.runners)) {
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
    if (d->registry.runners.contains(path)) {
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
    d->registry.adopt(path, new PackageRunner(this, path));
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
        for (AbstractRunner *runner : qAsConst(registry.runners)) {
            const QByteArray id
                = runner->metadata(AbstractRunner::RunnerReturnPluginMetaData).pluginId().toUtf8();
            if (names.contains(id)) {
                runner->reloadConfiguration();
            }
        }
    } else {
        const OrvConfigGroup parent = group.parent();
        if (parent.isValid() && parent.name() == QLatin1String("Runners")) {
            for (AbstractRunner *runner : qAsConst(registry.runners)) {
                if (groupName == runner->id()) {
                    runner->reloadConfiguration();
                }
            }
        }
    }
}
QStringList RunnerManager::enabledCategories() const
{
    QStringList list = d->history.stateData.readEntry("enabledCategories", QStringList());
    if (list.isEmpty()) {
        for (AbstractRunner *runner : qAsConst(d->registry.runners)) {
            list += runner->categories();
        }
    }
    return list;
}

void RunnerManager::setEnabledCategories(const QStringList &categories)
{
    d->history.stateData.writeEntry("enabledCategories", categories);
    d->registry.enabledCategories = categories;
    d->registry.reloadIfLoaded();
}

} // namespace Lumora
