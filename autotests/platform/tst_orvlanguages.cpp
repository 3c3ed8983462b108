/*
 * Checks how an ordered list of translation languages is worked out, from the most specific name
 * to the least. The table tests pass variables or a locale straight to the function, so the
 * environment of the machine has no part in them. The alias test writes its own table, reads it
 * back and feeds it into the same lookup. The last test covers current(), which takes its input
 * from the process itself: its steps change the environment and the default locale, and their
 * order matters.
 */
#include "languageenvironment.h"

#include <orvlanguages_p.h>

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

class OrvLanguagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and row. current() changes the default locale, and a failed
    // comparison there returns before its own reset.
    void cleanup() { QLocale::setDefault(QLocale::system()); }
    void fromEnvironment_data();
    void fromEnvironment();
    void fromLocale_data();
    void fromLocale();
    void readAliases();
    void current();
};

void OrvLanguagesTest::fromEnvironment_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QStringList>("expected");

    // The values follow the order of fromEnvironment()'s parameters: LANGUAGE, LC_ALL,
    // LC_MESSAGES, LANG.
    const auto row = [](const char *name, const char *language, const char *lcAll, const char *lcMessages,
                         const char *lang, const QStringList &expected) {
        QTest::newRow(name) << QByteArray(language) << QByteArray(lcAll) << QByteArray(lcMessages)
                            << QByteArray(lang) << expected;
    };
    // One locale: lang_COUNTRY.ENCODING@MODIFIER, the encoding dropped.
    row("nothing set", "", "", "", "", {});
    row("C", "", "", "", "C", {});
    row("POSIX", "", "", "", "POSIX", {});
    row("C.UTF-8", "", "", "", "C.UTF-8", {});
    row("language", "", "", "", "de", { "de" });
    row("country", "", "", "", "de_DE", { "de_DE", "de" });
    row("encoding", "", "", "", "de_DE.UTF-8", { "de_DE", "de" });
    // The country outweighs the modifier: sr_RS comes before sr@latin, and the bare language is
    // last.
    row("all parts", "", "", "", "sr_RS.UTF-8@latin", { "sr_RS@latin", "sr_RS", "sr@latin", "sr" });
    row("modifier without encoding", "", "", "", "ca_ES@valencia",
        { "ca_ES@valencia", "ca_ES", "ca@valencia", "ca" });
    row("modifier without country", "", "", "", "sr@latin", { "sr@latin", "sr" });
    row("encoding without country", "", "", "", "de.UTF-8", { "de" });
    // Without a language part there is nothing to look up, so the country alone gives no entry.
    row("no language", "", "", "", "_DE.UTF-8", {});
    // Which variable.
    row("LC_ALL first", "", "pt_BR", "de_DE", "fr_FR", { "pt_BR", "pt" });
    row("LC_MESSAGES next", "", "", "de_DE", "fr_FR", { "de_DE", "de" });
    row("empty LC_ALL is unset", "", "", "", "fr_FR", { "fr_FR", "fr" });
    // LANGUAGE, in order, unless the locale is C.
    row("LANGUAGE", "fr:de", "", "", "fr_FR.UTF-8", { "fr", "de" });
    // The locale only allows LANGUAGE to be used; en_US and en are not added after its entries.
    row("LANGUAGE instead of the locale", "nb_NO:de", "", "", "en_US.UTF-8", { "nb_NO", "nb", "de" });
    // Each entry is expanded in full before the next one starts, so plain sr still comes before
    // de_AT.
    row("LANGUAGE entries expanded", "sr_RS@latin:de_AT", "", "", "de_DE",
        { "sr_RS@latin", "sr_RS", "sr@latin", "sr", "de_AT", "de" });
    row("LANGUAGE over LC_ALL", "fr", "de_DE", "", "", { "fr" });
    row("LANGUAGE ignored in C", "fr:de", "", "", "C", {});
    row("LANGUAGE ignored in POSIX", "fr:de", "POSIX", "", "de_DE", {});
    // Having no locale counts as C here, while C.UTF-8 in the next row does not and lets LANGUAGE
    // through.
    row("LANGUAGE ignored without a locale", "fr:de", "", "", "", {});
    row("LANGUAGE in C.UTF-8", "fr:de", "C.UTF-8", "", "", { "fr", "de" });
    row("empty LANGUAGE entries skipped", ":fr::de:", "", "", "de_DE", { "fr", "de" });
    // C stands for the untranslated text, so de after it is not reached.
    row("C ends LANGUAGE", "fr:C:de", "", "", "de_DE", { "fr" });
    // de_DE gives de_DE and de; the entry de then adds nothing, and de_AT adds only itself. The
    // first position is the one kept.
    row("each suffix once", "de_DE:de:de_AT", "", "", "de_DE", { "de_DE", "de", "de_AT" });
}

void OrvLanguagesTest::fromEnvironment()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(QStringList, expected);
    // The empty alias table keeps these rows free of the aliases installed on the machine.
    QCOMPARE(OrvLanguages::fromEnvironment(language, lcAll, lcMessages, lang, {}), expected);
}

void OrvLanguagesTest::fromLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("C") << QLocale::c() << QStringList();
    QTest::newRow("country") << QLocale(QStringLiteral("de_AT")) << QStringList { "de_AT", "de" };
    // Latin is not the usual script for Serbian in Serbia, so it has to show up as a modifier.
    // Cyrillic is, and the next row gets none.
    QTest::newRow("script as modifier")
        << QLocale(QStringLiteral("sr_Latn_RS")) << QStringList { "sr_RS@latin", "sr_RS", "sr@latin", "sr" };
    QTest::newRow("usual script") << QLocale(QStringLiteral("sr_Cyrl_RS")) << QStringList { "sr_RS", "sr" };
}

void OrvLanguagesTest::fromLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QStringList, expected);
    QCOMPARE(OrvLanguages::fromLocale(locale), expected);
}

// Names are looked up in the alias table, as the C library and the desktop do; aliases may chain.
void OrvLanguagesTest::readAliases()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("locale.alias"));
    // The lines cover a tab, spaces and a colon as separators, leading blanks, words after the
    // value, a name defined twice, a name without a value, and two names that point at each other.
    QVERIFY(writeFile(path,
        "# comment\n"
        "norwegian\tnb_NO.ISO-8859-1\n"
        "  bokmal   nb_NO.ISO-8859-1  trailing words\n"
        "no_NO:norwegian\n"
        "norwegian de_DE.ISO-8859-1\n"
        "lonely\n"
        "loop other\n"
        "other loop\n"));
    const OrvLanguages::Aliases aliases = OrvLanguages::readAliases(path);
    QCOMPARE(aliases.value("norwegian"), QByteArray("nb_NO.ISO-8859-1")); // the first line wins
    QCOMPARE(aliases.value("bokmal"), QByteArray("nb_NO.ISO-8859-1"));
    QCOMPARE(aliases.value("no_NO"), QByteArray("norwegian"));
    QVERIFY(!aliases.contains("lonely"));
    QVERIFY(!aliases.contains("#"));
    // A table that cannot be found counts as empty.
    QVERIFY(OrvLanguages::readAliases(dir.filePath(QStringLiteral("missing"))).isEmpty());

    // no_NO leads to norwegian, and that to nb_NO.ISO-8859-1; the encoding is dropped only then,
    // which leaves nb_NO and nb.
    QCOMPARE(OrvLanguages::fromEnvironment("", "", "", "no_NO", aliases), (QStringList { "nb_NO", "nb" }));
    // Entries of LANGUAGE go through the table too, one by one.
    QCOMPARE(OrvLanguages::fromEnvironment("bokmal:de", "", "", "de_DE", aliases),
        (QStringList { "nb_NO", "nb", "de" }));
    // An alias names a whole locale name: one with an encoding is not one.
    QCOMPARE(
        OrvLanguages::fromEnvironment("", "", "", "no_NO.UTF-8", aliases), (QStringList { "no_NO", "no" }));
    // A loop ends somewhere on it.
    QCOMPARE(OrvLanguages::fromEnvironment("", "", "", "loop", aliases).size(), 1);
}

// current() follows the environment as it changes, and a default locale the program chose.
void OrvLanguagesTest::current()
{
    {
        // The braces end the life of env before the next one is built.
        const LanguageEnvironment env({ "LANG=de_DE.UTF-8" });
        QCOMPARE(OrvLanguages::current(), (QStringList { "de_DE", "de" }));
    }
    {
        const LanguageEnvironment env({ "LANGUAGE=fr:de", "LANG=fr_FR.UTF-8" });
        QCOMPARE(OrvLanguages::current(), (QStringList { "fr", "de" }));
        // A default locale set by the program wins even over LANGUAGE, which is still fr:de here.
        QLocale::setDefault(QLocale(QStringLiteral("pt_BR")));
        QCOMPARE(OrvLanguages::current(), (QStringList { "pt_BR", "pt" }));
        QLocale::setDefault(QLocale(QStringLiteral("sr_Latn_RS")));
        QCOMPARE(OrvLanguages::current().constFirst(), QStringLiteral("sr_RS@latin"));
        // With the system locale as default again, the environment decides once more. The C check
        // below needs this, or it would still get the Serbian list.
        QLocale::setDefault(QLocale::system());
        QCOMPARE(OrvLanguages::current(), (QStringList { "fr", "de" }));
    }
    const LanguageEnvironment env({ "LANG=C" });
    QCOMPARE(OrvLanguages::current(), QStringList());
}

QTEST_GUILESS_MAIN(OrvLanguagesTest)

#include "tst_orvlanguages.moc"
