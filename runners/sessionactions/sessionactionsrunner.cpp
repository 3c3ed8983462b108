// Locks the screen, logs out, suspends, hibernates, restarts or shuts down, as the query names it.
// What the system says it cannot do is not offered; logging out, restarting and shutting down
// (by default) need a second Enter.

#include "confirmationgate.h"
#include "sessionaction.h"
#include "sessionservices.h"

#include <abstractrunner.h>
#include <orvpluginfactory.h>

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(SESSIONACTIONS_RUNNER, "tern5.runner.sessionactions", QtInfoMsg)

class SessionActionsRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    SessionActionsRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
        , m_gate(10000)
    {
        setObjectName(QStringLiteral("Session Actions"));
        setIgnoredTypes(Lumora::RunnerContext::Directory | Lumora::RunnerContext::File
            | Lumora::RunnerContext::NetworkLocation);
        addSyntax(QStringList { QStringLiteral("lock"), QStringLiteral("log out"), QStringLiteral("suspend"),
                      QStringLiteral("hibernate"), QStringLiteral("restart"), QStringLiteral("shut down") },
            QStringLiteral(
                "Locks the screen, ends the session or suspends, restarts or turns off the computer"));
    }

    void init() override
    {
        AbstractRunner::init();
        // A service that comes or goes changes what can be done: ask again on the next query.
        const auto watch = [this](const QString &service, const QDBusConnection &bus) {
            auto *watcher
                = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
            connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this] { m_services.invalidate(); });
        };
        watch(SessionServices::loginService, QDBusConnection::systemBus());
        watch(SessionServices::screenSaverService, QDBusConnection::sessionBus());
        watch(SessionServices::sessionManagerService, QDBusConnection::sessionBus());
    }

    // Manager's thread.
    void reloadConfiguration() override
    {
        const OrvConfigGroup settings = config();
        QStringList confirm = settings.readEntry("Confirm",
            QStringList { QStringLiteral("logout"), QStringLiteral("reboot"), QStringLiteral("poweroff") });
        {
            QMutexLocker locker(&m_settingsMutex);
            m_confirm = confirm;
        }
        m_gate.setWindow(qMax(1, settings.readEntry("ConfirmSeconds", 10)) * 1000);
        m_services.setMaxAge(qMax(0, settings.readEntry("RefreshSeconds", 60)) * 1000);
    }

    // Worker thread; may run concurrently with itself. Asks the services on the first query and
    // again once their answers are old; the other queries use the kept answers.
    void match(Lumora::RunnerContext &context) override
    {
        const QVector<SessionActionHit> hits = findSessionActions(context.query());
        if (hits.isEmpty()) {
            return;
        }
        const SessionAvailability available = m_services.availability();
        QList<Lumora::QueryMatch> matches;
        for (const SessionActionHit &hit : hits) {
            if (!available.offers(hit.action)) {
                continue;
            }
            const SessionActionInfo &info = sessionActions().at(int(hit.action));
            Lumora::QueryMatch match(this);
            match.setId(info.id);
            match.setData(info.id);
            match.setText(m_gate.isArmed(info.id) ? QStringLiteral("Press Enter again to ") + info.confirmText
                                                  : info.text);
            match.setSubtext(info.subtext);
            match.setIconName(info.iconName);
            match.setType(hit.exact ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
            match.setRelevance(hit.relevance);
            matches.append(match);
        }
        if (!matches.isEmpty()) {
            context.addMatches(matches);
        }
    }

    // Manager's thread; never waits for a reply.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        const SessionActionInfo *info = sessionActionById(match.data().toString());
        if (!info) {
            context.reportRunFailure(QStringLiteral("unknown session action"));
            return;
        }
        if (needsConfirmation(info->id) && !m_gate.confirm(info->id)) {
            // The first Enter only asks: the query comes back in its confirming form, whose row
            // says what the second Enter does.
            m_gate.arm(info->id);
            QString query = context.query();
            if (!query.endsWith(QLatin1Char('?'))) {
                query += QLatin1Char('?');
            }
            context.ignoreCurrentMatchForHistory();
            context.requestQueryStringUpdate(query, query.size());
            return;
        }
        const SessionAvailability known = m_services.lastKnown();
        if (!known.offers(info->action)) {
            context.reportRunFailure(QStringLiteral("%1 is not available").arg(info->text));
            return;
        }
        auto *watcher = new QDBusPendingCallWatcher(m_services.perform(info->action, known), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [id = info->id](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                if (call->isError()) {
                    qCWarning(SESSIONACTIONS_RUNNER).noquote()
                        << "Session action" << id << "failed:" << call->error().message();
                }
            });
    }

private:
    bool needsConfirmation(const QString &id) const
    {
        QMutexLocker locker(&m_settingsMutex);
        return m_confirm.contains(id);
    }

    SessionServices m_services;
    ConfirmationGate m_gate;
    // m_settingsMutex guards the list of actions that need a second Enter.
    mutable QMutex m_settingsMutex;
    QStringList m_confirm;
};

ORV_PLUGIN_CLASS_WITH_JSON(SessionActionsRunner, "sessionactions.json")

#include "sessionactionsrunner.moc"
