// The places runner: which folder, file or network location a query names, completion of folder
// paths, and the plugin behind a runner manager opening what it found. Runs in a home folder of
// its own (HOME is set before the application object exists).

#include "placesfinder.h"
#include "testenv.h"

#include <querymatch.h>
#include <runnercontext.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

using namespace Lumora;

namespace {

// A place in one line: kind, text, and what it leads to.
QString describe(const Place &place)
{
    // The question mark stands for a place that is not exact: "Downloads" gives "folder? ...",
    // "~/Downloads" gives "folder ...". The other two kinds leave the flag out, so rows for them
    // do not check it.
    switch (place.kind) {
    case Place::Folder:
        return (place.exact ? QStringLiteral("folder ") : QStringLiteral("folder? ")) + place.text;
    case Place::File:
        return (place.exact ? QStringLiteral("file ") : QStringLiteral("file? ")) + place.text
            + QLatin1Char(' ') + place.iconName;
    case Place::Network:
        return QStringLiteral("network ") + place.url.toString() + QLatin1Char(' ') + place.iconName;
    // Both texts are shown because they differ: the row reads "~/Documents", the completion adds a
    // slash so that typing can go on below it.
    case Place::Completion:
        return QStringLiteral("complete ") + place.text + QStringLiteral(" -> ") + place.completion;
    }
    // Reached only for a value outside the four kinds, as each case returns.
    return QString();
}

// Keeps the order of the places, so the find rows check the ranking as well as the content.
QStringList describe(const QVector<Place> &places)
{
    QStringList list;
    for (const Place &place : places) {
        list.append(describe(place));
    }
    return list;
}

// The reverse of describe() for the kind. "folder" also matches "folder? ", and whatever fits none
// of the three prefixes counts as a completion.
Place::Kind kindOf(const QString &description)
{
    return description.startsWith(QLatin1String("folder")) ? Place::Folder
        : description.startsWith(QLatin1String("file"))    ? Place::File
        : description.startsWith(QLatin1String("network")) ? Place::Network
                                                           : Place::Completion;
}

// Records what QDesktopServices::openUrl() was asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Grows over the whole test and is not cleared, so later checks go by size and position.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot, because setUrlHandler() finds it by the name "open".
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// The first three tests call PlacesFinder directly and need no manager; only plugin() loads the
// plugin and opens anything.
class PlacesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localPath_data();
    void localPath();
    void find_data();
    void find();
    void completionLimit();
    void plugin();
};

void PlacesTest::localPath_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("path"); // @HOME@ stands for the home folder

    QTest::newRow("tilde") << "~"
                           << "@HOME@";
    // The trailing slash is dropped, so a folder has one spelling however it was typed.
    QTest::newRow("tilde folder, trailing slash") << "~/Documents/"
                                                  << "@HOME@/Documents";
    // Relative paths start at the home folder, not at the current one, and ".." is resolved.
    QTest::newRow("relative: from home") << "Documents/../notes.txt"
                                         << "@HOME@/notes.txt";
    QTest::newRow("absolute, cleaned") << "/usr//share/./"
                                       << "/usr/share";
    QTest::newRow("file URL") << "file:///usr/share"
                              << "/usr/share";
    // A file URL has to hold an absolute path; unlike plain text, it is not completed from the
    // home folder.
    QTest::newRow("file URL with a relative path") << "file:notes.txt"
                                                   << "";
    QTest::newRow("file URL, empty path") << "file:"
                                          << "";
    // Qt takes ":/x" for an absolute path into its resources. Here it must be an ordinary relative
    // path.
    QTest::newRow("resource-like path: from home") << ":/x"
                                                   << "@HOME@/:/x";
    // "~name" means that user's home folder, so with no such user there is no path, and it is not
    // read as a file name.
    QTest::newRow("unknown user") << "~tern5-no-such-user/x"
                                  << "";
    QTest::newRow("web URL") << "https://example.org/x"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void PlacesTest::localPath()
{
    QFETCH(QString, query);
    QFETCH(QString, path);
    // An expected empty path holds no placeholder and stays empty.
    QCOMPARE(PlacesFinder::localPath(query), path.replace(QLatin1String("@HOME@"), QDir::homePath()));
}

void PlacesTest::find_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected"); // see describe(); @HOME@ is the home folder

    QTest::newRow("folder") << "~/Downloads" << QStringList { "folder @HOME@/Downloads" };
    // The folder itself is found and therefore not completed; only the longer name is offered as a
    // completion.
    QTest::newRow("folder and its longer siblings")
        << "~/Documents"
        << QStringList { "folder @HOME@/Documents", "complete ~/Documents-old -> ~/Documents-old/" };
    // "Documents" starts with "Doc" as typed, "docs-lower" only when case is ignored, and
    // "link-to-docs" holds it further inside the name.
    QTest::newRow("completion: case first, then without, then inside the name")
        << "~/Doc"
        << QStringList { "complete ~/Documents -> ~/Documents/",
               "complete ~/Documents-old -> ~/Documents-old/", "complete ~/docs-lower -> ~/docs-lower/",
               "complete ~/link-to-docs -> ~/link-to-docs/" };
    // One wrong letter, k for c, still leads to both names.
    QTest::newRow("completion despite a typo") << "~/Dokuments"
                                               << QStringList { "complete ~/Documents -> ~/Documents/",
                                                      "complete ~/Documents-old -> ~/Documents-old/" };
    QTest::newRow("completion without accents")
        << "~/telech" << QStringList { "complete ~/Téléchargements -> ~/Téléchargements/" };
    // A completion keeps the way the path was typed: absolute stays absolute, and "~/" stays "~/"
    // in the rows above.
    QTest::newRow("completion through an absolute path")
        << "@HOME@/Dow" << QStringList { "complete @HOME@/Downloads -> @HOME@/Downloads/" };
    // Of d00 to d24, five names start with "d2".
    QTest::newRow("completion of a relative path")
        << "many/d2"
        << QStringList { "complete many/d20 -> many/d20/", "complete many/d21 -> many/d21/",
               "complete many/d22 -> many/d22/", "complete many/d23 -> many/d23/",
               "complete many/d24 -> many/d24/" };
    // "~/." is the home folder itself, and the dot typed after the slash is what brings hidden
    // folders in.
    QTest::newRow("hidden folders only when asked for")
        << "~/." << QStringList { "folder @HOME@", "complete ~/.hidden -> ~/.hidden/" };
    // With nothing typed after the slash, every visible folder is listed, capitals before small
    // letters. Files, the hidden folder and the dangling link are left out.
    QTest::newRow("every child of a folder")
        << "~/"
        << QStringList { "folder @HOME@", "complete ~/Documents -> ~/Documents/",
               "complete ~/Documents-old -> ~/Documents-old/", "complete ~/Downloads -> ~/Downloads/",
               "complete ~/My Files -> ~/My Files/", "complete ~/Téléchargements -> ~/Téléchargements/",
               "complete ~/docs-lower -> ~/docs-lower/", "complete ~/link-to-docs -> ~/link-to-docs/",
               "complete ~/many -> ~/many/" };
    QTest::newRow("folder with a space") << "~/My Files" << QStringList { "folder @HOME@/My Files" };
    // The link keeps its own path and is not replaced by its target.
    QTest::newRow("link to a folder") << "~/link-to-docs" << QStringList { "folder @HOME@/link-to-docs" };
    QTest::newRow("file") << "~/notes.txt" << QStringList { "file @HOME@/notes.txt text-plain" };
    QTest::newRow("file URL") << "file://@HOME@/notes.txt"
                              << QStringList { "file @HOME@/notes.txt text-plain" };
    QTest::newRow("relative file path")
        << "Documents/../notes.txt" << QStringList { "file @HOME@/notes.txt text-plain" };
    // Without a slash or tilde, the word may mean something else, so the file is found but not
    // marked exact.
    QTest::newRow("bare name: possible match only")
        << "notes.txt" << QStringList { "file? @HOME@/notes.txt text-plain" };
    QTest::newRow("bare folder name") << "Downloads" << QStringList { "folder? @HOME@/Downloads" };
    QTest::newRow("home") << "~" << QStringList { "folder @HOME@" };
    QTest::newRow("dangling link") << "~/dangling" << QStringList {};
    // Opening a file that can be executed might run it, so it is not offered as a file to open.
    QTest::newRow("executable") << "~/script.sh" << QStringList {};
    // A fifo is neither a folder nor a regular file, and reading one to learn its type would block
    // until somebody writes to it.
    QTest::newRow("fifo") << "~/fifo" << QStringList {};
    QTest::newRow("nothing there") << "~/nothing-here" << QStringList {};
    QTest::newRow("nothing to complete") << "~/zz" << QStringList {};
    // notes.txt is no folder, so there is nothing below it to find or complete.
    QTest::newRow("below a file") << "~/notes.txt/x" << QStringList {};
    QTest::newRow("web") << "https://example.org"
                         << QStringList { "network https://example.org network-server" };
    QTest::newRow("smb") << "smb://server/share"
                         << QStringList { "network smb://server/share network-server" };
    // The literal stands for \\server\share\dir, which becomes an smb URL with forward slashes.
    QTest::newRow("backslashes") << "\\\\server\\share\\dir"
                                 << QStringList { "network smb://server/share/dir network-server" };
    // A word that names nothing in the home folder gives no completions either.
    QTest::newRow("a word") << "hello" << QStringList {};
}

void PlacesTest::find()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    // The placeholder is replaced on both sides, as the temporary home folder has another name on
    // each run.
    query.replace(QLatin1String("@HOME@"), QDir::homePath());
    for (QString &line : expected) {
        line.replace(QLatin1String("@HOME@"), QDir::homePath());
    }

    // The query type as the runner manager's context detects it.
    RunnerContext context;
    context.setQuery(query);
    const QVector<Place> places = PlacesFinder::find(query, context.type());
    QCOMPARE(describe(places), expected);

    for (const Place &place : places) {
        if (place.kind == Place::Folder || place.kind == Place::File) {
            // For these two kinds the text is the full path, so the URL can be derived from it.
            QCOMPARE(place.url, QUrl::fromLocalFile(place.text));
        } else if (place.kind == Place::Completion) {
            // The text may begin with "~", so the URL is checked for an existing folder instead.
            // isDir() follows links, which lets "link-to-docs" pass.
            QVERIFY2(place.url.isLocalFile() && QFileInfo(place.url.toLocalFile()).isDir(),
                qPrintable(place.text));
        }
        QCOMPARE(place.kind, kindOf(describe(place)));
    }
}

void PlacesTest::completionLimit()
{
    const QVector<Place> places = PlacesFinder::find(QStringLiteral("~/many/d"), RunnerContext::UnknownType);
    // makeHome() creates 25 folders that match; 20 is the limit when none is given, so d20 to d24
    // are cut off.
    QCOMPARE(places.size(), 20);
    QCOMPARE(places.first().text, QStringLiteral("~/many/d00"));
    QCOMPARE(places.last().text, QStringLiteral("~/many/d19"));
    // Earlier completions rank higher.
    for (int i = 1; i < places.size(); ++i) {
        // Strictly greater, with no ties, so sorting by relevance keeps this order.
        QVERIFY(places.at(i - 1).relevance > places.at(i).relevance);
    }
    // The third argument sets a limit of its own.
    QCOMPARE(PlacesFinder::find(QStringLiteral("~/many/d"), RunnerContext::UnknownType, 3).size(), 3);
}

// The plugin behind a runner manager: a completion puts its text into the search field; a folder
// and a URL open through the desktop's handler.
void PlacesTest::plugin()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    UrlCatcher catcher;
    // Both schemes are caught, so the test opens nothing on the real desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    // Declared after the catcher and so run before it is destroyed: no handler is left pointing at
    // a dead object, even if a check fails early.
    const auto unset = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    });

    RunnerManager manager(QStringLiteral("tst_placesrc"));
    const auto query = [&manager](const QString &term) {
        manager.reset();
        // The spy exists before the launch, so a query that finishes at once is not missed.
        QSignalSpy finished(&manager, &RunnerManager::queryFinished);
        manager.launchQuery(term, QStringLiteral("places"));
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000)) {
            return QList<QueryMatch>();
        }
        QList<QueryMatch> matches = manager.matches();
        // The comparison is turned round to put the best match first; the checks below go by
        // position.
        std::sort(
            matches.begin(), matches.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
        return matches;
    };

    QList<QueryMatch> matches = query(QStringLiteral("~/Doc"));
    QCOMPARE(matches.size(), 4);
    QCOMPARE(matches.at(0).text(), QStringLiteral("~/Documents"));
    QCOMPARE(matches.at(0).type(), QueryMatch::CompletionMatch);
    // What matched, in the text as shown: "Doc" after "~/", "docs" in "~/link-to-docs".
    QCOMPARE(matches.at(0).matchedRanges(), (QVector<TextRange> { { 2, 3 } }));
    QCOMPARE(matches.at(3).text(), QStringLiteral("~/link-to-docs"));
    // "~/link-to-" is ten characters long, and the range covers the three letters that were typed,
    // not the whole of "docs".
    QCOMPARE(matches.at(3).matchedRanges(), (QVector<TextRange> { { 10, 3 } }));
    QSignalSpy searchTerm(&manager, &RunnerManager::setSearchTerm);
    // Running a completion returns false: it asks for a new search term through the signal and
    // opens nothing.
    QVERIFY(!manager.runMatch(matches.at(0)));
    QCOMPARE(searchTerm.size(), 1);
    QCOMPARE(searchTerm.at(0).at(0).toString(), QStringLiteral("~/Documents/"));
    // 12 is the length of "~/Documents/" (2 + 9 + 1), the position after its last character.
    QCOMPARE(searchTerm.at(0).at(1).toInt(), 12);
    QVERIFY(catcher.opened.isEmpty());

    matches = query(QStringLiteral("~/Documents"));
    // The folder and the completion to "Documents-old", with the exact match sorted first.
    QCOMPARE(matches.size(), 2);
    QCOMPARE(matches.at(0).type(), QueryMatch::ExactMatch);
    QCOMPARE(matches.at(0).iconName(), QStringLiteral("folder"));
    QVERIFY(manager.runMatch(matches.at(0)));
    // The handler gets the full path, with the tilde resolved.
    QCOMPARE(
        catcher.opened, QList<QUrl> { QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Documents")) });

    matches = query(QStringLiteral("https://example.org"));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.at(0).iconName(), QStringLiteral("network-server"));
    QVERIFY(manager.runMatch(matches.at(0)));
    // The folder opened before is still in the list, so the web address is the second entry.
    QCOMPARE(catcher.opened.size(), 2);
    QCOMPARE(catcher.opened.at(1), QUrl(QStringLiteral("https://example.org")));

    QVERIFY(query(QStringLiteral("~/dangling")).isEmpty());

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

static bool makeHome(const QString &home)
{
    QDir dir(home);
    // The names are picked for the find rows: case, accents, a blank, a leading dot and a shared
    // beginning. A new folder here also changes the "~/" row.
    for (const char *folder : { "Documents", "Documents-old", "docs-lower", "Downloads", ".hidden",
             "My Files", "Téléchargements" }) {
        if (!dir.mkpath(QString::fromUtf8(folder))) {
            return false;
        }
    }
    // More folders than the default limit of 20. Two digits with a leading zero make the order by
    // name the order by number.
    for (int i = 0; i < 25; ++i) {
        dir.mkpath(QStringLiteral("many/d%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QFile script(dir.filePath(QStringLiteral("script.sh")));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("some notes\n") < 0
        || !script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n") < 0) {
        return false;
    }
    // The execute permission is what sets the script apart from notes.txt, which is opened as a
    // plain file.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    // QFile::link() takes the target first, then the name of the link. The second target does not
    // exist, which makes that link dangle.
    return QFile::link(
               dir.filePath(QStringLiteral("Documents")), dir.filePath(QStringLiteral("link-to-docs")))
        && QFile::link(QStringLiteral("/nonexistent/tern5-target"), dir.filePath(QStringLiteral("dangling")))
        && mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0;
}

int main(int argc, char *argv[])
{
    // The configuration folders live apart from the home folder, whose listing the test checks.
    QTemporaryDir folders;
    QTemporaryDir home;
    // The order counts: makeHome() runs only once the folder it fills is known to exist.
    if (!folders.isValid() || !home.isValid() || !makeHome(home.path())) {
        return 1;
    }
    tern5IsolateFolders(folders);
    // The MIME database is the system's; nothing else is read from the system data folder.
    qputenv("XDG_DATA_DIRS", qgetenv("XDG_DATA_DIRS") + ":/usr/share");
    // Set after the folders are isolated, so that this value is the one that stands when the
    // application object is created.
    qputenv("HOME", QFile::encodeName(home.path()));
    // QDesktopServices belongs to Qt's GUI module, so a QCoreApplication would not do here.
    QGuiApplication app(argc, argv);
    PlacesTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_places.moc"
