#include "searchproviderrunner_p.h"

#include "dbusnames_p.h"
#include "findra_debug.h"
#include "imageiconengine_p.h"
#include "searchproviderdiscovery_p.h"
#include "searchproviderdispatcher_p.h"
#include "searchprovidericon_p.h"
#include "searchprovidermetas_p.h"

#include <orvi18n.h>

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QWriteLocker>

namespace {

using namespace Lumora::SearchProviders;

// The range of the settings; a value outside it is ignored with a warning.
constexpr int maxMaxResults = 100;
constexpr int maxCallTimeout = 60000;
constexpr int maxFinishTimeout = 60000;
const QLatin1String specialPrefix("special:");

// White space as the other desktop's shell splits its search text (a script's "\s"): Unicode's
// separators and the usual control characters, the byte-order mark too, but not U+0085.
bool isTermSeparator(QChar c)
{
    if (c == QChar(0xfeff)) {
        return true;
    }
    return c.isSpace() && c != QChar(0x85);
}

} // namespace

SearchProviderRunner::SearchProviderRunner(
    QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
    setRunsOutOfProcess(true);
    m_busName = metaData.value(QLatin1String(busNameKey));
    m_path = metaData.value(QLatin1String(objectPathKey));
    m_state = std::make_shared<ProviderState>(id(), m_busName, m_path,
        metaData.value(QLatin1String(autoStartKey), true),
        metaData.value(QLatin1String(autoRestartKey), true));
    m_state->maxResults = defaultMaxResults;
    m_state->callTimeout = defaultCallTimeout;
    m_state->finishTimeout = defaultFinishTimeout;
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
    publishFilters();
    connect(this, &AbstractRunner::matchingSuspended, this, [this] { publishFilters(); });
    m_state->runner = this;
    m_group = ProviderGroup::join(parent, this, m_state);
}

SearchProviderRunner::~SearchProviderRunner()
{
    if (m_group) {
        m_group->leave(m_state.get());
    }
    // Waits for another job that is adding this runner's matches.
    QWriteLocker guard(&m_state->runnerLock);
    m_state->runner = nullptr;
}

void SearchProviderRunner::publishFilters()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->suspended = isMatchingSuspended();
    m_state->minLetterCount = minLetterCount();
    m_state->ignoredTypes = ignoredTypes();
    m_state->matchRegex = hasMatchRegex() ? matchRegex() : QRegularExpression();
}

void SearchProviderRunner::setOwnQueriesOnly(bool ownOnly)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->ownQueriesOnly = ownOnly;
}

int SearchProviderRunner::maxResults() const
{
    return m_state->maxResults.load();
}

int SearchProviderRunner::callTimeout() const
{
    return m_state->callTimeout.load();
}

int SearchProviderRunner::finishTimeout() const
{
    return m_state->finishTimeout.load();
}

QStringList SearchProviderRunner::termsOf(const QString &query)
{
    QStringList terms;
    int start = -1;
    for (int i = 0; i <= query.size(); ++i) {
        const bool separator = i == query.size() || isTermSeparator(query.at(i));
        if (separator && start >= 0) {
            terms.append(query.mid(start, i - start));
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    return terms;
}

QStringList SearchProviderRunner::shownOf(const QStringList &ids, int maximum)
{
    if (ids.size() <= maximum) {
        return ids;
    }
    QStringList ordinary;
    QStringList special;
    for (const QString &id : ids) {
        QStringList &kind = id.startsWith(specialPrefix) ? special : ordinary;
        if (kind.size() < maximum) {
            kind.append(id);
        }
    }
    return ordinary + special;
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
    auto read = [&](const char *key, int fallback, int minimum, int maximum) {
        const int value = settings.readEntry(key, fallback);
        if (value < minimum || value > maximum) {
            qCWarning(FINDRA) << "Ignoring" << key << "=" << value << "of search provider" << id()
                              << "; it must be from" << minimum << "to" << maximum;
            return fallback;
        }
        return value;
    };
    m_state->maxResults = read("MaxResults", defaultMaxResults, 1, maxMaxResults);
    m_state->callTimeout = read("CallTimeout", defaultCallTimeout, 1, maxCallTimeout);
    m_state->finishTimeout = read("FinishTimeout", defaultFinishTimeout, 0, maxFinishTimeout);
    publishFilters();
}

void SearchProviderRunner::send(const QString &method, const QVariantList &arguments)
{
    if (!m_usable) {
        return;
    }
    // Fire and forget: nobody waits for a provider to open its window.
    QDBusConnection::sessionBus().send(m_state->methodCall(method, arguments));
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
    const std::shared_ptr<QueryCalls> calls = m_group->callsFor(m_state, context, terms);
    if (!calls) {
        return;
    }
    // The dispatcher bounds each of the two calls. The job waits for them no longer than the query's
    // end may wait for this provider: past that, the answer is added as it comes (QueryCalls::finish).
    const int callsBound = 2 * (m_state->callTimeout.load() + libraryBoundSlack);
    const std::optional<ProviderResult> result
        = calls->waitFor(m_state.get(), context, std::min(m_state->finishTimeout.load(), callsBound));
    if (result) {
        addResult(context, *result, calls->terms());
    }
}

void SearchProviderRunner::addResult(
    Lumora::RunnerContext &context, const ProviderResult &result, const QStringList &terms)
{
    if (result.shown.isEmpty() || !context.isValid()) {
        return;
    }
    const QStringList &shown = result.shown;
    const std::optional<QList<ResultMeta>> metas = readResultMetas(result.metas, shown, id(), FINDRA());
    if (!metas) {
        return;
    }
    const bool images = Lumora::ImageIconEngine::canShowImages();
    QList<Lumora::QueryMatch> matches;
    matches.reserve(metas->size());
    for (const ResultMeta &meta : *metas) {
        Lumora::QueryMatch match(this);
        match.setType(Lumora::QueryMatch::PossibleMatch);
        match.setRelevance(0.7 - 0.01 * shown.indexOf(meta.resultId));
        match.setText(meta.name);
        const QString description = meta.description.trimmed();
        if (!description.isEmpty()) {
            match.setSubtext(description);
        }
        if (!meta.icon.image.isNull() && images) {
            match.setIcon(QIcon(new Lumora::ImageIconEngine(meta.icon.image)));
        } else if (meta.icon.names.isEmpty()) {
            match.setIconName(m_applicationIcon);
        } else {
            // The first name for front ends that take a name; the icon tries them all in turn.
            match.setIconName(meta.icon.names.constFirst());
            if (meta.icon.names.size() > 1 && images) {
                match.setIcon(QIcon(new ThemedIconEngine(meta.icon.names)));
            }
        }
        // The id first: with an id set, setData() does not derive one from the data. The result's
        // id names the match; the meta's own id is what activating it sends.
        match.setId(meta.resultId);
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
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->previous = ProviderState::ResultSet();
    }
    if (m_group) {
        m_group->forgetQuery();
    }
}
