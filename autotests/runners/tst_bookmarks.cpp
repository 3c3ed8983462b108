// The bookmarks runner: Firefox's profile list, a real Firefox profile (made by firefox-esr, its
// database locked by another process while it is read), Chromium's Bookmarks file, the search,
// and the plugin behind a runner manager. Runs in a home folder of its own.
//
// The "open" function needs the desktop's URL handling, which Qt's offscreen platform lacks: it runs
// as a test of its own under an X server (tst_bookmarks_desktop), with a fake "xdg-open" first on
// PATH that records what it was asked to open.

#include "bookmarkscache.h"
#include "managerfixture.h"
#include "testenv.h"

#include <querymatch.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

using namespace Lumora;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size() && file.commit();
}

QByteArray chromiumFixture()
{
    return readAll(QStringLiteral(TERN5_TEST_DATA_DIR "/bookmarks/Bookmarks"));
}

QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString openLog()
{
    return QDir::homePath() + QStringLiteral("/xdg-open.log");
}

QStringList describe(const QVector<Bookmark> &bookmarks)
{
    QStringList list;
    for (const Bookmark &bookmark : bookmarks) {
        list.append(bookmark.title + QLatin1Char(' ') + bookmark.url.toString());
    }
    return list;
}

// Runs the sqlite3 shell on @p database (which it may not create); empty when it succeeded, else
// what it said.
QString sqlite(const QString &database, const QByteArray &script)
{
    if (!QFile::exists(database)) {
        return QStringLiteral("no such file");
    }
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), { QStringLiteral("-bail"), database });
    shell.write(script);
    shell.closeWriteChannel();
    if (!shell.waitForFinished(60000)) {
        return QStringLiteral("sqlite3 did not finish");
    }
    return shell.exitCode() == 0 ? QString() : QString::fromUtf8(shell.readAllStandardError()).trimmed();
}

QList<QueryMatch> query(RunnerManager &manager, const QString &term)
{
    manager.reset();
    return queryBestFirst(manager, term, QStringLiteral("bookmarks"));
}

QString firstText(const QList<QueryMatch> &matches)
{
    return matches.isEmpty() ? QString() : matches.at(0).text();
}

} // namespace

class BookmarksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firefoxProfiles_data();
    void firefoxProfiles();
    void chromium();
    void search_data();
    void search();
    void firefox();
    void plugin();
    void open();
};

void BookmarksTest::firefoxProfiles_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("profiles");

    QTest::newRow("as Firefox writes it")
        << QByteArray("[Install4F96D1932A9F858E]\nDefault=abcd.default-esr\nLocked=1\n\n"
                      "[Profile1]\nName=default\nIsRelative=1\nPath=efgh.default\nDefault=1\n\n"
                      "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abcd.default-esr\n\n"
                      "[General]\nStartWithLastProfile=1\nVersion=2\n")
        << QStringList { QStringLiteral("/ff/efgh.default"), QStringLiteral("/ff/abcd.default-esr") };
    QTest::newRow("absolute path, CRLF, blanks")
        << QByteArray("[Profile0]\r\nName=work\r\nIsRelative=0\r\nPath = /data/profiles/work/ \r\n")
        << QStringList { QStringLiteral("/data/profiles/work") };
    QTest::newRow("IsRelative missing") << QByteArray("[Profile0]\nPath=rel\n[Profile1]\nPath=/abs\n")
                                        << QStringList { QStringLiteral("/ff/rel"), QStringLiteral("/abs") };
    QTest::newRow("one folder listed twice, cleaned")
        << QByteArray("[Profile0]\nPath=a/../b\n[Profile1]\nPath=b/\n")
        << QStringList { QStringLiteral("/ff/b") };
    QTest::newRow("relative marked absolute: no folder")
        << QByteArray("[Profile0]\nIsRelative=0\nPath=rel\n") << QStringList();
    QTest::newRow("keys outside a profile section")
        << QByteArray("Path=top\n[General]\nPath=general\n[Profiles]\nPath=plural\n[Profile0]\nName=x\n")
        << QStringList { QStringLiteral("/ff/plural") };
    QTest::newRow("not an ini file") << QByteArray("\x00\xff[Profile\n=Path\n", 16) << QStringList();
}

void BookmarksTest::firefoxProfiles()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, profiles);
    QCOMPARE(Bookmarks::parseFirefoxProfiles(ini, QStringLiteral("/ff")), profiles);
}

void BookmarksTest::chromium()
{
    // Folders walked in order at every depth; scripts and nodes without an address left out.
    QCOMPARE(describe(Bookmarks::parseChromiumBookmarks(chromiumFixture(), QStringLiteral("Chromium"))),
        (QStringList { QStringLiteral("Debian Wiki https://wiki.debian.org/"),
            QStringLiteral("Qt Documentation https://doc.qt.io/qt-5/"),
            QString::fromUtf8("Ünïcode Tables https://www.unicode.org/charts/"),
            QStringLiteral("Debian again https://wiki.debian.org/"),
            QStringLiteral("Packages https://packages.debian.org/search?keywords=qtbase&searchon=names") }));

    for (const char *json : { "", "[]", "{\"roots\": []}", "{\"roots\": {\"x\": {\"children\": 5}}}",
             "{\"roots\": {\"x\": {\"type\": \"url\", \"url\": 7}}}" }) {
        QVERIFY2(Bookmarks::parseChromiumBookmarks(json, QString()).isEmpty(), json);
    }
    // Nested deeper than a recursion would go: refused by the JSON reader or walked, never a crash.
    QByteArray deep = "{\"roots\": {\"bar\": ";
    for (int i = 0; i < 100000; ++i) {
        deep += "{\"children\": [";
    }
    Bookmarks::parseChromiumBookmarks(deep, QString());
}

void BookmarksTest::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first"); // empty: no match
    QTest::addColumn<bool>("exact");

    QTest::newRow("title word") << "debian"
                                << "Debian Wiki" << false;
    QTest::newRow("words in any order") << "documentation qt"
                                        << "Qt Documentation" << false;
    QTest::newRow("whole title: exact") << "qt documentation"
                                        << "Qt Documentation" << true;
    QTest::newRow("without accents") << "unicode" << QString::fromUtf8("Ünïcode Tables") << false;
    QTest::newRow("address") << "wiki.debian.org"
                             << "Debian Wiki" << false;
    QTest::newRow("address only") << "qtbase"
                                  << "Packages" << false;
    QTest::newRow("typo") << "documantation"
                          << "Qt Documentation" << false;
    QTest::newRow("second title of an address bookmarked twice") << "again"
                                                                 << "" << false;
    QTest::newRow("script") << "bookmarklet"
                            << "" << false;
    QTest::newRow("nothing like it") << "xyzzy"
                                     << "" << false;
}

void BookmarksTest::search()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    QFETCH(bool, exact);

    const BookmarksIndex index(
        Bookmarks::parseChromiumBookmarks(chromiumFixture(), QStringLiteral("Chromium")));
    QCOMPARE(index.size(), 4);
    const QVector<BookmarksIndex::Hit> hits = index.search(query, 20);
    if (first.isEmpty()) {
        QVERIFY2(hits.isEmpty(), qPrintable(hits.isEmpty() ? QString() : index.text(hits.at(0).entry)));
        return;
    }
    QVERIFY(!hits.isEmpty());
    QCOMPARE(index.text(hits.at(0).entry), first);
    QCOMPARE(hits.at(0).exact, exact);
}

void BookmarksTest::firefox()
{
    const QString firefox = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
    if (firefox.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        QSKIP("needs firefox-esr and sqlite3 (Debian: firefox-esr, sqlite3)");
    }
    // A profile made by Firefox itself, which lists it in its own profiles.ini (this version keeps
    // that under the configuration folder), and started once so that it creates its database.
    const QString profile = QDir::homePath() + QStringLiteral("/.mozilla/firefox/tern5.default-esr");
    QProcess create;
    create.start(firefox,
        { QStringLiteral("--headless"), QStringLiteral("--createprofile"),
            QStringLiteral("tern5 ") + profile });
    QVERIFY(create.waitForFinished(120000));
    QCOMPARE(create.exitCode(), 0);
    const QString places = profile + QStringLiteral("/places.sqlite");
    // Firefox holds its database locked while it runs: it is looked at through a copy (with its
    // log) until Firefox has made the bookmark roots. (A missing root fails the query: abs() of the
    // smallest integer overflows.)
    const QByteArray roots = "SELECT CASE WHEN count(*) = 1 THEN 1 ELSE abs(-9223372036854775808) END"
                             " FROM moz_bookmarks WHERE guid = 'toolbar_____';";
    const auto hasRoots = [&] {
        QTemporaryDir copy;
        const QString copied = copy.filePath(QStringLiteral("places.sqlite"));
        QFile::copy(places + QStringLiteral("-wal"), copied + QStringLiteral("-wal"));
        return QFile::copy(places, copied) && sqlite(copied, roots).isEmpty();
    };
    {
        QProcess browser;
        browser.start(firefox,
            { QStringLiteral("--headless"), QStringLiteral("--profile"), profile,
                QStringLiteral("about:blank") });
        QVERIFY(browser.waitForStarted(60000));
        QTRY_VERIFY_WITH_TIMEOUT(hasRoots() || browser.state() != QProcess::Running, 120000);
        browser.terminate();
        if (!browser.waitForFinished(60000)) {
            browser.kill();
            QVERIFY(browser.waitForFinished(60000));
        }
        // Firefox may have restarted itself for the new profile, in a process of its own: the one
        // that holds the profile's lock, whose link names it ("host:+pid").
        const QByteArray lock = QFile::encodeName(profile + QStringLiteral("/lock"));
        char target[256] = {};
        if (::readlink(lock.constData(), target, sizeof target - 1) > 0) {
            const QByteArray link(target);
            const pid_t pid = pid_t(link.mid(link.lastIndexOf('+') + 1).toInt());
            const QByteArray command = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (pid > 0 && command.contains("firefox") && command.contains(QFile::encodeName(profile))) {
                ::kill(pid, SIGTERM);
                QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 60000);
            }
        }
    }
    QCOMPARE(sqlite(places, roots), QString());
    const QString inserted = sqlite(places,
        "INSERT INTO moz_places (url, title, guid) VALUES ('https://tern5.example.org/docs', 'Docs page', "
        "'tern5place01');"
        "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) VALUES (1, "
        "(SELECT id FROM moz_places WHERE guid = 'tern5place01'), "
        "(SELECT id FROM moz_bookmarks WHERE guid = 'toolbar_____'), 0, 'Tern5 docs', 'tern5bkmk001');"
        // A tag on it: a folder under the tags root holding an entry for the same place.
        "INSERT INTO moz_bookmarks (type, parent, position, title, guid) VALUES (2, "
        "(SELECT id FROM moz_bookmarks WHERE guid = 'tags________'), 0, 'reading', 'tern5tag0001');"
        "INSERT INTO moz_bookmarks (type, fk, parent, position, guid) VALUES (1, "
        "(SELECT id FROM moz_places WHERE guid = 'tern5place01'), "
        "(SELECT id FROM moz_bookmarks WHERE guid = 'tern5tag0001'), 0, 'tern5tagent1');"
        // No title of its own: the page's.
        "INSERT INTO moz_places (url, title, guid) VALUES ('https://untitled.example.org/', 'Page title "
        "only', "
        "'tern5place02');"
        "INSERT INTO moz_bookmarks (type, fk, parent, position, guid) VALUES (1, "
        "(SELECT id FROM moz_places WHERE guid = 'tern5place02'), "
        "(SELECT id FROM moz_bookmarks WHERE guid = 'menu________'), 0, 'tern5bkmk002');");
    QVERIFY2(inserted.isEmpty(), qPrintable(inserted));

    const BookmarkSources sources = BookmarkSources::forUser();
    const QVector<BookmarkSources::Source> found = sources.find();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).path, places);
    QStringList bookmarks = describe(BookmarkSources::read(found));
    QVERIFY2(bookmarks.contains(QStringLiteral("Tern5 docs https://tern5.example.org/docs")),
        qPrintable(bookmarks.join(QLatin1Char('\n'))));
    QCOMPARE(bookmarks.filter(QStringLiteral("tern5.example.org")).size(), 1); // the tag is no bookmark
    QVERIFY(bookmarks.contains(QStringLiteral("Page title only https://untitled.example.org/")));

    // Another process holds the database as the running browser does (exclusive locking, the
    // newest change still in its log).
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), { places });
    QVERIFY(holder.waitForStarted(60000));
    const auto release = qScopeGuard([&holder] {
        holder.closeWriteChannel();
        if (!holder.waitForFinished(60000)) {
            holder.kill();
            holder.waitForFinished(60000);
        }
    });
    holder.write("PRAGMA locking_mode = EXCLUSIVE;\nPRAGMA wal_autocheckpoint = 0;\n"
                 "INSERT INTO moz_places (url, title, guid) VALUES ('https://fresh.example.org/', 'Fresh', "
                 "'tern5place03');\n"
                 "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) VALUES (1, "
                 "(SELECT id FROM moz_places WHERE guid = 'tern5place03'), "
                 "(SELECT id FROM moz_bookmarks WHERE guid = 'unfiled_____'), 0, 'Freshly added', "
                 "'tern5bkmk003');\n"
                 ".print ready\n");
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += holder.readAllStandardOutput()).contains("ready") || holder.state() != QProcess::Running,
        60000);
    QCOMPARE(holder.state(), QProcess::Running);
    // The lock is real: an ordinary reader is refused.
    QVERIFY(sqlite(places, "SELECT count(*) FROM moz_bookmarks;").contains(QLatin1String("locked")));

    bookmarks = describe(BookmarkSources::read(found));
    QVERIFY2(bookmarks.contains(QStringLiteral("Freshly added https://fresh.example.org/")),
        qPrintable(bookmarks.join(QLatin1Char('\n'))));
    QVERIFY(bookmarks.contains(QStringLiteral("Tern5 docs https://tern5.example.org/docs")));

    // And through the runner's cache, in a session of its own.
    BookmarksCache cache;
    const BookmarksIndex *index = cache.index().get();
    QVERIFY(!index->search(QStringLiteral("freshly"), 5).isEmpty());
}

void BookmarksTest::plugin()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    // Firefox's profile list moved aside, if the firefox test made one.
    const QString firefoxList = configHome() + QStringLiteral("/mozilla/firefox/profiles.ini");
    QFile::rename(firefoxList, firefoxList + QStringLiteral(".off"));
    const auto restore
        = qScopeGuard([&] { QFile::rename(firefoxList + QStringLiteral(".off"), firefoxList); });
    QVERIFY(writeFile(configHome() + QStringLiteral("/chromium/Default/Bookmarks"), chromiumFixture()));
    const QByteArray chrome
        = "{\"roots\": {\"bookmark_bar\": {\"type\": \"folder\", \"children\": ["
          "{\"type\": \"url\", \"name\": \"Chrome only\", \"url\": \"https://chrome.example.org/\"}"
          "]}}, \"version\": 1}";
    const QString chromeFile = configHome() + QStringLiteral("/google-chrome/Profile 1/Bookmarks");
    QVERIFY(writeFile(chromeFile, chrome));

    RunnerManager manager(QStringLiteral("tst_bookmarksrc"));
    QList<QueryMatch> matches = query(manager, QStringLiteral("debian"));
    QCOMPARE(firstText(matches), QStringLiteral("Debian Wiki"));
    QCOMPARE(matches.at(0).subtext(), QStringLiteral("https://wiki.debian.org/"));
    QCOMPARE(matches.at(0).urls(), QList<QUrl> { QUrl(QStringLiteral("https://wiki.debian.org/")) });
    QCOMPARE(matches.at(0).matchedRanges(), (QVector<TextRange> { { 0, 6 } }));
    QCOMPARE(firstText(query(manager, QStringLiteral("chrome only"))), QStringLiteral("Chrome only"));

    // Changed while the session runs: the session keeps what it read; the next one reads it again.
    QByteArray changed = chrome;
    changed.replace("Chrome only", "Brand new");
    QVERIFY(writeFile(chromeFile, changed));
    QCOMPARE(firstText(query(manager, QStringLiteral("brand new"))), QString());
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
    QCOMPARE(firstText(query(manager, QStringLiteral("brand new"))), QStringLiteral("Brand new"));
    QVERIFY(query(manager, QStringLiteral("chrome only")).isEmpty());

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

void BookmarksTest::open()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QSKIP("the offscreen platform opens nothing: run by tst_bookmarks_desktop under an X server");
    }
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    QVERIFY(writeFile(configHome() + QStringLiteral("/chromium/Default/Bookmarks"), chromiumFixture()));
    QFile::remove(openLog());

    RunnerManager manager(QStringLiteral("tst_bookmarksrc"));
    const QList<QueryMatch> matches = query(manager, QStringLiteral("qtbase"));
    QCOMPARE(firstText(matches), QStringLiteral("Packages"));
    QVERIFY(manager.runMatch(matches.at(0)));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readAll(openLog())),
        QStringLiteral("https://packages.debian.org/search?keywords=qtbase&searchon=names\n"), 30000);

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

int main(int argc, char *argv[])
{
    QTemporaryDir folders;
    QTemporaryDir home;
    if (!folders.isValid() || !home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(folders);
    qputenv("HOME", QFile::encodeName(home.path()));
    // The desktop's handler, as xdg-open would be: records the URLs it was given.
    const QString bin = home.filePath(QStringLiteral("bin"));
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '"
        + QFile::encodeName(home.filePath(QStringLiteral("xdg-open.log"))) + "'\n";
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (!QDir().mkpath(bin) || !opener.open(QIODevice::WriteOnly) || opener.write(script) != script.size()
        || !opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner)) {
        return 1;
    }
    opener.close();
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    QGuiApplication app(argc, argv);
    BookmarksTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_bookmarks.moc"
