#include "searchprovider.h"

#include "resultmeta.h"

#include <abstractrunner.h>
#include <orvprintable.h>
#include <runnermanager.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

#include <algorithm>

#include <cerrno>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(PROVIDER, "tern5.searchprovider", QtInfoMsg)

using Lumora::QueryMatch;
using Lumora::RunnerManager;

namespace Provider {

struct SearchProvider::PendingCall
{
    QDBusMessage message;
    QString query;
    QString sender;
    // Waiting for the current query, with the deadline running; otherwise its query comes later.
    bool running = false;
    // An activation runs activateId once the query is done and gets an empty reply; a result set
    // gets the ids.
    bool activation = false;
    QString activateId;
    uint timestamp = 0;
    QTimer deadline;
};

SearchProvider::SearchProvider(RunnerManager &manager, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_bus(QDBusConnection::sessionBus())
{
    connect(&m_manager, &RunnerManager::queryCompleted, this, &SearchProvider::queryDone);
    connect(&m_manager, &RunnerManager::setSearchTerm, this,
        [this](const QString &term, int) { m_requestedTerm = term; });

    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_pending.empty()) {
            Q_EMIT idle();
        } else {
            restartIdleTimer();
        }
    });
    // Started by activation for a call that is on its way; but if none comes, do not stay. Counted
    // from when calls can be read, not from while the runners load.
    QTimer::singleShot(0, this, &SearchProvider::restartIdleTimer);
}

SearchProvider::~SearchProvider()
{
    if (m_launcherPidFd >= 0) {
        ::close(m_launcherPidFd);
    }
}

void SearchProvider::setHasRunners(bool hasRunners)
{
    m_hasRunners = hasRunners;
}

QString SearchProvider::queryText(const QStringList &terms)
{
    qsizetype length = 0;
    for (const QString &term : terms) {
        length += term.size() + 1;
        if (length > maxQueryLength + 1) {
            return QString();
        }
    }
    return terms.join(QLatin1Char(' ')).trimmed();
}

bool SearchProvider::hasPendingCalls() const
{
    return !m_pending.empty();
}

void SearchProvider::restartIdleTimer()
{
    if (m_settings.idleTimeout > 0) {
        m_idleTimer.start(m_settings.idleTimeout);
    }
}

// Every call keeps the service alive. A call from our own connection can only come from a runner
// of our manager that speaks this interface, which must not search itself: it is refused.
bool SearchProvider::acceptCall()
{
    restartIdleTimer();
    if (calledFromDBus() && message().service() == connection().baseService()) {
        qCWarning(PROVIDER) << "Refusing a call from this service's own connection";
        return false;
    }
    return true;
}

QStringList SearchProvider::GetInitialResultSet(const QStringList &terms)
{
    if (!acceptCall()) {
        return {};
    }
    const QString query = queryText(terms);
    if (query.isEmpty() || !m_hasRunners) {
        return {};
    }
    waitForQuery(query, false, QString(), 0);
    return {}; // the reply goes out once the query is done
}

QStringList SearchProvider::GetSubsearchResultSet(
    const QStringList &previousResults, const QStringList &terms)
{
    Q_UNUSED(previousResults)
    return GetInitialResultSet(terms);
}

QList<QVariantMap> SearchProvider::GetResultMetas(const QStringList &identifiers)
{
    if (!acceptCall()) {
        return {};
    }
    QList<QVariantMap> metas;
    QSet<QString> answered;
    const int asked = std::min(int(identifiers.size()), maxAskedIds);
    for (int i = 0; i < asked && metas.size() < maxMetaCount; ++i) {
        const QString &id = identifiers.at(i);
        const QueryMatch match = m_results.find(id);
        if (!match.isValid() || answered.contains(id)) {
            continue;
        }
        answered.insert(id);
        metas.append(resultMeta(id, match, m_manager.actionsForMatch(match)));
    }
    return metas;
}

void SearchProvider::ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp)
{
    if (!acceptCall()) {
        return;
    }
    const QString query = queryText(terms);
    if (m_results.find(identifier).isValid() && (query.isEmpty() || query == m_manager.query())) {
        activate(identifier, timestamp);
        return;
    }
    if (query.isEmpty() || !m_hasRunners) {
        qCDebug(PROVIDER).noquote() << "Ignoring the activation of the unknown result"
                                    << orvPrintable(identifier);
        return;
    }
    waitForQuery(query, true, identifier, timestamp);
}

void SearchProvider::LaunchSearch(const QStringList &terms, uint timestamp)
{
    if (!acceptCall()) {
        return;
    }
    const LaunchFailure failure = openLauncher(queryText(terms), timestamp);
    if (failure.errorName && calledFromDBus()) {
        sendErrorReply(QLatin1String(failure.errorName), failure.message);
    }
}

bool SearchProvider::isApplication(const QueryMatch &match)
{
    const Lumora::AbstractRunner *runner = match.runner();
    if (runner && runner->id() == QLatin1String(applicationsRunnerId)) {
        return true;
    }
    const QString id = match.id();
    return id.size() > 8 && id.endsWith(QLatin1String(".desktop")) && !id.contains(QLatin1Char('/'));
}

void SearchProvider::waitForQuery(
    const QString &query, bool activation, const QString &activateId, uint timestamp)
{
    const QString sender = message().service();
    cutCallsOf(sender, query);
    auto call = std::make_unique<PendingCall>();
    setDelayedReply(true);
    call->message = message();
    call->query = query;
    call->sender = sender;
    call->activation = activation;
    call->activateId = activateId;
    call->timestamp = timestamp;
    PendingCall *raw = call.get();
    call->deadline.setSingleShot(true);
    // Slow runners get the whole bound: a coarse timer may fire 5 % early.
    call->deadline.setTimerType(Qt::PreciseTimer);
    connect(&call->deadline, &QTimer::timeout, this, [this, raw] { finish(raw); });
    m_pending.push_back(std::move(call));
    if (query == m_query && !m_queryDone) {
        raw->running = true;
        raw->deadline.start(m_settings.resultTimeout);
        return;
    }
    // Another client's call waits for the running query: this one comes after it.
    startNextQuery();
}

bool SearchProvider::isWaitingForCurrentQuery(const PendingCall &call) const
{
    return call.running;
}

// Runs the query of the oldest call that waits for one, once no call waits for the current query.
void SearchProvider::startNextQuery()
{
    const auto running
        = [this](const std::unique_ptr<PendingCall> &call) { return isWaitingForCurrentQuery(*call); };
    if (m_pending.empty() || std::any_of(m_pending.cbegin(), m_pending.cend(), running)) {
        return;
    }
    startQuery(m_pending.front()->query);
}

void SearchProvider::startQuery(const QString &query)
{
    // A query equal to the manager's current one would not run again; reset() makes it new.
    m_manager.reset();
    m_manager.launchQuery(query);
    m_query = query;
    m_queryDone = false;
    // Every call for these terms gets its whole bound from now.
    for (const std::unique_ptr<PendingCall> &call : m_pending) {
        if (call->query == query && !call->running) {
            call->running = true;
            call->deadline.start(m_settings.resultTimeout);
        }
    }
}

void SearchProvider::queryDone()
{
    m_queryDone = true;
    finishCurrent();
}

QStringList SearchProvider::currentResults()
{
    QList<QueryMatch> matches = m_manager.matches();
    if (!m_settings.offerApplications) {
        matches.erase(
            std::remove_if(matches.begin(), matches.end(), &SearchProvider::isApplication), matches.end());
    }
    return m_results.remember(bestFirst(matches));
}

void SearchProvider::finish(PendingCall *call)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
        [call](const std::unique_ptr<PendingCall> &pending) { return pending.get() == call; });
    if (it == m_pending.end()) {
        return;
    }
    std::unique_ptr<PendingCall> owned = std::move(*it);
    m_pending.erase(it);
    deliver(*owned, currentResults());
    startNextQuery();
    answered();
}

// Answers the calls that wait for the current query with what it found, then runs the next one.
void SearchProvider::finishCurrent()
{
    // Moved out first: running a match may lead back here.
    std::vector<std::unique_ptr<PendingCall>> calls;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (isWaitingForCurrentQuery(**it)) {
            calls.push_back(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (!calls.empty()) {
        const QStringList ids = currentResults();
        for (const std::unique_ptr<PendingCall> &call : calls) {
            deliver(*call, ids);
        }
    }
    startNextQuery();
    if (!calls.empty()) {
        answered();
    }
}

// A client's newer call stands for what it wants now: its older calls for other terms are answered
// at once, those for the current query with what it found so far, those whose query has not run
// with nothing. Its calls for the same terms share the query.
void SearchProvider::cutCallsOf(const QString &sender, const QString &query)
{
    std::vector<std::unique_ptr<PendingCall>> calls;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if ((*it)->sender == sender && (*it)->query != query) {
            calls.push_back(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (calls.empty()) {
        return;
    }
    QStringList ids;
    bool haveIds = false;
    for (const std::unique_ptr<PendingCall> &call : calls) {
        if (call->running) {
            if (!haveIds) {
                ids = currentResults();
                haveIds = true;
            }
            deliver(*call, ids);
        } else {
            call->deadline.stop();
            m_bus.send(call->activation ? call->message.createReply()
                                        : call->message.createReply(QVariant::fromValue(QStringList())));
        }
    }
    // The call that cut them is added next, and decides what runs.
}

void SearchProvider::answered()
{
    restartIdleTimer();
    if (m_pending.empty()) {
        Q_EMIT callsAnswered();
    }
}

void SearchProvider::deliver(PendingCall &call, const QStringList &ids)
{
    call.deadline.stop();
    if (!call.activation) {
        m_bus.send(call.message.createReply(QVariant::fromValue(ids)));
        return;
    }
    if (m_results.find(call.activateId).isValid()) {
        activate(call.activateId, call.timestamp);
    } else {
        qCDebug(PROVIDER).noquote() << "Ignoring the activation of" << orvPrintable(call.activateId)
                                    << ": the query" << orvPrintable(m_manager.query()) << "did not find it";
    }
    m_bus.send(call.message.createReply());
}

void SearchProvider::activate(const QString &id, uint timestamp)
{
    const QueryMatch match = m_results.find(id);
    if (!match.isValid()) {
        return;
    }
    m_requestedTerm.clear();
    // A failed run is logged by the manager, with the runner's reason; a shell has no way to show it.
    const bool done = m_manager.runMatch(match);
    if (!done && !m_requestedTerm.isEmpty() && match.type() != QueryMatch::InformationalMatch) {
        openLauncher(m_requestedTerm, timestamp);
    }
    // The launch count reaches the state file now, not only when the service quits.
    m_manager.matchSessionComplete();
}

SearchProvider::LaunchFailure SearchProvider::openLauncher(const QString &query, uint timestamp)
{
    const auto fail = [](const char *errorName, const QString &message) {
        qCWarning(PROVIDER).noquote() << message;
        return LaunchFailure { errorName, message };
    };
    if (m_settings.launcher.isEmpty()) {
        return fail(
            noLauncherError, QStringLiteral("Cannot open the launcher: tern5-launcher is not installed"));
    }
    if (launcherRunning()) {
        // Not a warning: a client calling in a loop would fill the log with it.
        const QString message = QStringLiteral("The launcher started before (process %1) is still open: "
                                               "no other is started")
                                    .arg(m_launcherPid);
        qCDebug(PROVIDER).noquote() << message;
        return LaunchFailure { launcherRunningError, message };
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A window nobody can see would stay open for good.
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty()
        && environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
        return fail(noDisplayError,
            QStringLiteral("Cannot open the launcher: there is no display (neither DISPLAY nor "
                           "WAYLAND_DISPLAY is set in this service's environment)"));
    }
    QProcess process;
    process.setProgram(m_settings.launcher);
    if (!query.isEmpty()) {
        process.setArguments({ QStringLiteral("--query=") + query });
    }
    // What started this service says nothing about the window the caller wants to see now.
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    if (timestamp != 0) {
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"),
            QStringLiteral("tern5-search-provider-%1-%2_TIME%3")
                .arg(QCoreApplication::applicationPid())
                .arg(++m_launches)
                .arg(timestamp));
    }
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        return fail(launchFailedError,
            QStringLiteral("Cannot start the launcher %1: %2")
                .arg(orvPrintable(m_settings.launcher), process.errorString()));
    }
    m_launcherPid = pid;
#ifdef SYS_pidfd_open
    // Taken at once, before the pid can be given to another process; from then on the descriptor
    // stands for this launcher alone, and becomes readable when it ends.
    m_launcherPidFd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (m_launcherPidFd < 0 && errno == ESRCH) {
        m_launcherPid = 0; // ended already
    }
#endif
    return {};
}

bool SearchProvider::launcherRunning()
{
    if (m_launcherPid == 0) {
        return false;
    }
    bool running;
    if (m_launcherPidFd >= 0) {
        pollfd ended { m_launcherPidFd, POLLIN, 0 };
        running = ::poll(&ended, 1, 0) == 0;
    } else {
        // Without a pidfd: a process of that pid that has not ended. (Its parent is not us, so an
        // ended one may stay a zombie for a while.)
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_launcherPid));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const int close = text.lastIndexOf(')');
        running
            = close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
    }
    if (!running) {
        if (m_launcherPidFd >= 0) {
            ::close(m_launcherPidFd);
            m_launcherPidFd = -1;
        }
        m_launcherPid = 0;
    }
    return running;
}

} // namespace Provider
