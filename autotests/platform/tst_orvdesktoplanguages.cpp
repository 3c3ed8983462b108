// The languages OrvDesktopFile reads translations in, compared with the desktop's own reading: GLib's
// key-file reader over the same files under the same environment. Both run as child processes, so each
// starts with the environment of the row; neither needs the locales to be installed.

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

const QString s_corpus = QStringLiteral(TERN5_TEST_DATA_DIR "/applications-corpus/applications");
const QString s_fixtures = QStringLiteral(LANGUAGES_DATA_DIR);
const QString s_python = QStringLiteral("/usr/bin/python3");
const QStringList s_keys { QStringLiteral("Name"), QStringLiteral("GenericName"), QStringLiteral("Comment"),
    QStringLiteral("Keywords") };

// The environment variables that choose languages, none set.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList names = env.keys();
    for (const QString &name : names) {
        if (name == QLatin1String("LANGUAGE") || name == QLatin1String("LANG")
            || name.startsWith(QLatin1String("LC_"))) {
            env.remove(name);
        }
    }
    // Python's own output in UTF-8 whatever the locale says; GLib does not look at this.
    env.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    return env;
}

// Runs program with the settings ("LANG=de_DE.UTF-8", ...) and returns the JSON object it prints.
QJsonObject readingOf(const QString &program, const QStringList &arguments, const QStringList &settings)
{
    QProcessEnvironment env = cleanEnvironment();
    for (const QString &setting : settings) {
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments + QStringList { s_corpus, s_fixtures });
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning("%s printed no JSON: %s", qPrintable(program), qPrintable(error.errorString()));
    }
    return document.object();
}

QJsonObject ours(const QStringList &settings)
{
    return readingOf(QStringLiteral(ORVDESKTOPNAMES), {}, settings);
}

QJsonObject glib(const QStringList &settings)
{
    return readingOf(s_python, { QStringLiteral(GLIBDESKTOPNAMES) }, settings);
}

} // namespace

class OrvDesktopLanguagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sameAsGLib_data();
    void sameAsGLib();

private:
    QJsonObject m_untranslated;
};

void OrvDesktopLanguagesTest::initTestCase()
{
    QProcess probe;
    probe.start(s_python,
        { QStringLiteral("-c"),
            QStringLiteral("import gi; gi.require_version('GLib', '2.0'); from gi.repository import GLib") });
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        QSKIP("GLib's Python bindings are missing (apt-get install python3-gi)");
    }
    QVERIFY(QDir(s_corpus).entryList({ QStringLiteral("*.desktop") }).size() > 40);
    m_untranslated = glib({ QStringLiteral("LANG=C") });
    QVERIFY(!m_untranslated.isEmpty());
}

void OrvDesktopLanguagesTest::sameAsGLib_data()
{
    // Our environment; GLib's, where it differs; whether some texts must read translated.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("glibSettings");
    QTest::addColumn<bool>("translated");

    const auto row = [](const char *name, const QStringList &settings, bool translated = true) {
        QTest::newRow(name) << settings << settings << translated;
    };
    row("C", { "LANG=C" }, false);
    row("nothing set", {}, false);
    row("de_DE", { "LANG=de_DE.UTF-8" });
    row("pt_BR", { "LANG=pt_BR.UTF-8" });
    row("zh_CN", { "LANG=zh_CN.UTF-8" });
    row("LANGUAGE fr:de", { "LANGUAGE=fr:de", "LANG=fr_FR.UTF-8" });
    row("LANGUAGE nb_NO:de", { "LANGUAGE=nb_NO:de", "LANG=nb_NO.UTF-8" });
    row("modifier with country", { "LANG=sr_RS.UTF-8@latin" });
    row("modifier valencia", { "LANG=ca_ES.UTF-8@valencia" });
    row("modifier without country", { "LANG=sr@latin" });
    row("LC_ALL before LANG", { "LC_ALL=de_DE.UTF-8", "LANG=fr_FR.UTF-8" });
    row("LC_MESSAGES before LANG", { "LC_MESSAGES=pt_BR.UTF-8", "LANG=de_DE.UTF-8" });
    row("LC_ALL before LC_MESSAGES", { "LC_ALL=zh_CN.UTF-8", "LC_MESSAGES=de_DE.UTF-8" });
    row("LANGUAGE with empty entries", { "LANGUAGE=:fr::nb_NO:", "LANG=de_DE.UTF-8" });
    row("LANGUAGE over LC_ALL", { "LANGUAGE=pt_BR", "LC_ALL=de_DE.UTF-8" });
    row("LANGUAGE in C.UTF-8", { "LANGUAGE=de", "LC_ALL=C.UTF-8" });
    row("alias", { "LANG=no_NO" });
    row("no alias with an encoding", { "LANG=no_NO.UTF-8" });
    // As the C library's message catalogues do, and GLib does not: LANGUAGE is not looked at in the C
    // locale, which reads as GLib's reading with no LANGUAGE at all.
    QTest::newRow("LANGUAGE in C") << QStringList { "LANGUAGE=de", "LANG=C" } << QStringList { "LANG=C" }
                                   << false;
    QTest::newRow("LANGUAGE in POSIX")
        << QStringList { "LANGUAGE=de", "LC_ALL=POSIX" } << QStringList { "LC_ALL=POSIX" } << false;
}

// Every Name, GenericName, Comment and Keywords value of every file reads as GLib reads it.
void OrvDesktopLanguagesTest::sameAsGLib()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, glibSettings);
    QFETCH(bool, translated);

    const QJsonObject expected = glib(glibSettings);
    const QJsonObject actual = ours(settings);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(actual.keys(), expected.keys());

    int values = 0;
    int translatedValues = 0;
    QStringList differences;
    for (auto file = expected.constBegin(); file != expected.constEnd(); ++file) {
        const QJsonObject want = file.value().toObject();
        const QJsonObject got = actual.value(file.key()).toObject();
        const QJsonObject untranslated = m_untranslated.value(file.key()).toObject();
        for (const QString &key : s_keys) {
            ++values;
            if (got.value(key) != want.value(key)) {
                differences << QStringLiteral("%1 %2: %3, GLib: %4")
                                   .arg(QDir(file.key()).dirName(), key,
                                       QString::fromUtf8(
                                           QJsonDocument(QJsonObject { { key, got.value(key) } })
                                               .toJson(QJsonDocument::Compact)),
                                       QString::fromUtf8(
                                           QJsonDocument(QJsonObject { { key, want.value(key) } })
                                               .toJson(QJsonDocument::Compact)));
            }
            translatedValues += want.value(key) != untranslated.value(key);
        }
    }
    qInfo("%d values compared, %d translated, %d differ", values, translatedValues, int(differences.size()));
    QVERIFY2(differences.isEmpty(), qPrintable(differences.mid(0, 10).join(QLatin1Char('\n'))));
    QVERIFY(values >= 4 * 50);
    // Each row that names a language must find some translations, or it shows nothing.
    QCOMPARE(translatedValues > 0, translated);
}

QTEST_GUILESS_MAIN(OrvDesktopLanguagesTest)

#include "tst_orvdesktoplanguages.moc"
