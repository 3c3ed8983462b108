/*
 * Checks which services a constraint query returns, against a small tree of desktop files written
 * to a temporary folder. main creates that folder and points the XDG variables into it,
 * initTestCase fills it, and the test functions then only read, all through the one trader object
 * that self() returns. Results are compared as ordered lists of storage ids, so a wrong order
 * fails as well as a wrong match. Warnings are counted next to the results, because a refused
 * constraint and one that matches nothing both give an empty list.
 */
#include "warningcapture.h"
#include <orvservicetypetrader.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Points at the folder object in main, which sets it before any test runs and keeps it alive until
// they have ended.
QTemporaryDir *s_root = nullptr;

// The folder is "home" or "sys". A failed QVERIFY returns from this helper only, so initTestCase
// goes on to the next file, but the failure is recorded and Qt Test then skips the test functions.
void writeService(const QString &folder, const QString &storageId, const QString &body)
{
    QFile file(s_root->filePath(folder + QStringLiteral("/orvservices5/") + storageId));
    // A storage id may hold a subfolder: "sub/nested.desktop" needs home/orvservices5/sub, so the
    // path is made from the whole file name and not from the folder alone.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The group header comes first so that the keys in the body belong to it.
    file.write("[Desktop Entry]\nType=Service\n" + body.toUtf8());
}

// Keeps the order of the result, which the comparisons with the expected lists rely on.
QStringList storageIds(const OrvService::List &services)
{
    QStringList ids;
    for (const OrvService::Ptr &service : services) {
        ids.append(service->storageId());
    }
    return ids;
}

// The quotes in this text would end a literal put round it unescaped, and its middle would then be
// read as part of the constraint.
const QString s_injection = QStringLiteral("x' or exist [Name] or 'x");

} // namespace

// User folder (XDG_DATA_HOME) and one system folder (XDG_DATA_DIRS), services of type
// "Lumora/Runner" unless noted, by X-Orvane-ParentApp:
//   user:   both (no key; also "Lumora/DataEngine"), emptyparent (""), engine ("launcher"; only
//           "Lumora/DataEngine"), inject (the injection text), launcher ("launcher"), noname (no Name:
//           invalid), parentless (no key), quote ("it's a\b"), shared ("launcher"), sub/nested ("other")
//   system: shared ("settings"; hidden by the user's copy), system ("settings")
class OrvServiceTypeTraderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void query_data();
    void query();
    void quoted_data();
    void quoted();
    void userCopyWins();
};

void OrvServiceTypeTraderTest::initTestCase()
{
    // Appended last to most bodies, so whatever stands before it must end with a newline or the
    // two keys would run into one line.
    const QString runner = QStringLiteral("X-Orvane-ServiceTypes=Lumora/Runner\n");
    // Lists two service types, so this one service must be found under either of them.
    writeService(QStringLiteral("home"), QStringLiteral("both.desktop"),
        QStringLiteral("Name=Both\nX-Orvane-ServiceTypes=Lumora/DataEngine;Lumora/Runner;\n"));
    // The key is present with an empty value, which separates "exist" from a comparison with ''.
    writeService(QStringLiteral("home"), QStringLiteral("emptyparent.desktop"),
        QStringLiteral("Name=Empty parent\nX-Orvane-ParentApp=\n") + runner);
    writeService(QStringLiteral("home"), QStringLiteral("engine.desktop"),
        QStringLiteral(
            "Name=Engine\nX-Orvane-ParentApp=launcher\nX-Orvane-ServiceTypes=Lumora/DataEngine\n"));
    writeService(QStringLiteral("home"), QStringLiteral("inject.desktop"),
        QStringLiteral("Name=Inject\nX-Orvane-ParentApp=") + s_injection + QLatin1Char('\n') + runner);
    writeService(QStringLiteral("home"), QStringLiteral("launcher.desktop"),
        QStringLiteral("Name=Launcher\nX-Orvane-ParentApp=launcher\nX-Orvane-PluginInfo-Name=launcher\n")
            + runner);
    // Its parent is "launcher", so it would turn up in the "equals" row if a service without a
    // name were let through.
    writeService(QStringLiteral("home"), QStringLiteral("noname.desktop"),
        QStringLiteral("X-Orvane-ParentApp=launcher\n") + runner);
    writeService(QStringLiteral("home"), QStringLiteral("parentless.desktop"),
        QStringLiteral("Name=Parentless\n") + runner);
    // The desktop file escapes the backslash; the value read is: it's a\b
    writeService(QStringLiteral("home"), QStringLiteral("quote.desktop"),
        QStringLiteral("Name=Quote\nX-Orvane-ParentApp=it's a\\\\b\n") + runner);
    // Same storage id as the system file below, but another name and parent, so a result shows
    // which of the two copies was read.
    writeService(QStringLiteral("home"), QStringLiteral("shared.desktop"),
        QStringLiteral("Name=Shared (user)\nX-Orvane-ParentApp=launcher\n") + runner);
    writeService(QStringLiteral("home"), QStringLiteral("sub/nested.desktop"),
        QStringLiteral("Name=Nested\nX-Orvane-ParentApp=other\nX-Orvane-PluginInfo-Name=nested\n") + runner);
    writeService(QStringLiteral("sys"), QStringLiteral("shared.desktop"),
        QStringLiteral("Name=Shared (system)\nX-Orvane-ParentApp=settings\n") + runner);
    writeService(QStringLiteral("sys"), QStringLiteral("system.desktop"),
        QStringLiteral("Name=System\nX-Orvane-ParentApp=settings\n") + runner);
}

void OrvServiceTypeTraderTest::query_data()
{
    QTest::addColumn<QString>("serviceType");
    QTest::addColumn<QString>("constraint");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("malformed");

    const QString runner = QStringLiteral("Lumora/Runner");
    // Sorted by storage id, as the results must be. The engine service is missing for its type and
    // noname for being invalid.
    const QStringList allRunners { "both.desktop", "emptyparent.desktop", "inject.desktop",
        "launcher.desktop", "parentless.desktop", "quote.desktop", "shared.desktop", "sub/nested.desktop",
        "system.desktop" };
    auto row = [&](const char *name, const QString &constraint, const QStringList &expected) {
        QTest::newRow(name) << runner << constraint << expected << false;
    };
    // A malformed constraint must give no services and exactly one warning; it must not fall back
    // to matching everything.
    auto bad = [&](const char *name, const QString &constraint) {
        QTest::newRow(name) << runner << constraint << QStringList {} << true;
    };

    row("empty constraint", QString(), allRunners);
    row("blanks only", QStringLiteral(" \t\n"), allRunners);
    row("equals", QStringLiteral("[X-Orvane-ParentApp] == 'launcher'"),
        { "launcher.desktop", "shared.desktop" });
    row("literal on the left", QStringLiteral("'launcher'==[X-Orvane-ParentApp]"),
        { "launcher.desktop", "shared.desktop" });
    row("absent or empty", QStringLiteral("(not exist [X-Orvane-ParentApp]) or ([X-Orvane-ParentApp] == '')"),
        { "both.desktop", "emptyparent.desktop", "parentless.desktop" });
    // The two services without the key, both and parentless, match neither == nor !=, while the
    // empty value of emptyparent does count as different.
    row("not equal needs the key", QStringLiteral("[X-Orvane-ParentApp] != 'launcher'"),
        { "emptyparent.desktop", "inject.desktop", "quote.desktop", "sub/nested.desktop", "system.desktop" });
    row("exist counts an empty value", QStringLiteral("exist [X-Orvane-ParentApp]"),
        { "emptyparent.desktop", "inject.desktop", "launcher.desktop", "quote.desktop", "shared.desktop",
            "sub/nested.desktop", "system.desktop" });
    // Read as "a or (b and c)", the nested service matches through its parent. Read as "(a or b)
    // and c", nothing would match, since no parent is 'nope'.
    row("and binds tighter than or",
        QStringLiteral(
            "[X-Orvane-ParentApp] == 'other' or [Name] == 'Launcher' and [X-Orvane-ParentApp] == 'nope'"),
        { "sub/nested.desktop" });
    row("parentheses group",
        QStringLiteral(
            "([X-Orvane-ParentApp] == 'other' or [Name] == 'Launcher') and exist [X-Orvane-PluginInfo-Name]"),
        { "launcher.desktop", "sub/nested.desktop" });
    // Here "not" covers the comparison alone, and the "exist" then removes both and parentless,
    // which lack the key. If it covered the whole "and", those two would be in the list.
    row("not takes one operand",
        QStringLiteral("not [X-Orvane-ParentApp] == 'launcher' and exist [X-Orvane-ParentApp]"),
        { "emptyparent.desktop", "inject.desktop", "quote.desktop", "sub/nested.desktop", "system.desktop" });
    row("double negation", QStringLiteral("not not exist [X-Orvane-PluginInfo-Name]"),
        { "launcher.desktop", "sub/nested.desktop" });
    row("comparison is case-sensitive", QStringLiteral("[X-Orvane-ParentApp] == 'Launcher'"), {});
    row("escapes in a string", QStringLiteral(R"([X-Orvane-ParentApp] == 'it\'s a\\b')"),
        { "quote.desktop" });
    row("user copy hides the system copy", QStringLiteral("[X-Orvane-ParentApp] == 'settings'"),
        { "system.desktop" });
    // Only launcher has equal values in both keys; nested has "nested" and "other". Services that
    // lack both keys do not count as equal.
    row("two properties", QStringLiteral("[X-Orvane-PluginInfo-Name] == [X-Orvane-ParentApp]"),
        { "launcher.desktop" });
    // An absent key is not the same as an empty value, so the comparison with '' fails too, and
    // without a warning.
    row("unknown property", QStringLiteral("[X-Nothing] == '' or exist [X-Nothing]"), {});
    row("constant true", QStringLiteral("'a' == 'a'"), allRunners);
    row("constant false", QStringLiteral("'a' != 'a'"), {});
    // Chains are flat: a long one must neither be refused nor overflow the stack.
    QString chain;
    for (int i = 0; i < 20000; ++i) {
        chain += QStringLiteral("[X-Orvane-ParentApp] == 'other' or ");
    }
    // The system service matches only the last of the 20001 comparisons, so finding it shows that
    // the chain was evaluated to its end.
    row("long chain", chain + QStringLiteral("[Name] == 'System'"),
        { "sub/nested.desktop", "system.desktop" });

    // engine matches by its parent and both by lacking the key. launcher.desktop has the right
    // parent but not this service type.
    QTest::newRow("other service type")
        << QStringLiteral("Lumora/DataEngine")
        << QStringLiteral("[X-Orvane-ParentApp] == 'launcher' or not exist [X-Orvane-ParentApp]")
        << QStringList { "both.desktop", "engine.desktop" } << false;
    QTest::newRow("unknown service type")
        << QStringLiteral("Lumora/Nothing") << QString() << QStringList {} << false;
    QTest::newRow("empty service type") << QString() << QString() << QStringList {} << false;
    QTest::newRow("service type is exact")
        << QStringLiteral("lumora/runner") << QString() << QStringList {} << false;

    bad("single =", QStringLiteral("[X-Orvane-ParentApp] = 'launcher'"));
    bad("bare word", QStringLiteral("[X-Orvane-ParentApp] == launcher"));
    bad("upper-case keyword", QStringLiteral("exist [Name] AND exist [Icon]"));
    bad("unclosed property", QStringLiteral("[X-Orvane-ParentApp == 'launcher'"));
    bad("empty property", QStringLiteral("[] == ''"));
    bad("odd character in property", QStringLiteral("[Name'] == 'x'"));
    bad("unterminated string", QStringLiteral("[X-Orvane-ParentApp] == 'launcher"));
    bad("unknown escape", QStringLiteral(R"('a\n' == 'a')"));
    // The C++ escape leaves one backslash as the last character of the constraint, with nothing
    // after it to escape.
    bad("backslash at the end", QStringLiteral("[Name] == 'a\\"));
    bad("missing )", QStringLiteral("([X-Orvane-ParentApp] == 'launcher'"));
    bad("stray )", QStringLiteral("[X-Orvane-ParentApp] == 'launcher')"));
    bad("empty parentheses", QStringLiteral("()"));
    bad("exist needs a property", QStringLiteral("exist 'Name'"));
    bad("lone not", QStringLiteral("not"));
    bad("dangling or", QStringLiteral("exist [Name] or"));
    bad("property alone", QStringLiteral("[Name]"));
    bad("two comparisons chained", QStringLiteral("[Name] == 'a' == 'b'"));
    bad("something else entirely", QStringLiteral("system('rm -rf ~'); true"));
    // The parentheses balance, so depth is the only reason to refuse this. It must end in one
    // warning and not in a stack overflow.
    bad("deep nesting",
        QString(100000, QLatin1Char('(')) + QStringLiteral("exist [Name]")
            + QString(100000, QLatin1Char(')')));
    bad("deep negation", QStringLiteral("not ").repeated(100000) + QStringLiteral("exist [Name]"));
}

void OrvServiceTypeTraderTest::query()
{
    QFETCH(QString, serviceType);
    QFETCH(QString, constraint);
    QFETCH(QStringList, expected);
    QFETCH(bool, malformed);

    WarningCapture warnings("tern5.platform", WarningCapture::Swallow);
    const OrvService::List found = OrvServiceTypeTrader::self()->query(serviceType, constraint);
    // Checked before the list, as this is what tells a refused constraint from a valid one without
    // matches.
    QCOMPARE(warnings.count(), malformed ? 1 : 0);
    QCOMPARE(storageIds(found), expected);
}

// Each row gives a raw value, the exact literal expected for it, and the services whose parent is
// that value.
void OrvServiceTypeTraderTest::quoted_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain") << QStringLiteral("launcher") << QStringLiteral("'launcher'")
                           << QStringList { "launcher.desktop", "shared.desktop" };
    // Matches the empty value only; services without the key stay out.
    QTest::newRow("empty") << QString() << QStringLiteral("''") << QStringList { "emptyparent.desktop" };
    QTest::newRow("quote and backslash") << QStringLiteral("it's a\\b") << QStringLiteral(R"('it\'s a\\b')")
                                         << QStringList { "quote.desktop" };
    // Spliced raw, this would match every service with a name; quoted, only the one whose value it is.
    QTest::newRow("injection attempt") << s_injection << QStringLiteral(R"('x\' or exist [Name] or \'x')")
                                       << QStringList { "inject.desktop" };
    // Left single, the backslash would escape the closing quote and leave the string unterminated.
    // No service has this value, so the row rests on the literal and on the absence of a warning.
    QTest::newRow("trailing backslash")
        << QStringLiteral("a\\") << QStringLiteral(R"('a\\')") << QStringList {};
}

// Checks the literal twice: as text, and by a query in which it must be read back as the original
// value.
void OrvServiceTypeTraderTest::quoted()
{
    QFETCH(QString, value);
    QFETCH(QString, literal);
    QFETCH(QStringList, expected);

    QCOMPARE(OrvServiceTypeTrader::quoted(value), literal);
    WarningCapture warnings("tern5.platform", WarningCapture::Swallow);
    const OrvService::List found = OrvServiceTypeTrader::self()->query(QStringLiteral("Lumora/Runner"),
        QStringLiteral("[X-Orvane-ParentApp] == ") + OrvServiceTypeTrader::quoted(value));
    QCOMPARE(warnings.count(), 0);
    QCOMPARE(storageIds(found), expected);
}

// The service behind a storage id found in both folders is read from the user's file.
void OrvServiceTypeTraderTest::userCopyWins()
{
    const OrvService::List found = OrvServiceTypeTrader::self()->query(
        QStringLiteral("Lumora/Runner"), QStringLiteral("[Name] == 'Shared (user)'"));
    // Must come before constFirst(), which needs a non-empty list; a failed QCOMPARE leaves the
    // function here.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.constFirst()->entryPath(),
        s_root->filePath(QStringLiteral("home/orvservices5/shared.desktop")));
    // The system copy must be hidden altogether, not merely listed after the user's.
    QVERIFY(OrvServiceTypeTrader::self()
                ->query(QStringLiteral("Lumora/Runner"), QStringLiteral("[Name] == 'Shared (system)'"))
                .isEmpty());
}

int main(int argc, char **argv)
{
    // The data folders must be in place before anything asks QStandardPaths.
    QTemporaryDir root;
    if (!root.isValid()) {
        return 1;
    }
    // Declared before the application and the test object, the folder is destroyed after both, and
    // its files are removed with it.
    s_root = &root;
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath(QStringLiteral("sys"))));
    // Nothing is written to these two folders here; they keep the configuration of the user and
    // the machine out of the test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root.filePath(QStringLiteral("etc"))));
    QCoreApplication app(argc, argv);
    OrvServiceTypeTraderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orvservicetypetrader.moc"
