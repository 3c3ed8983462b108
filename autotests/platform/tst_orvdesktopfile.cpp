/*
 * Tests OrvDesktopFile on a shared fixture and on files made in temporary folders: the choice of
 * translation, decoding, ignored writes, damaged content, the size limit and paths that are not
 * regular files. The languages depend on state of the whole process, namely QLocale's default and
 * four environment variables. The variables are saved once at the start, and both are put back
 * after each test row, so a test can set them freely but must do so before it constructs the file.
 * Warnings are collected by a capture object that has to exist before the file is read; when a
 * status object is passed instead, the tests expect the outcome there and no warning.
 */
#include <orvdesktopfile.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString s_runner = QStringLiteral(TERN5_TEST_DATA_DIR "/config/runner.desktop");

// Keeps the warnings of the platform category while it lives.
class WarningCapture
{
public:
    WarningCapture()
    {
        // A message handler is a plain function and cannot belong to an object, so the state is
        // static and only one capture may live at a time. A second one would clear the list and
        // store handler() as its own predecessor, which would then call itself without end.
        s_messages.clear();
        s_previous = qInstallMessageHandler(handler);
    }
    // Puts back the handler found at construction, so messages after the capture no longer pass
    // through here.
    ~WarningCapture() { qInstallMessageHandler(s_previous); }
    QStringList messages() const { return s_messages; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Only warnings of this one category are kept, so unrelated Qt warnings do not disturb the
        // counts the tests compare.
        if (type == QtWarningMsg && qstrcmp(context.category, "tern5.platform") == 0) {
            s_messages.append(message);
        }
        // Messages are passed on whether kept or not, so the test log still shows them.
        s_previous(type, context, message);
    }
    static QStringList s_messages;
    static QtMessageHandler s_previous;
};
QStringList WarningCapture::s_messages;
QtMessageHandler WarningCapture::s_previous = nullptr;

// The name "Big" is how the tests recognise that a file with this content was really read.
const QByteArray s_entry = "[Desktop Entry]\nType=Application\nName=Big\nExec=big\n";

// The variables the languages come from.
const char *const s_languageVariables[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A short write counts as a failure too. The file is flushed and closed when the QFile goes
    // out of scope, before the caller reads it.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A desktop file of exactly size bytes: a valid entry, then one long comment line.
QByteArray desktopFileOfSize(int size)
{
    // The filler is a comment, so the size changes while the entries stay the same.
    QByteArray data = s_entry + '#';
    // The extra 1 leaves room for the final newline. With size 100, the 51 bytes of s_entry and
    // the "#" make 52, then 47 times "x" and the newline give 100. Sizes below 53 cannot be met.
    data += QByteArray(size - data.size() - 1, 'x');
    data += '\n';
    return data;
}

} // namespace

class OrvDesktopFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void localised_data();
    void localised();
    void languagesFromEnvironment();
    void countryBeforeModifier();
    void untranslated();
    void values();
    void groups();
    void readOnly();
    void damagedFile();
    void sizeLimit();
    void procFile();
    void notRegularFiles_data();
    void notRegularFiles();
    void readStatus_data();
    void readStatus();
    void isDesktopFile_data();
    void isDesktopFile();

private:
    // Indexed like s_languageVariables, so the array sizes and the loops over 4 must change
    // together with that list.
    QByteArray m_saved[4];
    // qgetenv() returns an empty array both for an unset and for an empty variable; this keeps the
    // two apart for cleanup().
    bool m_wasSet[4] = {};
};

void OrvDesktopFileTest::initTestCase()
{
    for (int i = 0; i < 4; ++i) {
        m_wasSet[i] = qEnvironmentVariableIsSet(s_languageVariables[i]);
        m_saved[i] = qgetenv(s_languageVariables[i]);
    }
}

void OrvDesktopFileTest::cleanup()
{
    // A default locale set by one row would otherwise take precedence over the environment in the
    // tests that follow.
    QLocale::setDefault(QLocale::system());
    for (int i = 0; i < 4; ++i) {
        if (m_wasSet[i]) {
            qputenv(s_languageVariables[i], m_saved[i]);
        } else {
            // A variable that was not set is removed again, rather than left behind as an empty
            // one.
            qunsetenv(s_languageVariables[i]);
        }
    }
}

void OrvDesktopFileTest::localised_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");

    QTest::newRow("language only in file") << "de_DE"
                                           << "Dateien";
    QTest::newRow("language and country") << "de_AT"
                                          << "Dateien (AT)";
    // The fixture has a translation for pt_BR but none that pt_PT may use: another country's
    // translation is never taken, so the next row ends at the untranslated name.
    QTest::newRow("country only in file") << "pt_BR"
                                          << "Arquivos";
    QTest::newRow("other country falls back") << "pt_PT"
                                              << "Files";
    // The Latin script of the locale corresponds to the modifier "@latin" in the keys. With the
    // country RS the most specific translation matches, while ME in the next row has none of its
    // own and falls back to sr@latin.
    QTest::newRow("country and modifier") << "sr_Latn_RS"
                                          << "Datoteke RS lat";
    QTest::newRow("language and modifier") << "sr_Latn_ME"
                                           << "Datoteke lat";
    // Cyrillic is the usual script of Serbian, so it adds no modifier to look for.
    QTest::newRow("default script, no modifier") << "sr_Cyrl_RS"
                                                 << "Datoteke cyr";
    QTest::newRow("untranslated") << "en_US"
                                  << "Files";
    QTest::newRow("C") << "C"
                       << "Files";
}

void OrvDesktopFileTest::localised()
{
    QFETCH(QString, locale);
    QFETCH(QString, name);
    // Has to come before the file is constructed, because the languages are settled when the file
    // is read.
    QLocale::setDefault(QLocale(locale));
    const OrvDesktopFile file(s_runner);
    QCOMPARE(file.readName(), name);
    QCOMPARE(file.desktopGroup().readEntry("Name", QString()), name);
    // An explicit locale suffix is read as it stands.
    QCOMPARE(file.desktopGroup().readEntry("Name[de]", QString()), QStringLiteral("Dateien"));
    const QStringList keywords = file.desktopGroup().readEntry("Keywords", QStringList());
    // The fallback is made for each key on its own: with pt_BR the name is translated, yet the
    // keywords come from the untranslated list.
    QCOMPARE(keywords.constFirst(),
        locale.startsWith(QLatin1String("de")) ? QStringLiteral("Dateien") : QStringLiteral("files"));
}

// The languages come from the environment, as it is when the file is read (or read again).
void OrvDesktopFileTest::languagesFromEnvironment()
{
    // Both variables take precedence over LANG and would hide the value set below.
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    // LANGUAGE wins over LANG here: pt_PT alone would give "Files", but the first item of the list
    // gives "Arquivos".
    qputenv("LANGUAGE", "pt_BR:de");
    qputenv("LANG", "pt_PT.UTF-8");
    OrvDesktopFile file(s_runner);
    QCOMPARE(file.readName(), QStringLiteral("Arquivos"));

    qputenv("LANGUAGE", "fr:sr@latin:de");
    // The file already read keeps its languages, while a new object sees the changed list. There
    // "fr" has no translation and sr@latin comes before de, hence "Datoteke lat".
    QCOMPARE(file.readName(), QStringLiteral("Arquivos"));
    QCOMPARE(OrvDesktopFile(s_runner).readName(), QStringLiteral("Datoteke lat"));
    // Reparsing reads the environment again, so the old object now agrees with the new one.
    file.config()->reparseConfiguration();
    QCOMPARE(file.readName(), QStringLiteral("Datoteke lat"));

    // Nothing in the language list: the untranslated name, not the locale's.
    qputenv("LANGUAGE", "fr:it");
    QCOMPARE(OrvDesktopFile(s_runner).readName(), QStringLiteral("Files"));
    // The list is not looked at in the C locale.
    qputenv("LANGUAGE", "de");
    qputenv("LANG", "C");
    QCOMPARE(OrvDesktopFile(s_runner).readName(), QStringLiteral("Files"));
    // LC_MESSAGES takes precedence over LANG=C, so the locale is no longer C and the list counts
    // again. It holds only "de", which gives "Dateien" and not the name for AT.
    qputenv("LC_MESSAGES", "de_AT.UTF-8");
    QCOMPARE(OrvDesktopFile(s_runner).readName(), QStringLiteral("Dateien"));
    // Without the list the languages come from the locale itself, and de_AT finds its own
    // translation.
    qunsetenv("LANGUAGE");
    QCOMPARE(OrvDesktopFile(s_runner).readName(), QStringLiteral("Dateien (AT)"));
    // A default locale the program chose comes first.
    QLocale::setDefault(QLocale(QStringLiteral("pt_BR")));
    QCOMPARE(OrvDesktopFile(s_runner).readName(), QStringLiteral("Arquivos"));
}

// The Desktop Entry order: lang_COUNTRY before lang@MODIFIER. (GLib tries lang@MODIFIER first.)
void OrvDesktopFileTest::countryBeforeModifier()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("order.desktop"));
    QVERIFY(writeFile(path,
        "[Desktop Entry]\nName=Dictionary\nName[sr]=Rechnik\nName[sr@latin]=Recnik lat\n"
        "Name[sr_RS]=Rechnik RS\n"));
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    // The encoding plays no part in the match. sr_RS@latin is not in the file, so sr_RS is next
    // and wins over sr@latin.
    qputenv("LANG", "sr_RS.UTF-8@latin");
    QCOMPARE(OrvDesktopFile(path).readName(), QStringLiteral("Rechnik RS"));
    // There is no translation for sr_ME, with or without the modifier, so sr@latin is the first
    // match.
    qputenv("LANG", "sr_ME.UTF-8@latin");
    QCOMPARE(OrvDesktopFile(path).readName(), QStringLiteral("Recnik lat"));
    qputenv("LANG", "sr_ME.UTF-8");
    QCOMPARE(OrvDesktopFile(path).readName(), QStringLiteral("Rechnik"));
}

void OrvDesktopFileTest::untranslated()
{
    QLocale::setDefault(QLocale(QStringLiteral("de_AT")));
    const OrvDesktopFile file(s_runner);
    const OrvConfigGroup group = file.desktopGroup();
    QCOMPARE(group.readEntry("Name", QString()), QStringLiteral("Dateien (AT)"));
    QCOMPARE(group.readEntryUntranslated("Name", QString()), QStringLiteral("Files"));
    QCOMPARE(group.readEntryUntranslated("Comment", QString()),
        QStringLiteral("Line one\nLine two\ttabbed and\\backslash"));
    // A suffix in the key is part of its name and not a translation step, so the untranslated read
    // finds it as well.
    QCOMPARE(group.readEntryUntranslated("Name[de]", QString()), QStringLiteral("Dateien"));
    QCOMPARE(group.readEntryUntranslated("X-Missing", QStringLiteral("none")), QStringLiteral("none"));
    // A key that only has translations has no untranslated value.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("only.desktop"));
    QVERIFY(writeFile(path, "[Desktop Entry]\nName[de_AT]=Nur\n"));
    const OrvDesktopFile only(path);
    QCOMPARE(only.readName(), QStringLiteral("Nur"));
    // hasKey() follows the translated lookup: it is true through Name[de_AT] although the plain
    // key is missing and the untranslated read returns its default.
    QVERIFY(only.desktopGroup().hasKey("Name"));
    QCOMPARE(
        only.desktopGroup().readEntryUntranslated("Name", QStringLiteral("none")), QStringLiteral("none"));
}

void OrvDesktopFileTest::values()
{
    const OrvDesktopFile file(s_runner);
    QCOMPARE(file.fileName(), s_runner);
    QCOMPARE(file.readType(), QStringLiteral("Service"));
    QCOMPARE(file.readIcon(), QStringLiteral("system-file-manager"));
    QCOMPARE(file.readComment(), QStringLiteral("Line one\nLine two\ttabbed and\\backslash"));
    QCOMPARE(file.readGenericName(), QStringLiteral("spaced out"));
    QCOMPARE(file.readUrl(), QStringLiteral("https://example.org/x?y=z"));
    QVERIFY(file.noDisplay());
    QCOMPARE(file.readActions(), (QStringList { "open", "properties" }));

    const OrvConfigGroup group = file.desktopGroup();
    QCOMPARE(group.name(), QStringLiteral("Desktop Entry"));
    // Unknown escapes keep their backslash.
    QCOMPARE(group.readEntry("Exec", QString()), QStringLiteral("run --arg \"a b\" \\$HOME \\q"));
    // One item contains a semicolon and another ends in a backslash, so the list can neither be
    // split at every ";" nor be decoded before it is split.
    QCOMPARE(group.readEntry("Keywords", QStringList()),
        (QStringList { "files", "folders", "semi;colon", "trailing\\" }));
    QCOMPARE(group.readEntry("X-Lumora-Runner-Min-Letter-Count", QVariant(0)).toInt(), 3);
    // 0 is both the default passed in and what toInt() returns for text that is not a number, so
    // this holds whichever of the two applies.
    QCOMPARE(group.readEntry("X-Bad-Count", QVariant(0)).toInt(), 0);
    // The default is false, so true can only come from the file.
    QCOMPARE(group.readEntry("X-Flag", false), true);
    QCOMPARE(group.readEntry("X-Missing", QStringLiteral("fallback")), QStringLiteral("fallback"));
    QVERIFY(group.hasKey("Name"));
    QVERIFY(!group.hasKey("X-Missing"));
    // The key list shows translated keys with their suffix, whatever the current languages are.
    QVERIFY(group.keyList().contains(QStringLiteral("Name[sr@latin]")));
}

void OrvDesktopFileTest::groups()
{
    // Declared outside the block so that it outlives the OrvDesktopFile it is taken from.
    OrvConfigGroup action;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    {
        const OrvDesktopFile file(s_runner);
        // The expected names are in alphabetical order.
        QCOMPARE(file.config()->groupList(),
            (QStringList { "Desktop Action open", "Desktop Action properties", "Desktop Entry" }));
        QVERIFY(file.hasActionGroup(QStringLiteral("open")));
        QVERIFY(!file.hasActionGroup(QStringLiteral("missing")));
        action = file.actionGroup(QStringLiteral("open"));
    }
    // Groups keep the file's data alive.
    QCOMPARE(action.readEntry("Name", QString()), QStringLiteral("\u00d6ffnen"));
    QCOMPARE(action.readEntry("Exec", QString()), QStringLiteral("open %u"));
    QCOMPARE(action.name(), QStringLiteral("Desktop Action open"));
}

void OrvDesktopFileTest::readOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.desktop"));
    QVERIFY(QFile::copy(s_runner, path));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        OrvDesktopFile file(path);
        OrvConfigGroup group = file.desktopGroup();
        // Has to be registered before the first write, since Qt Test matches messages as they
        // arrive. The test fails if the expected text never comes.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Configuration file %1 is read-only; writes are ignored").arg(path)));
        group.writeEntry("Name", "changed");
        group.deleteEntry("Icon"); // no second warning
        group.deleteGroup();
        QCOMPARE(file.readName(), QStringLiteral("Files"));
        QCOMPARE(file.readIcon(), QStringLiteral("system-file-manager"));
        // The ignored writes leave nothing pending, so sync() reports success and the
        // configuration is not dirty.
        QVERIFY(group.sync());
        QVERIFY(!file.config()->isDirty());
    }
    // By now the OrvDesktopFile is destroyed, so the comparison would also catch anything written
    // by its destructor.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void OrvDesktopFileTest::damagedFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.desktop"));
    // An array and not a pointer, so that sizeof covers the text after the embedded NUL.
    static const char content[] = "[Desktop Entry]\n"
                                  "Name=Broken\n"
                                  "this line has no equals sign\n"
                                  "Comment=bad \xff\xfe utf8\n"
                                  "Icon=icon\0garbage\n"
                                  "[Desktop Action cut\n"
                                  "Name=Cut\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The explicit length carries the NUL into the file, where a write by C string would stop at
    // it. The 1 taken off is the terminator the compiler adds.
    file.write(content, sizeof(content) - 1);
    file.close();

    const OrvDesktopFile desktop(path);
    QCOMPARE(desktop.readName(), QStringLiteral("Broken"));
    // Each invalid byte becomes a replacement character of its own, so two bytes give two.
    QCOMPARE(desktop.readComment(), QStringLiteral("bad \ufffd\ufffd utf8"));
    // The value ends at the NUL, and the rest of the line is dropped.
    QCOMPARE(desktop.readIcon(), QStringLiteral("icon"));
    // The line without "=" adds no key and does not stop the lines after it from being read.
    QCOMPARE(desktop.desktopGroup().keyList(), (QStringList { "Comment", "Icon", "Name" }));
    // An unterminated header names its group up to the end of the line.
    QCOMPARE(desktop.actionGroup(QStringLiteral("cut")).readEntry("Name", QString()), QStringLiteral("Cut"));

    // A missing file reads like an empty one: the getters return empty values and the group does
    // not exist.
    const OrvDesktopFile missing(dir.filePath(QStringLiteral("missing.desktop")));
    QVERIFY(missing.readName().isEmpty());
    QVERIFY(!missing.desktopGroup().exists());
    QVERIFY(missing.readActions().isEmpty());
}

// Up to the limit a file is read; one byte more and it is not, with a warning naming the limit.
void OrvDesktopFileTest::sizeLimit()
{
    QTemporaryDir dir;
    const QString atLimit = dir.filePath(QStringLiteral("limit.desktop"));
    const QString overLimit = dir.filePath(QStringLiteral("over.desktop"));
    // The second value is the number of bytes above the limit: 0 for the largest file accepted, 1
    // for the smallest one refused.
    for (const auto &file : { qMakePair(atLimit, 0), qMakePair(overLimit, 1) }) {
        QFile out(file.first);
        QVERIFY(out.open(QIODevice::WriteOnly));
        const QByteArray data = desktopFileOfSize(int(OrvDesktopFile::MaxFileSize) + file.second);
        QCOMPARE(out.write(data), qint64(data.size()));
    }
    // Starts after the files are written, so it collects only what reading them reports.
    WarningCapture warnings;
    QCOMPARE(OrvDesktopFile(atLimit).readName(), QStringLiteral("Big"));
    QCOMPARE(warnings.messages(), QStringList());
    const OrvDesktopFile over(overLimit);
    QVERIFY(over.readName().isEmpty());
    QVERIFY(!over.desktopGroup().exists());
    // The warning comes once for the file; asking it for a name and a group does not repeat it.
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(
        warnings.messages().constFirst().contains(overLimit), qPrintable(warnings.messages().constFirst()));
    QVERIFY2(warnings.messages().constFirst().contains(QLatin1String("1 MiB")),
        qPrintable(warnings.messages().constFirst()));
}

// A file in /proc reports size 0 and may go on and on: reading stops at the limit all the same.
void OrvDesktopFileTest::procFile()
{
    // The file exists only on systems with Linux's /proc, so elsewhere the test is skipped rather
    // than failed.
    if (!QFileInfo(QStringLiteral("/proc/self/pagemap")).isFile()) {
        QSKIP("no /proc/self/pagemap");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pagemap.desktop"));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    QCOMPARE(QFileInfo(path).size(), qint64(0)); // what a size check before reading sees
    WarningCapture warnings;
    QElapsedTimer timer;
    timer.start();
    const OrvDesktopFile file(path);
    // A generous bound: it is there to notice a reader that goes on far beyond the limit, not to
    // measure speed.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(file.config()->groupList().isEmpty());
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(warnings.messages().constFirst().contains(QLatin1String("1 MiB")),
        qPrintable(warnings.messages().constFirst()));
}

void OrvDesktopFileTest::notRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "fifo link";
    QTest::newRow("device") << "/dev/zero";
    QTest::newRow("link to a device") << "/dev/zero link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a folder") << "folder link";
}

// Anything but a regular file, links followed, gives empty groups and a warning, and never blocks.
void OrvDesktopFileTest::notRegularFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    // Both are made for every row, so each kind below finds its target. Opening a FIFO for reading
    // normally waits for a writer, and none ever comes here, so a reader that blocks would hang
    // this test.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    QString path;
    if (kind == QLatin1String("fifo")) {
        path = fifo;
    } else if (kind == QLatin1String("folder")) {
        path = folder;
    } else if (kind == QLatin1String("/dev/zero")) {
        path = kind;
    } else {
        path = dir.filePath(QStringLiteral("link.desktop"));
        // The first word of the kind is the target: "fifo link" gives "fifo" inside the temporary
        // folder, while "/dev/zero link" gives an absolute path that is used unchanged.
        const QString target = kind.section(QLatin1Char(' '), 0, 0);
        QVERIFY(QFile::link(target.startsWith(QLatin1Char('/')) ? target : dir.filePath(target), path));
    }
    WarningCapture warnings;
    const OrvDesktopFile file(path);
    QVERIFY(file.config()->groupList().isEmpty());
    QVERIFY(file.readName().isEmpty());
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(warnings.messages().constFirst().contains(QLatin1String("not a regular file")),
        qPrintable(warnings.messages().constFirst()));
}

void OrvDesktopFileTest::readStatus_data()
{
    QTest::addColumn<QString>("kind");
    // Stored as int, so the enumeration does not have to be registered as a meta type.
    QTest::addColumn<int>("result");
    using S = OrvDesktopFile::ReadStatus;
    QTest::newRow("file") << "file" << int(S::Read);
    QTest::newRow("file at the limit") << "at limit" << int(S::Read);
    QTest::newRow("missing") << "missing" << int(S::Missing);
    // Links are followed, so a link whose target is gone counts as missing.
    QTest::newRow("dangling link") << "dangling" << int(S::Missing);
    QTest::newRow("over the limit") << "over limit" << int(S::TooLarge);
    QTest::newRow("growing past the limit while read") << "proc" << int(S::TooLarge);
    QTest::newRow("FIFO") << "fifo" << int(S::NotRegular);
    QTest::newRow("folder") << "folder" << int(S::NotRegular);
    // A loop never resolves to a target, yet the link itself is there, so it is reported as
    // unreadable and not as missing.
    QTest::newRow("loop of links") << "loop" << int(S::Unreadable);
    QTest::newRow("no read permission") << "unreadable" << int(S::Unreadable);
}

// With a status to report to, what the file was goes there, with the size and time the reader saw,
// and nothing is warned about.
void OrvDesktopFileTest::readStatus()
{
    QFETCH(QString, kind);
    QFETCH(int, result);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("entry.desktop"));
    // "missing" matches none of the branches, so nothing is created at path.
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(path, s_entry));
    } else if (kind == QLatin1String("at limit") || kind == QLatin1String("over limit")) {
        QVERIFY(writeFile(path,
            desktopFileOfSize(int(OrvDesktopFile::MaxFileSize) + (kind == QLatin1String("over limit")))));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
    } else if (kind == QLatin1String("proc")) {
        if (!QFileInfo(QStringLiteral("/proc/self/pagemap")).isFile()) {
            QSKIP("no /proc/self/pagemap");
        }
        QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QCOMPARE(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
    } else if (kind == QLatin1String("loop")) {
        // The link points to itself, so following it can never end at a file.
        QVERIFY(QFile::link(path, path));
    } else if (kind == QLatin1String("unreadable")) {
        // Permission bits do not keep root from reading, so as root the expected failure would not
        // happen.
        if (::geteuid() == 0) {
            QSKIP("root reads every file");
        }
        QVERIFY(writeFile(path, s_entry));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    }
    // Made after the set-up, so the empty list checked below speaks for the read alone.
    WarningCapture warnings;
    OrvDesktopFile::ReadStatus status;
    const OrvDesktopFile file(path, &status);
    QCOMPARE(int(status.result), result);
    QCOMPARE(warnings.messages(), QStringList());
    const QFileInfo info(path);
    if (result == OrvDesktopFile::ReadStatus::Read) {
        QCOMPARE(file.readName(), QStringLiteral("Big"));
        QCOMPARE(status.size, info.size());
        // Nanoseconds are cut to whole milliseconds, the precision of QDateTime: 1234567890 ns
        // becomes 1234 ms.
        QCOMPARE(status.modifiedNs / 1000000, info.lastModified().toMSecsSinceEpoch());
        QVERIFY(status.error.isEmpty());
    } else {
        QVERIFY(file.readName().isEmpty());
        // Among the failures only a missing file leaves the error text empty; the others have to
        // explain themselves.
        QCOMPARE(status.error.isEmpty(), result == OrvDesktopFile::ReadStatus::Missing);
    }
    if (result == OrvDesktopFile::ReadStatus::TooLarge) {
        // This holds for the /proc file too, whose reported size is 0, so the size there must
        // reflect what was read.
        QVERIFY(status.size > OrvDesktopFile::MaxFileSize);
        QVERIFY2(status.error.contains(QLatin1String("1 MiB")), qPrintable(status.error));
    }
    if (result == OrvDesktopFile::ReadStatus::NotRegular) {
        // The time is filled in even though nothing was read: it is that of the FIFO or folder
        // itself.
        QCOMPARE(status.modifiedNs / 1000000, info.lastModified().toMSecsSinceEpoch());
    }
    // In these cases there is no file to take a size or time from, and -1 marks both as unknown.
    // The file without read permission is left out, as its size and time can still be found.
    if (result == OrvDesktopFile::ReadStatus::Missing || kind == QLatin1String("loop")) {
        QCOMPARE(status.size, qint64(-1));
        QCOMPARE(status.modifiedNs, qint64(-1));
    }
}

void OrvDesktopFileTest::isDesktopFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    // The paths need not exist, since only the name is judged: the suffix has to stand at the very
    // end and in lower case.
    QTest::newRow("desktop") << "/usr/share/findra/dbusplugins/x.desktop" << true;
    QTest::newRow("relative") << "x.desktop" << true;
    QTest::newRow("other suffix") << "x.json" << false;
    QTest::newRow("suffix inside") << "x.desktop.bak" << false;
    QTest::newRow("upper case") << "X.DESKTOP" << false;
    QTest::newRow("empty") << "" << false;
}

void OrvDesktopFileTest::isDesktopFile()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(OrvDesktopFile::isDesktopFile(path), expected);
}

QTEST_GUILESS_MAIN(OrvDesktopFileTest)

#include "tst_orvdesktopfile.moc"
