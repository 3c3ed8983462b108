#include "dbusrunner_p.h"
#include "imageiconengine_p.h"
#include "replywaiter_p.h"

#include "findra_debug.h"
#include "orvdesktopfile.h"
#include "orvwarninglimiter_p.h"
#include "runnercontext.h"
#include "runnersyntax.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString actionsSignature = QStringLiteral("a(sss)");
const QString imageSignature = QStringLiteral("(iiibiiay)");

using ActionsByService = QMap<QString, RemoteActions>;

const QString serviceKey = QStringLiteral("X-Lumora-DBusRunner-Service");
const QString pathKey = QStringLiteral("X-Lumora-DBusRunner-Path");
const QString actionsTimeoutKey = QStringLiteral("X-Lumora-DBusRunner-ActionsTimeout");

QString signatureOf(const QVariant &value)
{
    return Lumora::remoteSignatureOf(value);
}

bool holds(const QVariant &value, int type)
{
    return value.userType() == type;
}

// Reads an a(sss) argument; the caller has checked the signature.
RemoteActions readActions(const QDBusArgument &argument)
{
    RemoteActions actions;
    argument >> actions;
    return actions;
}

// Syntax keys may be a JSON array or one comma-separated string.
QStringList stringListValue(const QJsonValue &value)
{
    QStringList list;
    if (value.isUndefined() || value.isNull()) {
        return list;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            list.append(element.toVariant().toString());
        }
        return list;
    }
    return value.toVariant().toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

DBusRunner::DBusRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
    setRunsOutOfProcess(true);
    Lumora::registerRemoteRunnerTypes();
    qRegisterMetaType<ActionsByService>("QMap<QString, RemoteActions>");

    QString requestedServiceName = metaData.value(serviceKey);
    m_path = metaData.value(pathKey);
    m_hasUniqueResults = metaData.value(QStringLiteral("X-Lumora-Runner-Unique-Results"), false);
    m_callLifecycleMethods = metaData.value(QStringLiteral("X-Lumora-API")) == QLatin1String("DBus2");
    const int actionsTimeout = metaData.value(actionsTimeoutKey, defaultActionsTimeout);
    if (actionsTimeout > 0) {
        m_actionsTimeout = actionsTimeout;
    } else {
        qCWarning(FINDRA) << "Ignoring" << actionsTimeoutKey << "of" << metaData.fileName()
                          << "; it must be a positive number of milliseconds";
    }

    if (requestedServiceName.isEmpty() || m_path.isEmpty()) {
        qCWarning(FINDRA) << "Invalid entry:" << metaData.name();
        return;
    }
    // A runner named by a file with a bad address serves nothing, but is otherwise complete (its
    // syntaxes are there for whoever lists them).
    const bool addressValid = checkBusAddress(metaData);

    if (!addressValid) {
        // No services, no watch.
    } else if (requestedServiceName.endsWith(QLatin1Char('*'))) {
        requestedServiceName.chop(1);
        m_prefix = requestedServiceName;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Watching starts before the names are listed, so that no name registered in between is
        // missed; changes are handled on this thread after the listing.
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
            SLOT(serviceOwnerChanged(QString, QString, QString)));
        if (QDBusConnectionInterface *daemon = bus.interface()) {
            const QDBusReply<QStringList> names = daemon->registeredServiceNames();
            if (names.isValid()) {
                QMutexLocker lock(&m_mutex);
                for (const QString &name : names.value()) {
                    if (name.startsWith(m_prefix)) {
                        m_matchingServices.insert(name);
                    }
                }
            }
        }
    } else {
        m_matchingServices.insert(requestedServiceName);
    }

    m_requestActionsOnce = metaData.value(QStringLiteral("X-Lumora-Request-Actions-Once"), false);
    connect(this, &AbstractRunner::teardown, this, &DBusRunner::teardown);

    const QJsonObject raw = metaData.rawData();
    const QStringList syntaxes = stringListValue(raw.value(QStringLiteral("X-Lumora-Runner-Syntaxes")));
    const QStringList descriptions
        = stringListValue(raw.value(QStringLiteral("X-Lumora-Runner-Syntax-Descriptions")));
    for (int i = 0; i < syntaxes.size(); ++i) {
        addSyntax(Lumora::RunnerSyntax(syntaxes.at(i), descriptions.value(i)));
    }
    m_usable = addressValid;
}

DBusRunner::~DBusRunner() = default;

bool DBusRunner::checkBusAddress(const OrvPluginMetaData &metaData)
{
    using namespace Lumora::DBusNames;
    const QString service = metaData.value(serviceKey);
    const QString path = metaData.value(pathKey);
    const bool prefix = service.endsWith(QLatin1Char('*'));
    // The names a prefix runner calls come from the bus, which holds valid ones only; what the prefix
    // needs is that some valid name starts with it.
    const bool serviceValid = service.isEmpty()
        || (prefix ? isValidBusNamePrefix(QStringView(service).chopped(1)) : isValidBusName(service));
    const bool pathValid = path.isEmpty() || isValidObjectPath(path);
    if (serviceValid && pathValid) {
        return true;
    }
    const char *what = !serviceValid ? (prefix ? "bus name prefix" : "bus name") : "object path";
    qCWarning(FINDRA).nospace() << "Skipping remote runner " << metaData.name() << " of "
                                << metaData.fileName() << ": " << (serviceValid ? pathKey : serviceKey) << " "
                                << (serviceValid ? path : service) << " is not a valid D-Bus " << what;
    return false;
}

std::optional<QDBusMessage> DBusRunner::methodCall(const QString &service, const QString &method) const
{
    const QString interface = QString::fromLatin1(Lumora::remoteRunnerInterface);
    if (!Lumora::DBusNames::isValidMethodCall(service, m_path, interface, method)) {
        qCWarning(FINDRA) << "Not calling" << method << "of" << service << "at" << m_path
                          << ": a name breaks the bus's naming rules";
        return std::nullopt;
    }
    return QDBusMessage::createMethodCall(service, m_path, interface, method);
}

void DBusRunner::serviceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner)
{
    // Connected for prefix runners only.
    if (!name.startsWith(m_prefix) || (!oldOwner.isEmpty() && !newOwner.isEmpty())) {
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (!newOwner.isEmpty()) {
            m_matchingServices.insert(name);
        }
        if (!oldOwner.isEmpty()) {
            m_matchingServices.remove(name);
        }
    }
    if (!oldOwner.isEmpty()) {
        m_configRequestedServices.remove(name);
    }
    // The configuration comes from one service of the prefix. When nobody under the prefix was on the
    // bus at load time (or the one asked went away), the first service that appears is asked: without
    // that, it would get the queries its MinLetterCount and MatchRegex reject, and its Config actions
    // would never be used.
    if (!newOwner.isEmpty() && m_callLifecycleMethods && m_configRequestedServices.isEmpty()) {
        requestConfig(name);
    }
}

QMap<QString, RemoteActions> DBusRunner::requestActions(
    const QStringList &services, const Lumora::RunnerContext &context)
{
    QMap<QString, RemoteActions> result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    Lumora::ReplyWaiter waiter;
    for (const QString &service : services) {
        const std::optional<QDBusMessage> call = methodCall(service, QStringLiteral("Actions"));
        if (!call) {
            continue;
        }
        waiter.add(bus.asyncCall(*call, m_actionsTimeout), [&result, service](const QDBusPendingCall &call) {
            // Typed, so that a reply of another shape is an error rather than a misread.
            const QDBusPendingReply<RemoteActions> reply = call;
            if (reply.isError()) {
                qCDebug(FINDRA) << "Error requesting actions; calling" << service << " :"
                                << reply.error().name() << reply.error().message();
                return;
            }
            result.insert(service, reply.value());
        });
    }
    waiter.wait(context);
    return result;
}

void DBusRunner::match(Lumora::RunnerContext &context)
{
    if (!m_usable) {
        return;
    }
    QStringList services;
    QStringList actionServices;
    bool askForActions = false;
    {
        QMutexLocker lock(&m_mutex);
        services = m_matchingServices.values();
        m_matchWasCalled = true;
        // exchange() lets exactly one of several concurrent jobs of a session ask for the actions.
        if (!m_actionsForSessionRequested.exchange(true)) {
            m_actionsOnceRequested = true;
            askForActions = true;
            for (const QString &service : qAsConst(services)) {
                if (m_requestActionsOnce) {
                    if (m_requestedActionServices.contains(service)) {
                        continue;
                    }
                    m_requestedActionServices.insert(service);
                }
                actionServices.append(service);
            }
        }
    }
    // The Actions calls run without the lock, so that a slow service never holds up the runner's own
    // thread, whose service watch takes the lock; they are bounded by actionsTimeout() together.
    if (askForActions) {
        const QMap<QString, RemoteActions> actions = requestActions(actionServices, context);
        // Queued to the runner's thread, where the actions live.
        QMetaObject::invokeMethod(
            this, [this, actions]() { createQActionsFromRemoteActions(actions); }, Qt::AutoConnection);
    }
    if (!context.isValid()) {
        return;
    }

    /*
     * Every service gets its call at once where it has none in flight: a query costs the slowest
     * service's time, not the sum. Where a service is still busy with an older job's call, this job
     * waits for that call to end (or to count as lost) and then takes its turn, unless a newer job
     * has asked for the service meanwhile. Typing "f", "fi", "fir" quickly to a service that takes
     * 400 ms per call:
     *
     *     0 ms    "f" sent
     *     100 ms  "fi" waits for "f"; the job of "f" is stale and leaves, its call stays out
     *     200 ms  "fir" waits for "f"; "fi" is superseded and never sent
     *     400 ms  "f" answered (dropped: nobody waits for it); "fir" sent
     *     800 ms  "fir" answered and read
     *
     * Each wait ends with the call it watches, so one watcher per turn; a watcher made for a call
     * that has already ended may never emit finished() (the call's other watchers had it), so that
     * case is taken up at once, and a turn is handled only once whichever comes first.
     */
    struct Slot
    {
        QString service;
        QDBusMessage call;
        bool own = false; // the call watched is this job's
        bool done = false;
        int turn = 0;
        std::optional<QDBusPendingCall> watched;
        QTimer patience;
    };
    std::vector<std::unique_ptr<Slot>> calls;
    quint64 ticket = 0;
    {
        std::vector<std::unique_ptr<Slot>> made;
        for (const QString &service : qAsConst(services)) {
            std::optional<QDBusMessage> call = methodCall(service, QStringLiteral("Match"));
            if (!call) {
                continue;
            }
            *call << context.query();
            auto slot = std::make_unique<Slot>();
            slot->service = service;
            slot->call = *call;
            made.push_back(std::move(slot));
        }
        QMutexLocker lock(&m_matchLock);
        ticket = ++m_matchTickets;
        for (const auto &slot : made) {
            m_matchLanes[slot->service].newest = ticket;
        }
        calls = std::move(made);
    }
    if (calls.empty()) {
        return;
    }

    // The context of every connection below; the watchers go before it, the slots' timers after it.
    QEventLoop loop;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    size_t open = calls.size();
    auto finish = [&](Slot &slot) {
        slot.done = true;
        slot.patience.stop();
        if (--open == 0) {
            loop.quit();
        }
    };
    auto readReply = [this, &context](const QString &service, const QDBusPendingCall &call) {
        // Typed, so that a reply of another shape is an InvalidSignature error.
        const QDBusPendingReply<RemoteMatches> reply = call;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            // A reply of the wrong shape is the service's fault; a missing service is ordinary.
            if (error.type() == QDBusError::InvalidSignature) {
                qCWarning(FINDRA) << "Error requesting matches; calling" << service << " :" << error.name()
                                  << error.message();
            } else {
                qCDebug(FINDRA) << "Error requesting matches; calling" << service << " :" << error.name()
                                << error.message();
            }
            return;
        }
        const QList<QVariant> arguments = reply.reply().arguments();
        // One merge per reply: one lock and one notice for the whole list, not one per match.
        context.addMatches(matchesFromReply(service, arguments.value(0)));
    };
    std::function<void(Slot &, int)> turnEnded;
    // Sends the slot's call or watches the call in flight before it; closes it when superseded.
    auto advance = [&](Slot &slot) {
        // A stale job sends nothing more: its text was superseded while it waited.
        if (!context.isValid()) {
            finish(slot);
            loop.quit();
            return;
        }
        std::optional<QDBusPendingCall> watch;
        qint64 patienceLeft = 0;
        const LaneTurn turn = takeMatchLane(slot.service, ticket, slot.call, watch, patienceLeft);
        if (turn == LaneTurn::Superseded) {
            finish(slot);
            return;
        }
        slot.own = turn == LaneTurn::Sent;
        slot.watched = *watch;
        const int number = slot.turn;
        Slot *target = &slot;
        watchers.push_back(std::make_unique<QDBusPendingCallWatcher>(*watch));
        QObject::connect(watchers.back().get(), &QDBusPendingCallWatcher::finished, &loop,
            [&turnEnded, target, number] { turnEnded(*target, number); });
        if (slot.own) {
            slot.patience.stop();
        } else {
            slot.patience.start(int(std::clamp<qint64>(patienceLeft, 0, matchCallPatience)));
        }
        if (watch->isFinished()) {
            QMetaObject::invokeMethod(
                &loop, [&turnEnded, target, number] { turnEnded(*target, number); }, Qt::QueuedConnection);
        }
    };
    turnEnded = [&](Slot &slot, int turn) {
        if (slot.done || slot.turn != turn) {
            return;
        }
        ++slot.turn;
        if (!slot.own) {
            advance(slot);
            return;
        }
        // A reply that comes after the query went stale is dropped.
        if (context.isValid()) {
            readReply(slot.service, *slot.watched);
        }
        finish(slot);
    };

    for (const auto &slot : calls) {
        Slot *target = slot.get();
        slot->patience.setSingleShot(true);
        // The bound is a deadline: a precise timer, which never fires early.
        slot->patience.setTimerType(Qt::PreciseTimer);
        QObject::connect(&slot->patience, &QTimer::timeout, &loop,
            [&turnEnded, target] { turnEnded(*target, target->turn); });
        advance(*slot);
    }
    if (open == 0) {
        return;
    }
    // The context has no signal for going stale that reaches this thread: it is looked at, with the
    // lanes this job waits for, every staleCheckInterval milliseconds while the loop sleeps.
    QTimer staleCheck;
    staleCheck.setInterval(Lumora::ReplyWaiter::staleCheckInterval);
    QObject::connect(&staleCheck, &QTimer::timeout, &loop, [&] {
        if (!context.isValid()) {
            loop.quit();
            return;
        }
        for (const auto &slot : calls) {
            if (!slot->done && !slot->own && isMatchLaneSuperseded(slot->service, ticket)) {
                finish(*slot);
            }
        }
    });
    staleCheck.start();
    if (context.isValid()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

DBusRunner::LaneTurn DBusRunner::takeMatchLane(const QString &service, quint64 ticket,
    const QDBusMessage &call, std::optional<QDBusPendingCall> &watch, qint64 &patienceLeft)
{
    QMutexLocker lock(&m_matchLock);
    MatchLane &lane = m_matchLanes[service];
    if (lane.newest != ticket) {
        return LaneTurn::Superseded;
    }
    if (lane.call && !lane.call->isFinished() && !lane.lostAt.hasExpired()) {
        watch = *lane.call;
        patienceLeft = lane.lostAt.remainingTime();
        return LaneTurn::Busy;
    }
    lane.call = QDBusConnection::sessionBus().asyncCall(call);
    lane.lostAt = QDeadlineTimer(matchCallPatience, Qt::PreciseTimer);
    watch = *lane.call;
    return LaneTurn::Sent;
}

bool DBusRunner::isMatchLaneSuperseded(const QString &service, quint64 ticket)
{
    QMutexLocker lock(&m_matchLock);
    const auto lane = m_matchLanes.constFind(service);
    return lane == m_matchLanes.cend() || lane->newest != ticket;
}

QList<Lumora::QueryMatch> DBusRunner::matchesFromReply(const QString &service, const QVariant &reply)
{
    QList<Lumora::QueryMatch> matches;
    // Shared by every match that names no actions.
    const QVariant serviceOnly = QVariantList { service };
    // One reply with many bad matches gives one warning of each kind and a count.
    const OrvWarningLimiter warnings(FINDRA(), service);
    // The protocol's one decoder checks the reply's shape and refuses the records without id, with a
    // relevance that is no finite number or of an unknown type, each with a warning.
    Lumora::forEachRemoteMatch(reply, service, FINDRA(), [&](RemoteMatch &&remote) {
        const QString &id = remote.id;
        const QVariantMap &properties = remote.properties;

        Lumora::QueryMatch match(this);
        match.setText(remote.text);
        match.setIconName(remote.iconName);
        match.setType(remote.type);
        match.setRelevance(remote.relevance);

        // A property of the wrong type is left out, as if the service had not sent it.
        auto property = [&](const QString &key, int expectedType) -> QVariant {
            const auto it = properties.constFind(key);
            if (it == properties.cend()) {
                return QVariant();
            }
            if (!holds(*it, expectedType)) {
                if (OrvWarningLimiter::admit(QStringLiteral("property of a wrong signature"))) {
                    qCWarning(FINDRA) << "Ignoring property" << key << "of match" << id << "from" << service
                                      << "of signature" << signatureOf(*it);
                }
                return QVariant();
            }
            return *it;
        };

        // Every setter takes the match's lock, so the ones that would store the default are skipped.
        const QStringList urlTexts = property(QStringLiteral("urls"), QMetaType::QStringList).toStringList();
        if (!urlTexts.isEmpty()) {
            QList<QUrl> urls;
            urls.reserve(urlTexts.size());
            for (const QString &url : urlTexts) {
                urls.append(QUrl(url, QUrl::TolerantMode));
            }
            match.setUrls(urls);
        }
        const QString category = property(QStringLiteral("category"), QMetaType::QString).toString();
        if (!category.isEmpty()) {
            match.setMatchCategory(category);
        }
        const QString subtext = property(QStringLiteral("subtext"), QMetaType::QString).toString();
        if (!subtext.isEmpty()) {
            match.setSubtext(subtext);
        }
        // The id first: with an id set, setData() does not derive one from the data.
        match.setId(id);
        const QVariant actions = property(QStringLiteral("actions"), QMetaType::QStringList);
        match.setData(actions.isValid() ? QVariant(QVariantList { service, actions }) : serviceOnly);
        if (property(QStringLiteral("multiline"), QMetaType::Bool).toBool()) {
            match.setMultiLine(true);
        }

        const auto iconData = properties.constFind(QStringLiteral("icon-data"));
        if (iconData != properties.cend()) {
            if (holds(*iconData, qMetaTypeId<QDBusArgument>())
                && iconData->value<QDBusArgument>().currentType() == QDBusArgument::StructureType
                && signatureOf(*iconData) == imageSignature) {
                RemoteImage remoteImage;
                iconData->value<QDBusArgument>() >> remoteImage;
                const QImage image = decodeImage(remoteImage);
                // Without a GUI application no icon can ever be shown, and the icon name is the
                // better description of the match.
                if (!image.isNull() && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
                    match.setIcon(QIcon(new Lumora::ImageIconEngine(image)));
                    match.setIconName(QString());
                }
            } else {
                if (OrvWarningLimiter::admit(QStringLiteral("icon data of a wrong signature"))) {
                    qCWarning(FINDRA) << "Invalid signature of icon-data property:" << signatureOf(*iconData);
                }
            }
        }
        matches.append(match);
    });
    return matches;
}

QImage DBusRunner::decodeImage(const RemoteImage &image)
{
    if (image.width < 1 || image.width > 2047 || image.height < 1 || image.height > 2047
        || image.rowStride <= 0) {
        if (OrvWarningLimiter::admit(QStringLiteral("invalid image metadata"))) {
            qCWarning(FINDRA) << "Invalid image metadata (width:" << image.width << "height:" << image.height
                              << "rowStride:" << image.rowStride << ")";
        }
        return QImage();
    }
    if (image.bitsPerSample != 8 || (image.channels != 4 && image.channels != 3)) {
        if (OrvWarningLimiter::admit(QStringLiteral("unsupported image format"))) {
            qCWarning(FINDRA) << "Unsupported image format (hasAlpha:" << (image.hasAlpha ? "true" : "false")
                              << "bitsPerSample:" << image.bitsPerSample << "channels:" << image.channels
                              << ")";
        }
        return QImage();
    }
    const bool alpha = image.channels == 4;
    const auto *data = reinterpret_cast<const uchar *>(image.data.constData());
    const qint64 size = image.data.size();
    const qint64 rowBytes = qint64(image.width) * image.channels;
    // Qt's conversion of 32-bit pixels takes every row to start 4-byte aligned: with another stride it
    // reads the rows after the first from the wrong place.
    const bool alignedRows = !alpha || image.rowStride % 4 == 0;
    if (alignedRows && image.rowStride >= rowBytes
        && size >= qint64(image.rowStride) * (image.height - 1) + rowBytes) {
        // Complete data: Qt's own conversion, which uses the processor's byte shuffles.
        const QImage wrapped(data, image.width, image.height, image.rowStride,
            alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        return wrapped.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    QImage result(image.width, image.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.isNull()) {
        return result;
    }
    // Rows the data does not reach stay transparent rather than uninitialised.
    result.fill(Qt::transparent);
    qint64 rowStart = 0;
    for (int y = 0; y < image.height; ++y) {
        if (size - rowStart < rowBytes) {
            if (OrvWarningLimiter::admit(QStringLiteral("incomplete image data"))) {
                qCWarning(FINDRA) << "Image data is incomplete. y:" << y << "height:" << image.height;
            }
            break;
        }
        const uchar *in = data + rowStart;
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        if (alpha) {
            for (int x = 0; x < image.width; ++x, in += 4) {
                out[x] = (QRgb(in[3]) << 24) | (QRgb(in[0]) << 16) | (QRgb(in[1]) << 8) | QRgb(in[2]);
            }
        } else {
            for (int x = 0; x < image.width; ++x, in += 3) {
                out[x] = 0xff000000u | (QRgb(in[0]) << 16) | (QRgb(in[1]) << 8) | QRgb(in[2]);
            }
        }
        rowStart += image.rowStride;
    }
    return result;
}

void DBusRunner::createQActionsFromRemoteActions(const QMap<QString, RemoteActions> &remoteActions)
{
    for (auto it = remoteActions.cbegin(), end = remoteActions.cend(); it != end; ++it) {
        QList<QAction *> &actions = m_actions[it.key()];
        qDeleteAll(actions);
        actions.clear();
        for (const RemoteAction &remoteAction : it.value()) {
            auto *action = new QAction(QIcon::fromTheme(remoteAction.iconName), remoteAction.text, this);
            action->setData(remoteAction.id);
            actions.append(action);
        }
    }
}

QList<QAction *> DBusRunner::actionsForMatch(const Lumora::QueryMatch &match)
{
    const QVariantList data = match.data().toList();
    if (data.isEmpty()) {
        return {};
    }
    const QList<QAction *> actions = m_actions.value(data.at(0).toString());
    if (data.size() < 2) {
        return actions;
    }
    const QStringList ids = data.at(1).toStringList();
    QList<QAction *> result;
    for (QAction *action : actions) {
        if (ids.contains(action->data().toString())) {
            result.append(action);
        }
    }
    return result;
}

void DBusRunner::run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match)
{
    Q_UNUSED(context)
    const QVariantList data = match.data().toList();
    if (!m_usable || data.isEmpty()) {
        return;
    }
    const QString matchId = m_hasUniqueResults ? match.id() : match.id().mid(id().length() + 1);
    QString actionId;
    if (QAction *action = match.selectedAction()) {
        actionId = action->data().toString();
    }
    std::optional<QDBusMessage> call = methodCall(data.at(0).toString(), QStringLiteral("Run"));
    if (!call) {
        return;
    }
    *call << matchId << actionId;
    QDBusConnection::sessionBus().send(*call);
}

void DBusRunner::reloadConfiguration()
{
    if (m_callLifecycleMethods) {
        requestConfig();
    }
}

void DBusRunner::requestConfig()
{
    // Only this thread changes the set, so it is read without the lock.
    if (m_matchingServices.isEmpty()) {
        // Nobody to ask yet, and matching must not stay suspended waiting for an answer that never
        // comes: the first service that appears under the prefix is asked (serviceOwnerChanged()).
        return;
    }
    requestConfig(*std::min_element(m_matchingServices.cbegin(), m_matchingServices.cend()));
}

void DBusRunner::requestConfig(const QString &service)
{
    const std::optional<QDBusMessage> call = methodCall(service, QStringLiteral("Config"));
    if (!call) {
        return;
    }
    m_configRequestedServices.insert(service);
    if (m_pendingConfigCalls++ == 0) {
        suspendMatching(true);
    }
    QDBusPendingReply<QVariantMap> reply = QDBusConnection::sessionBus().asyncCall(*call);
    // A child of the runner, so that a call still in flight when the runner goes does not leak it.
    auto *watcher = new QDBusPendingCallWatcher(reply, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, service]() {
        watcher->deleteLater();
        QDBusPendingReply<QVariantMap> reply = *watcher;
        const bool last = --m_pendingConfigCalls == 0;
        if (reply.isError()) {
            if (last) {
                suspendMatching(false);
            }
            qCDebug(FINDRA) << "Error requesting config; calling" << service << " :" << reply.error().name()
                            << reply.error().message();
            return;
        }
        applyConfig(service, reply.value());
        if (last) {
            suspendMatching(false);
        }
    });
}

void DBusRunner::applyConfig(const QString &service, const QVariantMap &config)
{
    for (auto it = config.cbegin(), end = config.cend(); it != end; ++it) {
        const QString &key = it.key();
        const QVariant &value = it.value();
        if (key == QLatin1String("MatchRegex")) {
            if (!holds(value, QMetaType::QString)) {
                qCWarning(FINDRA) << "Ignoring MatchRegex of" << service << "of signature"
                                  << signatureOf(value);
                continue;
            }
            const QRegularExpression regex(value.toString());
            if (!regex.isValid()) {
                qCWarning(FINDRA) << "Ignoring invalid MatchRegex of" << service << ":"
                                  << regex.errorString();
                continue;
            }
            setMatchRegex(regex);
        } else if (key == QLatin1String("MinLetterCount")) {
            bool ok = false;
            const int count = value.toInt(&ok);
            if (!ok || holds(value, QMetaType::QString) || holds(value, qMetaTypeId<QDBusArgument>())) {
                qCWarning(FINDRA) << "Ignoring MinLetterCount of" << service << "of signature"
                                  << signatureOf(value);
                continue;
            }
            setMinLetterCount(count);
        } else if (key == QLatin1String("TriggerWords")) {
            if (!holds(value, QMetaType::QStringList)) {
                qCWarning(FINDRA) << "Ignoring TriggerWords of" << service << "of signature"
                                  << signatureOf(value);
                continue;
            }
            setTriggerWords(value.toStringList());
        } else if (key == QLatin1String("Actions")) {
            if (!holds(value, qMetaTypeId<QDBusArgument>()) || signatureOf(value) != actionsSignature) {
                qCWarning(FINDRA) << "Ignoring Actions of" << service << "of signature" << signatureOf(value);
                continue;
            }
            createQActionsFromRemoteActions({ { service, readActions(value.value<QDBusArgument>()) } });
            m_actionsOnceRequested = true;
            m_actionsForSessionRequested = true;
        }
    }
}

void DBusRunner::teardown()
{
    if (m_matchWasCalled) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const QString &service : qAsConst(m_matchingServices)) {
            if (const std::optional<QDBusMessage> call = methodCall(service, QStringLiteral("Teardown"))) {
                bus.send(*call);
            }
        }
    }
    m_actionsForSessionRequested = false;
    m_matchWasCalled = false;
}

namespace Lumora {

OrvPluginMetaData parseMetaDataFromDesktopFile(const QString &fileName)
{
    const OrvDesktopFile file(fileName);
    const OrvConfigGroup group = file.desktopGroup();
    QJsonObject plugin;
    auto copyString = [&](QJsonObject &into, const char *key, const QString &to) {
        if (group.hasKey(key)) {
            into.insert(to, group.readEntry(key, QString()));
        }
    };
    copyString(plugin, "Name", QStringLiteral("Name"));
    copyString(plugin, "Icon", QStringLiteral("Icon"));
    copyString(plugin, "X-Orvane-PluginInfo-Name", QStringLiteral("Id"));
    copyString(plugin, "Description", QStringLiteral("Description"));
    copyString(plugin, "Comment", QStringLiteral("Description"));
    if (group.hasKey("X-Orvane-PluginInfo-EnabledByDefault")) {
        plugin.insert(QStringLiteral("EnabledByDefault"),
            group.readEntry("X-Orvane-PluginInfo-EnabledByDefault", false));
    }

    QJsonObject root;
    root.insert(QStringLiteral("OrvPlugin"), plugin);
    auto copyBool = [&](const char *key) {
        if (group.hasKey(key)) {
            root.insert(QString::fromLatin1(key), group.readEntry(key, false));
        }
    };
    copyString(root, "X-Lumora-DBusRunner-Service", QStringLiteral("X-Lumora-DBusRunner-Service"));
    copyString(root, "X-Lumora-DBusRunner-Path", QStringLiteral("X-Lumora-DBusRunner-Path"));
    copyBool("X-Lumora-Runner-Unique-Results");
    copyBool("X-Lumora-Runner-Weak-Results");
    copyString(root, "X-Lumora-API", QStringLiteral("X-Lumora-API"));
    copyBool("X-Lumora-Request-Actions-Once");
    // Read by DBusRunner as a number (see value(key, int)); a text that is none gives its default.
    copyString(root, "X-Lumora-DBusRunner-ActionsTimeout", actionsTimeoutKey);
    copyBool("X-Lumora-AdvertiseSingleRunnerQueryMode");
    if (group.hasKey("X-Lumora-Runner-Min-Letter-Count")) {
        root.insert(QStringLiteral("X-Lumora-Runner-Min-Letter-Count"),
            group.readEntry(QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), QVariant(0)).toInt());
    }
    copyString(root, "X-Lumora-Runner-Match-Regex", QStringLiteral("X-Lumora-Runner-Match-Regex"));
    root.insert(QStringLiteral("X-Lumora-Runner-Syntaxes"),
        QJsonArray::fromStringList(group.readEntry("X-Lumora-Runner-Syntaxes", QStringList())));
    root.insert(QStringLiteral("X-Lumora-Runner-Syntax-Descriptions"),
        QJsonArray::fromStringList(group.readEntry("X-Lumora-Runner-Syntax-Descriptions", QStringList())));
    return OrvPluginMetaData(root, fileName);
}

} // namespace Lumora
