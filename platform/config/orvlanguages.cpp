/*
 * Turns the names of locales into an ordered list of suffixes. current() picks the source: a
 * default QLocale set by the program goes through fromLocale(), otherwise four environment
 * variables go through fromEnvironment() with the table from readAliases(). Both paths end in
 * appendVariants(), which fixes the order and drops repeats. Results sit in one process-wide cache
 * behind a mutex, with the inputs they came from, while the other functions depend only on their
 * arguments and, for readAliases(), the file.
 */
#include "orvlanguages_p.h"

#include "orvfileutils.h"

#include <QGlobalStatic>
#include <QLocale>
#include <QMutex>

#include <algorithm>

namespace {

const char s_aliasFile[] = "/usr/share/locale/locale.alias";
// An alias may name another alias; a table that loops is cut off after this many steps.
const int s_maxAliasSteps = 31;
// Debian's table is a few kilobytes.
const qint64 s_maxAliasBytes = 1024 * 1024;

// Matches the whole name exactly, so "C.UTF-8" is not caught here but in appendVariants(), once
// the encoding is cut off.
bool isC(const QByteArray &locale)
{
    return locale == "C" || locale == "POSIX";
}

// Looks up the full spelling, encoding included, and follows the chain until a name has no entry
// or stands for itself. With a table that maps a to b and b to a, the result after the last step
// is b.
QByteArray unalias(QByteArray name, const OrvLanguages::Aliases &aliases)
{
    for (int step = 0; step < s_maxAliasSteps; ++step) {
        const auto it = aliases.constFind(name);
        if (it == aliases.cend() || *it == name) {
            break;
        }
        name = *it;
    }
    return name;
}

/*
 * lang_COUNTRY.ENCODING@MODIFIER, each part but lang optional, split as the C library splits it: the
 * country starts at the first "_", the encoding at the first "." after it, the modifier at the first "@"
 * after that.
 */
void appendVariants(const QByteArray &locale, QStringList *suffixes)
{
    const int underscore = locale.indexOf('_');
    const int dot = locale.indexOf('.', underscore < 0 ? 0 : underscore);
    const int at = locale.indexOf('@', dot >= 0 ? dot : (underscore < 0 ? 0 : underscore));
    // A missing part starts where the next one starts, which makes it empty, so these are worked
    // out from right to left. "sr_RS.UTF-8@latin" gives 11, 5 and 2; "de@euro" gives 2 for all
    // three, hence no country and no encoding.
    const int modifierStart = at < 0 ? locale.size() : at;
    const int encodingStart = dot < 0 ? modifierStart : dot;
    const int countryStart = underscore < 0 ? encodingStart : underscore;

    const QByteArray language8 = locale.left(countryStart);
    // "C.UTF-8" is the C locale too: nothing is translated to it.
    if (language8.isEmpty() || isC(language8)) {
        return;
    }
    const QString language = QString::fromUtf8(language8);
    // Country and modifier keep their leading "_" and "@", so plain concatenation below gives
    // complete suffixes.
    const QString country = QString::fromUtf8(locale.mid(countryStart, encodingStart - countryStart));
    const QString modifier = QString::fromUtf8(locale.mid(modifierStart));
    QStringList variants;
    if (!country.isEmpty() && !modifier.isEmpty()) {
        variants << language + country + modifier;
    }
    if (!country.isEmpty()) {
        variants << language + country;
    }
    if (!modifier.isEmpty()) {
        variants << language + modifier;
    }
    variants << language;
    for (const QString &variant : qAsConst(variants)) {
        // The list is shared by all entries of one call, and the earliest position wins:
        // de_AT:de_DE gives "de_AT", "de", "de_DE".
        if (!suffixes->contains(variant)) {
            suffixes->append(variant);
        }
    }
}

// The last answer of current(), and what it was computed from.
struct Cache
{
    // Guards every other member.
    QMutex mutex;
    // The table is read at most once per process; later edits of the file go unnoticed.
    bool aliasesRead = false;
    OrvLanguages::Aliases aliases;

    bool environmentValid = false;
    QByteArray inputs[4];
    QStringList fromEnvironment;

    // Needed because a fresh cache already holds the default QLocale of that moment, which could
    // equal the first one asked for and return an empty list.
    bool localeValid = false;
    QLocale locale;
    QStringList fromLocale;
};
Q_GLOBAL_STATIC(Cache, s_cache)

} // namespace

QStringList OrvLanguages::fromEnvironment(const QByteArray &language, const QByteArray &lcAll,
    const QByteArray &lcMessages, const QByteArray &lang, const Aliases &aliases)
{
    QByteArray locale;
    for (const QByteArray *value : { &lcAll, &lcMessages, &lang }) {
        if (!value->isEmpty()) {
            locale = *value;
            break;
        }
    }
    if (locale.isEmpty() || isC(locale)) {
        // As the C library's message catalogues do: in the C locale LANGUAGE is not looked at.
        return {};
    }
    // LANGUAGE replaces the locale rather than preceding it: LANGUAGE=fr with LANG=de_DE gives
    // only "fr".
    const QList<QByteArray> entries = language.isEmpty() ? QList<QByteArray> { locale } : language.split(':');
    QStringList suffixes;
    for (const QByteArray &entry : entries) {
        if (entry.isEmpty()) {
            continue;
        }
        const QByteArray name = unalias(entry, aliases);
        // Tested on both spellings, so an alias leading to "C" ends the list, and an alias defined
        // for "C" itself cannot prevent that.
        if (isC(name) || isC(entry)) {
            break;
        }
        appendVariants(name, &suffixes);
    }
    return suffixes;
}

QStringList OrvLanguages::fromLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C) {
        return {};
    }
    // name() leaves the script out, so sr_Latn_RS arrives as "sr_RS" and the script is added below
    // as "@latin". Spelling it like an environment locale lets appendVariants() do the rest.
    const QString name = locale.name();
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    const QString country = name.section(QLatin1Char('_'), 1);
    QByteArray spelled = language.toUtf8();
    if (!country.isEmpty()) {
        spelled += '_' + country.toUtf8();
    }
    if (locale.script() != QLocale::AnyScript && locale.script() != QLocale(locale.language()).script()) {
        spelled += '@' + QLocale::scriptToString(locale.script()).toLower().toUtf8();
    }
    QStringList suffixes;
    appendVariants(spelled, &suffixes);
    return suffixes;
}

OrvLanguages::Aliases OrvLanguages::readAliases(const QString &fileName)
{
    Aliases aliases;
    // A system file, read the one bounded way that never blocks, whatever is put in its place.
    QByteArray contents;
    if (!OrvFileUtils::readUntrustedFile(fileName, s_maxAliasBytes, &contents)) {
        return aliases;
    }
    const QList<QByteArray> lines = contents.split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        // "alias locale" or "alias:locale", with blanks between.
        int end = 0;
        while (end < line.size() && line.at(end) != ' ' && line.at(end) != '\t' && line.at(end) != ':') {
            ++end;
        }
        // Steps over the separator. For "no_NO nb_NO.ISO-8859-1", end is 5, start 6 and stop 22. A
        // line of one word puts start past its end, both loops stop at once, and nothing is
        // inserted.
        int start = end + 1;
        while (start < line.size() && (line.at(start) == ' ' || line.at(start) == '\t')) {
            ++start;
        }
        int stop = start;
        while (stop < line.size() && line.at(stop) != ' ' && line.at(stop) != '\t') {
            ++stop;
        }
        if (stop > start) {
            const QByteArray alias = line.left(end);
            if (!aliases.contains(alias)) {
                aliases.insert(alias, line.mid(start, stop - start));
            }
        }
    }
    return aliases;
}

QStringList OrvLanguages::current()
{
    Cache *cache = s_cache();
    // The global static is null once it has been destroyed at exit.
    if (!cache) {
        return {};
    }
    const QLocale locale;
    if (locale != QLocale::system()) {
        QMutexLocker locker(&cache->mutex);
        if (!cache->localeValid || cache->locale != locale) {
            cache->fromLocale = fromLocale(locale);
            cache->locale = locale;
            cache->localeValid = true;
        }
        return cache->fromLocale;
    }

    // The order must match the arguments passed to fromEnvironment() below. An unset variable
    // reads as empty and is treated the same.
    const QByteArray inputs[4]
        = { qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG") };
    QMutexLocker locker(&cache->mutex);
    if (cache->environmentValid && std::equal(inputs, inputs + 4, cache->inputs)) {
        return cache->fromEnvironment;
    }
    // Done with the mutex held, so concurrent callers wait for the first read instead of repeating
    // it.
    if (!cache->aliasesRead) {
        cache->aliases = readAliases(QString::fromLatin1(s_aliasFile));
        cache->aliasesRead = true;
    }
    cache->fromEnvironment = fromEnvironment(inputs[0], inputs[1], inputs[2], inputs[3], cache->aliases);
    std::copy(inputs, inputs + 4, cache->inputs);
    cache->environmentValid = true;
    return cache->fromEnvironment;
}
