/*
 * Checks what a plugin record makes of its JSON and file name: validity and equality, id,
 * translated texts, typed values and the warnings for unreadable files. Most tests build records
 * from JSON in memory with paths that need not exist, then read them back through the getters; the
 * last few write real files into a temporary folder and let the constructor read them. Translated
 * texts depend on the default locale or the environment, which are shared by the whole process, so
 * tests change them for a short stretch.
 */
#include "languageenvironment.h"

#include <orvpluginmetadata.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Declared outside the unnamed namespace, next to the type's own scope, so that QCOMPARE finds it
// by argument-dependent lookup and prints the record when a comparison fails.
char *toString(const OrvPluginMetaData &data)
{
    const QByteArray json = QJsonDocument(data.rawData()).toJson(QJsonDocument::Compact);
    return qstrdup(
        QByteArray("OrvPluginMetaData(" + data.fileName().toUtf8() + ", " + json + ')').constData());
}

namespace {

} // namespace

// Each test builds its own records. initTestCase() has to come first, since a later use of the
// type could hide what it checks.
class OrvPluginMetaDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything touches the type: the library must have registered it by its name on load.
        QVERIFY(QMetaType::type("OrvPluginMetaData") != QMetaType::UnknownType);
        QStandardPaths::setTestModeEnabled(true);
    }

    void validityAndEquality()
    {
        // A nested "OrvPlugin" object with an id is enough for a usable record.
        const QJsonObject json { { QStringLiteral("OrvPlugin"),
            QJsonObject { { QStringLiteral("Id"), QStringLiteral("a") } } } };
        QVERIFY(!OrvPluginMetaData().isValid());
        // Validity rests on the JSON, not on the path: a path with an empty object is invalid,
        // while JSON without a path is valid.
        QVERIFY(!OrvPluginMetaData(QJsonObject(), QStringLiteral("/p/a.so")).isValid());
        QVERIFY(OrvPluginMetaData(json, QString()).isValid());

        const OrvPluginMetaData data(json, QStringLiteral("/p/a.so"));
        // Assigning over a default-built record must carry over both JSON and path.
        OrvPluginMetaData copy;
        copy = data;
        QCOMPARE(copy, data);
        // Equality covers both parts: here the path differs and the JSON is the same, in the next
        // check it is the other way round.
        QVERIFY(data != OrvPluginMetaData(json, QStringLiteral("/q/a.so")));
        QVERIFY(
            data != OrvPluginMetaData(QJsonObject { { QStringLiteral("X"), 1 } }, QStringLiteral("/p/a.so")));
        // Without a third argument the metadata counts as coming from the plugin file itself.
        QCOMPARE(data.metaDataFileName(), QStringLiteral("/p/a.so"));
        QCOMPARE(OrvPluginMetaData(json, QStringLiteral("/p/a.so"), QStringLiteral("/p/a.json"))
                     .metaDataFileName(),
            QStringLiteral("/p/a.json"));
        QVERIFY(!data.isStaticPlugin());

        // Runners receive records inside QVariant argument lists.
        const QVariant variant = QVariant::fromValue(data);
        // The type inside the QVariant must be the one registered by name, and the record must
        // come out unchanged.
        QCOMPARE(variant.userType(), QMetaType::type("OrvPluginMetaData"));
        QCOMPARE(variant.value<OrvPluginMetaData>(), data);
    }

    void pluginId_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("id");

        // Takes a QJsonValue and not a string, so that a row can also give an id of the wrong
        // type.
        const auto withId = [](const QJsonValue &id) {
            return QJsonObject { { QStringLiteral("OrvPlugin"),
                QJsonObject { { QStringLiteral("Id"), id } } } };
        };
        // An unrelated key, so that the JSON is not empty but holds no id.
        const QJsonObject noId { { QStringLiteral("X-Key"), 1 } };
        QTest::newRow("explicit id") << withId(QStringLiteral("calc")) << "/p/other.so"
                                     << "calc";
        // An empty id counts as none, so the id comes from the path: "/p/other.so" gives "other".
        QTest::newRow("empty id falls back") << withId(QString()) << "/p/other.so"
                                             << "other";
        // A number is not turned into text; 7 is passed over and the file name is used.
        QTest::newRow("non-string id falls back") << withId(7) << "/p/other.so"
                                                  << "other";
        QTest::newRow("library") << noId << "/usr/lib/qt5/plugins/tern5/findra/samplerunner.so"
                                 << "samplerunner";
        // The prefix is part of the id, so plugins named libfoo.so and foo.so do not clash.
        QTest::newRow("lib prefix is kept") << noId << "/p/libfoo.so"
                                            << "libfoo";
        // Just the last suffix is cut off: "a.b.desktop" gives "a.b", not "a".
        QTest::newRow("desktop file") << noId << "/share/findra/dbusplugins/a.b.desktop"
                                      << "a.b";
        // With neither an id nor a path the id is empty.
        QTest::newRow("no file") << noId << QString() << QString();
    }

    void pluginId()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, fileName);
        QFETCH(QString, id);
        // None of these paths has to exist, as the id is worked out from the text alone.
        QCOMPARE(OrvPluginMetaData(json, fileName).pluginId(), id);
    }

    void identity()
    {
        // The same object is used twice below, first nested under "OrvPlugin" and then as the top
        // level. "EnabledByDefault" is the text "True", which must count as true although it is
        // neither a JSON boolean nor in lower case.
        const QJsonObject plugin {
            { QStringLiteral("Name"), QStringLiteral("Calculator") },
            { QStringLiteral("Description"), QStringLiteral("Does sums") },
            { QStringLiteral("Icon"), QStringLiteral("accessories-calculator") },
            { QStringLiteral("ServiceTypes"),
                QJsonArray { QStringLiteral("Lumora/Runner"), QStringLiteral("X/Y") } },
            { QStringLiteral("EnabledByDefault"), QStringLiteral("True") },
        };
        const OrvPluginMetaData data(
            QJsonObject { { QStringLiteral("OrvPlugin"), plugin } }, QStringLiteral("/p/c.so"));
        QCOMPARE(data.name(), QStringLiteral("Calculator"));
        QCOMPARE(data.description(), QStringLiteral("Does sums"));
        QCOMPARE(data.iconName(), QStringLiteral("accessories-calculator"));
        QCOMPARE(
            data.serviceTypes(), QStringList({ QStringLiteral("Lumora/Runner"), QStringLiteral("X/Y") }));
        QVERIFY(data.isEnabledByDefault());

        // Identity keys are read from "OrvPlugin" only, and their absence is not an error.
        const OrvPluginMetaData flat(plugin, QStringLiteral("/p/c.so"));
        QCOMPARE(flat.name(), QString());
        QCOMPARE(flat.serviceTypes(), QStringList());
        QVERIFY(!flat.isEnabledByDefault());
        // value() reads the top level, which is where the identity keys ended up in this record.
        QCOMPARE(flat.value(QStringLiteral("Name")), QStringLiteral("Calculator"));
    }

    void localizedName_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");

        // Each key falls back on its own: Swiss German has a name for de_CH, but the description
        // exists for de at most, so "Rechnet" is used.
        QTest::newRow("language and country")
            << QLocale(QLocale::German, QLocale::Switzerland) << "Rechner (CH)"
            << "Rechnet";
        QTest::newRow("language") << QLocale(QLocale::German, QLocale::Germany) << "Rechner"
                                  << "Rechnet";
        // No French entry exists, so the keys without a language apply.
        QTest::newRow("untranslated") << QLocale(QLocale::French, QLocale::France) << "Calculator"
                                      << "Does sums";
        QTest::newRow("C") << QLocale::c() << "Calculator"
                           << "Does sums";
    }

    void localizedName()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        QFETCH(QString, description);

        const QJsonObject plugin {
            { QStringLiteral("Name"), QStringLiteral("Calculator") },
            { QStringLiteral("Name[de]"), QStringLiteral("Rechner") },
            { QStringLiteral("Name[de_CH]"), QStringLiteral("Rechner (CH)") },
            { QStringLiteral("Description"), QStringLiteral("Does sums") },
            { QStringLiteral("Description[de]"), QStringLiteral("Rechnet") },
        };
        const OrvPluginMetaData data(
            QJsonObject { { QStringLiteral("OrvPlugin"), plugin } }, QStringLiteral("/p/c.so"));
        // A default-built QLocale is the current default, kept here to be put back.
        const QLocale previous;
        QLocale::setDefault(locale);
        // Both texts are read into variables and the locale is restored before the comparisons,
        // because a failing QCOMPARE leaves the function at once and would pass the changed locale
        // on to later tests.
        const QString actualName = data.name();
        const QString actualDescription = data.description();
        QLocale::setDefault(previous);
        QCOMPARE(actualName, name);
        QCOMPARE(actualDescription, description);
    }

    // Without a default locale of the program's own, the languages come from the environment, picked as
    // in Desktop Entry files.
    void languagesFromEnvironment_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("name");
        QTest::newRow("C") << QStringList { "LANG=C" } << "Dictionary";
        QTest::newRow("country") << QStringList { "LANG=de_CH.UTF-8" } << "W\u00f6rterbuch (CH)";
        // The encoding is left out of the match: "sr_RS.UTF-8@latin" finds Name[sr_RS@latin].
        QTest::newRow("modifier with country")
            << QStringList { "LANG=sr_RS.UTF-8@latin" } << "Re\u010dnik RS";
        // There is no entry for sr_ME, so the country is dropped before the modifier and
        // Name[sr@latin] is found.
        QTest::newRow("modifier") << QStringList { "LANG=sr_ME.UTF-8@latin" } << "Re\u010dnik";
        // Without a modifier the Latin entries do not apply, and Name[sr] in Cyrillic is used.
        QTest::newRow("no modifier") << QStringList { "LANG=sr_ME.UTF-8" }
                                     << "\u0420\u0435\u0447\u043d\u0438\u043a";
        // LC_ALL decides alone: de_DE has no entry of its own and falls back to Name[de], though
        // LANG would give a Serbian name.
        QTest::newRow("LC_ALL before LANG")
            << QStringList { "LC_ALL=de_DE.UTF-8", "LANG=sr_RS" } << "W\u00f6rterbuch";
        QTest::newRow("LC_MESSAGES before LANG")
            << QStringList { "LC_MESSAGES=de_DE", "LANG=sr_RS" } << "W\u00f6rterbuch";
        // The list is tried in order: fr and it have no entries, so de supplies the name.
        QTest::newRow("language list")
            << QStringList { "LANGUAGE=fr:it:de", "LANG=fr_FR.UTF-8" } << "W\u00f6rterbuch";
        // With the C locale the language list is ignored, so the untranslated name stays.
        QTest::newRow("language list in C") << QStringList { "LANGUAGE=de", "LANG=C" } << "Dictionary";
    }

    void languagesFromEnvironment()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, name);
        const QJsonObject plugin {
            { QStringLiteral("Name"), QStringLiteral("Dictionary") },
            { QStringLiteral("Name[de]"), QStringLiteral("W\u00f6rterbuch") },
            { QStringLiteral("Name[de_CH]"), QStringLiteral("W\u00f6rterbuch (CH)") },
            { QStringLiteral("Name[sr]"), QStringLiteral("\u0420\u0435\u0447\u043d\u0438\u043a") },
            { QStringLiteral("Name[sr@latin]"), QStringLiteral("Re\u010dnik") },
            { QStringLiteral("Name[sr_RS@latin]"), QStringLiteral("Re\u010dnik RS") },
            { QStringLiteral("Description"), QStringLiteral("Looks up words") },
            { QStringLiteral("Description[de]"), QStringLiteral("Sucht W\u00f6rter") },
        };
        const OrvPluginMetaData data(
            QJsonObject { { QStringLiteral("OrvPlugin"), plugin } }, QStringLiteral("/p/d.so"));
        // Has to stay in scope until both texts have been read, as the record looks up the
        // language when it is asked.
        const LanguageEnvironment environment(settings);
        QCOMPARE(data.name(), name);
        // Both German names start with "W", and German is the one language with a translated
        // description. The Serbian rows therefore expect the untranslated text.
        QCOMPARE(data.description(),
            name.startsWith(QLatin1String("W")) ? QStringLiteral("Sucht W\u00f6rter")
                                                : QStringLiteral("Looks up words"));
    }

    // Each entry is read with every overload. Defaults are chosen so that a value that does not convert
    // shows up as the default: "dflt", false and true for bool, -1, and {"dflt"}.
    void value_data()
    {
        QTest::addColumn<QJsonValue>("entry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("boolWithFalse");
        QTest::addColumn<bool>("boolWithTrue");
        QTest::addColumn<int>("number");
        QTest::addColumn<QStringList>("list");

        // The defaults that the rows expect back where an entry does not convert.
        const QString d = QStringLiteral("dflt");
        const QStringList dl { d };
        const auto s = [](const char *text) { return QJsonValue(QString::fromUtf8(text)); };
        const auto l = [](std::initializer_list<QString> items) { return QStringList(items); };

        // Undefined stands for a key that is missing altogether; value() leaves it out of the
        // JSON. A null entry, in the next row, must behave the same.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << d << false << true << -1 << dl;
        QTest::newRow("null") << QJsonValue() << d << false << true << -1 << dl;
        QTest::newRow("\"true\"") << s("true") << "true" << true << true << -1
                                  << l({ QStringLiteral("true") });
        // Spaces and case do not matter for a boolean, but the text and the list keep the string
        // as written.
        QTest::newRow("\" Yes \"") << s(" Yes ") << " Yes " << true << true << -1
                                   << l({ QStringLiteral(" Yes ") });
        QTest::newRow("\"FALSE\"") << s("FALSE") << "FALSE" << false << false << -1
                                   << l({ QStringLiteral("FALSE") });
        QTest::newRow("\"no\"") << s("no") << "no" << false << false << -1 << l({ QStringLiteral("no") });
        QTest::newRow("\"1\"") << s("1") << "1" << true << true << 1 << l({ QStringLiteral("1") });
        QTest::newRow("\"0\"") << s("0") << "0" << false << false << 0 << l({ QStringLiteral("0") });
        // The string "42" is a number but no boolean word, so each bool call returns its default.
        // The JSON number 42 further down is true in both, as it is not zero.
        QTest::newRow("\"42\"") << s("42") << "42" << false << true << 42 << l({ QStringLiteral("42") });
        QTest::newRow("\" -7 \"") << s(" -7 ") << " -7 " << false << true << -7
                                  << l({ QStringLiteral(" -7 ") });
        // An int needs a whole number, so this is neither rounded nor cut to 4.
        QTest::newRow("\"4.5\"") << s("4.5") << "4.5" << false << true << -1 << l({ QStringLiteral("4.5") });
        // Larger than the int maximum of 2147483647, so the default comes back and not a wrapped
        // value.
        QTest::newRow("\"99999999999\"") << s("99999999999") << "99999999999" << false << true << -1
                                         << l({ QStringLiteral("99999999999") });
        QTest::newRow("\"abc\"") << s("abc") << "abc" << false << true << -1 << l({ QStringLiteral("abc") });
        // A present but empty string is not the same as a missing key: the text is empty and the
        // list has no items, so neither returns its default. A boolean or a number cannot be made
        // from it.
        QTest::newRow("empty string") << s("") << "" << false << true << -1 << QStringList();
        // A boolean converts to text and to 1 or 0, but not to a list. Strings differ here,
        // becoming a list of one item.
        QTest::newRow("true") << QJsonValue(true) << "true" << true << true << 1 << dl;
        QTest::newRow("false") << QJsonValue(false) << "false" << false << false << 0 << dl;
        QTest::newRow("42") << QJsonValue(42) << "42" << true << true << 42 << dl;
        QTest::newRow("0") << QJsonValue(0) << "0" << false << false << 0 << dl;
        QTest::newRow("-3") << QJsonValue(-3) << "-3" << true << true << -3 << dl;
        QTest::newRow("4.5") << QJsonValue(4.5) << "4.5" << true << true << -1 << dl;
        // A whole number, but beyond the range of int, so the number is the default. The text
        // takes the short form that Qt gives for doubles.
        QTest::newRow("1e10") << QJsonValue(1e10) << "1e+10" << true << true << -1 << dl;
        // Items are converted one by one: 2 and true become text, and the object, which has none,
        // is dropped. The other overloads do not look into an array.
        QTest::newRow("array") << QJsonValue(QJsonArray { QStringLiteral("a"), 2, true, QJsonObject() }) << d
                               << false << true << -1
                               << l({ QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("true") });
        // An empty array is a list in its own right, so the default list is not used.
        QTest::newRow("empty array") << QJsonValue(QJsonArray()) << d << false << true << -1 << QStringList();
        QTest::newRow("object") << QJsonValue(QJsonObject { { QStringLiteral("a"), 1 } }) << d << false
                                << true << -1 << dl;
    }

    void value()
    {
        QFETCH(QJsonValue, entry);
        QFETCH(QString, text);
        QFETCH(bool, boolWithFalse);
        QFETCH(bool, boolWithTrue);
        QFETCH(int, number);
        QFETCH(QStringList, list);

        // Keeps the JSON from being empty, so that the record is valid in the "absent" row too.
        QJsonObject json { { QStringLiteral("Other"), QStringLiteral("unrelated") } };
        if (!entry.isUndefined()) {
            json.insert(QStringLiteral("X-Key"), entry);
        }
        const OrvPluginMetaData data(json, QStringLiteral("/p/x.so"));
        const QString key = QStringLiteral("X-Key");
        QCOMPARE(data.value(key, QStringLiteral("dflt")), text);
        // A string literal converts to bool more readily than to QString in overload resolution,
        // so this call checks that a literal default still reads as text.
        QCOMPARE(data.value(key, "dflt"), text);
        // Reading with both defaults tells a real value from a fallback: results that differ mean
        // that the entry did not convert.
        QCOMPARE(data.value(key, false), boolWithFalse);
        QCOMPARE(data.value(key, true), boolWithTrue);
        QCOMPARE(data.value(key, -1), number);
        QCOMPARE(data.value(key, QStringList { QStringLiteral("dflt") }), list);
    }

    // A record without JSON can be queried like any other and returns the given defaults, or an
    // empty string where none is given.
    void valueOfInvalidRecord()
    {
        const OrvPluginMetaData data;
        QCOMPARE(data.value(QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 0), 0);
        QCOMPARE(data.value(QStringLiteral("X"), 3), 3);
        QCOMPARE(data.value(QStringLiteral("X")), QString());
        QCOMPARE(data.pluginId(), QString());
    }

    // In the warnings, %1 stands for the path, which is known once the test has its folder. An
    // entry starting with "->" is no content but the target of a link to create. The "too big" row
    // has 2 bytes of JSON and 1048576 spaces, so its size, 1048578 bytes, is what breaks the bound
    // while the JSON itself is well formed.
    void fromJsonFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");

        QTest::newRow("object") << QByteArray(R"({"OrvPlugin": {"Name": "From a file"}, "X-Count": 3})")
                                << true << QString();
        QTest::newRow("malformed") << QByteArray(R"({"OrvPlugin": )") << false
                                   << "^Could not parse plugin metadata %1: .+ at offset \\d+$";
        // Well-formed JSON, but a record needs an object at the top level.
        QTest::newRow("array") << QByteArray("[1, 2]") << false
                               << "^Could not parse plugin metadata %1: not a JSON object$";
        // Past the bound of 1 MiB, and a file reporting size 0 that would never end.
        QTest::newRow("too big") << QByteArray("{}") + QByteArray(1024 * 1024, ' ') << false
                                 << "^Could not read plugin metadata %1: .+";
        QTest::newRow("link into /proc")
            << QByteArray("->/proc/self/pagemap") << false << "^Could not read plugin metadata %1: .+";
    }

    void fromJsonFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QFETCH(QString, warning);

        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fromfile.json"));
        if (content.startsWith("->")) {
            QVERIFY(QFile::link(QString::fromUtf8(content.mid(2)), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
        }

        // The message has to be announced before the constructor runs. QTest fails the test if an
        // announced message does not arrive, so this also checks that the warning is given.
        if (!warning.isEmpty()) {
            // The path is escaped before it goes into the pattern, so that its dots match as dots.
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(warning.arg(QRegularExpression::escape(path))));
        }
        const OrvPluginMetaData data(path);
        QCOMPARE(data.isValid(), valid);
        // A failed read still leaves the paths in the record, and the id follows from the file
        // name, so callers can say which plugin was at fault.
        QCOMPARE(data.fileName(), path);
        QCOMPARE(data.metaDataFileName(), path);
        QCOMPARE(data.pluginId(), QStringLiteral("fromfile"));
        if (valid) {
            QCOMPARE(data.name(), QStringLiteral("From a file"));
            QCOMPARE(data.value(QStringLiteral("X-Count"), 0), 3);
        }
    }

    // A file name is printed with its control characters escaped.
    void fileNameEscapedInWarnings()
    {
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The name holds an escape and a bell character, which a terminal would act on if they
        // were printed raw.
        const QString path = dir.filePath(QStringLiteral("title\x1b]0;owned\x07.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An unclosed array, there to provoke a parse warning that contains the path.
        file.write("[");
        file.close();
        // The doubled backslashes make the pattern expect the visible text \x1b and \x07 in place
        // of the characters. It ends after the path, leaving the parser's own message open.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Could not parse plugin metadata ")
                + QRegularExpression::escape(
                    dir.path() + QStringLiteral("/title\\x1b]0;owned\\x07.json: "))));
        QVERIFY(!OrvPluginMetaData(path).isValid());
    }

    void fromMissingFiles()
    {
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString json = dir.filePath(QStringLiteral("missing.json"));
        // Given as plain text, not as a pattern, so the whole message has to match.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral("Could not read plugin metadata %1: No such file or directory").arg(json)));
        const OrvPluginMetaData fromJson(json);
        QVERIFY(!fromJson.isValid());
        QCOMPARE(fromJson.fileName(), json);

        const QString library = dir.filePath(QStringLiteral("missing.so"));
        // Just the start is fixed here, as the rest of the message is not under test. The .so name
        // leads to a different message from the .json name above.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not find plugin: ")));
        const OrvPluginMetaData fromLibrary(library);
        QVERIFY(!fromLibrary.isValid());
        QCOMPARE(fromLibrary.fileName(), library);
        // Even a file that does not exist gives an id, taken from its name.
        QCOMPARE(fromLibrary.pluginId(), QStringLiteral("missing"));
    }
};

QTEST_GUILESS_MAIN(OrvPluginMetaDataTest)

#include "tst_orvpluginmetadata.moc"
