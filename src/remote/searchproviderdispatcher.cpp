#include "searchproviderdispatcher_p.h"

#include "findra_debug.h"
#include "replywaiter_p.h"
#include "runnereligibility_p.h"
#include "searchproviderdiscovery_p.h"
#include "searchprovidermetas_p.h"
#include "searchproviderrunner_p.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace Lumora {
namespace SearchProviders {

namespace {

// Errors that mean the provider is not there, rather than that it misbehaved.
bool isAbsence(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

// --- ProviderState ---------------------------------------------------------------------------------

ProviderState::ProviderState(
    const QString &id, const QString &busName, const QString &path, bool autoStart, bool autoRestart)
    : id(id)
    , busName(busName)
    , path(path)
    , autoStart(autoStart)
    , autoRestart(autoRestart)
{
}

bool ProviderState::startsProvider() const
{
    return autoStart && (autoRestart || !answered.load());
}

QDBusMessage ProviderState::methodCall(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(busName, path, QLatin1String(providerInterface), method);
    message.setArguments(arguments);
    // The bus answers a call that may not start its service at once when the name has no owner.
    message.setAutoStartService(startsProvider());
    return message;
}

// The manager's rule for a job, from what the runner published last.
bool ProviderState::takesLocked(const RunnerContext &context) const
{
    if (gone) {
        return false;
    }
    const RunnerEligibility rule { suspended, ownQueriesOnly, minLetterCount, ignoredTypes, matchRegex };
    return rule.admits(context);
}

// --- QueryCalls ------------------------------------------------------------------------------------

QueryCalls::QueryCalls(RunnerContext &context, const QStringList &terms)
    : m_context(context)
    , m_terms(terms)
{
}

QueryCalls::~QueryCalls() = default;

bool QueryCalls::isCurrent() const
{
    return m_context.isValid();
}

bool QueryCalls::belongTo(const RunnerContext &context) const
{
    return m_context.isValid() && m_context.singleRunnerQueryMode() == context.singleRunnerQueryMode()
        && m_context.query() == context.query();
}

int QueryCalls::indexOfLocked(const ProviderState *provider) const
{
    for (size_t i = 0; i < m_calls.size(); ++i) {
        if (m_calls[i].provider.get() == provider) {
            return int(i);
        }
    }
    return -1;
}

std::shared_ptr<ProviderState> QueryCalls::provider(int index) const
{
    QMutexLocker lock(&m_mutex);
    return m_calls.at(size_t(index)).provider;
}

void QueryCalls::finish(int index, std::optional<ProviderResult> result)
{
    std::optional<ProviderResult> late;
    std::shared_ptr<ProviderState> provider;
    {
        QMutexLocker lock(&m_mutex);
        Call &call = m_calls.at(size_t(index));
        if (call.done) {
            return;
        }
        call.done = true;
        call.result = std::move(result);
        // Nobody waits for it any more: the matches are added here, once.
        if (call.late && !call.taken && call.result && !call.result->shown.isEmpty()) {
            call.taken = true;
            late = call.result;
            provider = call.provider;
        }
    }
    m_answered.wakeAll();
    if (late && m_context.isValid()) {
        addResultOf(provider, *late, m_context);
    }
}

void QueryCalls::addResultOf(const std::shared_ptr<ProviderState> &provider, const ProviderResult &result,
    RunnerContext &context) const
{
    bool gone;
    {
        QMutexLocker stateLock(&provider->mutex);
        gone = provider->gone;
    }
    // The runner stays until the matches are in (its destructor waits for the lock).
    QReadLocker guard(&provider->runnerLock);
    if (!gone && provider->runner) {
        provider->runner->addResult(context, result, m_terms);
    }
}

std::optional<ProviderResult> QueryCalls::waitFor(
    const ProviderState *provider, RunnerContext &context, int timeout)
{
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    QMutexLocker lock(&m_mutex);
    const int index = indexOfLocked(provider);
    if (index < 0) {
        return std::nullopt;
    }
    // The context has no signal for going stale that reaches this thread: the wait looks at it
    // between slices.
    while (!m_calls[size_t(index)].done) {
        if (!context.isValid()) {
            return std::nullopt;
        }
        if (deadline.hasExpired()) {
            m_calls[size_t(index)].late = true;
            return std::nullopt;
        }
        int other = -1;
        for (size_t i = 0; i < m_calls.size(); ++i) {
            Call &call = m_calls[i];
            if (call.done && !call.taken && call.result && !call.result->shown.isEmpty()) {
                call.taken = true;
                other = int(i);
                break;
            }
        }
        if (other >= 0) {
            const std::shared_ptr<ProviderState> state = m_calls[size_t(other)].provider;
            const ProviderResult result = *m_calls[size_t(other)].result;
            lock.unlock();
            // The runner's own job has not started, or waits for its turn.
            addResultOf(state, result, context);
            lock.relock();
            continue;
        }
        const qint64 remaining = deadline.remainingTime();
        const qint64 slice = remaining < 0 ? ReplyWaiter::staleCheckInterval
                                           : std::min<qint64>(ReplyWaiter::staleCheckInterval, remaining);
        m_answered.wait(&m_mutex, QDeadlineTimer(slice, Qt::PreciseTimer));
    }
    Call &own = m_calls[size_t(index)];
    if (own.taken) {
        return std::nullopt;
    }
    own.taken = true;
    return own.result;
}

// --- The dispatcher thread -------------------------------------------------------------------------

namespace {

/*
 * The calls of one provider for one query, on the dispatcher thread: the result set, then the metas
 * of its first ids, each bounded by the provider's CallTimeout. Whatever ends the chain reports to
 * the query's calls once; a chain destroyed before that (the thread stops) reports nothing found.
 */
class CallChain : public QObject
{
public:
    CallChain(QObject *parent, std::shared_ptr<QueryCalls> calls, int index)
        : QObject(parent)
        , m_calls(std::move(calls))
        , m_index(index)
        , m_provider(m_calls->provider(index))
    {
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer);
        connect(&m_deadline, &QTimer::timeout, this, &CallChain::timedOut);
    }
    ~CallChain() override
    {
        if (!m_finished) {
            m_calls->finish(m_index, std::nullopt);
        }
    }

    void start()
    {
        const QStringList &terms = m_calls->terms();
        std::optional<QStringList> previousIds;
        {
            QMutexLocker lock(&m_provider->mutex);
            if (m_provider->gone || !m_calls->isCurrent()) {
                finish(std::nullopt);
                return;
            }
            m_sequence = ++m_provider->sequence;
            const ProviderState::ResultSet &previous = m_provider->previous;
            if (previous.refinable && SearchProviderRunner::refines(previous.terms, terms)) {
                previousIds = previous.ids;
            }
        }
        const QVariant termsArgument = QVariant::fromValue(terms);
        if (previousIds) {
            send(QStringLiteral("GetSubsearchResultSet"),
                { QVariant::fromValue(*previousIds), termsArgument });
        } else {
            send(QStringLiteral("GetInitialResultSet"), { termsArgument });
        }
    }

private:
    void send(const QString &method, const QVariantList &arguments)
    {
        m_method = method;
        const int bound = m_provider->callTimeout.load();
        m_bound = bound;
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(
            m_provider->methodCall(method, arguments), bound + libraryBoundSlack));
        connect(watcher.get(), &QDBusPendingCallWatcher::finished, this, &CallChain::answered);
        // The first watcher is left to the chain's end: it is the sender of the call under way.
        m_watchers.push_back(std::move(watcher));
        m_deadline.start(bound);
    }

    void finish(std::optional<ProviderResult> result)
    {
        m_deadline.stop();
        m_finished = true;
        m_calls->finish(m_index, std::move(result));
        deleteLater();
    }

    void timedOut()
    {
        if (m_finished) {
            return;
        }
        if (m_calls->isCurrent()) {
            qCWarning(FINDRA) << "Search provider" << m_provider->id << "did not answer" << m_method
                              << "within" << m_bound << "ms; it is left behind for this query";
        }
        finish(std::nullopt);
    }

    // The reply's first argument, or nothing (after a warning) when the call failed; nothing
    // either, silently, once the query is stale.
    std::optional<QVariant> readReply(QDBusPendingCallWatcher *watcher)
    {
        m_deadline.stop();
        if (!m_calls->isCurrent()) {
            return std::nullopt;
        }
        const QDBusMessage reply = QDBusPendingReply<>(*watcher).reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            const QDBusError error(reply);
            // A provider that is not running and may not be started is no fault of its own.
            if (isAbsence(error) && !m_provider->startsProvider()) {
                qCDebug(FINDRA) << "Search provider" << m_provider->id << "is gone:" << error.name()
                                << error.message();
            } else {
                qCWarning(FINDRA) << "Search provider" << m_provider->id << "failed" << m_method << ":"
                                  << error.name() << error.message();
            }
            return std::nullopt;
        }
        m_provider->answered = true;
        // An empty variant when there is no argument, which the readers refuse like any other shape.
        return reply.arguments().value(0);
    }

    void answered(QDBusPendingCallWatcher *watcher)
    {
        if (m_finished) {
            return;
        }
        const std::optional<QVariant> value = readReply(watcher);
        if (!value) {
            finish(std::nullopt);
            return;
        }
        if (m_shown.isEmpty()) {
            resultSet(*value);
        } else {
            finish(ProviderResult { m_shown, *value });
        }
    }

    void resultSet(const QVariant &value)
    {
        std::optional<QStringList> ids = readResultIds(value, m_provider->id, FINDRA());
        if (!ids) {
            finish(std::nullopt);
            return;
        }
        bool refinable = true;
        if (ids->size() > SearchProviderRunner::maxResultSetSize) {
            qCWarning(FINDRA) << "Search provider" << m_provider->id << "sent" << ids->size()
                              << "results; the first" << SearchProviderRunner::maxResultSetSize
                              << "are used, and the next query searches afresh";
            ids->erase(ids->begin() + SearchProviderRunner::maxResultSetSize, ids->end());
            refinable = false;
        }
        {
            QMutexLocker lock(&m_provider->mutex);
            if (m_sequence > m_provider->previous.sequence) {
                m_provider->previous
                    = ProviderState::ResultSet { m_sequence, m_calls->terms(), *ids, refinable };
            }
            // A provider whose runner went since the first call gets no second one.
            if (ids->isEmpty() || m_provider->gone) {
                lock.unlock();
                finish(ProviderResult {});
                return;
            }
        }
        m_shown = SearchProviderRunner::shownOf(*ids, m_provider->maxResults.load());
        send(QStringLiteral("GetResultMetas"), { QVariant::fromValue(m_shown) });
    }

    const std::shared_ptr<QueryCalls> m_calls;
    const int m_index;
    const std::shared_ptr<ProviderState> m_provider;
    QTimer m_deadline;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> m_watchers;
    QString m_method;
    int m_bound = 0;
    quint64 m_sequence = 0;
    // The ids whose metas were asked for; empty until then.
    QStringList m_shown;
    bool m_finished = false;
};

/*
 * One thread with an event loop for the calls of every manager, started by the first query and
 * stopped when the application object goes (the chains still out then report nothing found).
 */
struct DispatcherThread
{
    QMutex mutex;
    QThread *thread = nullptr;
    QObject *context = nullptr;
    bool stopped = false;
};

DispatcherThread &dispatcherThread()
{
    static DispatcherThread instance;
    return instance;
}

void stopDispatcherThread()
{
    DispatcherThread &dispatcher = dispatcherThread();
    QThread *thread;
    {
        QMutexLocker lock(&dispatcher.mutex);
        dispatcher.stopped = true;
        thread = dispatcher.thread;
        dispatcher.thread = nullptr;
        dispatcher.context = nullptr;
    }
    if (thread) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

} // namespace

void dispatch(const std::shared_ptr<QueryCalls> &calls, const QVector<int> &indices)
{
    if (indices.isEmpty()) {
        return;
    }
    DispatcherThread &dispatcher = dispatcherThread();
    {
        QMutexLocker lock(&dispatcher.mutex);
        if (!dispatcher.thread && !dispatcher.stopped && QCoreApplication::instance()) {
            dispatcher.thread = new QThread;
            dispatcher.thread->setObjectName(QStringLiteral("search provider calls"));
            dispatcher.context = new QObject;
            dispatcher.context->moveToThread(dispatcher.thread);
            // The chains are its children: they go with it, on that thread, as it ends.
            QObject::connect(
                dispatcher.thread, &QThread::finished, dispatcher.context, &QObject::deleteLater);
            dispatcher.thread->start();
            qAddPostRoutine(stopDispatcherThread);
        }
        if (QObject *context = dispatcher.context) {
            QMetaObject::invokeMethod(
                context,
                [context, calls, indices] {
                    for (int index : indices) {
                        (new CallChain(context, calls, index))->start();
                    }
                },
                Qt::QueuedConnection);
            return;
        }
    }
    // No application object (or it is gone): no call can be answered.
    for (int index : indices) {
        calls->finish(index, std::nullopt);
    }
}

// --- ProviderGroup ---------------------------------------------------------------------------------

// Watches the manager for runners taken from its children, on the manager's thread.
class ProviderGroup::Watcher : public QObject
{
public:
    explicit Watcher(const std::shared_ptr<ProviderGroup> &group)
        : m_group(group)
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildRemoved) {
            if (const std::shared_ptr<ProviderGroup> group = m_group.lock()) {
                group->childRemoved(static_cast<QChildEvent *>(event)->child());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const std::weak_ptr<ProviderGroup> m_group;
};

namespace {

// The groups of the managers, by manager; a group leaves as its last member does.
struct GroupRegistry
{
    QMutex mutex;
    QHash<const QObject *, std::weak_ptr<ProviderGroup>> groups;
};

GroupRegistry &groupRegistry()
{
    static GroupRegistry registry;
    return registry;
}

} // namespace

std::shared_ptr<ProviderGroup> ProviderGroup::join(
    QObject *owner, const QObject *runner, const std::shared_ptr<ProviderState> &provider)
{
    std::shared_ptr<ProviderGroup> group;
    if (owner) {
        GroupRegistry &registry = groupRegistry();
        QMutexLocker lock(&registry.mutex);
        group = registry.groups.value(owner).lock();
        if (!group) {
            group.reset(new ProviderGroup);
            group->m_owner = owner;
            group->m_watcher = std::make_unique<Watcher>(group);
            owner->installEventFilter(group->m_watcher.get());
            registry.groups.insert(owner, group);
        }
    } else {
        group.reset(new ProviderGroup);
    }
    QMutexLocker lock(&group->m_mutex);
    group->m_members.append(Member { runner, provider });
    return group;
}

ProviderGroup::~ProviderGroup()
{
    if (m_owner) {
        GroupRegistry &registry = groupRegistry();
        QMutexLocker lock(&registry.mutex);
        const auto it = registry.groups.constFind(m_owner);
        // A new group of the same manager may have taken the place already.
        if (it != registry.groups.constEnd() && it->expired()) {
            registry.groups.erase(it);
        }
    }
    if (m_watcher && m_watcher->thread() != QThread::currentThread()) {
        m_watcher.release()->deleteLater();
    }
}

void ProviderGroup::leave(const ProviderState *provider)
{
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_members.size(); ++i) {
        if (m_members.at(i).provider.get() == provider) {
            QMutexLocker stateLock(&m_members.at(i).provider->mutex);
            m_members.at(i).provider->gone = true;
            stateLock.unlock();
            m_members.remove(i);
            return;
        }
    }
}

void ProviderGroup::forgetQuery()
{
    std::shared_ptr<QueryCalls> last;
    QMutexLocker lock(&m_mutex);
    last.swap(m_current);
    lock.unlock();
}

void ProviderGroup::childRemoved(const QObject *child)
{
    std::shared_ptr<ProviderState> provider;
    {
        QMutexLocker lock(&m_mutex);
        for (const Member &member : qAsConst(m_members)) {
            if (member.runner == child) {
                provider = member.provider;
                break;
            }
        }
    }
    if (provider) {
        leave(provider.get());
    }
}

std::shared_ptr<QueryCalls> ProviderGroup::callsFor(
    const std::shared_ptr<ProviderState> &provider, RunnerContext &context, const QStringList &terms)
{
    std::shared_ptr<QueryCalls> calls;
    QVector<int> started;
    {
        // Lock order: the group, then a provider's state, its runner lock or the calls, never two
        // of those at once.
        QMutexLocker lock(&m_mutex);
        {
            QMutexLocker stateLock(&provider->mutex);
            if (provider->gone) {
                return nullptr;
            }
        }
        // Under the group's lock: a job of a superseded query, which sees its context stale here,
        // never replaces the calls of the query that superseded it.
        if (!context.isValid()) {
            return nullptr;
        }
        const bool fresh = !m_current || !m_current->belongTo(context);
        if (fresh) {
            m_current = std::make_shared<QueryCalls>(context, terms);
        }
        calls = m_current;
        QVector<std::shared_ptr<ProviderState>> wanted { provider };
        // The single runner of a query is the only one asked.
        if (fresh && !context.singleRunnerQueryMode()) {
            for (const Member &member : qAsConst(m_members)) {
                if (member.provider == provider) {
                    continue;
                }
                {
                    QMutexLocker stateLock(&member.provider->mutex);
                    if (!member.provider->takesLocked(context)) {
                        continue;
                    }
                }
                // A slow runner's job waits until the user stops typing; so do its calls, which
                // its own job sends then. speed() is safe on any thread.
                QReadLocker guard(&member.provider->runnerLock);
                if (member.provider->runner
                    && member.provider->runner->speed() != AbstractRunner::SlowSpeed) {
                    wanted.append(member.provider);
                }
            }
        }
        QMutexLocker callsLock(&calls->m_mutex);
        for (const std::shared_ptr<ProviderState> &state : qAsConst(wanted)) {
            if (calls->indexOfLocked(state.get()) < 0) {
                calls->m_calls.push_back(QueryCalls::Call { state, false, false, false, std::nullopt });
                started.append(int(calls->m_calls.size()) - 1);
            }
        }
    }
    dispatch(calls, started);
    return calls;
}

} // namespace SearchProviders
} // namespace Lumora
