/*
 * Builds the list of search engines from the configuration and turns typed text into search URLs.
 * readSettings() starts with the built-in engines, merges in the user's and leaves a key with at
 * most one engine; parse() looks a typed key up in that result and lets searchUrl() fill in the
 * term. readSettings() tries each user template through the same searchUrl(). A parsed query
 * points into the settings it was given, so they must outlive it. looksLikeWords() judges
 * separately whether plain text suits the fallback row.
 */
#include "webshortcuts.h"

#include <orvconfiggroup.h>

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(WEBSHORTCUTS, "tern5.runner.webshortcuts", QtInfoMsg)

const WebEngine *WebShortcutsSettings::engineForKey(const QString &key) const
{
    // Keys are compared exactly, so callers pass them in lower case. The result points into the
    // vector and is void once that changes.
    for (const WebEngine &engine : engines) {
        if (engine.keys.contains(key)) {
            return &engine;
        }
    }
    return nullptr;
}

namespace WebShortcuts {

// The keys here must differ from each other, since only the user's engines go through the takeover
// in readSettings(). "dd" is also the key used when DefaultEngine is not set.
QVector<WebEngine> builtinEngines()
{
    return {
        { QStringLiteral("DuckDuckGo"), { QStringLiteral("dd") },
            QStringLiteral("https://duckduckgo.com/?q={query}") },
        { QStringLiteral("Wikipedia"), { QStringLiteral("wp") },
            QStringLiteral("https://en.wikipedia.org/w/index.php?search={query}") },
        { QStringLiteral("GitHub"), { QStringLiteral("gh") },
            QStringLiteral("https://github.com/search?q={query}") },
    };
}

bool isValidKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 32) {
        return false;
    }
    // Letters of any script pass, but a colon or a blank does not, so a key can never hold the
    // separator parse() splits at.
    for (const QChar c : key) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_')) {
            return false;
        }
    }
    return true;
}

QUrl searchUrl(const QString &urlTemplate, const QString &term)
{
    // Without the placeholder every term would lead to the same page.
    if (!urlTemplate.contains(QLatin1String(placeholder))) {
        return QUrl();
    }
    // Everything but the unreserved characters is encoded, so that "&", "#" or "/" in the term stay
    // part of it rather than starting another parameter, a fragment or a path.
    QString text = urlTemplate;
    text.replace(QLatin1String(placeholder), QString::fromLatin1(QUrl::toPercentEncoding(term)));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || url.host().isEmpty()) {
        return QUrl();
    }
    return url;
}

WebShortcutsSettings readSettings(const OrvConfigGroup &group)
{
    WebShortcutsSettings settings;
    settings.engines = builtinEngines();

    const OrvConfigGroup shortcuts = group.group(QStringLiteral("Shortcuts"));
    const QStringList names = shortcuts.groupList();
    for (const QString &groupName : names) {
        const OrvConfigGroup entry = shortcuts.group(groupName);
        WebEngine engine;
        engine.name = entry.readEntry("Name", groupName).trimmed();
        engine.urlTemplate = entry.readEntry("Url", QString()).trimmed();
        const QStringList keys = entry.readEntry("Keys", QStringList());
        for (const QString &key : keys) {
            // parse() lowers what is typed, so a key kept as "Deb" would never be found.
            const QString k = key.trimmed().toLower();
            if (!isValidKey(k)) {
                qCWarning(WEBSHORTCUTS) << "Web shortcut" << groupName << "has an unusable key" << key;
            } else if (!engine.keys.contains(k)) {
                engine.keys.append(k);
            }
        }
        // A test term shows whether the template gives a URL at all.
        if (!searchUrl(engine.urlTemplate, QStringLiteral("x")).isValid()) {
            qCWarning(WEBSHORTCUTS) << "Web shortcut" << groupName
                                    << "is left out: its Url must be an http(s) URL holding" << placeholder;
            continue;
        }
        // Both checks come before the takeover below, so an entry that is left out cannot take a
        // key from another engine.
        if (engine.keys.isEmpty()) {
            qCWarning(WEBSHORTCUTS) << "Web shortcut" << groupName << "is left out: it has no usable key";
            continue;
        }
        // The user's engine takes over a key it shares with an earlier one.
        for (WebEngine &earlier : settings.engines) {
            // With Keys=gh,hub the built-in GitHub engine loses "gh", its only key, and is erased
            // after the loop. Between two of the user's entries the later one wins in the same
            // way.
            for (const QString &k : qAsConst(engine.keys)) {
                earlier.keys.removeAll(k);
            }
        }
        settings.engines.append(engine);
    }
    // Must happen before the default is looked up: erasing moves the later engines down, and
    // defaultEngine is an index.
    settings.engines.erase(std::remove_if(settings.engines.begin(), settings.engines.end(),
                               [](const WebEngine &engine) { return engine.keys.isEmpty(); }),
        settings.engines.end());

    settings.fallback = group.readEntry("Fallback", true);
    // The setting names a key rather than an engine, so if a user's engine took over "dd", that
    // engine becomes the default.
    const QString defaultKey = group.readEntry("DefaultEngine", QStringLiteral("dd")).trimmed().toLower();
    settings.defaultEngine = -1;
    for (int i = 0; i < settings.engines.size(); ++i) {
        if (settings.engines.at(i).keys.contains(defaultKey)) {
            settings.defaultEngine = i;
            break;
        }
    }
    if (settings.defaultEngine < 0) {
        qCWarning(WEBSHORTCUTS) << "No web shortcut has the key" << defaultKey
                                << "of DefaultEngine: the web search uses"
                                << (settings.engines.isEmpty() ? QString()
                                                               : settings.engines.constFirst().name);
        settings.defaultEngine = settings.engines.isEmpty() ? -1 : 0;
    }
    // The runner indexes engines with defaultEngine whenever fallback is on, so it may stay on
    // only with a valid index.
    if (settings.defaultEngine < 0) {
        settings.fallback = false;
    }
    return settings;
}

WebShortcutQuery parse(const QString &query, const WebShortcutsSettings &settings)
{
    WebShortcutQuery result;
    const QString text = query.trimmed();
    const int colon = text.indexOf(QLatin1Char(':'));
    // Covers both no colon (-1) and a leading one (0), which would give an empty key. Only the
    // first colon splits: "dd:c++: intro" searches for "c++: intro".
    if (colon < 1) {
        return result;
    }
    const QString key = text.left(colon).toLower();
    if (!isValidKey(key)) {
        return result;
    }
    const WebEngine *engine = settings.engineForKey(key);
    const QString term = text.mid(colon + 1).trimmed();
    result.engine = engine;
    if (engine && !term.isEmpty()) {
        result.term = term;
        result.url = searchUrl(engine->urlTemplate, term);
    }
    return result;
}

bool looksLikeWords(const QString &query, Lumora::RunnerContext::Type type)
{
    if (type
        & (Lumora::RunnerContext::Directory | Lumora::RunnerContext::File
            | Lumora::RunnerContext::NetworkLocation)) {
        return false;
    }
    const QString text = query.trimmed();
    // Judges by spelling alone, so a path or URL is turned away even if the context gave it none
    // of the types above.
    if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('~'))
        || text.startsWith(QLatin1Char('\\')) || text.contains(QLatin1String("://"))) {
        return false;
    }
    // A single word is more often the name of a program, a file or a setting than a question for
    // the web; the keyword shortcuts search for one word.
    if (text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 2) {
        return false;
    }
    // "2 + 2" has three parts but no letter and is refused; "5 km" just passes with two.
    int letters = 0;
    for (const QChar c : text) {
        if (c.isLetter() && ++letters >= 2) {
            return true;
        }
    }
    return false;
}

} // namespace WebShortcuts
