#include "dbusrunner_p.h"
#include "imageiconengine_p.h"
#include "replywaiter_p.h"

#include "findra_debug.h"
#include "orvdesktopfile.h"
#include "runnercontext.h"
#include "runnersyntax.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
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

    // Every Match call is in flight before the first answer is awaited: a query costs the slowest
    // service's time, not the sum. Each reply is read as it comes.
    QDBusConnection bus = QDBusConnection::sessionBus();
    Lumora::ReplyWaiter waiter;
    for (const QString &service : qAsConst(services)) {
        std::optional<QDBusMessage> call = methodCall(service, QStringLiteral("Match"));
        if (!call) {
            continue;
        }
        *call << context.query();
        waiter.add(bus.asyncCall(*call), [this, &context, service](const QDBusPendingCall &call) {
            // Typed, so that a reply of another shape is an InvalidSignature error.
            const QDBusPendingReply<RemoteMatches> reply = call;
            if (reply.isError()) {
                const QDBusError error = reply.error();
                // A reply of the wrong shape is the service's fault; a missing service is ordinary.
                if (error.type() == QDBusError::InvalidSignature) {
                    qCWarning(FINDRA) << "Error requesting matches; calling" << service << " :"
                                      << error.name() << error.message();
                } else {
                    qCDebug(FINDRA) << "Error requesting matches; calling" << service << " :" << error.name()
                                    << error.message();
                }
                return;
            }
            const QList<QVariant> arguments = reply.reply().arguments();
            // One merge per reply: one lock and one notice for the whole list, not one per match.
            context.addMatches(matchesFromReply(service, arguments.value(0)));
        });
    }
    waiter.wait(context);
}

QList<Lumora::QueryMatch> DBusRunner::matchesFromReply(const QString &service, const QVariant &reply)
{
    QList<Lumora::QueryMatch> matches;
    // Shared by every match that names no actions.
    const QVariant serviceOnly = QVariantList { service };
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
                qCWarning(FINDRA) << "Ignoring property" << key << "of match" << id << "from" << service
                                  << "of signature" << signatureOf(*it);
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
                qCWarning(FINDRA) << "Invalid signature of icon-data property:" << signatureOf(*iconData);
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
        qCWarning(FINDRA) << "Invalid image metadata (width:" << image.width << "height:" << image.height
                          << "rowStride:" << image.rowStride << ")";
        return QImage();
    }
    if (image.bitsPerSample != 8 || (image.channels != 4 && image.channels != 3)) {
        qCWarning(FINDRA) << "Unsupported image format (hasAlpha:" << (image.hasAlpha ? "true" : "false")
                          << "bitsPerSample:" << image.bitsPerSample << "channels:" << image.channels << ")";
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
            qCWarning(FINDRA) << "Image data is incomplete. y:" << y << "height:" << image.height;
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
