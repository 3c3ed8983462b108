#ifndef ORVLANGUAGES_P_H
#define ORVLANGUAGES_P_H

#include "tern5platform_export.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

class QLocale;

/*
 * The languages a translated text is picked in: the locale suffixes of "Key[suffix]" entries in Desktop
 * Entry files and plugin metadata, best first.
 *
 * They come from the environment, as the desktop reads it, so that no locale needs to be installed:
 *   - the locale is the first non-empty one of LC_ALL, LC_MESSAGES and LANG;
 *   - unless that locale is "C" or "POSIX" (or none is set), LANGUAGE, when not empty, is a list of
 *     locales separated by ":" tried in order; otherwise the locale alone is;
 *   - a locale name is looked up in the system's alias table ("/usr/share/locale/locale.alias": "no_NO"
 *     stands for "nb_NO.ISO-8859-1"), then read as lang_COUNTRY.ENCODING@MODIFIER: the encoding is
 *     dropped and the others give, in this order, lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang;
 *   - an empty entry of LANGUAGE is skipped, "C" or "POSIX" ends the list (what follows is the
 *     untranslated text), and a suffix already listed is not listed again.
 * So "sr_RS.UTF-8@latin" gives "sr_RS@latin", "sr_RS", "sr@latin", "sr", and LANGUAGE=fr:de with a French
 * LANG gives "fr", "de".
 *
 * A program that chose its own language with QLocale::setDefault() (a default that is not
 * QLocale::system()) gets that locale instead: its language and country, and as modifier its script in
 * lower case ("latin" for sr_Latn_RS) when that is not the language's usual script.
 *
 * The result is computed once and kept; current() reads the four variables again on every call (a few
 * hundred nanoseconds) and computes anew only when one of them or the default QLocale changed. Readers
 * call it once for each file they read, not for each key.
 */
class TERN5PLATFORM_EXPORT OrvLanguages
{
public:
    using Aliases = QHash<QByteArray, QByteArray>;

    // The suffixes for this process now. Safe to call from any thread.
    static QStringList current();

    // The suffixes for these values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, with the given aliases.
    static QStringList fromEnvironment(const QByteArray &language, const QByteArray &lcAll,
        const QByteArray &lcMessages, const QByteArray &lang, const Aliases &aliases);
    // The suffixes for a locale chosen by the program.
    static QStringList fromLocale(const QLocale &locale);
    // Reads an alias table in the format of "locale.alias": "alias locale" a line, "#" comments, the first
    // line of an alias wins. A missing file gives an empty table.
    static Aliases readAliases(const QString &fileName);
};

#endif
