// The web shortcuts runner: its settings and reading of queries driven directly, and the plugin
// behind a runner manager with the settings of data/webshortcuts/findrarc. Opening needs the
// desktop's URL handling, which the offscreen platform lacks: tst_webshortcuts_desktop runs "open"
// under an X server of its own with data/webshortcuts/bin (a recording xdg-open) first on PATH.

#include "managerfixture.h"
#include "testenv.h"
#include "webshortcuts.h"

#include <abstractrunner.h>
#include <orvconfiggroup.h>
#include <orvsharedconfig.h>
#include <querymatch.h>
#include <runnermanager.h>
#include <runnersyntax.h>
#include <taskmill/queue.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Lumora;

namespace {

// The path is put together from a compile-time macro and needs no application object, so main can
// use it before QGuiApplication exists.
const QString dataDir = QStringLiteral(TERN5_TEST_DATA_DIR "/webshortcuts");

// Asks for the home folder on each call, so it follows the HOME that main sets. A constant at
// namespace scope would be initialised before main and keep the real home.
QString openLog()
{
    return QDir::home().filePath(QStringLiteral("opened.log"));
}

// One entry for each non-empty line of the log. A log that cannot be opened counts as empty, so
// open() can poll this before the handler has written anything.
QStringList opened()
{
    QFile file(openLog());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test
// itself but supplies the rows for the slot it is named after, which runs once per row.
class WebShortcutsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settings();
    void urls_data();
    void urls();
    void plugin_data();
    void plugin();
    void fallbackRanksLast();
    void open();

private:
    QList<QueryMatch> query(RunnerManager &manager, const QString &term);
};

// The fixture's settings: the user's engines join the built-in ones, take over the keys they reuse,
// and the unusable ones are left out.
void WebShortcutsTest::settings()
{
    const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(dataDir + QStringLiteral("/findrarc"));
    const WebShortcutsSettings settings = WebShortcuts::readSettings(
        config->group(QStringLiteral("Runners")).group(QStringLiteral("webshortcuts")));
    QStringList engines;
    // Flattening each engine to "name=key,key" lets one comparison check names, keys and the order
    // of both.
    for (const WebEngine &engine : settings.engines) {
        engines.append(engine.name + QLatin1Char('=') + engine.keys.join(QLatin1Char(',')));
    }
    // Two built-in engines remain of the three counted below, because GitLab now answers to gh.
    // The built-in engines come first, then the user's.
    QCOMPARE(engines,
        (QStringList { QStringLiteral("DuckDuckGo=dd"), QStringLiteral("Wikipedia=wp"),
            QStringLiteral("Debian packages=deb,debian"), QStringLiteral("GitLab=gh,gl") }));
    QVERIFY(settings.fallback);
    // defaultEngine is an index into the engines of the same settings object, so it means nothing
    // for another list. Here it picks one of the user's engines, not the first in the list.
    QCOMPARE(settings.engines.at(settings.defaultEngine).name, QStringLiteral("Debian packages"));

    // Without settings: the three built-in engines, DuckDuckGo for the fallback.
    const OrvSharedConfig::Ptr empty
        = OrvSharedConfig::openConfig(QDir::home().filePath(QStringLiteral("none")));
    // The file was never created in the temporary home, so the group has no entries and every
    // setting takes its default.
    const WebShortcutsSettings defaults = WebShortcuts::readSettings(empty->group(QStringLiteral("x")));
    QCOMPARE(defaults.engines.size(), 3);
    QVERIFY(defaults.fallback);
    QCOMPARE(defaults.engines.at(defaults.defaultEngine).keys, QStringList { QStringLiteral("dd") });
}

void WebShortcutsTest::urls_data()
{
    QTest::addColumn<QString>("urlTemplate");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("url"); // FullyEncoded; empty: no URL

    // Shared by the first three rows, which differ only in how the term is encoded.
    const QString dd = QStringLiteral("https://duckduckgo.com/?q={query}");
    QTest::newRow("blanks") << dd << "rust lang"
                            << "https://duckduckgo.com/?q=rust%20lang";
    // Each of these characters would otherwise change the URL: & would start another parameter, #
    // a fragment, and + is commonly read as a blank. So "b=c #d" has to become "b%3Dc%20%23d".
    QTest::newRow("delimiters stay in the term")
        << dd << "a&b=c #d?e/f+g%"
        << "https://duckduckgo.com/?q=a%26b%3Dc%20%23d%3Fe%2Ff%2Bg%25";
    // The sharp s is U+00DF, which is the two bytes C3 9F in UTF-8, hence two escapes for one
    // character.
    QTest::newRow("non-ASCII as UTF-8") << dd << "Straße"
                                        << "https://duckduckgo.com/?q=Stra%C3%9Fe";
    // The slash becomes %2F, so ".." stays part of one path segment. A plain slash would leave
    // "wiki/../etc", which resolves to "/etc", outside the wiki folder.
    QTest::newRow("in the path") << "https://en.wikipedia.org/wiki/{query}"
                                 << "../etc"
                                 << "https://en.wikipedia.org/wiki/..%2Fetc";
    QTest::newRow("twice") << "https://a.org/{query}?q={query}"
                           << "x y"
                           << "https://a.org/x%20y?q=x%20y";
    QTest::newRow("no placeholder") << "https://a.org/"
                                    << "x"
                                    << "";
    QTest::newRow("not http") << "file:///tmp/{query}"
                              << "x"
                              << "";
    QTest::newRow("no host") << "https:///{query}"
                             << "x"
                             << "";
}

void WebShortcutsTest::urls()
{
    QFETCH(QString, urlTemplate);
    QFETCH(QString, term);
    QFETCH(QString, url);
    const QUrl result = WebShortcuts::searchUrl(urlTemplate, term);
    // FullyEncoded keeps the escapes visible, where the default form would show %20 as a blank. An
    // invalid URL is turned into an empty string to match the rows that expect none.
    QCOMPARE(result.isValid() ? result.toString(QUrl::FullyEncoded) : QString(), url);
}

// Fixes the runner id for the tests here, so that they pass only the manager and the term.
QList<QueryMatch> WebShortcutsTest::query(RunnerManager &manager, const QString &term)
{
    return queryBestFirst(manager, term, QStringLiteral("webshortcuts"));
}

void WebShortcutsTest::plugin_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text"); // of the one row; empty: no row
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");

    const int exact = QueryMatch::ExactMatch;
    // The row for plain words carries the type NoMatch, which sets it apart from the ExactMatch of
    // a query with a key.
    const int fallback = QueryMatch::NoMatch;
    QTest::newRow("built-in") << "dd:rust lang"
                              << "Search DuckDuckGo for \u201crust lang\u201d"
                              << "https://duckduckgo.com/?q=rust%20lang" << exact;
    // The blanks at both ends and after the colon go, while the one inside the term stays and
    // becomes %20. The key matches although the setting has it in lower case.
    QTest::newRow("key in capitals, blanks around the term")
        << "  WP:   Ada Lovelace "
        << "Search Wikipedia for \u201cAda Lovelace\u201d"
        << "https://en.wikipedia.org/w/index.php?search=Ada%20Lovelace" << exact;
    // Only the term is encoded. The & between searchon and keywords belongs to the engine's
    // template and must stay a separator.
    QTest::newRow("the user's engine")
        << "debian:libqalculate dev"
        << "Search Debian packages for \u201clibqalculate dev\u201d"
        << "https://packages.debian.org/search?searchon=names&keywords=libqalculate%20dev" << exact;
    QTest::newRow("a built-in key taken over") << "gh:tern"
                                               << "Search GitLab for \u201ctern\u201d"
                                               << "https://gitlab.com/search?search=tern" << exact;
    QTest::newRow("term with delimiters") << "dd:c++ & rust"
                                          << "Search DuckDuckGo for \u201cc++ & rust\u201d"
                                          << "https://duckduckgo.com/?q=c%2B%2B%20%26%20rust" << exact;
    // The text says "the web" instead of an engine name, but the URL is that of the default engine
    // from the fixture, Debian packages.
    QTest::newRow("words: the default engine")
        << "how do magnets work"
        << "Search the web for \u201chow do magnets work\u201d"
        << "https://packages.debian.org/search?searchon=names&keywords=how%20do%20magnets%20work" << fallback;
    // With no engine for zz, the prefix is not cut off: the whole input is the term, and its colon
    // is encoded as %3A.
    QTest::newRow("unknown key: words")
        << "zz: top hits"
        << "Search the web for \u201czz: top hits\u201d"
        << "https://packages.debian.org/search?searchon=names&keywords=zz%3A%20top%20hits" << fallback;
    // A single word without a key gives no row, whereas the two words "weather tomorrow" in the
    // tests below do.
    QTest::newRow("one word") << "firefox"
                              << ""
                              << "" << 0;
    // A known key with nothing after it gives neither a search for an empty term nor the fallback
    // row.
    QTest::newRow("key without term") << "dd:"
                                      << ""
                                      << "" << 0;
    QTest::newRow("shortcut left out") << "np:x"
                                       << ""
                                       << "" << 0;
    QTest::newRow("a folder") << "/usr/share"
                              << ""
                              << "" << 0;
    QTest::newRow("home path") << "~/Documents"
                               << ""
                               << "" << 0;
    // This has a blank, so counting words alone would let it through as a search. The same goes
    // for the arithmetic below.
    QTest::newRow("a location") << "https://example.org/a b"
                                << ""
                                << "" << 0;
    QTest::newRow("arithmetic") << "12 * (3 + 4)"
                                << ""
                                << "" << 0;
}

// Each query gives the one row it should, with the URL it opens.
void WebShortcutsTest::plugin()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(QString, url);
    QFETCH(int, type);

    // Has to come before the manager looks for its plugins. Repeating it for each row does no
    // harm, since Qt ignores a path already in the list.
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_webshortcutsrc"));
    const QList<QueryMatch> matches = this->query(manager, query);
    if (text.isEmpty()) {
        QCOMPARE(matches.size(), 0);
    } else {
        // Exactly one row also shows that a query with a key does not bring the fallback row
        // along.
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches.at(0).text(), text);
        // value(0) gives an empty URL when the match has none, so the comparison fails cleanly
        // where at(0) would stop the program.
        QCOMPARE(matches.at(0).urls().value(0).toString(QUrl::FullyEncoded), url);
        QCOMPARE(int(matches.at(0).type()), type);
    }
    // Ends the session, then waits for the shared queue to drain, so no job of this row is still
    // running when the manager goes or the next row starts.
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// The fallback row is below anything another runner could offer: any type, relevance 0, and it keeps
// its place when launch counts raise it. The syntaxes name every key.
void WebShortcutsTest::fallbackRanksLast()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_webshortcutsrc"));
    const QList<QueryMatch> matches = query(manager, QStringLiteral("weather tomorrow"));
    QCOMPARE(matches.size(), 1);
    const QueryMatch fallback = matches.at(0);
    // Relevance is 0 for every rival, so the fallback cannot lose merely by a lower relevance.
    // Checking both directions makes sure the order is strict and not a tie.
    for (const QueryMatch::Type type : { QueryMatch::CompletionMatch, QueryMatch::PossibleMatch,
             QueryMatch::InformationalMatch, QueryMatch::HelperMatch, QueryMatch::ExactMatch }) {
        QueryMatch other(fallback.runner());
        other.setType(type);
        other.setRelevance(0);
        other.setText(QStringLiteral("zzz"));
        QVERIFY2(fallback < other, qPrintable(QString::number(type)));
        QVERIFY(!(other < fallback));
    }

    RunnerContext context;
    OrvSharedConfig::Ptr state = OrvSharedConfig::openConfig(QDir::home().filePath(QStringLiteral("counts")));
    OrvConfigGroup counts = state->group(QStringLiteral("x"));
    // An entry is the count, a blank and the match id. A count of 1000 lifts the relevance far
    // enough to show whether the fallback could climb past another row.
    counts.writeEntry("LaunchCounts", QStringList { QStringLiteral("1000 ") + fallback.id() });
    // The counts are loaded before the matches are added, so that they are there to raise the
    // relevance.
    context.restore(counts);
    context.setQuery(QStringLiteral("weather tomorrow"));
    QueryMatch possible(fallback.runner());
    possible.setType(QueryMatch::CompletionMatch);
    // With 0.01 against more than 0.4 for the raised fallback, the rival would lose if relevance
    // decided the order.
    possible.setRelevance(0.01);
    QVERIFY(context.addMatches({ fallback, possible }));
    const QList<QueryMatch> merged = context.matches();
    QVERIFY(merged.at(0).relevance() > 0.4); // the count did apply
    // The matches come back in the order they were added, so index 0 is the fallback and index 1
    // the rival.
    QVERIFY(merged.at(0) < merged.at(1));

    QStringList examples;
    const QList<RunnerSyntax> syntaxes = manager.runner(QStringLiteral("webshortcuts"))->syntaxes();
    for (const RunnerSyntax &syntax : syntaxes) {
        examples += syntax.exampleQueries();
    }
    // One example for each key, in the order of the engines and of their keys, then the bare term
    // that stands for the fallback.
    QCOMPARE(examples,
        (QStringList { QStringLiteral("dd:<search term>"), QStringLiteral("wp:<search term>"),
            QStringLiteral("deb:<search term>"), QStringLiteral("debian:<search term>"),
            QStringLiteral("gh:<search term>"), QStringLiteral("gl:<search term>"),
            QStringLiteral("<search term>") }));
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// Running a row hands its URL, encoded as the table says, to the desktop's handler.
void WebShortcutsTest::open()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QSKIP("the offscreen platform opens nothing: run by tst_webshortcuts_desktop under an X server");
    }
    // The checks below compare the whole log and count its lines, so it has to start out empty.
    QFile::remove(openLog());
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_webshortcutsrc"));

    QList<QueryMatch> matches = query(manager, QStringLiteral("dd:c++ & rust #1"));
    QCOMPARE(matches.size(), 1);
    QVERIFY(manager.runMatch(matches.at(0)));
    // The handler is a separate process that writes the log some time after runMatch returns, so
    // the result is polled for. The # must arrive as %23, or "1" would be a fragment and not part
    // of the search.
    QTRY_COMPARE_WITH_TIMEOUT(opened(),
        QStringList { QStringLiteral("https://duckduckgo.com/?q=c%2B%2B%20%26%20rust%20%231") }, 30000);

    matches = query(manager, QStringLiteral("weather tomorrow"));
    QCOMPARE(matches.size(), 1);
    QVERIFY(manager.runMatch(matches.at(0)));
    // The log is not cleared between the two launches, so the second adds a second line. Waiting
    // for that size first keeps at(1) within range.
    QTRY_COMPARE_WITH_TIMEOUT(opened().size(), 2, 30000);
    QCOMPARE(opened().at(1),
        QStringLiteral("https://packages.debian.org/search?searchon=names&keywords=weather%20tomorrow"));
    // The query run last is at the front of the history.
    QCOMPARE(manager.history().value(0), QStringLiteral("weather tomorrow"));

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// Folders and a home of its own, the fixture's settings as the user's findrarc, and the recording
// xdg-open first on PATH.
int main(int argc, char *argv[])
{
    // Both folders are declared before the application object, so they outlive it and are removed
    // only when main returns.
    QTemporaryDir folders;
    QTemporaryDir home;
    if (!folders.isValid() || !home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(folders);
    // The environment has to be complete before the application object and the tests use it, as
    // openLog() finds the home folder through HOME.
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString configDir = folders.filePath(QStringLiteral("config"));
    // QFile::copy does not create missing folders, so the folder is made first. Without the
    // settings the expected engines would be wrong, so a failure ends the run here.
    if (!QDir().mkpath(configDir)
        || !QFile::copy(dataDir + QStringLiteral("/findrarc"), configDir + QStringLiteral("/findrarc"))) {
        return 1;
    }
    // Put in front of the existing PATH, so the recording xdg-open is found first and other
    // programs are still found.
    qputenv("PATH", QFile::encodeName(dataDir + QStringLiteral("/bin")) + ':' + qgetenv("PATH"));
    // A GUI application, because open() asks for the platform name and hands URLs to the desktop.
    QGuiApplication app(argc, argv);
    WebShortcutsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_webshortcuts.moc"
