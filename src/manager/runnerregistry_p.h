#ifndef LUMORA_RUNNERREGISTRY_P_H
#define LUMORA_RUNNERREGISTRY_P_H

#include "runnereligibility_p.h"

#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <orvsharedconfig.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Lumora {

class AbstractRunner;

/*
 * The manager's runners: the table of loaded runners and what selects it (the settings' "Plugins"
 * group, the allowed list, the enabled categories), single-runner mode, and whether a runner takes
 * a query. It makes and drops runners; what that means for a query under way is its host's part.
 *
 * The manager's thread only; no lock.
 */
class RunnerRegistry
{
public:
    // What the registry tells the manager about runners coming and going.
    class Host
    {
    public:
        virtual ~Host();
        // @p runner was just made (and is not in the table yet): connect it, initialise it.
        virtual void runnerMade(AbstractRunner *runner) = 0;
        // @p runners left the table; the host deletes them once nothing uses them.
        virtual void runnersDropped(const QSet<AbstractRunner *> &runners) = 0;
    };

    // Runners are made as children of @p owner.
    RunnerRegistry(QObject *owner, Host *host);

    // Where the selection is read from: "Plugins" of @p config, "loadAll" of @p state.
    void setConfiguration(const OrvSharedConfig::Ptr &config, const OrvConfigGroup &state);

    // The table from what is installed; @p singleRunnerId is loaded even when it is disabled.
    void loadRunners(const QString &singleRunnerId = QString());
    // loadRunners() unless the table was never loaded (nothing to reselect yet), keeping the runner
    // of single-runner mode.
    void reloadIfLoaded();
    // The runner of single-runner mode with @p id: loaded already, or loaded now (alone, when the
    // table was not loaded yet), even when it is disabled.
    AbstractRunner *resolveSingleRunner(const QString &id);
    // A runner the caller asks for by metadata (RunnerManager::loadRunner()).
    void loadRunner(const OrvPluginMetaData &pluginMetaData);
    // Puts a runner made by the caller in the table under @p id.
    void adopt(const QString &id, AbstractRunner *runner);

    // The rule for @p runner, as the table and the mode stand now.
    RunnerEligibility eligibility(AbstractRunner *runner) const;
    // Whether @p runner gets a job for @p term: at launch and when a runner resumes matching.
    bool takesQuery(AbstractRunner *runner, const QString &term) const;
    // The runners a query may go to: the single runner, or the table.
    QList<AbstractRunner *> candidates() const;

    QHash<QString, AbstractRunner *> runners;
    // The table was loaded from what is installed, or filled by the caller (loadRunner()); until
    // then a single-runner query loads its runner alone.
    bool tableLoaded = false;
    // Runners disabled in the settings but loaded for single-runner queries; no other query goes
    // to them.
    QSet<QString> disabledRunnerIds;
    QStringList whiteList;
    QStringList enabledCategories;
    bool singleMode = false;
    QString singleModeRunnerId;
    AbstractRunner *currentSingleRunner = nullptr;

private:
    AbstractRunner *loadOneRunner(const QString &id);
    // One installed runner's offer: loaded or kept when the settings select it or it is the single
    // runner asked for, else dropped from the table into @p dropped.
    void takeOffer(
        const OrvPluginMetaData &description, const QString &singleRunnerId, QSet<AbstractRunner *> &dropped);
    bool selectedByConfiguration(const OrvPluginMetaData &description) const;
    AbstractRunner *makeRunner(const OrvPluginMetaData &pluginMetaData);

    QObject *const m_owner;
    Host *const m_host;
    OrvSharedConfig::Ptr m_config;
    OrvConfigGroup m_state;
};

} // namespace Lumora

#endif
