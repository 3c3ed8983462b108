/*
 * Checks folder search, escaping of text for messages, and bounded reading of files, each through
 * a table of rows and a test function that runs once per row. initTestCase() builds one temporary
 * tree and makes its folder a/ the working folder; the search rows depend on both. Search rows
 * hold paths relative to that tree, which the test makes absolute before comparing. Reading rows
 * name only a kind of file, which the test then creates in a folder of its own, so that rows
 * cannot meet each other's files.
 */
#include <orvfileutils.h>
#include <orvprintable.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders:
//   a/  x.desktop y.desktop link.desktop (link to y) UPPER.DESKTOP notes.txt .hidden.desktop
//       broken.desktop (dangling link) sub.desktop/ (a folder) sub/deep.desktop
//   b/  x.desktop (hidden by a's) z.desktop a.desktop
class OrvFileUtilsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Leaves the temporary tree before m_root, destroyed with the test object, removes it.
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }
    void findAllUniqueFiles_data();
    void findAllUniqueFiles();
    void printable_data();
    void printable();
    void readUntrustedFile_data();
    void readUntrustedFile();

private:
    // The folders come first because opening a QFile for writing does not create them. QVERIFY
    // returns from this helper only: a failure is recorded, but the caller goes on.
    void write(const QString &relative, const QByteArray &content = "[Desktop Entry]\n")
    {
        QFile file(m_root.filePath(relative));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir m_root;
    QString m_oldCurrent;
};

void OrvFileUtilsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    for (const char *name : { "a/x.desktop", "a/y.desktop", "a/UPPER.DESKTOP", "a/notes.txt",
             "a/.hidden.desktop", "a/sub/deep.desktop", "b/x.desktop", "b/z.desktop", "b/a.desktop" }) {
        // Each file holds its own relative path as content; the search test compares paths only.
        write(QString::fromLatin1(name), name);
    }
    // A folder whose name matches *.desktop: no expected list has it, so a match by name alone is
    // not enough.
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("a/sub.desktop"))));
    QVERIFY(QFile::link(
        m_root.filePath(QStringLiteral("a/y.desktop")), m_root.filePath(QStringLiteral("a/link.desktop"))));
    // The target a/gone is never created. QFile::link makes the link all the same, and the search
    // has to leave it out.
    QVERIFY(QFile::link(
        m_root.filePath(QStringLiteral("a/gone")), m_root.filePath(QStringLiteral("a/broken.desktop"))));
    // An empty folder name must not stand for the working folder.
    m_oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_root.filePath(QStringLiteral("a"))));
}

void OrvFileUtilsTest::findAllUniqueFiles_data()
{
    QTest::addColumn<QStringList>("dirs"); // relative to the root, "" as it stands
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("expected"); // relative to the root

    const QStringList desktop { QStringLiteral("*.desktop") };
    // Names are sorted within a folder, not over the whole result: b/a.desktop comes after
    // a/y.desktop. Uniqueness goes by file name, so a/x.desktop hides b/x.desktop, while
    // link.desktop and its target y.desktop are both listed.
    QTest::newRow("earlier folder wins, then name order")
        << QStringList { "a", "b" } << desktop
        << QStringList { "a/link.desktop", "a/x.desktop", "a/y.desktop", "b/a.desktop", "b/z.desktop" };
    // With b first, b/x.desktop is the one kept, and a adds only link.desktop and y.desktop.
    QTest::newRow("folder order decides")
        << QStringList { "b", "a" } << desktop
        << QStringList { "b/a.desktop", "b/x.desktop", "b/z.desktop", "a/link.desktop", "a/y.desktop" };
    // The later "a/" and "a" add nothing, since their names are already taken. Had "" been read as
    // the working folder, which is a, its files would have come first under another spelling of
    // the path.
    QTest::newRow("empty, missing and repeated folders") << QStringList { "", "missing", "a", "a/",
        "a" } << desktop << QStringList { "a/link.desktop", "a/x.desktop", "a/y.desktop" };
    QTest::newRow("trailing slash") << QStringList { "a/" } << QStringList { "x.desktop" }
                                    << QStringList { "a/x.desktop" };
    // The pattern for y.desktop is given first, yet notes.txt leads: the order of the patterns has
    // no effect on the result.
    QTest::newRow("several patterns, name order") << QStringList { "a" } << QStringList { "y.*", "*.txt" }
                                                  << QStringList { "a/notes.txt", "a/y.desktop" };
    QTest::newRow("single-character wildcard") << QStringList { "b" } << QStringList { "?.desktop" }
                                               << QStringList { "b/a.desktop", "b/x.desktop", "b/z.desktop" };
    QTest::newRow("case-sensitive pattern")
        << QStringList { "a" } << QStringList { "*.DESKTOP" } << QStringList { "a/UPPER.DESKTOP" };
    // Capitals sort before small letters, so UPPER.DESKTOP is first. The hidden file, the
    // subfolders and the dangling link are left out here too.
    QTest::newRow("no pattern: every visible file")
        << QStringList { "a" } << QStringList {}
        << QStringList { "a/UPPER.DESKTOP", "a/link.desktop", "a/notes.txt", "a/x.desktop", "a/y.desktop" };
    QTest::newRow("nothing matches") << QStringList { "a", "b" } << QStringList { "*.json" }
                                     << QStringList {};
    QTest::newRow("no folders") << QStringList {} << desktop << QStringList {};
}

void OrvFileUtilsTest::findAllUniqueFiles()
{
    QFETCH(QStringList, dirs);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, expected);
    for (QString &dir : dirs) {
        // An empty name must reach the call as it is; filePath() would turn it into the root of
        // the tree.
        if (!dir.isEmpty()) {
            dir = m_root.filePath(dir);
        }
    }
    for (QString &path : expected) {
        path = m_root.filePath(path);
    }
    // Comparing lists checks the order as well as the contents.
    QCOMPARE(OrvFileUtils::findAllUniqueFiles(dirs, filters), expected);
}

void OrvFileUtilsTest::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");
    QTest::newRow("plain") << QStringLiteral("Evolución 終端 ok") << QStringLiteral("Evolución 終端 ok");
    // ESC and BEL turn into a backslash, an x and two hex digits; the printable rest of the
    // sequence stays, as it does nothing without them.
    QTest::newRow("terminal title") << QStringLiteral("a\x1b]0;pwned\x07z")
                                    << QStringLiteral("a\\x1b]0;pwned\\x07z");
    QTest::newRow("clear screen") << QStringLiteral("\x1b[2J") << QStringLiteral("\\x1b[2J");
    // 0x9b is the single-character form of ESC [, so escaping 0x1b alone would not be enough.
    QTest::newRow("C1 and DEL") << (QString(QChar(0x9b)) + QChar(0x7f)) << QStringLiteral("\\x9b\\x7f");
    // U+202E makes a display run the rest backwards, so this name would look like "fileexe.txt".
    // Values above 0xff take the form with braces.
    QTest::newRow("right-to-left override")
        << (QStringLiteral("file") + QChar(0x202e) + QStringLiteral("txt.exe"))
        << QStringLiteral("file\\u{202e}txt.exe");
    // The input is a literal backslash followed by x1b. Doubling the backslash keeps it distinct
    // from an escaped ESC, which prints as \x1b.
    QTest::newRow("backslash") << QStringLiteral("a\\x1b") << QStringLiteral("a\\\\x1b");
    QTest::newRow("newline and tab") << QStringLiteral("a\nb\tc") << QStringLiteral("a\\x0ab\\x09c");
    // This character is two UTF-16 units. They have to be judged as a pair, or each half would be
    // escaped like the lone surrogate in the next row.
    QTest::newRow("emoji kept") << QString::fromUcs4(U"\U0001F600") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("unpaired surrogate") << QString(QChar(0xd800)) << QStringLiteral("\\u{d800}");
}

// Text from files and bus peers printed in messages: nothing in it can drive the terminal.
void OrvFileUtilsTest::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    QCOMPARE(orvPrintable(text), printed);
}

// What another process may put where a file is expected: only a regular file within the bound is
// read, and nothing makes the call wait (a FIFO without a writer blocks a plain open for good).
void OrvFileUtilsTest::readUntrustedFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refuseLinks");
    QTest::addColumn<bool>("read");
    QTest::newRow("regular file") << "file" << false << true;
    QTest::newRow("empty file") << "empty" << false << true;
    // The bound is inclusive: with a bound of 16, a file of 16 bytes is read and one of 17 is
    // refused.
    QTest::newRow("at the bound") << "bound" << false << true;
    QTest::newRow("over the bound") << "large" << false << false;
    QTest::newRow("FIFO without a writer") << "fifo" << false << false;
    // Here data is waiting, so a plain open and read would succeed; the refusal has to come from
    // the type of the file.
    QTest::newRow("FIFO with a writer") << "fifowriter" << false << false;
    QTest::newRow("link to a FIFO") << "fifolink" << false << false;
    QTest::newRow("endless device") << "device" << false << false;
    QTest::newRow("folder") << "folder" << false << false;
    QTest::newRow("missing") << "missing" << false << false;
    QTest::newRow("link to a file") << "link" << false << true;
    QTest::newRow("link to a file, links refused") << "link" << true << false;
}

void OrvFileUtilsTest::readUntrustedFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, refuseLinks);
    QFETCH(bool, read);
    const int bound = 16;
    // One folder per row, named after its tag: "at the bound" uses untrusted-at_the_bound. Both
    // rows of kind "link" create x and l, and QFile::link fails when the link already exists.
    const QString dir = m_root.filePath(QStringLiteral("untrusted-")
        + QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(dir));
    QString path = dir + QStringLiteral("/x");
    QByteArray expected;
    int writer = -1;
    // Runs on every way out, including the early return of a failed QVERIFY. -1 means no
    // descriptor was opened, as 0 is a valid one.
    const auto closeWriter = qScopeGuard([&writer] {
        if (writer >= 0) {
            ::close(writer);
        }
    });
    // Returns a result instead of using QVERIFY, so that the caller's QVERIFY can end the test.
    // The file is closed, and so flushed, when out goes out of scope.
    const auto writeFile = [](const QString &file, const QByteArray &bytes) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    // Kind "missing" matches no branch, which leaves path naming a file that does not exist.
    if (kind == QLatin1String("file") || kind == QLatin1String("link")) {
        expected = "abc";
        QVERIFY(writeFile(path, expected));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(path, dir + QStringLiteral("/l")));
            path = dir + QStringLiteral("/l");
        }
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(writeFile(path, QByteArray()));
    } else if (kind == QLatin1String("bound")) {
        expected = QByteArray(bound, 'b');
        QVERIFY(writeFile(path, expected));
    } else if (kind == QLatin1String("large")) {
        QVERIFY(writeFile(path, QByteArray(bound + 1, 'b')));
    } else if (kind.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == QLatin1String("fifowriter")) {
            // O_RDWR makes this end reader and writer at once; opening write-only with O_NONBLOCK
            // would fail while nobody reads. The descriptor stays open during the call under test,
            // so the three bytes remain in the FIFO.
            writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(writer >= 0);
            QCOMPARE(::write(writer, "abc", 3), ssize_t(3));
        } else if (kind == QLatin1String("fifolink")) {
            QVERIFY(QFile::link(path, dir + QStringLiteral("/l")));
            path = dir + QStringLiteral("/l");
        }
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("folder")) {
        path = dir;
    }

    // Filled beforehand to show that a refused read empties the buffer and a successful one
    // replaces what was there instead of appending.
    QByteArray contents = "left over";
    QString error;
    const bool ok = OrvFileUtils::readUntrustedFile(path, bound, &contents, &error,
        refuseLinks ? OrvFileUtils::Links::Refuse : OrvFileUtils::Links::Follow);
    QCOMPARE(ok, read);
    QCOMPARE(contents, read ? expected : QByteArray());
    // An error text is set exactly when the call fails; an empty file is a success and leaves it
    // empty.
    QCOMPARE(error.isEmpty(), read);
}

QTEST_GUILESS_MAIN(OrvFileUtilsTest)

#include "tst_orvfileutils.moc"
