/*
 * Exercises OrvConfig, OrvConfigGroup and OrvSharedConfig through their public calls and through
 * what they leave on disk. main() first points HOME and the XDG folders into a temporary tree, so
 * relative file names resolve below s_root, while most tests use absolute paths from freshFile().
 * The usual path is to write through one object, sync it or let its destructor do so, and read the
 * result back through another object or as raw bytes. The failure tests count warnings with
 * WarningCapture and check that the changes stay pending and the folder's contents are unchanged.
 * For one test, open() and open64() are replaced in the whole process to record how temporary
 * files are created.
 */
#include "warningcapture.h"
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvsharedconfig.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <thread>
#include <vector>

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by main() before a test runs. userConfigDir() and systemDir() must go on naming the same
// folders that main() puts into XDG_CONFIG_HOME and XDG_CONFIG_DIRS, or files planted by the tests
// are not found.
QString s_root; // the test's own XDG folders live below this

QString userConfigDir()
{
    return s_root + QStringLiteral("/home/config");
}

// main() lists folder 1 before folder 2 in XDG_CONFIG_DIRS, so 1 takes precedence over 2.
QString systemDir(int n)
{
    return s_root + QStringLiteral("/sys%1").arg(n);
}

// Replaces what the file held, so rows that share a path do not see each other's content. A failed
// check in here marks the test as failed but returns only from this helper; the caller carries on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// A file that cannot be opened and an empty one both give an empty array, so an empty result does
// not prove that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Goes down one name at a time, so a name such as "a][b" is passed as one name and is not split
// into two levels.
OrvConfigGroup groupAt(OrvConfigBase *config, const QStringList &path)
{
    OrvConfigGroup group(config, path.value(0));
    for (int i = 1; i < path.size(); ++i) {
        group = group.group(path.at(i));
    }
    return group;
}

// A clean file: UTF-8 without NUL bytes, every line empty, a header, or an entry.
void verifyClean(const QByteArray &data)
{
    QVERIFY(!data.contains('\0'));
    // Bytes that are no valid UTF-8 decode to U+FFFD, which encodes to other bytes, so only valid
    // text survives the trip unchanged. A leading byte order mark is dropped when decoding and
    // would show up here too.
    QCOMPARE(QString::fromUtf8(data).toUtf8(), data);
    const QList<QByteArray> lines = data.split('\n');
    for (const QByteArray &line : lines) {
        // Only the start of the line goes into the message, as damagedFiles() has values of 10
        // MiB.
        QVERIFY2(line.isEmpty() || line.startsWith('[') || line.contains('='), line.left(80).constData());
    }
}

// The names in a folder, hidden ones included.
QStringList entriesOf(const QString &folder)
{
    // QDir::System is needed for symbolic links whose target is missing, which QDir otherwise
    // leaves out. The tests with dangling links rely on seeing them.
    QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Sorts by character code, so expected lists must be in that order: "rc", "rc.tmp~", "victim".
    names.sort();
    return names;
}

QString linkTarget(const QString &path)
{
    char buffer[4096];
    // readlink() adds no terminating NUL, so the text is cut by the returned length. It fails on
    // anything but a link, which gives an empty string here.
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(length)));
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    // stat() follows links, so this is the mode of the file at the end of a chain. On failure the
    // result has bits above 07777 and equals no real mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

bool isSymLink(const QString &path)
{
    struct stat info;
    // lstat() looks at the link itself; stat() would describe its target and the test would be
    // false for a link.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Makes path a sparse file of size bytes that starts with head: the size costs no disk.
void makeSparse(const QString &path, const QByteArray &head, qint64 size)
{
    writeFile(path, head);
    QFile file(path);
    // Growing the file leaves a hole behind head that reads as NUL bytes.
    QVERIFY(file.resize(size));
    QCOMPARE(QFileInfo(path).size(), size);
}

// For files too large to load whole: hugeFile() checks the first bytes of files over 4 GiB with
// it.
QByteArray readHead(const QString &path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

} // namespace

class OrvConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void typedValues_data();
    void typedValues();
    void tolerantReading_data();
    void tolerantReading();
    void documentedFormat();
    void groups();
    void deleting();
    void fileNames();
    void sharedObjects();
    void nonPersistentWrites();
    void reparse();
    void mergeWithOtherWriters();
    void mergeEntry();
    void precedence_data();
    void precedence();
    void damagedFiles_data();
    void damagedFiles();
    void unwritableFolder();
    void unreadableFile();
    void plantedTemporaryFile_data();
    void plantedTemporaryFile();
    void temporaryFileMode();
    void staleTemporaryFiles();
    void symlinkChain();
    void danglingSymlink_data();
    void danglingSymlink();
    void longSymlinkChain();
    void hugeFile_data();
    void hugeFile();
    void fileAtTheLimit();
    void writeOverTheLimit();
    void procFile();
    void plantedLockFile();
    void threads();
    void reopenFromThreads();

private:
    // Builds a path and touches nothing on disk. Rows that pass the same name, as in
    // tolerantReading(), therefore find the file of the row before. Where a row's tag goes into
    // the name, the tag must not contain a slash.
    QString freshFile(const QString &name) { return m_dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir m_dir;
};

// Each row's tag becomes part of a file name in roundTrip(). The stored text has to pass
// verifyClean(), so line breaks and NUL characters in keys, values and group names must be written
// in escaped form.
void OrvConfigTest::roundTrip_data()
{
    QTest::addColumn<QStringList>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value"); // QString or QStringList

    const QStringList g { QStringLiteral("General") };
    // Decodes UTF-8, so the two bytes \xc3\xbc become the one character ü.
    const auto s = [](const char *text) { return QVariant(QString::fromUtf8(text)); };
    const auto l = [](std::initializer_list<const char *> items) {
        QStringList list;
        for (const char *item : items) {
            list << QString::fromUtf8(item);
        }
        return QVariant(list);
    };

    QTest::newRow("plain") << g << "key" << s("value");
    QTest::newRow("empty string") << g << "key" << s("");
    QTest::newRow("structure characters") << g << "key" << s("a=b [c] d;e,f #g");
    QTest::newRow("looks like a header") << g << "key" << s("[not a group]");
    QTest::newRow("looks like a comment") << g << "key" << s("# not a comment");
    QTest::newRow("line breaks") << g << "key" << s("one\ntwo\r\nthree\r");
    QTest::newRow("outer spaces") << g << "key" << s("  padded  ");
    QTest::newRow("only spaces") << g << "key" << s("   ");
    QTest::newRow("tabs and controls") << g << "key" << s("\tx\x01y\x1b\x7f\t");
    QTest::newRow("backslashes") << g << "key" << s("C:\\new\\x41\\s\\");
    // The literal is split after \x9f because a hex escape takes in all hex digits that follow,
    // and the "e" would become part of it.
    QTest::newRow("non-ascii") << g << "key"
                               << s("Gr\xc3\xbc\xc3\x9f"
                                    "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x89");
    // Put together from parts, as a C string would end at the NUL.
    QTest::newRow("NUL character") << g << "key"
                                   << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));

    QTest::newRow("key with structure characters") << g << "k=e[y] #;,\\" << s("v");
    QTest::newRow("key starting with [") << g << "[key]" << s("v");
    QTest::newRow("key starting with #") << g << "#key" << s("v");
    QTest::newRow("key with outer spaces") << g << " key " << s("v");
    QTest::newRow("key with line break") << g << "two\nlines" << s("v");
    QTest::newRow("empty key") << g << "" << s("v");
    QTest::newRow("non-ascii key") << g << "Schl\xc3\xbcssel" << s("v");

    QTest::newRow("root group") << QStringList() << "key" << s("v");
    QTest::newRow("group with brackets") << QStringList { QStringLiteral("a]b[c") } << "key" << s("v");
    // A header that did not escape the brackets would read back as group "b" inside "a"; the
    // comparison of groupList() in roundTrip() would catch that.
    QTest::newRow("group looking nested") << QStringList { QStringLiteral("a][b") } << "key" << s("v");
    QTest::newRow("group with slash and equals")
        << QStringList { QStringLiteral("x/y=z") } << "key" << s("v");
    QTest::newRow("group with line break") << QStringList { QStringLiteral("x\ny") } << "key" << s("v");
    QTest::newRow("group with outer spaces") << QStringList { QStringLiteral(" g ") } << "key" << s("v");
    QTest::newRow("empty group name") << QStringList { QString() } << "key" << s("v");
    QTest::newRow("nested awkward groups") << QStringList { QStringLiteral("[a]"), QStringLiteral("b\\"),
        QString(), QStringLiteral("\xe2\x82\xac") }
                                           << "key" << s("v");

    // The next three rows must stay distinct in the file. Joining with commas alone gives the same
    // empty text for no element and for one empty element, so the format has to mark one of them.
    QTest::newRow("empty list") << g << "key" << l({});
    QTest::newRow("one empty element") << g << "key" << l({ "" });
    QTest::newRow("two empty elements") << g << "key" << l({ "", "" });
    QTest::newRow("empty last element") << g << "key" << l({ "a", "" });
    QTest::newRow("empty first element") << g << "key" << l({ "", "a" });
    QTest::newRow("separators in elements") << g << "key" << l({ "a,b", ",", "c;d", "\\," });
    // An element that ends in a backslash must not turn the separator after it into an escaped
    // comma, which would join two elements into one.
    QTest::newRow("backslash ends element") << g << "key" << l({ "a\\", "b\\\\", "\\" });
    QTest::newRow("spaces in elements") << g << "key" << l({ " a ", "b ", " " });
    QTest::newRow("line breaks in elements") << g << "key" << l({ "x\ny", "\xc3\xa9" });
    QTest::newRow("single element") << g << "key" << l({ "only" });
}

// Written, synced and read back by a fresh object; the writing object reads the same before and after.
void OrvConfigTest::roundTrip()
{
    QFETCH(QStringList, group);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    const QString path = freshFile(QStringLiteral("roundtrip-%1").arg(QTest::currentDataTag()));
    const bool isList = value.userType() == QMetaType::QStringList;

    // No row stores "absent", so a missing entry cannot pass for a stored one, and a lost empty
    // string is told from a kept one.
    const auto read = [&](OrvConfigGroup g) {
        return isList ? QVariant(g.readEntry(key, QStringList { QStringLiteral("absent") }))
                      : QVariant(g.readEntry(key, QStringLiteral("absent")));
    };
    {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        OrvConfigGroup g = groupAt(&config, group);
        if (isList) {
            g.writeEntry(key, value.toStringList());
        } else {
            g.writeEntry(key, value.toString());
        }
        // Read three times from different states: the pending write in memory, the state after
        // sync, and further down a new object that knows only the file.
        QCOMPARE(read(g), value);
        QVERIFY(config.sync());
        QCOMPARE(read(g), value);
    }
    verifyClean(readFile(path));
    OrvConfig reread(path, OrvConfig::SimpleConfig);
    const OrvConfigGroup g = groupAt(&reread, group);
    QCOMPARE(read(g), value);
    QCOMPARE(g.keyList(), QStringList { key });
    QVERIFY(g.exists());
    if (!group.isEmpty()) {
        QCOMPARE(reread.groupList(), QStringList { group.constFirst() });
    }
}

// The rows cover types that are easily cut short when stored as text. Tags again become part of
// file names.
void OrvConfigTest::typedValues_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("bool true") << QVariant(true);
    QTest::newRow("bool false") << QVariant(false);
    QTest::newRow("int") << QVariant(-42);
    QTest::newRow("int max") << QVariant(std::numeric_limits<int>::max());
    // 2 to the power of 40 is 1099511627776, which does not fit into 32 bits, so a detour through
    // int would lose it.
    QTest::newRow("qint64") << QVariant(qint64(1) << 40);
    // The sum is 0.30000000000000004 as a double. It takes 17 significant digits to get the same
    // value back; fewer would read as 0.3 and fail the comparison.
    QTest::newRow("double") << QVariant(0.1 + 0.2);
    QTest::newRow("date time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::UTC));
    QTest::newRow("date") << QVariant(QDate(1999, 12, 31));
    QTest::newRow("byte array") << QVariant(QByteArray("bytes=\n\xc3\xa4"));
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("https://example.org/a b?c=d")));
    QTest::newRow("string list in variant") << QVariant(QStringList { QStringLiteral("a,"), QString() });
    QTest::newRow("variant list") << QVariant(QVariantList { QStringLiteral("x"), QStringLiteral("y") });
}

void OrvConfigTest::typedValues()
{
    QFETCH(QVariant, value);
    const QString path = freshFile(QStringLiteral("typed-%1").arg(QTest::currentDataTag()));
    {
        // No sync here: the object goes out of scope at the end of the block and its destructor
        // writes the pending entry.
        OrvConfig config(path, OrvConfig::SimpleConfig);
        config.group("Types").writeEntry("value", value);
    }
    OrvConfig config(path, OrvConfig::SimpleConfig);
    const OrvConfigGroup group = config.group("Types");
    // The default's type decides the type read; it differs from the value, so a default cannot pass for it.
    const QVariant aDefault = value.userType() == QMetaType::Bool ? QVariant(!value.toBool())
                                                                  : QVariant(value.userType(), nullptr);
    const QVariant read = group.readEntry("value", aDefault);
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);

    // The overloads with a plain C++ default must agree with the variant one. Their defaults
    // differ from the stored values, for example 0 against -42.
    if (value.userType() == QMetaType::Bool) {
        QCOMPARE(group.readEntry("value", !value.toBool()), value.toBool());
    } else if (value.userType() == QMetaType::Int) {
        QCOMPARE(group.readEntry("value", 0), value.toInt());
    } else if (value.userType() == QMetaType::Double) {
        QCOMPARE(group.readEntry("value", 0.0), value.toDouble());
    } else if (value.userType() == QMetaType::LongLong) {
        QCOMPARE(group.readEntry("value", qint64(0)), value.toLongLong());
    }
}

void OrvConfigTest::tolerantReading_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QVariant>("aDefault");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("yes") << "yes" << QVariant(false) << QVariant(true);
    QTest::newRow("On") << "On" << QVariant(false) << QVariant(true);
    QTest::newRow("1") << "1" << QVariant(false) << QVariant(true);
    QTest::newRow("TRUE padded") << "  TRUE " << QVariant(false) << QVariant(true);
    QTest::newRow("no") << "no" << QVariant(true) << QVariant(false);
    QTest::newRow("OFF") << "OFF" << QVariant(true) << QVariant(false);
    QTest::newRow("0") << "0" << QVariant(true) << QVariant(false);
    // Text that is no known bool, the empty one included, counts as no value at all and leaves the
    // default standing; it does not mean false.
    QTest::newRow("bool garbage keeps default") << "maybe" << QVariant(true) << QVariant(true);
    QTest::newRow("empty bool keeps default") << "" << QVariant(true) << QVariant(true);
    QTest::newRow("int padded") << " 17 " << QVariant(0) << QVariant(17);
    // A number must be readable as a whole or not at all: "12abc" does not give 12, "3.5" gives
    // neither 3 nor 4, and 99999999999 is beyond the int maximum of 2147483647. Each gives the
    // default 5.
    QTest::newRow("int garbage keeps default") << "12abc" << QVariant(5) << QVariant(5);
    QTest::newRow("int from fraction keeps default") << "3.5" << QVariant(5) << QVariant(5);
    QTest::newRow("int overflow keeps default") << "99999999999" << QVariant(5) << QVariant(5);
    QTest::newRow("double garbage keeps default") << "x1" << QVariant(2.5) << QVariant(2.5);
    // A string is split at its commas only, so the space in "b c" stays inside the element.
    QTest::newRow("string as list") << "a,b c" << QVariant(QStringList())
                                    << QVariant(QStringList { "a", "b c" });
    QTest::newRow("bad date keeps default")
        << "yesterday" << QVariant(QDate(2000, 1, 1)) << QVariant(QDate(2000, 1, 1));
}

// Values in files are often typed by hand.
void OrvConfigTest::tolerantReading()
{
    QFETCH(QString, stored);
    QFETCH(QVariant, aDefault);
    QFETCH(QVariant, expected);
    OrvConfig config(freshFile(QStringLiteral("tolerant")), OrvConfig::SimpleConfig);
    OrvConfigGroup group = config.group("G");
    // Stored as a plain string, so the text reaches the typed read the way a hand-typed value
    // would. No sync is needed, as the read is served from memory.
    group.writeEntry("k", stored);
    QCOMPARE(group.readEntry("k", aDefault), expected);
    if (aDefault.userType() == QMetaType::Bool) {
        QCOMPARE(group.readEntry("k", aDefault.toBool()), expected.toBool());
    }
    if (aDefault.userType() == QMetaType::Int) {
        QCOMPARE(group.readEntry("k", aDefault.toInt()), expected.toInt());
    }
}

// The example of docs/config-format.md reads as that page says.
void OrvConfigTest::documentedFormat()
{
    OrvConfig config(QStringLiteral(TERN5_TEST_DATA_DIR "/config/documented.conf"), OrvConfig::SimpleConfig);
    QCOMPARE(config.groupList(), (QStringList { "General", "Odd]name", "Runners" }));
    // The version entry belongs to no named group; it is reached through the parent of a top-level
    // group, which is the root group.
    QCOMPARE(config.group("General").parent().readEntry("version", 0), 3);
    const OrvConfigGroup general = config.group("General");
    QCOMPARE(general.readEntry("HistoryEnabled", true), false);
    QCOMPARE(general.readEntry("Greeting", QString()), QStringLiteral(" Hello, world! "));
    QCOMPARE(general.readEntry("Path", QString()), QStringLiteral("C:\\temp\\new"));
    QCOMPARE(general.readEntry("Poem", QString()), QStringLiteral("first line\nsecond line"));
    const OrvConfigGroup runners = config.group("Runners");
    QCOMPARE(
        runners.readEntry("Order", QStringList()), (QStringList { "calculator", "files", "web,search" }));
    QCOMPARE(runners.group("calculator").readEntry("Precision", 0), 4);
    QCOMPARE(runners.groupList(), QStringList { "calculator" });
    // In the file the key's own "=" must be escaped, while those in the value need not be told
    // apart from the first separator.
    QCOMPARE(config.group("Odd]name").group("with[brackets").readEntry("key=with=equals", QString()),
        QStringLiteral("value = with = equals"));
}

// Follows three nested levels through one config object. The handles are views: writing through
// one changes what the others read, and making a handle creates nothing.
void OrvConfigTest::groups()
{
    OrvConfig config(freshFile(QStringLiteral("groups")), OrvConfig::SimpleConfig);
    OrvConfigGroup parent = config.group("Parent");
    OrvConfigGroup child = parent.group("Child");
    OrvConfigGroup grandChild = OrvConfigGroup(&child, QStringLiteral("Grand"));

    // Valid means that the handle belongs to a config; existing means that an entry lies in the
    // group or below it. A new handle is therefore the first without the second.
    QVERIFY(parent.isValid() && !parent.exists());
    QVERIFY(!config.hasGroup("Parent"));
    grandChild.writeEntry("deep", 3);
    // A group with entries only further down exists, but has no keys of its own.
    QVERIFY(parent.exists());
    QVERIFY(config.hasGroup("Parent"));
    QVERIFY(parent.keyList().isEmpty());
    QCOMPARE(parent.groupList(), QStringList { "Child" });
    QVERIFY(parent.hasGroup("Child"));
    QVERIFY(!parent.hasGroup("Grand"));

    parent.writeEntry("key", "parent");
    child.writeEntry("key", "child");
    QCOMPARE(parent.readEntry("key", QString()), QStringLiteral("parent"));
    QCOMPARE(child.readEntry("key", QString()), QStringLiteral("child"));
    QVERIFY(!grandChild.hasKey("key"));
    // The nested group is not found under its bare name at the top level.
    QVERIFY(!config.group("Child").exists());

    // Another handle on the same group sees writes at once.
    QCOMPARE(config.group("Parent").group("Child").readEntry("key", QString()), QStringLiteral("child"));
    QCOMPARE(config.group("Parent").group("Child").group("Grand").readEntry("deep", 0), 3);

    // Names and the parent chain up to the root group.
    QCOMPARE(grandChild.name(), QStringLiteral("Grand"));
    QCOMPARE(grandChild.groupPath(), (QStringList { "Parent", "Child", "Grand" }));
    QCOMPARE(grandChild.parent().name(), QStringLiteral("Child"));
    QCOMPARE(grandChild.parent().parent().readEntry("key", QString()), QStringLiteral("parent"));
    const OrvConfigGroup root = parent.parent();
    QVERIFY(root.isValid());
    // The root group reports a placeholder as its name but an empty groupPath(), so code that
    // needs the position should use the path.
    QCOMPARE(root.name(), QStringLiteral("<default>"));
    QVERIFY(root.groupPath().isEmpty());
    QCOMPARE(root.groupList(), QStringList { "Parent" });
    QVERIFY(!root.parent().isValid());
    QCOMPARE(grandChild.config(), &config);
    // This config was made directly and not by OrvSharedConfig, so the group has a config() but no
    // shared handle to give.
    QVERIFY(!grandChild.sharedConfig());

    // Group names are not paths: "Parent/Child" is a top-level group of its own.
    QVERIFY(!config.group("Parent/Child").exists());

    // An invalid group reads defaults and ignores writes.
    OrvConfigGroup invalid;
    QVERIFY(!invalid.isValid() && !invalid.exists());
    invalid.writeEntry("k", "v");
    QCOMPARE(invalid.readEntry("k", "default"), QStringLiteral("default"));
    QVERIFY(!invalid.sync());
    QVERIFY(!invalid.group("sub").isValid());
    QVERIFY(!OrvConfigGroup(OrvSharedConfig::Ptr(), "g").isValid());

    // Keys are listed sorted; values written through one group are visible through any other.
    child.writeEntry("b", 1);
    child.writeEntry("a", 2);
    QCOMPARE(parent.group("Child").keyList(), (QStringList { "a", "b", "key" }));
    QCOMPARE(child.entryMap().value(QStringLiteral("key")), QStringLiteral("child"));
}

// Works in three steps on one file: fill it, delete and rewrite in it, then check the result with
// a new object. The state carries over from block to block through the disk only.
void OrvConfigTest::deleting()
{
    const QString path = freshFile(QStringLiteral("deleting"));
    {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        OrvConfigGroup a = config.group("A");
        a.writeEntry("keep", "1");
        a.writeEntry("drop", "2");
        a.group("Sub").writeEntry("x", "3");
        a.group("Sub").group("Deeper").writeEntry("y", "4");
        config.group("B").writeEntry("z", "5");
        QVERIFY(config.sync());
    }
    {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        OrvConfigGroup a = config.group("A");
        a.deleteEntry("drop");
        QVERIFY(!a.hasKey("drop"));
        QCOMPARE(a.readEntry("drop", "gone"), QStringLiteral("gone"));
        // Takes "Sub" away with all its levels. The entry written below comes later, so the sync
        // must apply the deletion first and the write second: the file ends with Sub/new and
        // without Sub/x or Deeper/y.
        a.deleteGroup("Sub");
        QVERIFY(!a.hasGroup("Sub"));
        QVERIFY(!a.group("Sub").group("Deeper").exists());
        // Written after the group was deleted: kept.
        a.group("Sub").writeEntry("new", "6");
        QVERIFY(config.isDirty());
        QVERIFY(config.sync());
        QVERIFY(!config.isDirty());
    }
    {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        const OrvConfigGroup a = config.group("A");
        QCOMPARE(a.keyList(), QStringList { "keep" });
        QCOMPARE(a.group("Sub").keyList(), QStringList { "new" });
        QVERIFY(!a.group("Sub").hasGroup("Deeper"));
        QCOMPARE(config.group("B").readEntry("z", QString()), QStringLiteral("5"));
        // Left pending on purpose of the check after the block, which reads the file once the
        // destructor has written it.
        config.deleteGroup("A");
        QCOMPARE(config.groupList(), QStringList { "B" });
    }
    QVERIFY(!readFile(path).contains("[A]"));
}

void OrvConfigTest::fileNames()
{
    OrvConfig relative(QStringLiteral("sub/namedrc"), OrvConfig::SimpleConfig);
    // name() gives back what the caller passed; only filePath() is resolved against the folder for
    // the location type.
    QCOMPARE(relative.name(), QStringLiteral("sub/namedrc"));
    QCOMPARE(relative.filePath(), userConfigDir() + QStringLiteral("/sub/namedrc"));
    QCOMPARE(relative.locationType(), QStandardPaths::GenericConfigLocation);
    QCOMPARE(relative.openFlags(), OrvConfig::OpenFlags(OrvConfig::SimpleConfig));
    relative.group("g").writeEntry("k", "v");
    QVERIFY(relative.sync()); // creates the missing folder
    QVERIFY(QFile::exists(userConfigDir() + QStringLiteral("/sub/namedrc")));

    OrvConfig data(QStringLiteral("staterc"), OrvConfig::NoGlobals, QStandardPaths::GenericDataLocation);
    QCOMPARE(data.filePath(), s_root + QStringLiteral("/home/data/staterc"));

    // The folder "abs" does not exist, so the ".." has to be resolved in the text of the path and
    // not on disk.
    const OrvConfig absolute(freshFile(QStringLiteral("abs/../absolute")));
    QCOMPARE(absolute.filePath(), freshFile(QStringLiteral("absolute")));

    const OrvConfig application;
    QCOMPARE(application.name(), QCoreApplication::applicationName() + QStringLiteral("rc"));
    QCOMPARE(application.filePath(), userConfigDir() + QLatin1Char('/') + application.name());
}

// Follows one shared object from its first opening to its last handle. Counting handles matters
// here: the local pointers are dropped one after the other until the group is the only owner, then
// the group goes as well.
void OrvConfigTest::sharedObjects()
{
    const QString name = QStringLiteral("sharedrc");
    OrvSharedConfig::Ptr first = OrvSharedConfig::openConfig(name);
    OrvSharedConfig::Ptr second = OrvSharedConfig::openConfig(name, OrvConfig::FullConfig);
    QCOMPARE(first.data(), second.data());
    // The same file by its absolute name is the same object too.
    QCOMPARE(OrvSharedConfig::openConfig(first->filePath()).data(), first.data());
    // Other open flags or location make another object.
    QVERIFY(OrvSharedConfig::openConfig(name, OrvConfig::SimpleConfig).data() != first.data());
    QVERIFY(
        OrvSharedConfig::openConfig(name, OrvConfig::FullConfig, QStandardPaths::GenericDataLocation).data()
        != first.data());

    // The group takes a share in the object. Its write stays pending in memory until the last
    // handle is gone, which the checks on the file below depend on.
    OrvConfigGroup group(first, "G");
    group.writeEntry("k", "pending");
    QCOMPARE(OrvConfigGroup(second, "G").readEntry("k", QString()), QStringLiteral("pending"));
    QCOMPARE(group.sharedConfig().data(), first.data());

    // A group keeps its file object alive and in use.
    OrvSharedConfig *raw = first.data();
    first.reset();
    second.reset();
    QCOMPARE(OrvSharedConfig::openConfig(name).data(), raw);
    // Dropping two of the three handles must not have written anything.
    QVERIFY(!QFile::exists(raw->filePath()));

    // The last handle writes pending changes; a new object reads the file anew.
    const QString path = raw->filePath();
    group = OrvConfigGroup();
    QVERIFY(QFile::exists(path));
    // The temporary object is destroyed at the end of the statement, which writes the change
    // before the file is opened again.
    OrvConfig(path, OrvConfig::SimpleConfig).group("G").writeEntry("k", "changed on disk");
    OrvSharedConfig::Ptr fresh = OrvSharedConfig::openConfig(name);
    QCOMPARE(fresh->group("G").readEntry("k", QString()), QStringLiteral("changed on disk"));
}

void OrvConfigTest::nonPersistentWrites()
{
    const QString path = freshFile(QStringLiteral("transient"));
    OrvConfig config(path, OrvConfig::SimpleConfig);
    OrvConfigGroup group = config.group("G");
    group.writeEntry("saved", "yes");
    // Empty flags leave out the persistent one, so the value lives in this object only.
    group.writeEntry("memory", "only here", OrvConfigBase::WriteConfigFlags());
    QVERIFY(config.sync());
    // Still read after sync and reparse, never written.
    config.reparseConfiguration();
    QCOMPARE(group.readEntry("memory", QString()), QStringLiteral("only here"));
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").keyList(), QStringList { "saved" });
    // A persistent write replaces it.
    group.writeEntry("memory", "now saved");
    QVERIFY(config.sync());
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("memory", QString()),
        QStringLiteral("now saved"));
}

void OrvConfigTest::reparse()
{
    const QString path = freshFile(QStringLiteral("reparse"));
    OrvConfig reader(path, OrvConfig::SimpleConfig);
    // The handle is kept across the reparse and must show the new content without being fetched
    // again.
    OrvConfigGroup readerGroup = reader.group("G");
    QCOMPARE(readerGroup.readEntry("k", "unset"), QStringLiteral("unset"));
    {
        OrvConfig writer(path, OrvConfig::SimpleConfig);
        writer.group("G").writeEntry("k", "from writer");
        writer.group("G").writeEntry("other", "x");
    }
    // Cached until reparsed.
    QCOMPARE(readerGroup.readEntry("k", "unset"), QStringLiteral("unset"));
    readerGroup.writeEntry("mine", "pending");
    // The writer has already stored "x" for this key, so the reparse meets a conflict; the pending
    // value must win in memory and later in the file.
    readerGroup.writeEntry("other", "mine wins");
    reader.reparseConfiguration();
    QCOMPARE(readerGroup.readEntry("k", "unset"), QStringLiteral("from writer"));
    // Unsynced changes survive the reparse and are still pending.
    QCOMPARE(readerGroup.readEntry("mine", QString()), QStringLiteral("pending"));
    QCOMPARE(readerGroup.readEntry("other", QString()), QStringLiteral("mine wins"));
    QVERIFY(reader.isDirty());
    // Reparsing only reads: the pending entries are merged into memory and not written out.
    QVERIFY(!readFile(path).contains("mine"));
    QVERIFY(reader.sync());
    const OrvConfig written(path, OrvConfig::SimpleConfig);
    const OrvConfigGroup check = written.group("G");
    QCOMPARE(check.keyList(), (QStringList { "k", "mine", "other" }));
    QCOMPARE(check.readEntry("other", QString()), QStringLiteral("mine wins"));
}

// Two objects on one file stand for two processes: each sync keeps what the other wrote.
void OrvConfigTest::mergeWithOtherWriters()
{
    const QString path = freshFile(QStringLiteral("merge"));
    {
        OrvConfig seed(path, OrvConfig::SimpleConfig);
        seed.group("Shared").writeEntry("old", "1");
        seed.group("Shared").writeEntry("contested", "seed");
        seed.group("Gone").writeEntry("x", "1");
    }
    // Both objects read the seeded file before either of them changes it, so each holds a copy
    // that the other's sync makes out of date.
    OrvConfig a(path, OrvConfig::SimpleConfig);
    OrvConfig b(path, OrvConfig::SimpleConfig);
    a.group("Shared").writeEntry("fromA", "a");
    a.group("Shared").deleteEntry("old");
    a.group("Shared").writeEntry("contested", "a");
    b.group("Shared").writeEntry("fromB", "b");
    b.group("Other").writeEntry("y", "b");
    b.group("Shared").writeEntry("contested", "b");
    b.deleteGroup("Gone");
    // After this sync the file holds Shared with contested=a and fromA, and still Gone. The sync
    // of b then sets contested=b, adds fromB and Other, and removes Gone. The key "old" stays
    // deleted although b still had it in memory.
    QVERIFY(a.sync());
    QVERIFY(b.sync());
    // b never saw a's keys in memory; they survive because only b's own changes were applied.
    const OrvConfig result(path, OrvConfig::SimpleConfig);
    const OrvConfigGroup shared = result.group("Shared");
    QCOMPARE(shared.keyList(), (QStringList { "contested", "fromA", "fromB" }));
    QCOMPARE(shared.readEntry("contested", QString()), QStringLiteral("b")); // synced last
    QCOMPARE(result.groupList(), (QStringList { "Other", "Shared" }));
    // After its sync, b holds the merged file.
    QCOMPARE(b.group("Shared").readEntry("fromA", QString()), QStringLiteral("a"));
}

// A merge is stored as a function, not as a value. It runs at once on the value in memory and
// again at sync on the value then in the file, so it has to depend on its argument alone.
void OrvConfigTest::mergeEntry()
{
    const QString path = freshFile(QStringLiteral("mergeentry"));
    const auto append = [](const QString &item) {
        // The item is captured by value, because the function is kept and run again after append()
        // has returned.
        return [item](const QStringList &value) { return value + QStringList { item }; };
    };
    {
        OrvConfig seed(path, OrvConfig::SimpleConfig);
        seed.group("G").writeEntry("list", QStringList { "seed" });
    }
    OrvConfig a(path, OrvConfig::SimpleConfig);
    OrvConfig b(path, OrvConfig::SimpleConfig);
    OrvConfigGroup ga = a.group("G");
    // Applied at once to what this object holds; two merges before a sync compose in order.
    ga.mergeEntry(QStringLiteral("list"), append(QStringLiteral("a1")));
    ga.mergeEntry(QStringLiteral("list"), append(QStringLiteral("a2")));
    QCOMPARE(ga.readEntry("list", QStringList()), (QStringList { "seed", "a1", "a2" }));
    // Another writer changes the file meanwhile: at sync the merges run on the file's value.
    b.group("G").writeEntry("list", QStringList { "b" });
    QVERIFY(b.sync());
    QVERIFY(a.sync());
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("list", QStringList()),
        (QStringList { "b", "a1", "a2" }));
    QCOMPARE(ga.readEntry("list", QStringList()), (QStringList { "b", "a1", "a2" }));

    // A plain write replaces pending merges; a merge after a pending plain write changes that write.
    ga.mergeEntry(QStringLiteral("list"), append(QStringLiteral("lost")));
    ga.writeEntry("list", QStringList { "plain" });
    ga.mergeEntry(QStringLiteral("list"), append(QStringLiteral("after")));
    b.reparseConfiguration();
    b.group("G").writeEntry("list", QStringList { "b2" });
    QVERIFY(b.sync());
    QVERIFY(a.sync());
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("list", QStringList()),
        (QStringList { "plain", "after" }));

    // A merge onto a key the file lacks starts from an empty list; a reparse keeps it pending.
    ga.mergeEntry(QStringLiteral("fresh"), append(QStringLiteral("x")));
    a.reparseConfiguration();
    QCOMPARE(ga.readEntry("fresh", QStringList()), QStringList { "x" });
    QVERIFY(a.isDirty());
    QVERIFY(a.sync());
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("fresh", QStringList()),
        QStringList { "x" });
}

// Each row names a key that precedence() plants in some of the layers. An empty expected value
// means that no layer in use has the key, and hasKey() must then be false.
void OrvConfigTest::precedence_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("afterDelete"); // once the user's value is deleted

    // Layers, highest first: user file, user globals, sys1 file, sys2 file, sys1 globals, sys2 globals.
    const int full = OrvConfig::FullConfig;
    const int cascade = OrvConfig::CascadeConfig;
    const int globals = OrvConfig::IncludeGlobals;
    const int simple = OrvConfig::SimpleConfig;
    // The key is in the user's file, in both system files and in the user's globals. Deleting the
    // user's value uncovers the next layer, the globals.
    QTest::newRow("full: user wins") << full << "all"
                                     << "user"
                                     << "user-globals";
    // The key is missing from the user's own file, so deleting it there uncovers nothing new and
    // both columns agree.
    QTest::newRow("full: globals over system") << full << "noUser"
                                               << "user-globals"
                                               << "user-globals";
    // The candidates are "sys1", "sys2" and the "g" from the globals of folder 1. Getting "sys1"
    // shows both that the earlier folder wins and that a system file beats system globals.
    QTest::newRow("full: earlier system folder wins") << full << "sysOnly"
                                                      << "sys1"
                                                      << "sys1";
    QTest::newRow("full: later system folder") << full << "sys2Only"
                                               << "sys2"
                                               << "sys2";
    QTest::newRow("full: system globals lowest") << full << "sysGlobalsOnly"
                                                 << "sys1-globals"
                                                 << "sys1-globals";
    // Without the globals layer the deletion goes straight through to the first system file.
    QTest::newRow("no globals: system under user") << cascade << "all"
                                                   << "user"
                                                   << "sys1";
    QTest::newRow("no globals: globals ignored") << cascade << "noUser"
                                                 << "sys1"
                                                 << "sys1";
    QTest::newRow("no globals: no system globals") << cascade << "sysGlobalsOnly"
                                                   << ""
                                                   << "";
    QTest::newRow("globals only") << globals << "all"
                                  << "user"
                                  << "user-globals";
    QTest::newRow("globals only: no system files") << globals << "sysOnly"
                                                   << ""
                                                   << "";
    QTest::newRow("simple") << simple << "all"
                            << "user"
                            << "";
    QTest::newRow("simple: no globals") << simple << "noUser"
                                        << ""
                                        << "";
}

void OrvConfigTest::precedence()
{
    QFETCH(int, flags);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QString, afterDelete);

    // The files are written anew for each row, since the sync at the end of a row changes the
    // user's file.
    const QString name = QStringLiteral("precedencerc");
    const QByteArray userFile = "[G]\nall=user\n";
    writeFile(userConfigDir() + QLatin1Char('/') + name, userFile);
    writeFile(
        userConfigDir() + QStringLiteral("/tern5globals"), "[G]\nall=user-globals\nnoUser=user-globals\n");
    const QByteArray sys1 = "[G]\nall=sys1\nnoUser=sys1\nsysOnly=sys1\n";
    writeFile(systemDir(1) + QLatin1Char('/') + name, sys1);
    writeFile(systemDir(2) + QLatin1Char('/') + name, "[G]\nall=sys2\nsysOnly=sys2\nsys2Only=sys2\n");
    writeFile(
        systemDir(1) + QStringLiteral("/tern5globals"), "[G]\nsysGlobalsOnly=sys1-globals\nsysOnly=g\n");
    writeFile(systemDir(2) + QStringLiteral("/tern5globals"), "[G]\nsysGlobalsOnly=sys2-globals\n");

    OrvConfig config(name, OrvConfig::OpenFlags(flags));
    OrvConfigGroup group = config.group("G");
    QCOMPARE(group.readEntry(key, QString()), expected);
    QCOMPARE(group.hasKey(key), !expected.isEmpty());

    // Removes the user's value only. The write that follows takes the place of this pending
    // deletion before either has reached the disk.
    group.deleteEntry(key);
    QCOMPARE(group.readEntry(key, QString()), afterDelete);
    group.writeEntry(key, "written");
    QCOMPARE(group.readEntry(key, QString()), QStringLiteral("written"));
    QVERIFY(config.sync());
    // Only the user's file changes.
    QCOMPARE(readFile(systemDir(1) + QLatin1Char('/') + name), sys1);
    QVERIFY(readFile(userConfigDir() + QLatin1Char('/') + name).contains(key.toUtf8() + "=written"));
}

void OrvConfigTest::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("good"); // "group/key=value" that must be read and survive the next sync

    const QByteArray huge(10 * 1024 * 1024, 'x');
    // Each of the three bad bytes becomes one U+FFFD. The last, \xc3, announces a second byte, but
    // the line break after it must not be swallowed, or the next line would be lost.
    QTest::newRow("invalid UTF-8") << QByteArray("[G]\nbad=\xff\xfe\xc3\nname\xff=1\ngood=1\n")
                                   << QStringList { "G/good=1",
                                          "G/bad=\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" };
    QTest::newRow("line without =") << QByteArray("[G]\nthis is no entry\ngood=1\n")
                                    << QStringList { "G/good=1" };
    // A header that lacks its closing bracket still opens the group, so the entry after it lands
    // in "Broken" and not in "G".
    QTest::newRow("unterminated header")
        << QByteArray("[G]\ngood=1\n[Broken\nafter=2\n") << QStringList { "G/good=1", "Broken/after=2" };
    QTest::newRow("garbage after header")
        << QByteArray("[G] trailing\ngood=1\n") << QStringList { "G/good=1" };
    QTest::newRow("huge line") << QByteArray("[G]\ngood=1\n" + huge + "\nafter=2\n")
                               << QStringList { "G/good=1", "G/after=2" };
    QTest::newRow("huge value") << QByteArray("[G]\nbig=" + huge + "\nafter=2\n")
                                << QStringList { "G/big=" + QString::fromLatin1(huge), "G/after=2" };
    QTest::newRow("duplicate key") << QByteArray("[G]\nk=first\nk=last\n") << QStringList { "G/k=last" };
    QTest::newRow("duplicate group") << QByteArray("[G]\na=1\n[H]\nx=1\n[G]\nb=2\n")
                                     << QStringList { "G/a=1", "G/b=2", "H/x=1" };
    // Kept as an array so that sizeof gives the length with the embedded NULs; one is subtracted
    // for the terminator. The value of b ends at the NUL, and the lines after it must still be
    // read.
    static const char withNul[] = "[G]\na=1\nb=x\0junk\nc=3\n\0\n";
    QTest::newRow("NUL byte") << QByteArray(withNul, sizeof(withNul) - 1)
                              << QStringList { "G/a=1", "G/b=x", "G/c=3" };
    QTest::newRow("CRLF and BOM") << QByteArray("\xef\xbb\xbf[G]\r\na=1\r\n") << QStringList { "G/a=1" };
    QTest::newRow("no final newline") << QByteArray("[G]\na=1\nb=2") << QStringList { "G/a=1", "G/b=2" };
    QTest::newRow("unknown escapes") << QByteArray("[G]\na=\\q\\x4\\\n") << QStringList { "G/a=qx4\\" };
    QByteArray noise(64 * 1024, '\0');
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    QRandomGenerator generator(4711);
    for (char &c : noise) {
        c = char(generator.bounded(256));
    }
    // The line break before [H] puts the header at the start of a line whatever the noise ends
    // with.
    QTest::newRow("random bytes") << QByteArray("[G]\ngood=1\n" + noise + "\n[H]\nafter=2\n")
                                  << QStringList { "G/good=1", "H/after=2" };
}

// Read as far as it makes sense; the next sync writes a clean file with every good entry.
void OrvConfigTest::damagedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, good);
    const QString path = freshFile(QStringLiteral("damaged"));
    writeFile(path, content);

    // Splits "group/key=value" at the first slash and the first "=", so the value may hold more of
    // either. A failed comparison in here returns from the lambda only; the test is marked as
    // failed and goes on.
    const auto verifyGood = [&](const OrvConfig &config) {
        for (const QString &entry : qAsConst(good)) {
            const QString group = entry.section(QLatin1Char('/'), 0, 0);
            const QString key = entry.section(QLatin1Char('/'), 1).section(QLatin1Char('='), 0, 0);
            const QString value = entry.section(QLatin1Char('='), 1);
            QCOMPARE(config.group(group).readEntry(key, QStringLiteral("<absent>")), value);
        }
    };
    {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        verifyGood(config);
        // Without a change there would be nothing to write; this entry makes the sync rewrite the
        // damaged file.
        config.group("New").writeEntry("written", "yes");
        QVERIFY(config.sync());
    }
    const QByteArray rewritten = readFile(path);
    verifyClean(rewritten);
    OrvConfig reread(path, OrvConfig::SimpleConfig);
    verifyGood(reread);
    QCOMPARE(reread.group("New").readEntry("written", QString()), QStringLiteral("yes"));
    // Reading the clean file and writing it again changes nothing.
    reread.group("New").writeEntry("written", "yes");
    QVERIFY(reread.sync());
    QCOMPARE(readFile(path), rewritten);
}

void OrvConfigTest::unwritableFolder()
{
    // A regular file where a folder should be: the folder cannot be made, not even by root.
    const QString blocker = freshFile(QStringLiteral("blocker"));
    writeFile(blocker, "not a folder");
    const QString path = blocker + QStringLiteral("/sub/configrc");

    WarningCapture warnings("tern5.platform");
    OrvConfig config(path, OrvConfig::SimpleConfig);
    QCOMPARE(config.group("G").readEntry("k", "default"), QStringLiteral("default"));
    config.group("G").writeEntry("k", "in memory");
    QVERIFY(!config.sync());
    QVERIFY(!config.sync());
    QVERIFY(config.isDirty());
    QCOMPARE(config.group("G").readEntry("k", QString()), QStringLiteral("in memory"));
    // Two syncs failed for the same reason and were reported once, so an application that tries
    // again and again does not flood its log.
    QCOMPARE(warnings.count(), 1);
    // Once the folder can be made, the pending changes are written.
    QFile::remove(blocker);
    QVERIFY(config.sync());
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("k", QString()),
        QStringLiteral("in memory"));
}

void OrvConfigTest::unreadableFile()
{
    // A folder where the file should be cannot be read, nor replaced.
    const QString path = freshFile(QStringLiteral("folderrc"));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));

    WarningCapture warnings("tern5.platform");
    {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        QCOMPARE(config.group("G").readEntry("k", 7), 7);
        config.group("G").writeEntry("k", 8);
        QVERIFY(!config.sync());
        // A failed sync neither drops the change nor hides it from readers of this object.
        QCOMPARE(config.group("G").readEntry("k", 7), 8);
    } // the destructor's sync fails quietly
    // The single warning covers the failed read, the failed sync and the destructor's attempt
    // together.
    QCOMPARE(warnings.count(), 1);
    QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
}

void OrvConfigTest::plantedTemporaryFile_data()
{
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("symbolic link") << false;
    QTest::newRow("hard link") << true;
}

// Whatever is planted beside a configuration file under a temporary file's name (the fixed name older
// writers used) is left alone: a write neither follows it nor truncates the file it leads to.
void OrvConfigTest::plantedTemporaryFile()
{
    QFETCH(bool, hardLink);
    const QString folder = freshFile(QStringLiteral("planted-") + QLatin1String(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rc");
    const QString victim = folder + QStringLiteral("/victim");
    const QString planted = path + QStringLiteral(".tmp~");
    const QByteArray precious = "precious data, no settings\n";
    writeFile(path, "[G]\nold=1\n");
    writeFile(victim, precious);
    // The mode differs from the usual 0644, so a writer that changed permissions through the
    // planted name would be noticed.
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0640), 0);
    if (hardLink) {
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
    } else {
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
    }

    // Each round uses a new object, which has to read back what the round before wrote. The last
    // one leaves new=2.
    for (int round = 0; round < 3; ++round) {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        QCOMPARE(config.group("G").readEntry("old", 0), 1);
        config.group("G").writeEntry("new", round);
        QVERIFY(config.sync());
    }
    QCOMPARE(readFile(victim), precious);
    QCOMPARE(modeOf(victim), mode_t(0640));
    struct stat info;
    // lstat() and the link count show that the file is a regular one with a single name. Had the
    // planted hard link been moved into place, the count would be 2; had the planted symbolic link
    // been moved, the file would not be regular.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(int(info.st_nlink), 1);
    const QByteArray written = readFile(path);
    QVERIFY(written.contains("old=1"));
    QVERIFY(written.contains("new=2"));
    // The planted name still is what it was, and nothing else was left beside the file.
    if (hardLink) {
        QCOMPARE(readFile(planted), precious);
        QCOMPARE(::stat(QFile::encodeName(victim).constData(), &info), 0);
        // Still 2: the victim and the planted name go on sharing one file, so the name was not
        // removed or made anew.
        QCOMPARE(int(info.st_nlink), 2);
    } else {
        QCOMPARE(linkTarget(planted), victim);
    }
    QCOMPARE(entriesOf(folder), (QStringList { "rc", "rc.tmp~", "victim" }));
}

namespace {

// Temporary files as this process created them: caught in open() itself, before anyone could change them.
struct CreatedFile
{
    QByteArray path;
    int flags;
    mode_t mode; // as created, umask applied
};
// Guards both variables below, as open() may be called on several threads.
QMutex s_createdMutex;
// On only while temporaryFileMode() runs its syncs, so files made by other tests are not
// collected.
bool s_recordCreated = false;
QVector<CreatedFile> s_created;

// Called after each open() with its result. It drops failed calls, calls without O_CREAT and names
// that do not end in "tmp~".
void recordCreated(const char *path, int flags, int fd)
{
    if (fd < 0 || !(flags & O_CREAT) || !QByteArray(path).endsWith("tmp~")) {
        return;
    }
    QMutexLocker locker(&s_createdMutex);
    struct stat info;
    // Asks through the descriptor and not the path, so the mode is that of the file just opened
    // even if its name is changed meanwhile.
    if (s_recordCreated && ::fstat(fd, &info) == 0) {
        s_created.append({ QByteArray(path), flags, info.st_mode & 07777 });
    }
}

} // namespace

// Interposed on the C library's open() for the whole process (the platform library calls it through its
// own symbol table); everything is passed on unchanged.
extern "C" __attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    using Open = int (*)(const char *, int, ...);
    // RTLD_NEXT finds the next definition after this one, which is the C library's. Calling open()
    // by name would end up here again without end. The pointer is looked up once and kept.
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    const int fd = real(path, flags, mode);
    recordCreated(path, flags, fd);
    return fd;
}

// With 64-bit file offsets glibc programs call this symbol instead of open(), so both have to be
// replaced or files created through the other one would not be recorded.
extern "C" __attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    using Open = int (*)(const char *, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
    const int fd = real(path, flags, mode);
    recordCreated(path, flags, fd);
    return fd;
}

// The temporary file is made exclusively under a fresh name in the file's folder, never more open than
// the file it replaces, not even for a moment.
void OrvConfigTest::temporaryFileMode()
{
    const QString folder = freshFile(QStringLiteral("modes"));
    QVERIFY(QDir().mkpath(folder));
    for (const mode_t mode : { mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0664), mode_t(0644) }) {
        // Base 8 puts the mode into the name as it is usually written: 0640 gives "rc640".
        const QString path = folder + QStringLiteral("/rc%1").arg(mode, 0, 8);
        writeFile(path, "[G]\nk=0\n");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
        {
            // Clearing the list and starting to record happen under one lock, and likewise
            // stopping and copying below, so no entry slips in between.
            QMutexLocker locker(&s_createdMutex);
            s_created.clear();
            s_recordCreated = true;
        }
        OrvConfig config(path, OrvConfig::SimpleConfig);
        config.group("G").writeEntry("k", 1);
        QVERIFY(config.sync());
        // The second sync of the same object must pick a new temporary name, which is compared
        // below.
        config.group("G").writeEntry("k", 2);
        QVERIFY(config.sync());
        QVector<CreatedFile> created;
        {
            QMutexLocker locker(&s_createdMutex);
            s_recordCreated = false;
            created = s_created;
        }
        QCOMPARE(created.size(), 2);
        QVERIFY(created.at(0).path != created.at(1).path);
        for (const CreatedFile &file : qAsConst(created)) {
            const QString name = QFile::decodeName(file.path);
            // Starting with the file's own path and a dot puts the temporary file into the same
            // folder, which a rename in place needs since it cannot cross file systems. The fixed
            // name ".tmp~" is ruled out.
            QVERIFY2(name.startsWith(path + QLatin1Char('.')) && name != path + QStringLiteral(".tmp~"),
                file.path.constData());
            QVERIFY(file.flags & O_EXCL);
            QVERIFY(file.flags & O_NOFOLLOW);
            // Holds the bits that the file itself does not allow. For 0640 a temporary file of
            // 0600 passes, while 0644 leaves the bit 04 and fails. Being stricter at first is
            // fine.
            QVERIFY2((file.mode & ~mode) == 0,
                qPrintable(
                    QStringLiteral("created %1 for a file of %2").arg(file.mode, 0, 8).arg(mode, 0, 8)));
        }
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The finished file must have the exact mode again, whatever stricter mode the temporary
        // one began with.
        QCOMPARE(info.st_mode & 07777, mode);
        QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("k", 0), 2);
    }
    QCOMPARE(entriesOf(folder), (QStringList { "rc600", "rc604", "rc640", "rc644", "rc664" }));
}

// A writer killed half-way leaves its temporary file; the next writer removes it, and nothing else.
void OrvConfigTest::staleTemporaryFiles()
{
    const QString folder = freshFile(QStringLiteral("stale"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rc");
    const QString victim = folder + QStringLiteral("/victim");
    writeFile(path, "[G]\nk=0\n");
    writeFile(victim, "keep me");
    writeFile(path + QStringLiteral(".AbC123.tmp~"), "[G]\nk=half-written");
    // Fits the pattern of a leftover but is a link: the link itself is to be removed and its
    // target kept.
    QVERIFY(QFile::link(victim, path + QStringLiteral(".zzzzzz.tmp~")));
    // Near misses that must stay. A leftover is the file's name, a dot, six letters or digits and
    // ".tmp~"; these have none, five or seven characters, a dash, or belong to another file name.
    const QStringList others { "rc.tmp~", "rc.AbC12.tmp~", "rc.AbC1234.tmp~", "rc.AbC-12.tmp~",
        "rcx.AbC123.tmp~", "other.AbC123.tmp~" };
    for (const QString &name : others) {
        writeFile(folder + QLatin1Char('/') + name, "not ours");
    }
    OrvConfig config(path, OrvConfig::SimpleConfig);
    config.group("G").writeEntry("k", 1);
    QVERIFY(config.sync());
    QStringList expected = others;
    expected << "rc"
             << "victim";
    expected.sort();
    QCOMPARE(entriesOf(folder), expected);
    QCOMPARE(readFile(victim), QByteArray("keep me"));
    QCOMPARE(OrvConfig(path, OrvConfig::SimpleConfig).group("G").readEntry("k", 0), 1);
}

// rc -> a -> dotfiles/b: every write goes to b, and the links stay links.
void OrvConfigTest::symlinkChain()
{
    const QString folder = freshFile(QStringLiteral("chain"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/dotfiles")));
    const QString path = folder + QStringLiteral("/rc");
    const QString middle = folder + QStringLiteral("/a");
    const QString end = folder + QStringLiteral("/dotfiles/b");
    writeFile(end, "[G]\nk=old\n");
    QCOMPARE(::chmod(QFile::encodeName(end).constData(), 0640), 0);
    // A relative target counts from the folder of the link, not from the working directory. The
    // next link is absolute, so both kinds lie on the way.
    QCOMPARE(::symlink("dotfiles/b", QFile::encodeName(middle).constData()), 0);
    QCOMPARE(::symlink(QFile::encodeName(middle).constData(), QFile::encodeName(path).constData()), 0);

    // The value also serves as a key, so that the second round shows that the first round's entry
    // was read through the links and kept.
    for (const char *value : { "new", "newer" }) {
        OrvConfig config(path, OrvConfig::SimpleConfig);
        config.group("G").writeEntry("k", value);
        config.group("G").writeEntry(value, true);
        QVERIFY(config.sync());
        QCOMPARE(linkTarget(path), middle);
        QCOMPARE(linkTarget(middle), QStringLiteral("dotfiles/b"));
        QVERIFY(readFile(end).contains(QByteArray("k=") + value));
    }
    QCOMPARE(OrvConfig(end, OrvConfig::SimpleConfig).group("G").readEntry("k", QString()),
        QStringLiteral("newer"));
    QCOMPARE(
        OrvConfig(end, OrvConfig::SimpleConfig).group("G").keyList(), (QStringList { "k", "new", "newer" }));
    QCOMPARE(modeOf(end), mode_t(0640));
    QCOMPARE(entriesOf(folder), (QStringList { "a", "dotfiles", "rc" }));
    // The temporary file is made beside the real target; neither it nor a lock may be left there.
    QCOMPARE(entriesOf(folder + QStringLiteral("/dotfiles")), QStringList { "b" });

    // Through a link to a folder on the way, and with ".." in a link.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/real/deep")));
    QCOMPARE(::symlink("real/deep", QFile::encodeName(folder + QStringLiteral("/deeplink")).constData()), 0);
    // The ".." counts from the real folder: real/deep/../../dotfiles/b is dotfiles/b. Taken from
    // the text of the path, deeplink/../../dotfiles/b would lead out of the test folder, so the
    // folder link has to be resolved first.
    QCOMPARE(
        ::symlink("../../dotfiles/b", QFile::encodeName(folder + QStringLiteral("/real/deep/c")).constData()),
        0);
    QCOMPARE(::symlink("deeplink/c", QFile::encodeName(folder + QStringLiteral("/rc2")).constData()), 0);
    {
        OrvConfig config(folder + QStringLiteral("/rc2"), OrvConfig::SimpleConfig);
        QCOMPARE(config.group("G").readEntry("k", QString()), QStringLiteral("newer"));
        config.group("G").writeEntry("k", "through a folder link");
        QVERIFY(config.sync());
    }
    QVERIFY(readFile(end).contains("k=through a folder link"));
    QVERIFY(isSymLink(folder + QStringLiteral("/real/deep/c")));
    QCOMPARE(entriesOf(folder + QStringLiteral("/dotfiles")), QStringList { "b" });
}

void OrvConfigTest::danglingSymlink_data()
{
    // The part before ">" is the link's name in the test folder, the rest is its target as
    // written. The tag names that folder, so it must not contain a slash.
    QTest::addColumn<QStringList>("links"); // "name>target", made in this order
    QTest::addColumn<bool>("loop");
    QTest::newRow("missing file") << QStringList { "rc>b" } << false;
    QTest::newRow("missing folders") << QStringList { "rc>missing/dir/c" } << false;
    QTest::newRow("absolute, missing folders") << QStringList { "rc>/nonexistent-tern5/dir/c" } << false;
    QTest::newRow("end of a chain") << QStringList { "a>missing/b", "rc>a" } << false;
    QTest::newRow("loop") << QStringList { "rc>rc" } << true;
    QTest::newRow("loop of two") << QStringList { "a>rc", "rc>a" } << true;
}

// A link that leads nowhere is not written through: the write fails with a warning, creates nothing,
// and the changes stay pending.
void OrvConfigTest::danglingSymlink()
{
    QFETCH(QStringList, links);
    QFETCH(bool, loop);
    const QString folder = freshFile(QStringLiteral("dangling-") + QLatin1String(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    for (const QString &link : qAsConst(links)) {
        const QString name = folder + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0);
        QCOMPARE(::symlink(QFile::encodeName(link.section(QLatin1Char('>'), 1)).constData(),
                     QFile::encodeName(name).constData()),
            0);
    }
    const QString path = folder + QStringLiteral("/rc");
    // Taken once the links are in place; comparing it at the end also shows that no temporary or
    // lock file was left behind.
    const QStringList before = entriesOf(folder);

    WarningCapture warnings("tern5.platform");
    OrvConfig config(path, OrvConfig::SimpleConfig);
    QCOMPARE(config.group("G").readEntry("k", QString()), QString());
    config.group("G").writeEntry("k", "pending");
    QVERIFY(!config.sync());
    QVERIFY(!config.sync());
    QVERIFY(config.isDirty());
    QCOMPARE(config.group("G").readEntry("k", QString()), QStringLiteral("pending"));
    QCOMPARE(warnings.count(), 1);
    QVERIFY2(warnings.last().contains(path), qPrintable(warnings.last()));
    // A loop has no missing target to speak of, so the wording is checked for the other rows only.
    if (!loop) {
        QVERIFY2(
            warnings.last().contains(QLatin1String("dangling symbolic link")), qPrintable(warnings.last()));
    }
    QCOMPARE(entriesOf(folder), before);
    for (const QString &link : qAsConst(links)) {
        QCOMPARE(linkTarget(folder + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0)),
            link.section(QLatin1Char('>'), 1));
    }
    // The row with the absolute target must not have had its missing folders made either.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/nonexistent-tern5")));
}

// As many links in a row as the system follows are followed; one more is refused.
void OrvConfigTest::longSymlinkChain()
{
    const int depth = 40; // the kernel's limit (SYMLOOP_MAX)
    for (const int links : { depth, depth + 1 }) {
        const QString folder = freshFile(QStringLiteral("longchain%1").arg(links));
        QVERIFY(QDir().mkpath(folder));
        writeFile(folder + QStringLiteral("/end"), "[G]\nk=0\n");
        for (int i = 0; i < links; ++i) {
            // Builds l0 to "end", l1 to l0 and so on. Starting at l39 passes 40 links on the way
            // to the file, starting at l40 passes 41.
            const QByteArray target = i == 0 ? QByteArray("end") : "l" + QByteArray::number(i - 1);
            QCOMPARE(::symlink(target.constData(),
                         QFile::encodeName(folder + QStringLiteral("/l%1").arg(i)).constData()),
                0);
        }
        const QString path = folder + QStringLiteral("/l%1").arg(links - 1);
        WarningCapture warnings("tern5.platform");
        OrvConfig config(path, OrvConfig::SimpleConfig);
        config.group("G").writeEntry("k", 1);
        if (links == depth) {
            QVERIFY(config.sync());
            QCOMPARE(OrvConfig(folder + QStringLiteral("/end"), OrvConfig::SimpleConfig)
                         .group("G")
                         .readEntry("k", 0),
                1);
            QCOMPARE(warnings.count(), 0);
        } else {
            QVERIFY(!config.sync());
            QCOMPARE(readFile(folder + QStringLiteral("/end")), QByteArray("[G]\nk=0\n"));
            QCOMPARE(warnings.count(), 1);
        }
        QVERIFY(isSymLink(path));
        // The links plus the file "end", and nothing left over by the writer.
        QCOMPARE(entriesOf(folder).size(), links + 1);
    }
}

void OrvConfigTest::hugeFile_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("one byte over the limit") << OrvConfig::MaxFileSize + 1;
    // Sizes that go wrong in 32 bits: 2147483658 turns negative in a signed int, and 4294967297 is
    // cut to 1, which would pass for a tiny file.
    QTest::newRow("over 2 GiB") << (qint64(2) << 30) + 10;
    QTest::newRow("over 4 GiB") << (qint64(4) << 30) + 1;
}

// A file over the limit is not read, and is never written over: what could not be read would be lost.
void OrvConfigTest::hugeFile()
{
    QFETCH(qint64, size);
    const QString folder = freshFile(QStringLiteral("huge-%1").arg(size));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rc");
    const QByteArray head = "[G]\nk=1\n";
    makeSparse(path, head, size);

    WarningCapture warnings("tern5.platform");
    OrvConfig config(path, OrvConfig::SimpleConfig);
    // The file does hold k=1, so getting the default shows that not even its beginning was used.
    QCOMPARE(config.group("G").readEntry("k", 0), 0);
    QCOMPARE(warnings.count(), 1);
    QVERIFY2(warnings.last().contains(path), qPrintable(warnings.last()));
    QVERIFY2(warnings.last().contains(QLatin1String("64 MiB")), qPrintable(warnings.last()));
    config.group("G").writeEntry("new", "value");
    QVERIFY(!config.sync());
    QVERIFY(config.isDirty());
    QCOMPARE(config.group("G").readEntry("new", QString()), QStringLiteral("value"));
    // Size and first bytes are compared instead of the whole content, which would be gigabytes of
    // NUL bytes.
    QCOMPARE(QFileInfo(path).size(), size);
    QCOMPARE(readHead(path, head.size()), head);
    QCOMPARE(entriesOf(folder), QStringList { "rc" });
    // As a default it is skipped the same way.
    QFile::remove(path);
}

// A file of just the limit is read and written as usual.
void OrvConfigTest::fileAtTheLimit()
{
    const QString path = freshFile(QStringLiteral("atlimit"));
    makeSparse(path, "[G]\nk=1\n", OrvConfig::MaxFileSize); // then NUL bytes: a line that is skipped
    WarningCapture warnings("tern5.platform");
    OrvConfig config(path, OrvConfig::SimpleConfig);
    QCOMPARE(config.group("G").readEntry("k", 0), 1);
    config.group("G").writeEntry("k", 2);
    QVERIFY(config.sync());
    // The padding formed a line without "=" and is not carried over, so the rewritten file shrinks
    // to its entries.
    QCOMPARE(readFile(path), QByteArray("[G]\nk=2\n"));
    QCOMPARE(warnings.count(), 0);
}

// What would be larger than the limit is not written; the file stays as it was, the changes pending.
void OrvConfigTest::writeOverTheLimit()
{
    const QString path = freshFile(QStringLiteral("overlimit"));
    writeFile(path, "[G]\nk=1\n");
    WarningCapture warnings("tern5.platform");
    OrvConfig config(path, OrvConfig::SimpleConfig);
    // The value alone is as long as the limit; with the header and "big=" the file would go over
    // it.
    config.group("G").writeEntry("big", QString(int(OrvConfig::MaxFileSize), QLatin1Char('x')));
    QVERIFY(!config.sync());
    QVERIFY(config.isDirty());
    QCOMPARE(readFile(path), QByteArray("[G]\nk=1\n"));
    QCOMPARE(warnings.count(), 1);
    QVERIFY2(warnings.last().contains(QLatin1String("64 MiB")), qPrintable(warnings.last()));
    // Takes the oversized entry out of the pending changes, after which the same object can write
    // again.
    config.group("G").deleteEntry("big");
    QVERIFY(config.sync());
    QCOMPARE(readFile(path), QByteArray("[G]\nk=1\n"));
}

// Files in /proc report size 0 whatever they hold; reading stops at the limit all the same.
void OrvConfigTest::procFile()
{
    if (!QFileInfo(QStringLiteral("/proc/self/pagemap")).isFile()) {
        QSKIP("no /proc/self/pagemap");
    }
    const QString folder = freshFile(QStringLiteral("proc"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rc");
    QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), path));
    WarningCapture warnings("tern5.platform");
    QElapsedTimer timer;
    timer.start();
    OrvConfig config(path, OrvConfig::SimpleConfig);
    // The limit on time is generous; it catches a read that goes on through the whole of the huge
    // virtual file.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(config.group("G").keyList(), QStringList());
    QCOMPARE(warnings.count(), 1);
    QVERIFY2(warnings.last().contains(QLatin1String("64 MiB")), qPrintable(warnings.last()));
    config.group("G").writeEntry("k", 1);
    QVERIFY(!config.sync());
    QCOMPARE(linkTarget(path), QStringLiteral("/proc/self/pagemap"));
    QCOMPARE(entriesOf(folder), QStringList { "rc" });
}

// A symbolic link planted as the lock file is not followed: nothing is created where it leads.
void OrvConfigTest::plantedLockFile()
{
    const QString folder = freshFile(QStringLiteral("plantedlock"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/rc");
    const QString victim = folder + QStringLiteral("/created-by-the-lock");
    // The target does not exist, so opening the lock with O_CREAT and following the link would
    // create it. That makes a followed link visible.
    QVERIFY(QFile::link(victim, path + QStringLiteral(".lock")));
    WarningCapture warnings("tern5.platform");
    OrvConfig config(path, OrvConfig::SimpleConfig);
    config.group("G").writeEntry("k", 1);
    QVERIFY(!config.sync());
    QVERIFY(config.isDirty());
    QCOMPARE(warnings.count(), 1);
    QVERIFY2(warnings.last().contains(QLatin1String("lock")), qPrintable(warnings.last()));
    QVERIFY(!QFileInfo::exists(victim));
    // Once it is gone, the write goes through.
    QVERIFY(QFile::remove(path + QStringLiteral(".lock")));
    QVERIFY(config.sync());
    // The lock file is taken away again after a successful write.
    QCOMPARE(entriesOf(folder), QStringList { "rc" });
}

// Configuration is mostly used on one thread, but must not break when used from several.
void OrvConfigTest::threads()
{
    const QString name = QStringLiteral("threadedrc");
    const int threadCount = 4;
    const int keys = 150;
    {
        // Held for the whole block, so the threads all get this one object and work on it at the
        // same time. The block's end drops the last handle, which writes what is still pending
        // before the file is checked.
        OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(name, OrvConfig::SimpleConfig);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([t, name] {
                // Each thread has a group of its own, so the threads share the object and its file
                // but do not overwrite each other's keys.
                OrvConfigGroup group(
                    OrvSharedConfig::openConfig(name, OrvConfig::SimpleConfig), QStringLiteral("T%1").arg(t));
                for (int i = 0; i < keys; ++i) {
                    group.writeEntry(QStringLiteral("k%1").arg(i), i);
                    if (group.readEntry(QStringLiteral("k%1").arg(i), -1) != i) {
                        // The QTest macros would only return from the lambda, so a wrong value
                        // ends the process at once.
                        qFatal("value lost");
                    }
                    group.parent().groupList();
                    // Syncs at 0, 25 and so on up to 125, in the middle of the other threads'
                    // writes. The entries from 126 to 149 may stay pending until a later sync or
                    // the last handle.
                    if (i % 25 == 0) {
                        group.sync();
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    const OrvConfig result(name, OrvConfig::SimpleConfig);
    for (int t = 0; t < threadCount; ++t) {
        const OrvConfigGroup group = result.group(QStringLiteral("T%1").arg(t));
        QCOMPARE(group.keyList().size(), keys);
        QCOMPARE(group.readEntry("k149", 0), 149);
    }
}

// The last handle going away on one thread while another opens the same file: the new object must be a
// new one that reads what the old one wrote, never the dying one.
void OrvConfigTest::reopenFromThreads()
{
    const QString name = QStringLiteral("reopenedrc");
    const int threadCount = 4;
    const int rounds = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, name] {
            const QString key = QStringLiteral("T%1").arg(t);
            for (int i = 1; i <= rounds; ++i) {
                // The group is the only handle this thread has, and it goes away at the end of
                // each round. If no other thread holds one at that moment, the object writes its
                // changes and dies while others may be opening the same name.
                OrvConfigGroup group(OrvSharedConfig::openConfig(name, OrvConfig::SimpleConfig), "G");
                // What this thread wrote last time is there, whether its object survived or was re-read.
                if (group.readEntry(key, 0) != i - 1) {
                    qFatal("round %d of thread %d read %d", i, t, group.readEntry(key, 0));
                }
                group.writeEntry(key, i);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const OrvConfig result(name, OrvConfig::SimpleConfig);
    for (int t = 0; t < threadCount; ++t) {
        QCOMPARE(result.group("G").readEntry(QStringLiteral("T%1").arg(t), 0), rounds);
    }
}

// Written out instead of using a QTEST macro, because the environment has to be prepared before
// the application object is created.
int main(int argc, char **argv)
{
    // The XDG folders must be set before anything asks QStandardPaths.
    QTemporaryDir root;
    s_root = root.path();
    qputenv("HOME", (s_root + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (s_root + QStringLiteral("/home/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (s_root + QStringLiteral("/home/data")).toUtf8());
    // The order sets the precedence: the folder listed first wins, which precedence() checks.
    qputenv("XDG_CONFIG_DIRS", (systemDir(1) + QLatin1Char(':') + systemDir(2)).toUtf8());
    qputenv("XDG_DATA_DIRS", (s_root + QStringLiteral("/sysdata")).toUtf8());
    QCoreApplication app(argc, argv);
    OrvConfigTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvconfig.moc"
