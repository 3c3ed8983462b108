#ifndef WEBSHORTCUTS_H
#define WEBSHORTCUTS_H

#include <runnercontext.h>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

class OrvConfigGroup;

// A search engine reached by keyword: "dd:rust" searches DuckDuckGo for "rust".
struct WebEngine
{
    QString name;
    // Lower case, without the colon; the first one is the one the syntaxes show.
    QStringList keys;
    // An http or https URL holding "{query}" where the percent-encoded term goes.
    QString urlTemplate;
};

// What the runner works with: the engines and the settings of the fallback row.
struct WebShortcutsSettings
{
    QVector<WebEngine> engines;
    // Index into engines of the engine the fallback row uses; -1 (and no fallback) without engines.
    int defaultEngine = -1;
    bool fallback = false;

    const WebEngine *engineForKey(const QString &key) const;
};

// A query that names an engine by one of its keys.
struct WebShortcutQuery
{
    const WebEngine *engine = nullptr;
    QString term;
    QUrl url;

    // False also for a key of an engine without a term ("dd:"), where engine is set.
    bool isValid() const { return engine && url.isValid(); }
};

/*
 * Reading queries and settings.
 *
 *   "dd:rust lang", "DD: rust lang"   DuckDuckGo for "rust lang": the key (any case), a colon, the
 *                                    term (blanks around it dropped). Nothing for an empty term or
 *                                    a key no engine has.
 *   "how do magnets work"            words: the fallback row offers the default engine.
 *   "firefox", "/etc", "~/x", "https://a.org", "2 + 2"
 *                                    no fallback: a single word, paths, locations and text without
 *                                    two letters are for other runners.
 *
 * Settings, in the runner's group of findrarc:
 *
 *   [Runners][webshortcuts]
 *   DefaultEngine=wp            key of the engine of the fallback row (default dd)
 *   Fallback=true               offer the fallback row at all
 *   [Runners][webshortcuts][Shortcuts][<any name>]
 *   Name=Debian packages
 *   Keys=deb,debian
 *   Url=https://packages.debian.org/search?keywords={query}
 *
 * A shortcut of the user's replaces a built-in engine's key it reuses (a built-in left without keys
 * goes). Shortcuts without a usable key or URL are left out with a warning.
 */
namespace WebShortcuts {

inline constexpr char placeholder[] = "{query}";

QVector<WebEngine> builtinEngines();
WebShortcutsSettings readSettings(const OrvConfigGroup &group);

// Whether @p key may name an engine: letters, digits, "-" and "_", and no longer than 32.
bool isValidKey(const QString &key);
// The template's URL for @p term, or an invalid URL when the result is no http(s) URL with a host.
QUrl searchUrl(const QString &urlTemplate, const QString &term);
WebShortcutQuery parse(const QString &query, const WebShortcutsSettings &settings);
bool looksLikeWords(const QString &query, Lumora::RunnerContext::Type type);

} // namespace WebShortcuts

#endif
