#include "searchproviderrunner_p.h"

#include "dbusnames_p.h"
#include "findra_debug.h"
#include "imageiconengine_p.h"
#include "replywaiter_p.h"
#include "searchproviderdiscovery_p.h"
#include "searchprovidermetas_p.h"

#include <orvi18n.h>

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

using namespace Lumora::SearchProviders;

// The D-Bus library's own bound of a call, beyond ours: ours always ends the wait first, so that the
// bound the user sees is one precise timer, and the library forgets the call a little later.
constexpr int libraryBoundSlack = 1000;

// The range of the settings; a value outside it is ignored with a warning.
constexpr int maxMaxResults = 100;
constexpr int maxCallTimeout = 60000;

// Errors that mean the provider is not there, rather than that it misbehaved.
bool isAbsence(const QDBusError &error)
{
    return error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

SearchProviderRunner::SearchProviderRunner(
    QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
    m_busName = metaData.value(QLatin1String(busNameKey));
    m_path = metaData.value(QLatin1String(objectPathKey));
    m_autoRestart = metaData.value(QLatin1String(autoRestartKey), true);
    m_applicationIcon = metaData.iconName();

    // Icons need the GUI application; a command-line front end may have none.
    const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    m_copyAction = addAction(QStringLiteral("copy"),
        gui ? QIcon::fromTheme(QStringLiteral("edit-copy")) : QIcon(), orvi18n("Copy to Clipboard"));
    m_searchAction = addAction(QStringLiteral("search"),
        gui ? QIcon::fromTheme(QStringLiteral("edit-find")) : QIcon(), orvi18n("Search in %1").arg(name()));
    connect(this, &AbstractRunner::teardown, this, &SearchProviderRunner::teardown);

    // The D-Bus library aborts the process on a message with a bad name: checked before any call.
    if (!Lumora::DBusNames::isValidBusName(m_busName) || !Lumora::DBusNames::isValidObjectPath(m_path)) {
        qCWarning(FINDRA) << "Search provider" << id() << "of" << metaData.fileName()
                          << "names no valid bus name and object path:" << m_busName << m_path;
        return;
    }
    m_usable = true;
}

SearchProviderRunner::~SearchProviderRunner() = default;

QStringList SearchProviderRunner::termsOf(const QString &query)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return query.split(space, Qt::SkipEmptyParts);
}

bool SearchProviderRunner::refines(const QStringList &previous, const QStringList &terms)
{
    if (previous.isEmpty() || previous.size() > terms.size()) {
        return false;
    }
    for (int i = 0; i < previous.size(); ++i) {
        if (!terms.at(i).startsWith(previous.at(i))) {
            return false;
        }
    }
    return true;
}

void SearchProviderRunner::reloadConfiguration()
{
    const OrvConfigGroup settings = config();
    auto read = [&](const char *key, int fallback, int maximum) {
        const int value = settings.readEntry(key, fallback);
        if (value < 1 || value > maximum) {
            qCWarning(FINDRA) << "Ignoring" << key << "=" << value << "of search provider" << id()
                              << "; it must be from 1 to" << maximum;
            return fallback;
        }
        return value;
    };
    m_maxResults = read("MaxResults", defaultMaxResults, maxMaxResults);
    m_callTimeout = read("CallTimeout", defaultCallTimeout, maxCallTimeout);
}

QDBusMessage SearchProviderRunner::methodCall(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(m_busName, m_path, QLatin1String(providerInterface), method);
    message.setArguments(arguments);
    if (!m_autoRestart && m_answered.load()) {
        message.setAutoStartService(false);
    }
    return message;
}

std::optional<QVariant> SearchProviderRunner::call(
    const QString &method, const QVariantList &arguments, const Lumora::RunnerContext &context)
{
    const int bound = m_callTimeout.load();
    QDBusMessage reply;
    Lumora::ReplyWaiter waiter;
    waiter.add(
        QDBusConnection::sessionBus().asyncCall(methodCall(method, arguments), bound + libraryBoundSlack),
        [&reply](const QDBusPendingCall &call) { reply = QDBusPendingReply<>(call).reply(); });
    switch (waiter.wait(context, bound)) {
    case Lumora::ReplyWaiter::Stale:
        return std::nullopt;
    case Lumora::ReplyWaiter::TimedOut:
        qCWarning(FINDRA) << "Search provider" << id() << "did not answer" << method << "within" << bound
                          << "ms; it is left behind for this query";
        return std::nullopt;
    case Lumora::ReplyWaiter::Answered:
        break;
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        // A provider that is not running and may not be started is no fault of its own.
        if (isAbsence(error) && !m_autoRestart && m_answered.load()) {
            qCDebug(FINDRA) << "Search provider" << id() << "is gone:" << error.name() << error.message();
        } else {
            qCWarning(FINDRA) << "Search provider" << id() << "failed" << method << ":" << error.name()
                              << error.message();
        }
        return std::nullopt;
    }
    m_answered = true;
    // An empty variant when there is no argument, which the readers refuse like any other shape.
    return reply.arguments().value(0);
}

void SearchProviderRunner::send(const QString &method, const QVariantList &arguments)
{
    if (!m_usable) {
        return;
    }
    // Fire and forget: nobody waits for a provider to open its window.
    QDBusConnection::sessionBus().send(methodCall(method, arguments));
}

void SearchProviderRunner::match(Lumora::RunnerContext &context)
{
    if (!m_usable) {
        return;
    }
    const QStringList terms = termsOf(context.query());
    if (terms.isEmpty()) {
        return;
    }
    quint64 sequence;
    std::optional<QStringList> previousIds;
    {
        QMutexLocker lock(&m_mutex);
        sequence = ++m_sequence;
        if (m_previous.refinable && refines(m_previous.terms, terms)) {
            previousIds = m_previous.ids;
        }
    }
    const QVariant termsArgument = QVariant::fromValue(terms);
    const std::optional<QVariant> setReply = previousIds
        ? call(QStringLiteral("GetSubsearchResultSet"), { QVariant::fromValue(*previousIds), termsArgument },
            context)
        : call(QStringLiteral("GetInitialResultSet"), { termsArgument }, context);
    if (!setReply) {
        return;
    }
    std::optional<QStringList> ids = readResultIds(*setReply, id(), FINDRA());
    if (!ids) {
        return;
    }
    bool refinable = true;
    if (ids->size() > maxResultSetSize) {
        qCWarning(FINDRA) << "Search provider" << id() << "sent" << ids->size() << "results; the first"
                          << maxResultSetSize << "are used, and the next query searches afresh";
        ids->erase(ids->begin() + maxResultSetSize, ids->end());
        refinable = false;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (sequence > m_previous.sequence) {
            m_previous = ResultSet { sequence, terms, *ids, refinable };
        }
    }
    if (ids->isEmpty() || !context.isValid()) {
        return;
    }

    const QStringList shown = ids->mid(0, m_maxResults.load());
    const std::optional<QVariant> metasReply
        = call(QStringLiteral("GetResultMetas"), { QVariant::fromValue(shown) }, context);
    if (!metasReply) {
        return;
    }
    const std::optional<QList<ResultMeta>> metas = readResultMetas(*metasReply, shown, id(), FINDRA());
    if (!metas) {
        return;
    }
    const bool images = Lumora::ImageIconEngine::canShowImages();
    QList<Lumora::QueryMatch> matches;
    matches.reserve(metas->size());
    for (const ResultMeta &meta : *metas) {
        Lumora::QueryMatch match(this);
        match.setType(Lumora::QueryMatch::PossibleMatch);
        match.setRelevance(0.7 - 0.01 * shown.indexOf(meta.id));
        match.setText(meta.name);
        const QString description = meta.description.trimmed();
        if (!description.isEmpty()) {
            match.setSubtext(description);
        }
        if (!meta.icon.image.isNull() && images) {
            match.setIcon(QIcon(new Lumora::ImageIconEngine(meta.icon.image)));
        } else {
            match.setIconName(meta.icon.name.isEmpty() ? m_applicationIcon : meta.icon.name);
        }
        // The id first: with an id set, setData() does not derive one from the data.
        match.setId(meta.id);
        match.setData(QVariantList { meta.id, terms, meta.clipboardText });
        matches.append(match);
    }
    context.addMatches(matches);
}

QList<QAction *> SearchProviderRunner::actionsForMatch(const Lumora::QueryMatch &match)
{
    const QVariantList data = match.data().toList();
    if (data.size() < 3) {
        return {};
    }
    if (data.at(2).toString().isEmpty()) {
        return { m_searchAction };
    }
    return { m_copyAction, m_searchAction };
}

void SearchProviderRunner::run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match)
{
    Q_UNUSED(context)
    const QVariantList data = match.data().toList();
    if (data.size() < 3) {
        return;
    }
    const QString resultId = data.at(0).toString();
    const QStringList terms = data.at(1).toStringList();
    const QString clipboardText = data.at(2).toString();
    // The input event's time is not known here; 0 stands for "now".
    const QVariant timestamp = QVariant::fromValue(uint(0));
    QAction *action = match.selectedAction();
    if (action && action == m_copyAction) {
        // QGuiApplication::clipboard() gives null without a GUI application.
        if (!clipboardText.isEmpty() && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::clipboard()->setText(clipboardText);
        }
        return;
    }
    if (action && action == m_searchAction) {
        send(QStringLiteral("LaunchSearch"), { QVariant::fromValue(terms), timestamp });
        return;
    }
    send(QStringLiteral("ActivateResult"), { resultId, QVariant::fromValue(terms), timestamp });
}

void SearchProviderRunner::teardown()
{
    QMutexLocker lock(&m_mutex);
    m_previous = ResultSet();
}
