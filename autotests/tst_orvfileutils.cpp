/*
 * Checks a search through a list of folders in which the first file of a given name hides later
 * ones. initTestCase() builds one folder tree that all the data rows share, and makes one of its
 * folders the working folder; each row then gives folders, patterns and the exact list of paths
 * expected. Results come folder by folder, sorted by name within each, so the order counts as
 * well.
 */
#include <orvfileutils.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Folders:
//   a/  x.desktop y.desktop link.desktop (link to y) UPPER.DESKTOP notes.txt .hidden.desktop
//       broken.desktop (dangling link) sub.desktop/ (a folder) sub/deep.desktop
//   b/  x.desktop (hidden by a's) z.desktop a.desktop
class OrvFileUtilsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // The working folder must leave the tree before m_root, destroyed with the test object,
    // removes it.
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }
    void findAllUniqueFiles_data();
    void findAllUniqueFiles();

private:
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
        write(QString::fromLatin1(name), name);
    }
    // A folder whose name matches the pattern must not turn up among the files.
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("a/sub.desktop"))));
    // The link counts as a file of its own name: it is listed beside its target, since only names
    // are compared.
    QVERIFY(QFile::link(
        m_root.filePath(QStringLiteral("a/y.desktop")), m_root.filePath(QStringLiteral("a/link.desktop"))));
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
    // b/x.desktop is missing because a/x.desktop took the name. Sorting stays within a folder, so
    // b/a.desktop still comes after a/y.desktop.
    QTest::newRow("earlier folder wins, then name order")
        << QStringList { "a", "b" } << desktop
        << QStringList { "a/link.desktop", "a/x.desktop", "a/y.desktop", "b/a.desktop", "b/z.desktop" };
    QTest::newRow("folder order decides")
        << QStringList { "b", "a" } << desktop
        << QStringList { "b/a.desktop", "b/x.desktop", "b/z.desktop", "a/link.desktop", "a/y.desktop" };
    // Going through "a" again adds nothing, because its names are already taken.
    QTest::newRow("empty, missing and repeated folders") << QStringList { "", "missing", "a", "a/",
        "a" } << desktop << QStringList { "a/link.desktop", "a/x.desktop", "a/y.desktop" };
    QTest::newRow("trailing slash") << QStringList { "a/" } << QStringList { "x.desktop" }
                                    << QStringList { "a/x.desktop" };
    // Sorted by name across both patterns: notes.txt comes first although its pattern is the
    // second.
    QTest::newRow("several patterns, name order") << QStringList { "a" } << QStringList { "y.*", "*.txt" }
                                                  << QStringList { "a/notes.txt", "a/y.desktop" };
    QTest::newRow("single-character wildcard") << QStringList { "b" } << QStringList { "?.desktop" }
                                               << QStringList { "b/a.desktop", "b/x.desktop", "b/z.desktop" };
    QTest::newRow("case-sensitive pattern")
        << QStringList { "a" } << QStringList { "*.DESKTOP" } << QStringList { "a/UPPER.DESKTOP" };
    // Left out are the hidden file, the folders and the dangling link. Upper case sorts before
    // lower case.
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
        // An empty name is passed on unchanged; joined to the root it would become a real folder,
        // and its row would no longer test the empty case.
        if (!dir.isEmpty()) {
            dir = m_root.filePath(dir);
        }
    }
    for (QString &path : expected) {
        path = m_root.filePath(path);
    }
    QCOMPARE(OrvFileUtils::findAllUniqueFiles(dirs, filters), expected);
}

QTEST_GUILESS_MAIN(OrvFileUtilsTest)

#include "tst_orvfileutils.moc"
