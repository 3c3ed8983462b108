// The recent files runner: reading the recently-used list (a checked-in one and one written by the
// toolkit itself), searching it, reading it again only when it changes, and the plugin behind a
// runner manager opening what it found. Runs in a home folder of its own.
//
// The "open" function needs the desktop's URL handling, which Qt's offscreen platform lacks: it runs
// as a test of its own under an X server (tst_recentfiles_desktop), with a fake "xdg-open" first on
// PATH that records what it was asked to open.

#include "managerfixture.h"
#include "recentfilescache.h"
#include "testenv.h"

#include <querymatch.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Lumora;

namespace {

// The data folder is a string macro set by the build, so the compiler joins it with the rest of
// the path into a single literal.
QString fixture()
{
    return QStringLiteral(TERN5_TEST_DATA_DIR "/recentfiles/recently-used.xbel");
}

// A file that cannot be opened reads as empty, the same as one with nothing in it. open() relies
// on this when it polls the log, which does not exist until the fake handler has written its first
// line.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checked-in list with its files moved into @p home.
QByteArray listFor(const QString &home)
{
    QByteArray list = readAll(fixture());
    list.replace("file:///HOME/", QUrl::fromLocalFile(home).toEncoded() + '/');
    return list;
}

// Replaces the file the way the toolkits do: a new file renamed over the old one.
bool replaceFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    // The chain stops at the first failure, and without commit() the temporary file is dropped and
    // the old file stays as it was. The size check catches a short write; empty contents pass it
    // as 0 == 0.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}

QString homePath()
{
    return QDir::homePath();
}

// Worked out anew at each call, so it follows the environment that main() sets up. QSaveFile does
// not create folders, so callers have to make the parent folder before they write the list.
QString listPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/recently-used.xbel");
}

// makeHome() writes this path into the fake handler's script and open() reads it back, so HOME
// must already point at the test's home when the script is made.
QString openLog()
{
    return homePath() + QStringLiteral("/xdg-open.log");
}

// Gives the text of every match in the order received, not only the first one, so a comparison
// also fails on an extra match.
QStringList firstTexts(const QList<QueryMatch> &matches)
{
    QStringList texts;
    for (const QueryMatch &match : matches) {
        texts.append(match.text());
    }
    return texts;
}

} // namespace

// The tests share the home folder that main() fills, and Qt Test runs them in the order declared
// here. A test that renames a file there has to rename it back, because later ones look for the
// same names.
class RecentFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse();
    void search_data();
    void search();
    void listWrittenByToolkit();
    void readOnlyWhenChanged();
    void watcher();
    void plugin();
    void open();

private:
    QList<QueryMatch> query(RunnerManager &manager, const QString &term);
};

void RecentFilesTest::parse()
{
    // Each entry becomes one line of path, type and time, so a single comparison covers contents,
    // order and count. The "Z" at the end of the expected times appears only for a time held as
    // UTC.
    const QVector<RecentFile> files = RecentFilesList::parse(readAll(fixture()));
    QStringList got;
    for (const RecentFile &file : files) {
        got.append(file.path + QLatin1Char(' ') + file.mimeType + QLatin1Char(' ')
            + file.used.toString(Qt::ISODateWithMs));
    }
    // Newest first; a file listed twice once, with the latest of its times (an application's
    // included); remote files and file URLs of another host left out.
    const QStringList expected { QStringLiteral("/HOME/gone.txt text/plain 2027-01-03T09:00:00.000Z"),
        QStringLiteral("/HOME/Projects/tern5/README.md text/markdown 2027-01-03T08:00:00.000Z"),
        QStringLiteral("/HOME/Documents/quarterly report.pdf application/pdf 2027-01-02T10:00:00.000Z"),
        QStringLiteral("/HOME/Documents/notes.txt text/plain 2027-01-01T07:00:00.000Z"),
        QString::fromUtf8(
            "/HOME/Music/Résumé.odt application/vnd.oasis.opendocument.text 2026-12-31T08:00:00.000Z"),
        QStringLiteral("/HOME/Pictures/notes-draft.png image/png 2026-12-15T12:00:00.000Z") };
    QCOMPARE(got, expected);

    // Broken XML keeps what came before the break; nothing at all gives nothing.
    QByteArray broken = readAll(fixture());
    // The cut falls 30 bytes after the start of "Projects/tern5"; "Projects/tern5/README.md" takes
    // up 24 of them. The 3 entries expected are counted in the order of the file, not by time, so
    // moving a bookmark across this point in the checked-in list changes the number.
    broken.truncate(broken.indexOf("Projects/tern5") + 30);
    QCOMPARE(RecentFilesList::parse(broken).size(), 3);
    QVERIFY(RecentFilesList::parse(QByteArray()).isEmpty());
    // The first URL is local but names only the root folder, and the second is a relative name
    // without a scheme; neither gives an entry.
    QVERIFY(RecentFilesList::parse("<xbel><bookmark href=\"file:///\"/><bookmark href=\"notes.txt\"/></xbel>")
                .isEmpty());
}

void RecentFilesTest::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first"); // empty: no match
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("exact");

    QTest::newRow("word of the name") << "report"
                                      << "quarterly report.pdf"
                                      << "~/Documents" << false;
    QTest::newRow("whole name: exact") << "readme.md"
                                       << "README.md"
                                       << "~/Projects/tern5" << true;
    QTest::newRow("without accents") << "resume" << QString::fromUtf8("Résumé.odt") << "~/Music" << false;
    // Both names contain "notes"; notes.txt was used on 2027-01-01 and notes-draft.png on
    // 2026-12-15, so the first wins on time.
    QTest::newRow("same grade: the more recently used") << "notes"
                                                        << "notes.txt"
                                                        << "~/Documents" << false;
    QTest::newRow("folder") << "tern5"
                            << "README.md"
                            << "~/Projects/tern5" << false;
    // "notes" is in two file names, but only notes-draft.png also has "pictures" in its folder.
    QTest::newRow("name beats folder") << "pictures notes"
                                       << "notes-draft.png"
                                       << "~/Pictures" << false;
    QTest::newRow("typo") << "quartrly"
                          << "quarterly report.pdf"
                          << "~/Documents" << false;
    // gone.txt is the newest entry in the list, but makeHome() does not create it, so the
    // existence check passed to search() has to drop it. The next two rows differ: their entries
    // are already left out by parse().
    QTest::newRow("file that no longer exists") << "gone"
                                                << ""
                                                << "" << false;
    QTest::newRow("remote file") << "remote"
                                 << ""
                                 << "" << false;
    QTest::newRow("file of another host") << "elsewhere"
                                          << ""
                                          << "" << false;
    QTest::newRow("nothing like it") << "xyzzy"
                                     << ""
                                     << "" << false;
}

void RecentFilesTest::search()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    QFETCH(QString, folder);
    QFETCH(bool, exact);

    const RecentFilesIndex index(RecentFilesList::parse(listFor(homePath())));
    const QVector<RecentFilesIndex::Hit> hits
        = index.search(query, 20, [](const QString &path) { return QFileInfo::exists(path); });
    if (first.isEmpty()) {
        // The message may be built even when the check passes, so hits.at(0) is read only if there
        // is a hit.
        QVERIFY2(hits.isEmpty(), qPrintable(hits.isEmpty() ? QString() : index.name(hits.at(0).entry)));
        return;
    }
    QVERIFY(!hits.isEmpty());
    QCOMPARE(index.name(hits.at(0).entry), first);
    QCOMPARE(index.folder(hits.at(0).entry), folder);
    QCOMPARE(hits.at(0).exact, exact);
    // Neighbours may have equal relevance; the order must only never rise.
    for (int i = 1; i < hits.size(); ++i) {
        QVERIFY(hits.at(i - 1).relevance >= hits.at(i).relevance);
    }
}

void RecentFilesTest::listWrittenByToolkit()
{
    const QString python
        = QStandardPaths::findExecutable(QStringLiteral("python3"), { QStringLiteral("/usr/bin") });
    if (python.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        QSKIP("needs /usr/bin/python3 and Xvfb (Debian: python3, xvfb)");
    }
    QProcess probe;
    // Only tries the import. A missing binding raises an exception in Python, which ends it with a
    // non-zero exit code, and the test is skipped rather than failed.
    probe.start(python,
        { QStringLiteral("-c"),
            QStringLiteral("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk") });
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        QSKIP("needs the toolkit's Python bindings (Debian: python3-gi, gir1.2-gtk-3.0)");
    }

    QTemporaryDir data;
    QVERIFY(data.isValid());
    // One name has a space and the other has accents, so both must be escaped in the list's URLs
    // and come back from parse() as plain paths.
    const QStringList files { homePath() + QStringLiteral("/Documents/quarterly report.pdf"),
        homePath() + QString::fromUtf8("/Music/Résumé.odt") };
    QProcess gtk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child process alone, so the toolkit writes its list into this temporary folder
    // and the list at listPath() is left untouched.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    gtk.setProcessEnvironment(env);
    gtk.start(QStringLiteral("sh"),
        QStringList { QStringLiteral(TERN5_TEST_DATA_DIR "/../runners/on-xvfb.sh"), python,
            QStringLiteral(TERN5_TEST_DATA_DIR "/recentfiles/gtkrecent.py") }
            + files);
    QVERIFY(gtk.waitForFinished(120000));
    QCOMPARE(gtk.exitCode(), 0);

    const QVector<RecentFile> parsed
        = RecentFilesList::parse(readAll(data.path() + QStringLiteral("/recently-used.xbel")));
    QCOMPARE(parsed.size(), 2);
    QStringList got;
    for (const RecentFile &file : parsed) {
        QVERIFY(file.used.isValid());
        // Allows an hour either way. A time in UTC misread as local time in a zone two hours away
        // would be 7200 seconds off and fail.
        QVERIFY(qAbs(file.used.secsTo(QDateTime::currentDateTimeUtc())) < 3600);
        got.append(file.path + QLatin1Char(' ') + file.mimeType);
    }
    // The two files may carry nearly the same time, so their order by time is not relied on;
    // sorted by path, "/Documents" comes before "/Music".
    got.sort();
    QCOMPARE(got,
        (QStringList { files.at(0) + QStringLiteral(" application/pdf"),
            files.at(1) + QStringLiteral(" application/vnd.oasis.opendocument.text") }));

    const RecentFilesIndex index(parsed);
    const QVector<RecentFilesIndex::Hit> hits = index.search(QStringLiteral("resume"), 5, {});
    QCOMPARE(hits.size(), 1);
    QCOMPARE(index.name(hits.at(0).entry), QString::fromUtf8("Résumé.odt"));
}

void RecentFilesTest::readOnlyWhenChanged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("recently-used.xbel"));
    RecentFilesCache cache(path);
    // No list yet: an empty index, and no second read for it.
    QCOMPARE(cache.index()->size(), 0);
    QVERIFY(replaceFile(path, listFor(homePath())));
    QCOMPARE(cache.index()->size(), 0);
    QCOMPARE(cache.readCount(), 1);

    // The replaced list stays unseen until this call: the read count is 1 before it, 2 after the
    // next index(), and still 2 after ten more. The six entries include gone.txt, as the index
    // itself does not check that files exist.
    cache.markStale();
    const std::shared_ptr<const RecentFilesIndex> index = cache.index();
    QCOMPARE(index->size(), 6);
    QCOMPARE(cache.readCount(), 2);
    for (int i = 0; i < 10; ++i) {
        // Compares addresses, so an equal index built anew would fail. The pointer held above
        // keeps the first index alive, so its address cannot be reused by another.
        QCOMPARE(cache.index().get(), index.get());
    }
    QCOMPARE(cache.readCount(), 2);
}

void RecentFilesTest::watcher()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("recently-used.xbel"));
    QVERIFY(replaceFile(path, "<xbel/>"));
    RecentFilesWatcher watcher(path);
    QSignalSpy changed(&watcher, &RecentFilesWatcher::changed);

    // Another program writing into the same folder: seen by a watcher of our own, then nothing
    // from the runner's.
    QFileSystemWatcher folderWatcher({ dir.path() });
    QSignalSpy folderChanged(&folderWatcher, &QFileSystemWatcher::directoryChanged);
    QVERIFY(replaceFile(dir.filePath(QStringLiteral("findrastaterc")), "[x]\n"));
    QVERIFY(folderChanged.wait(30000));
    // The folder change has reached the test's own watcher by now; this delivers whatever is still
    // queued for the other one before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(changed.size(), 0);

    // The list replaced by a rename, twice: the watch follows the new file.
    QVERIFY(replaceFile(path, listFor(homePath())));
    QVERIFY(changed.wait(30000));
    QVERIFY(replaceFile(path, "<xbel/>"));
    // The spy's count adds up over the whole test: 1 and 2 for the two replacements, 3 for the
    // write in place, 4 for the removal. A watch tied to the first file would miss the second
    // replacement, since the rename puts a different file at the path.
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 30000);
    // Written in place.
    {
        // The block closes the file before the wait below; until then the single byte may sit in
        // QFile's buffer, with nothing on disk to notice.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("\n") == 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, 30000);
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 4, 30000);
}

QList<QueryMatch> RecentFilesTest::query(RunnerManager &manager, const QString &term)
{
    // plugin() polls with the same term again and again, and each round has to be a fresh search.
    manager.reset();
    return queryBestFirst(manager, term, QStringLiteral("recentfiles"));
}

void RecentFilesTest::plugin()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    QVERIFY(QDir().mkpath(QFileInfo(listPath()).path()));
    QVERIFY(replaceFile(listPath(), listFor(homePath())));

    RunnerManager manager(QStringLiteral("tst_recentfilesrc"));
    QList<QueryMatch> matches = query(manager, QStringLiteral("report"));
    QCOMPARE(firstTexts(matches), QStringList { QStringLiteral("quarterly report.pdf") });
    // A reference into the list, so matches must not be assigned to while report is in use; the
    // later queries here use temporaries instead.
    const QueryMatch &report = matches.at(0);
    QCOMPARE(report.subtext(), QStringLiteral("~/Documents"));
    QCOMPARE(report.mimeType(), QStringLiteral("application/pdf"));
    QCOMPARE(report.urls(),
        QList<QUrl> { QUrl::fromLocalFile(homePath() + QStringLiteral("/Documents/quarterly report.pdf")) });
    // "quarterly " takes up 10 characters, so "report" starts at position 10 and is 6 long.
    QCOMPARE(report.matchedRanges(), (QVector<TextRange> { { 10, 6 } }));
    QCOMPARE(manager.actionsForMatch(report).size(), 1);
    QVERIFY(query(manager, QStringLiteral("gone")).isEmpty());

    // A new list, written while the manager stays open: found without a new runner.
    QByteArray list = listFor(homePath());
    list.replace("notes-draft.png", "budget-2027.ods");
    // The file gets its new name before the list that mentions it is written, because an entry
    // whose file does not exist is not offered.
    QVERIFY(QFile::rename(homePath() + QStringLiteral("/Pictures/notes-draft.png"),
        homePath() + QStringLiteral("/Pictures/budget-2027.ods")));
    QVERIFY(replaceFile(listPath(), list));
    // News of the change arrives through the event loop at some later time, so the query is run
    // again until the new name shows up.
    QTRY_COMPARE_WITH_TIMEOUT(firstTexts(query(manager, QStringLiteral("budget"))),
        QStringList { QStringLiteral("budget-2027.ods") }, 30000);
    QVERIFY(QFile::rename(homePath() + QStringLiteral("/Pictures/budget-2027.ods"),
        homePath() + QStringLiteral("/Pictures/notes-draft.png")));

    manager.matchSessionComplete();
    // Waits for background jobs to finish before the manager goes out of scope.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

void RecentFilesTest::open()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QSKIP("the offscreen platform opens nothing: run by tst_recentfiles_desktop under an X server");
    }
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    QVERIFY(QDir().mkpath(QFileInfo(listPath()).path()));
    QVERIFY(replaceFile(listPath(), listFor(homePath())));
    // The fake handler appends, and the comparisons below expect the whole log, so it has to start
    // out missing.
    QFile::remove(openLog());

    RunnerManager manager(QStringLiteral("tst_recentfilesrc"));
    QList<QueryMatch> matches = query(manager, QStringLiteral("report"));
    QCOMPARE(matches.size(), 1);
    QVERIFY(manager.runMatch(matches.at(0)));
    // The handler is given an encoded URL, so the space in the name is expected as "%20".
    const QString file = QUrl::fromLocalFile(homePath() + QStringLiteral("/Documents/quarterly report.pdf"))
                             .toString(QUrl::FullyEncoded);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readAll(openLog())), file + QLatin1Char('\n'), 30000);

    QueryMatch folder = matches.at(0);
    const QList<QAction *> actions = manager.actionsForMatch(folder);
    QCOMPARE(actions.size(), 1);
    // Without a selected action the match opens the file; with its only action it opens the folder
    // that holds it. The log then has two lines, which also shows that the file was not opened a
    // second time.
    folder.setSelectedAction(actions.at(0));
    QVERIFY(manager.runMatch(folder));
    const QString documents
        = QUrl::fromLocalFile(homePath() + QStringLiteral("/Documents")).toString(QUrl::FullyEncoded);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readAll(openLog())),
        file + QLatin1Char('\n') + documents + QLatin1Char('\n'), 30000);

    // Gone since the query: not opened, and the manager hears why.
    QVERIFY(QFile::rename(homePath() + QStringLiteral("/Documents/quarterly report.pdf"),
        homePath() + QStringLiteral("/Documents/moved.pdf")));
    QSignalSpy failed(&manager, &RunnerManager::runFailed);
    manager.runMatch(matches.at(0));
    // Checked without waiting, so runFailed has to be emitted before runMatch() returns.
    QCOMPARE(failed.size(), 1);
    QVERIFY(QFile::rename(homePath() + QStringLiteral("/Documents/moved.pdf"),
        homePath() + QStringLiteral("/Documents/quarterly report.pdf")));

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// Creates the files that the list names, except gone.txt, and the fake handler. Returns false at
// the first step that fails, which makes main() give up before any test runs.
static bool makeHome(const QString &home)
{
    QDir dir(home);
    for (const char *file : { "Documents/notes.txt", "Documents/quarterly report.pdf",
             "Pictures/notes-draft.png", "Projects/tern5/README.md", "Music/Résumé.odt" }) {
        const QString path = dir.filePath(QString::fromUtf8(file));
        QFile out(path);
        if (!dir.mkpath(QFileInfo(path).path()) || !out.open(QIODevice::WriteOnly) || out.write("x\n") != 2) {
            return false;
        }
    }
    // The desktop's handler, as xdg-open would be: records the URLs it was given.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QFile opener(bin + QStringLiteral("/xdg-open"));
    // "$@" with printf puts each argument on a line of its own, and ">>" keeps the lines of
    // earlier calls. The log's path stands between single quotes, so the home path must not
    // contain one.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + QFile::encodeName(openLog()) + "'\n";
    // The folder has to exist before the script can be opened, and without the execute bit a
    // search of PATH would pass the script over.
    return dir.mkpath(bin) && opener.open(QIODevice::WriteOnly) && opener.write(script) == script.size()
        && opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
}

int main(int argc, char *argv[])
{
    QTemporaryDir folders;
    QTemporaryDir home;
    if (!folders.isValid() || !home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(folders);
    // The MIME database is the system's.
    qputenv("XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS") + ":/usr/share");
    // Must come before makeHome(), which gets the log's path from HOME by way of openLog().
    qputenv("HOME", QFile::encodeName(home.path()));
    if (!makeHome(home.path())) {
        return 1;
    }
    // Putting the fake handler's folder first makes it win over an installed xdg-open. Like the
    // other variables it is set before the application object exists, and child processes inherit
    // it.
    qputenv("PATH", QFile::encodeName(home.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    QGuiApplication app(argc, argv);
    RecentFilesTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_recentfiles.moc"
