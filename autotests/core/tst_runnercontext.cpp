// RunnerContext: adding, merging and removing matches, sharing with job copies and cutting them
// off on reset, launch counts (boost, save and restore through a real configuration file) and the
// classification of the query text.

#include "printers.h"

#include <abstractrunner.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <orvsharedconfig.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include <sys/stat.h>

using namespace Lumora;

// Lets the enum travel through QVariant, which the "type" column of queryType_data() and the
// matching QFETCH in queryType() need.
Q_DECLARE_METATYPE(Lumora::RunnerContext::Type)

using Tern5Test::summary;

namespace {

// The tests write and read this key directly, past save() and restore(), so it has to be the same
// key the context uses. With a different one the prepared entries would not be found.
const QString s_launchCountsKey = QStringLiteral("LaunchCounts");

// A runner that needs no plugin on disk: its metadata is built in memory from JSON, so a test
// picks the id and the two result flags in the constructor. It keeps a record of what it was asked
// to run and fails on request, which lets the launch-count tests compare runs attempted with runs
// counted.
class FlagRunner : public AbstractRunner
{
public:
    // The id sits inside the nested "OrvPlugin" object, while the two flags are keys at the top
    // level beside it. A runner that is not unique has its id put in front of its match ids, so
    // "x" from runner "P" becomes "P_x"; a unique runner's match ids stay as set.
    FlagRunner(const QString &id, bool unique, bool weak = false)
        : AbstractRunner(OrvPluginMetaData(
            QJsonObject { { QStringLiteral("OrvPlugin"), QJsonObject { { QStringLiteral("Id"), id } } },
                { QStringLiteral("X-Lumora-Runner-Unique-Results"), unique },
                { QStringLiteral("X-Lumora-Runner-Weak-Results"), weak } },
            id + QStringLiteral(".so")))
    {
    }

    void run(const RunnerContext &context, const QueryMatch &match) override
    {
        // Recorded before the failure check, so a failed run appears here too;
        // failedRunIsNotCounted() relies on that to prove that the runner was really reached.
        runs.append(match);
        // Asks for the key and not for a non-empty text, because a failure may come with an empty
        // reason. The key is the match's final id, which for a runner without the unique flag
        // includes the runner's prefix.
        if (failures.contains(match.id())) {
            context.reportRunFailure(failures.value(match.id()));
        }
    }

    QList<QueryMatch> runs;
    // Ids whose runs fail, with the reason given.
    QHash<QString, QString> failures;
};

// Builds a new match on each call. Two calls with equal arguments give two different matches with
// the same id, while copies of one returned handle stay the same match; the duplicate and removal
// tests depend on this difference. With a null runner the id still gets the separator, so "m1"
// turns into "_m1".
QueryMatch makeMatch(AbstractRunner *runner, const QString &id, qreal relevance = 0.5)
{
    QueryMatch m(runner);
    m.setId(id);
    m.setRelevance(relevance);
    return m;
}

} // namespace

// QTest runs initTestCase() first and then the other private slots in the order declared, pairing
// each one with its "_data" slot where there is one. The tests build their own contexts and share
// just the configuration file and the files in the home folder.
class RunnerContextTest : public QObject
{
    Q_OBJECT

public:
    // Expects a canonical path that is already set as HOME; initTestCase() stops the run if the
    // two disagree.
    explicit RunnerContextTest(const QString &home)
        : m_home(home)
    {
    }

private Q_SLOTS:
    void initTestCase();

    void newContext();
    void addMatches();
    void uniqueAndWeakResults();
    void replacementHoldsTheId();
    void resultsWithoutUniqueFlagAreKept();
    void removeMatch();
    void removeMatchesByIds();
    void removeMatchesByRunner();
    void matchById();
    void copiesShareAndReportToOwner();
    void resetCutsOffCopies();
    void setQuery();
    void resetKeepsCategoriesClearsFlags();
    void runCountsLaunches();
    void failedRunIsNotCounted_data();
    void failedRunIsNotCounted();

    void launchCountBoost_data();
    void launchCountBoost();
    void equalCountsKeepOrder();
    void saveWritesEntries();
    void restoreEntries_data();
    void restoreEntries();
    void restoreMergesIntoTable();
    void saveKeepsMostRecentFirst();
    void savedListIsBounded();

    void queryType_data();
    void queryType();

private:
    OrvConfigGroup freshGroup(const QString &suffix = QString());
    QStringList savedCounts(RunnerContext &context);

    const QString m_home;
    // Declared before m_config on purpose: members are destroyed in reverse order, so the
    // configuration reference is let go before the directory holding its file is removed.
    QTemporaryDir m_configDir;
    OrvSharedConfig::Ptr m_config;
};

// A failed check here makes QTest skip the test functions, so they can take the configuration and
// the scratch files for granted.
void RunnerContextTest::initTestCase()
{
    QVERIFY(m_configDir.isValid());
    m_config = OrvSharedConfig::openConfig(
        m_configDir.filePath(QStringLiteral("findrastaterc")), OrvConfig::NoGlobals);
    QVERIFY(m_config);

    // The scratch files of the classification cases, in the test's own home folder.
    QCOMPARE(QDir::homePath(), m_home);
    QDir home(m_home);
    QVERIFY(home.mkdir(QStringLiteral("sub")));
    // Stands for an ordinary file with a known type: the rows that name it expect File with
    // "text/plain".
    QFile notes(home.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("Plain text.\n");
    notes.close();
    QFile blob(home.filePath(QStringLiteral("blob")));
    QVERIFY(blob.open(QIODevice::WriteOnly));
    // The length is given because the data contains null bytes; without it QByteArray would stop
    // at the first one and the file would be empty. The contents are meant to match no specific
    // MIME type.
    blob.write(QByteArray("\x00\x01\x02\xfe\xff\x00\x13", 7));
    blob.close();
    QFile tool(home.filePath(QStringLiteral("tool")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    // The execute bit is what turns this file from File into Executable in queryType_data(). The
    // script is classified there but not run.
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::link(home.filePath(QStringLiteral("sub")), home.filePath(QStringLiteral("link-to-sub"))));
    // The target is not created anywhere in this test, so the link stays dangling, and the
    // "missing file" row can use the same path. Creating a file called "missing" would break both
    // rows.
    QVERIFY(QFile::link(home.filePath(QStringLiteral("missing")), home.filePath(QStringLiteral("dangling"))));
}

// A group of its own for every test function and data row.
OrvConfigGroup RunnerContextTest::freshGroup(const QString &suffix)
{
    // Gives names such as "restoreEntries/plain", or just the function's name when there is no
    // data row, as currentDataTag() is null then.
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag()) {
        name += QLatin1Char('/') + QString::fromUtf8(QTest::currentDataTag());
    }
    name += suffix;
    OrvConfigGroup group(m_config, name);
    // A function may ask for the same name repeatedly, as savedCounts() does. save() keeps entries
    // it finds in a group, so leftovers from an earlier call would look like counts of the context
    // under test.
    group.deleteGroup();
    return OrvConfigGroup(m_config, name);
}

// The context's launch-count table as save() writes it, sorted.
QStringList RunnerContextTest::savedCounts(RunnerContext &context)
{
    // The suffix keeps this group apart from the one the test itself works on. With the same name,
    // freshGroup() would delete entries that a test such as saveWritesEntries() still reads
    // afterwards. Since the group starts empty, what save() puts there is the context's table
    // alone.
    OrvConfigGroup group = freshGroup(QStringLiteral(" (saved)"));
    // This is a real save with its side effects: it writes the shared configuration file, and the
    // runs made so far no longer count as new for a later save of the same context.
    context.save(group);
    QStringList entries = group.readEntry(s_launchCountsKey, QStringList());
    // Sorted as text, not by number or recency, so "12 x" comes before "5 y". Expected lists have
    // to be written in that order, and a test about the order of the entries must read the group
    // itself.
    entries.sort();
    return entries;
}

void RunnerContextTest::newContext()
{
    RunnerContext context;
    QVERIFY(context.query().isEmpty());
    QCOMPARE(context.type(), RunnerContext::UnknownType);
    QVERIFY(context.mimeType().isEmpty());
    // Validity is about whether the context is still attached to a live record, not about having a
    // query or matches, so an empty context is valid.
    QVERIFY(context.isValid());
    QVERIFY(context.matches().isEmpty());
    QVERIFY(!context.singleRunnerQueryMode());
    QVERIFY(context.enabledCategories().isEmpty());
}

void RunnerContextTest::addMatches()
{
    RunnerContext context;
    QSignalSpy spy(&context, &RunnerContext::matchesChanged);

    // An empty list is refused and causes no signal, so listeners are not woken for nothing.
    QVERIFY(!context.addMatches({}));
    QCOMPARE(spy.count(), 0);

    const QueryMatch m1 = makeMatch(nullptr, QStringLiteral("m1"));
    const QueryMatch m2 = makeMatch(nullptr, QStringLiteral("m2"));
    const QueryMatch m3 = makeMatch(nullptr, QStringLiteral("m3"));
    QVERIFY(context.addMatch(m1));
    QVERIFY(context.addMatch(m2));
    QVERIFY(context.addMatch(m3));
    // Three separate calls give three signals; the batch added to the other context below gives
    // one signal for two matches.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(context.matches(), (QList<QueryMatch> { m1, m2, m3 }));

    RunnerContext other;
    QSignalSpy otherSpy(&other, &RunnerContext::matchesChanged);
    QVERIFY(other.addMatches({ m1, m2 }));
    QCOMPARE(otherSpy.count(), 1);
    // "-" marks a match without a runner, and the id keeps the underscore that follows the empty
    // prefix.
    QCOMPARE(summary(other.matches()), (QStringList { "-:_m1", "-:_m2" }));
}

void RunnerContextTest::uniqueAndWeakResults()
{
    FlagRunner a(QStringLiteral("A"), true, true);
    FlagRunner b(QStringLiteral("B"), true);
    RunnerContext context;

    const QueryMatch a1 = makeMatch(&a, QStringLiteral("id1"));
    const QueryMatch b1 = makeMatch(&b, QStringLiteral("id1"));
    const QueryMatch a2 = makeMatch(&a, QStringLiteral("id2"));
    const QueryMatch b3 = makeMatch(&b, QStringLiteral("id3"));
    const QueryMatch b3again = makeMatch(&b, QStringLiteral("id3"));
    for (const QueryMatch &m : { a1, b1, a2, b3, b3again }) {
        // addMatch() returns true for a match that is dropped as a duplicate as well, so the
        // result does not tell whether it was listed. The list has to be checked for that.
        QVERIFY(context.addMatch(m));
    }
    // Traced: a1 is listed, b1 takes its place because A is weak, a2 and b3 are appended, and
    // b3again is dropped because b3 already holds "id3". The replacement happens in place, which
    // is why "B:id1" comes first although "A:id2" follows it.
    QCOMPARE(summary(context.matches()), (QStringList { "B:id1", "A:id2", "B:id3" }));
    // The summary cannot tell b3 from b3again, as both read "B:id3". Comparing the handles shows
    // that the earlier one was kept.
    QCOMPARE(context.matches(), (QList<QueryMatch> { b1, a2, b3 }));

    // A weak match does not push out an earlier match of a unique runner.
    const QueryMatch a3 = makeMatch(&a, QStringLiteral("id3"));
    QVERIFY(context.addMatch(a3));
    QCOMPARE(context.matches(), (QList<QueryMatch> { b1, a2, b3 }));
}

void RunnerContextTest::replacementHoldsTheId()
{
    // Once B's match replaced the weak A match, B's match holds the id: further unique matches with
    // it (from C, or from B again) are dropped, so no id is ever listed twice. A weak match coming
    // later still gives way to nothing and is dropped as well.
    FlagRunner a(QStringLiteral("A"), true, true);
    FlagRunner b(QStringLiteral("B"), true);
    FlagRunner c(QStringLiteral("C"), true);
    RunnerContext context;

    QVERIFY(context.addMatch(makeMatch(&a, QStringLiteral("id1"))));
    QVERIFY(context.addMatch(makeMatch(&b, QStringLiteral("id1"))));
    // C would win here if the context still took the id to be held by the weak A match. Replacing
    // a match therefore has to update the holder of the id along with the list.
    QVERIFY(context.addMatch(makeMatch(&c, QStringLiteral("id1"))));
    QVERIFY(context.addMatch(makeMatch(&b, QStringLiteral("id1"))));
    QVERIFY(context.addMatch(makeMatch(&a, QStringLiteral("id1"))));
    QCOMPARE(summary(context.matches()), (QStringList { "B:id1" }));
}

void RunnerContextTest::resultsWithoutUniqueFlagAreKept()
{
    FlagRunner plain(QStringLiteral("P"), false);
    FlagRunner unique(QStringLiteral("U"), true);
    RunnerContext context;

    // The unique runner's match takes the id that the plain runner's matches compose to.
    const QueryMatch u = makeMatch(&unique, QStringLiteral("P_x"));
    const QueryMatch p1 = makeMatch(&plain, QStringLiteral("x"));
    const QueryMatch p2 = makeMatch(&plain, QStringLiteral("x"));
    // Guards the setup: if the composed id "P_x" did not equal the one set on the unique match,
    // the test would pass without any clash of ids.
    QCOMPARE(p1.id(), u.id());
    // Neither the clash with u nor the repeated p1 leads to a drop: the check for duplicates does
    // not apply to a runner without the unique flag, even when the very same handle is added
    // twice.
    QVERIFY(context.addMatches({ u, p1, p2, p1 }));
    QCOMPARE(context.matches(), (QList<QueryMatch> { u, p1, p2, p1 }));
}

void RunnerContextTest::removeMatch()
{
    FlagRunner runner(QStringLiteral("r"), true);
    RunnerContext context;
    const QueryMatch m1 = makeMatch(&runner, QStringLiteral("m1"));
    const QueryMatch m2 = makeMatch(&runner, QStringLiteral("m2"));
    QVERIFY(context.addMatches({ m1, m2 }));
    // Created after the matches were added, so that the counts below cover the removals alone.
    QSignalSpy spy(&context, &RunnerContext::matchesChanged);

    QVERIFY(!context.removeMatch(QStringLiteral("does_not_exist")));
    QCOMPARE(context.matches(), (QList<QueryMatch> { m1, m2 }));
    QCOMPARE(spy.count(), 0);

    QVERIFY(context.removeMatch(QStringLiteral("m1")));
    QCOMPARE(context.matches(), QList<QueryMatch> { m2 });
    QCOMPARE(spy.count(), 1);

    // Every entry of the first record with the id goes; another record with that id stays.
    FlagRunner plain(QStringLiteral("p"), false);
    RunnerContext twice;
    const QueryMatch first = makeMatch(&plain, QStringLiteral("x"));
    const QueryMatch second = makeMatch(&plain, QStringLiteral("x"));
    // The list holds three entries but two matches, all with the id "p_x". One removal takes out
    // both entries of first and leaves second, so a caller who wants the id gone has to call again
    // until it gets false.
    QVERIFY(twice.addMatches({ first, second, first }));
    QVERIFY(twice.removeMatch(QStringLiteral("p_x")));
    QCOMPARE(twice.matches(), QList<QueryMatch> { second });
}

void RunnerContextTest::removeMatchesByIds()
{
    FlagRunner runner(QStringLiteral("r"), true);
    RunnerContext context;
    const QueryMatch m1 = makeMatch(&runner, QStringLiteral("m1"));
    const QueryMatch m2 = makeMatch(&runner, QStringLiteral("m2"));
    const QueryMatch m3 = makeMatch(&runner, QStringLiteral("m3"));
    QVERIFY(context.addMatches({ m1, m2, m3 }));
    QSignalSpy spy(&context, &RunnerContext::matchesChanged);

    // The type is spelled out because removeMatches() also takes a runner pointer, and a bare {}
    // would convert to a null one.
    QVERIFY(!context.removeMatches(QStringList()));
    QVERIFY(!context.removeMatches(QStringList { "nobody", "nothing" }));
    QCOMPARE(context.matches().size(), 3);
    QCOMPARE(spy.count(), 0);

    // Ids that are not found are passed over and do not stop the rest: "m3" is still removed after
    // "nobody", and the call returns true as something was removed.
    QVERIFY(context.removeMatches(QStringList { "m1", "nobody", "m3" }));
    QCOMPARE(context.matches(), QList<QueryMatch> { m2 });
    QCOMPARE(spy.count(), 2); // once per removed id
}

void RunnerContextTest::removeMatchesByRunner()
{
    FlagRunner r1(QStringLiteral("r1"), false);
    FlagRunner r2(QStringLiteral("r2"), false);
    RunnerContext context;
    const QueryMatch kept = makeMatch(&r2, QStringLiteral("c"));
    // The match to keep sits between the two that go, so the removal has to continue past a match
    // of another runner without taking it along.
    QVERIFY(context.addMatches(
        { makeMatch(&r1, QStringLiteral("a")), kept, makeMatch(&r1, QStringLiteral("b")) }));
    QSignalSpy spy(&context, &RunnerContext::matchesChanged);

    QVERIFY(context.removeMatches(&r1));
    QCOMPARE(context.matches(), QList<QueryMatch> { kept });
    // Two matches went but there is one signal, unlike removal by a list of ids, which signals
    // once for each id removed.
    QCOMPARE(spy.count(), 1);

    QVERIFY(!context.removeMatches(&r1));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(context.matches(), QList<QueryMatch> { kept });
}

void RunnerContextTest::matchById()
{
    FlagRunner plain(QStringLiteral("p"), false);
    RunnerContext context;
    const QueryMatch first = makeMatch(&plain, QStringLiteral("x"));
    const QueryMatch second = makeMatch(&plain, QStringLiteral("x"));
    const QueryMatch other = makeMatch(&plain, QStringLiteral("y"));
    // Two matches share the id "p_x" here; the lookup gives the one listed first.
    QVERIFY(context.addMatches({ first, other, second }));

    QCOMPARE(context.match(QStringLiteral("p_y")), other);
    QCOMPARE(context.match(QStringLiteral("p_x")), first);

    // An unknown id gives an invalid match with a null runner, so callers have to check isValid()
    // before they use the result.
    const QueryMatch none = context.match(QStringLiteral("nobody"));
    QVERIFY(!none.isValid());
    QCOMPARE(none.runner(), nullptr);
}

void RunnerContextTest::copiesShareAndReportToOwner()
{
    RunnerContext owner;
    QSignalSpy ownerSpy(&owner, &RunnerContext::matchesChanged);

    RunnerContext copy(owner);
    QSignalSpy copySpy(&copy, &RunnerContext::matchesChanged);
    QVERIFY(copy.isValid());
    const QueryMatch m = makeMatch(nullptr, QStringLiteral("m"));
    // The copy changes the shared list, but the signal comes from the owner. Code that listens on
    // a copy hears nothing, as the two counts below show.
    QVERIFY(copy.addMatch(m));
    QCOMPARE(owner.matches(), QList<QueryMatch> { m });
    QCOMPARE(ownerSpy.count(), 1);
    QCOMPARE(copySpy.count(), 0);

    // An assigned context joins the record too.
    RunnerContext assigned;
    // The context had a record of its own until now. After the assignment it works on the owner's,
    // and its additions are signalled by the owner too.
    assigned = owner;
    const QueryMatch n = makeMatch(nullptr, QStringLiteral("n"));
    QVERIFY(assigned.addMatch(n));
    QCOMPARE(owner.matches(), (QList<QueryMatch> { m, n }));
    QCOMPARE(copy.matches(), (QList<QueryMatch> { m, n }));
    QCOMPARE(ownerSpy.count(), 2);
}

void RunnerContextTest::resetCutsOffCopies()
{
    FlagRunner runner(QStringLiteral("r"), true);
    RunnerContext owner;
    // Run before the reset, to show further down that launch counts outlive it while the query and
    // the matches do not.
    owner.run(makeMatch(&runner, QStringLiteral("counted")));
    // A folder query fills in the type and the MIME type, so that the checks after the reset have
    // something to find cleared.
    owner.setQuery(QStringLiteral("/"));
    QCOMPARE(owner.type(), RunnerContext::Directory);
    QVERIFY(owner.addMatch(makeMatch(&runner, QStringLiteral("old"))));

    // Held by pointer so that the copy can be destroyed in the middle of the test, while the owner
    // is still in use.
    auto copy = std::make_unique<RunnerContext>(owner);
    QSignalSpy ownerSpy(&owner, &RunnerContext::matchesChanged);
    owner.reset();
    QCOMPARE(ownerSpy.count(), 1);

    // The reset gives the owner a new record and leaves the copy behind on the old one, now marked
    // invalid. A job still working with such a copy has its changes refused with false, and the
    // owner sends no signal for them.
    QVERIFY(!copy->isValid());
    QVERIFY(!copy->addMatch(makeMatch(&runner, QStringLiteral("late"))));
    // "old" was in the shared list before the reset, so the refusal comes from the lost validity
    // and not from an unknown id.
    QVERIFY(!copy->removeMatch(QStringLiteral("old")));
    QVERIFY(!copy->removeMatches(&runner));
    QCOMPARE(ownerSpy.count(), 1);

    QVERIFY(owner.isValid());
    QVERIFY(owner.matches().isEmpty());
    QVERIFY(owner.query().isEmpty());
    QVERIFY(owner.mimeType().isEmpty());
    QCOMPARE(owner.type(), RunnerContext::UnknownType);
    QCOMPARE(savedCounts(owner), QStringList { "1 counted" });

    // The owner works on as before; the stale copy may go at any time.
    QVERIFY(owner.addMatch(makeMatch(&runner, QStringLiteral("new"))));
    QCOMPARE(ownerSpy.count(), 2);
    copy.reset();
    // The new match is still listed after the copy was destroyed: the end of a stale copy does not
    // touch the owner's current record.
    QCOMPARE(summary(owner.matches()), QStringList { "r:new" });
}

void RunnerContextTest::setQuery()
{
    RunnerContext context;
    QSignalSpy spy(&context, &RunnerContext::matchesChanged);

    context.setQuery(QString());
    // An empty text on a context that had no query is no change, so there is no signal.
    QCOMPARE(spy.count(), 0);

    // Nothing to reset before the first query.
    context.setQuery(QStringLiteral("abc"));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(context.query(), QStringLiteral("abc"));
    QCOMPARE(context.type(), RunnerContext::UnknownType);

    // The same text again resets as well.
    QVERIFY(context.addMatch(makeMatch(nullptr, QStringLiteral("m"))));
    spy.clear();
    context.setQuery(QStringLiteral("abc"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(context.query(), QStringLiteral("abc"));
    QVERIFY(context.matches().isEmpty());

    context.setQuery(QString());
    // The list was already empty at this point, yet dropping the query still signals: the signal
    // follows the reset and does not depend on there being matches to remove.
    QCOMPARE(spy.count(), 2);
    QVERIFY(context.query().isEmpty());
}

void RunnerContextTest::resetKeepsCategoriesClearsFlags()
{
    RunnerContext context;
    context.setEnabledCategories({ QStringLiteral("Maths") });
    context.setSingleRunnerQueryMode(true);
    QVERIFY(context.singleRunnerQueryMode());

    context.reset();
    // Single-runner mode belongs to one query and has to be set again after a reset, while the
    // enabled categories are a lasting setting.
    QVERIFY(!context.singleRunnerQueryMode());
    QCOMPARE(context.enabledCategories(), QStringList { "Maths" });
}

void RunnerContextTest::runCountsLaunches()
{
    auto runner = std::make_unique<FlagRunner>(QStringLiteral("r"), true);
    RunnerContext context;
    const QueryMatch foo = makeMatch(runner.get(), QStringLiteral("foo"));

    context.run(foo);
    QCOMPARE(runner->runs, QList<QueryMatch> { foo });

    // Counted even when nobody is left to run it.
    runner.reset();
    context.run(foo);
    QCOMPARE(savedCounts(context), QStringList { "2 foo" });
}

void RunnerContextTest::failedRunIsNotCounted_data()
{
    QTest::addColumn<QString>("reason");
    QTest::newRow("with a reason") << QStringLiteral("no terminal emulator found");
    // An empty reason has to count as a failure just like a text; a context that looked at the
    // text alone would count this run.
    QTest::newRow("without one") << QString();
}

// A run the runner reports as failed leaves the table as it was, boosts nothing and does not
// carry over to the next run.
void RunnerContextTest::failedRunIsNotCounted()
{
    QFETCH(QString, reason);
    FlagRunner runner(QStringLiteral("r"), true);
    runner.failures.insert(QStringLiteral("broken"), reason);
    RunnerContext context;
    const QueryMatch broken = makeMatch(&runner, QStringLiteral("broken"), 0.2);

    context.run(broken);
    context.run(broken);
    QCOMPARE(runner.runs.size(), 2);
    QVERIFY(context.addMatch(broken));
    // A single counted launch would have lifted this to about 0.3296, so an unchanged 0.2 shows
    // that neither failed run entered the table.
    QCOMPARE(context.match(QStringLiteral("broken")).relevance(), 0.2);
    QCOMPARE(savedCounts(context), QStringList());

    // A different match on the same runner: if the failure noted for the earlier run were not
    // cleared, this successful run would be left out of the table.
    context.run(makeMatch(&runner, QStringLiteral("works")));
    QCOMPARE(savedCounts(context), QStringList { "1 works" });
}

void RunnerContextTest::launchCountBoost_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qreal>("raise"); // rounded as documented

    QTest::newRow("0") << 0 << 0.0;
    // The raise is 0.5 * (1 - exp(-0.3 * count)). For a count of 1 that is 0.5 * (1 - 0.7408) =
    // 0.1296, for 5 it is 0.5 * (1 - 0.2231) = 0.3884, and it approaches 0.5 without reaching it.
    QTest::newRow("1") << 1 << 0.1296;
    QTest::newRow("5") << 5 << 0.3884;
    QTest::newRow("10") << 10 << 0.4751;
    QTest::newRow("30") << 30 << 0.4999;
}

void RunnerContextTest::launchCountBoost()
{
    QFETCH(int, count);
    QFETCH(qreal, raise);

    OrvConfigGroup group = freshGroup();
    group.writeEntry(s_launchCountsKey, QStringList { QString::number(count) + QStringLiteral(" foo") });
    RunnerContext context;
    context.restore(group);

    FlagRunner runner(QStringLiteral("r"), true);
    const QueryMatch foo = makeMatch(&runner, QStringLiteral("foo"), 0.2);
    const QueryMatch bar = makeMatch(&runner, QStringLiteral("bar"), 0.2);
    // The raise is applied as a match is added, so the counts have to be restored before this
    // line.
    QVERIFY(context.addMatches({ foo, bar }));

    const QueryMatch storedFoo = context.match(QStringLiteral("foo"));
    // Checks against the rounded table, independently of the formula, hence the wide tolerance;
    // the next line checks the formula itself. For a count of 5 the stored relevance is 0.2 +
    // 0.3884 = 0.5884.
    QVERIFY(std::abs(storedFoo.relevance() - (0.2 + raise)) < 1e-4);
    QVERIFY(qFuzzyCompare(storedFoo.relevance(), 0.2 + 0.5 * (1 - std::exp(-0.3 * count))));
    QVERIFY(storedFoo.relevance() < 0.2 + 0.5);
    // The runner's own handle is left alone.
    QCOMPARE(foo.relevance(), 0.2);
    // A raised match is stored as a separate one, so it no longer equals the handle the runner
    // holds. With a count of 0 there is nothing to raise and the runner's own match is listed.
    QCOMPARE(storedFoo == foo, count == 0);

    QCOMPARE(context.match(QStringLiteral("bar")), bar);
    QCOMPARE(context.match(QStringLiteral("bar")).relevance(), 0.2);
}

void RunnerContextTest::equalCountsKeepOrder()
{
    OrvConfigGroup group = freshGroup();
    group.writeEntry(s_launchCountsKey, QStringList { "5 foo", "5 bar" });
    RunnerContext context;
    context.restore(group);

    FlagRunner runner(QStringLiteral("r"), true);
    QVERIFY(context.addMatches(
        { makeMatch(&runner, QStringLiteral("foo"), 0.2), makeMatch(&runner, QStringLiteral("bar"), 0.3) }));
    const QueryMatch foo = context.match(QStringLiteral("foo"));
    const QueryMatch bar = context.match(QStringLiteral("bar"));
    // Both counts are 5, so both matches rise by about 0.3884: foo to 0.5884 and bar to 0.6884.
    // The raise does not depend on the relevance, so the gap of 0.1 and with it the order survive.
    QVERIFY(foo.relevance() > 0.5);
    QVERIFY(qFuzzyCompare(bar.relevance() - foo.relevance(), 0.1));
    QVERIFY(foo < bar);
}

void RunnerContextTest::saveWritesEntries()
{
    FlagRunner runner(QStringLiteral("r"), true);
    RunnerContext context;
    context.run(makeMatch(&runner, QStringLiteral("a b")));
    for (int i = 0; i < 3; ++i) {
        context.run(makeMatch(&runner, QStringLiteral("c")));
    }
    // Text in the id that looks like a placeholder stays as it is.
    context.run(makeMatch(&runner, QStringLiteral("%1 x")));
    context.run(makeMatch(&runner, QStringLiteral("%1 x")));

    OrvConfigGroup group = freshGroup();
    // Written after the runs and not restored into the context, so it plays the part of an entry
    // that another process put there in the meantime.
    group.writeEntry(s_launchCountsKey, QStringList { "9 earlier" });
    context.save(group);
    // An id this context never knew (another process's) is kept.
    const QStringList expected { "1 a b", "2 %1 x", "3 c", "9 earlier" };
    QStringList written = group.readEntry(s_launchCountsKey, QStringList());
    written.sort();
    QCOMPARE(written, expected);

    // save() flushed the file: a separate reader finds the entries on disk.
    {
        // A configuration object of its own reads from the file, whereas the group used above
        // could answer from memory even if nothing had been written.
        OrvConfig onDisk(m_config->filePath(), OrvConfig::SimpleConfig);
        OrvConfigGroup diskGroup(&onDisk, group.name());
        QStringList read = diskGroup.readEntry(s_launchCountsKey, QStringList());
        read.sort();
        QCOMPARE(read, expected);
    }

    // Restoring gives back the same table.
    RunnerContext restored;
    restored.restore(group);
    QCOMPARE(savedCounts(restored), expected);

    // A context that launched nothing takes nothing away; one that launched an id adds to the file's
    // count of it.
    // Nor does it write the file at all (which is replaced on every write).
    const auto inode = [this] {
        struct stat info;
        return ::stat(QFile::encodeName(m_config->filePath()).constData(), &info) == 0 ? info.st_ino : 0;
    };
    // Has to be read after savedCounts(), which writes to this same file and would change the
    // number.
    const auto before = inode();
    QVERIFY(before != 0);
    RunnerContext empty;
    empty.save(group);
    written = group.readEntry(s_launchCountsKey, QStringList());
    written.sort();
    QCOMPARE(written, expected);
    QCOMPARE(inode(), before);
    RunnerContext other;
    // This context knows nothing of the 3 launches in the file. Its single run is added to them,
    // giving 4; writing its own count instead would have cut the entry to 1.
    other.run(makeMatch(&runner, QStringLiteral("c")));
    other.save(group);
    written = group.readEntry(s_launchCountsKey, QStringList());
    written.sort();
    QCOMPARE(written, (QStringList { "1 a b", "2 %1 x", "4 c", "9 earlier" }));
}

void RunnerContextTest::restoreEntries_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("table"); // as saved, sorted

    QTest::newRow("plain") << QStringList { "5 foo" } << QStringList { "5 foo" };
    // The count ends at the first space and the rest is the id, so an id may contain spaces
    // itself.
    QTest::newRow("id with spaces") << QStringList { "12 my id" } << QStringList { "12 my id" };
    QTest::newRow("several") << QStringList { "3 c", "1 a b" } << QStringList { "1 a b", "3 c" };
    // Text that is no number counts as 0, but the entry is kept as it has an id. The next row is
    // the same case with an empty count.
    QTest::newRow("no leading digits") << QStringList { "abc def" } << QStringList { "0 def" };
    QTest::newRow("leading space") << QStringList { " foo" } << QStringList { "0 foo" };
    // Just one space separates the two parts; the second belongs to the id, which is " spaced"
    // here, and it has to survive the round trip.
    QTest::newRow("two spaces") << QStringList { "3  spaced" } << QStringList { "3  spaced" };
    // Without a space there is no id, so the entry is skipped. The two rows below end up without
    // an id as well.
    QTest::newRow("no space") << QStringList { "foo" } << QStringList();
    QTest::newRow("nothing after the space") << QStringList { "7 " } << QStringList();
    QTest::newRow("empty entry") << QStringList { "" } << QStringList();
    // The number does not fit into a 32-bit integer and is read as 0, not as a cut-off or wrapped
    // value.
    QTest::newRow("overflow") << QStringList { "99999999999 foo" } << QStringList { "0 foo" };
    // Entries for the same id are not added up: the result is 2, not 7.
    QTest::newRow("later entry wins") << QStringList { "5 foo", "2 foo" } << QStringList { "2 foo" };
    QTest::newRow("mixed") << QStringList { "foo", "4 bar", "x" } << QStringList { "4 bar" };
}

void RunnerContextTest::restoreEntries()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, table);

    OrvConfigGroup source = freshGroup();
    source.writeEntry(s_launchCountsKey, entries);
    RunnerContext context;
    context.restore(source);
    // The context ran nothing, so what is saved comes from the restored table alone, entries with
    // a count of 0 included.
    QCOMPARE(savedCounts(context), table);
}

void RunnerContextTest::restoreMergesIntoTable()
{
    FlagRunner runner(QStringLiteral("r"), true);
    RunnerContext context;
    context.run(makeMatch(&runner, QStringLiteral("x")));
    context.run(makeMatch(&runner, QStringLiteral("x")));

    OrvConfigGroup group = freshGroup();
    context.restore(group); // no key: nothing changes
    QCOMPARE(savedCounts(context), QStringList { "2 x" });

    group.writeEntry(s_launchCountsKey, QStringList { "5 foo" });
    context.restore(group);
    // Restoring adds ids the table lacks and leaves "x" alone, which the group does not mention.
    QCOMPARE(savedCounts(context), (QStringList { "2 x", "5 foo" }));

    group.writeEntry(s_launchCountsKey, QStringList { "9 x" });
    context.restore(group);
    // For an id known on both sides the restored value replaces the count, so "x" is 9 and not 11.
    // "foo" keeps its 5 although the group no longer lists it.
    QCOMPARE(savedCounts(context), (QStringList { "5 foo", "9 x" }));

    // Runs after a restore count on from the restored value.
    const QueryMatch foo = makeMatch(&runner, QStringLiteral("foo"));
    context.run(foo);
    context.run(foo);
    QCOMPARE(savedCounts(context), (QStringList { "7 foo", "9 x" }));
}

// Each save puts the ids run since the last one first, most recent first, then what the file held
// in its order; another process's save does the same with its own runs.
void RunnerContextTest::saveKeepsMostRecentFirst()
{
    FlagRunner runner(QStringLiteral("r"), true);
    OrvConfigGroup group = freshGroup();
    group.writeEntry(s_launchCountsKey, QStringList { "5 x", "2 a", "1 y", "7 z" });
    RunnerContext context;
    context.restore(group);
    // The last runs of the ids are in the order b, c, a, so the saved list starts with a, c, b.
    // The counts are a = 2 + 2, c = 1 and b = 2; x, y and z did not run and follow in the order
    // the file had them.
    for (const char *id : { "b", "a", "b", "c", "a" }) {
        context.run(makeMatch(&runner, QLatin1String(id)));
    }
    context.save(group);
    // Read straight from the group, as savedCounts() would sort the order away.
    QCOMPARE(group.readEntry(s_launchCountsKey, QStringList()),
        (QStringList { "4 a", "1 c", "2 b", "5 x", "1 y", "7 z" }));

    // Only what ran since the last save moves up.
    context.run(makeMatch(&runner, QStringLiteral("y")));
    context.save(group);
    QCOMPARE(group.readEntry(s_launchCountsKey, QStringList()),
        (QStringList { "2 y", "4 a", "1 c", "2 b", "5 x", "7 z" }));

    RunnerContext other;
    // Without a restore this context has counted one run of "x"; the save adds it to the 5 in the
    // file, and "new", run last, goes to the front.
    other.run(makeMatch(&runner, QStringLiteral("x")));
    other.run(makeMatch(&runner, QStringLiteral("new")));
    other.save(group);
    QCOMPARE(group.readEntry(s_launchCountsKey, QStringList()),
        (QStringList { "1 new", "6 x", "2 y", "4 a", "1 c", "2 b", "7 z" }));
}

// The file keeps the 1,000 most recently run ids; a restore reads no more than those, also from a
// longer file written by older code.
void RunnerContextTest::savedListIsBounded()
{
    // Has to match the limit the context applies; the sizes and the last entries checked below
    // follow from it.
    const int limit = 1000;
    QStringList old;
    // Makes old0 to old1199. The front of the list is the most recent end, so a restore takes old0
    // to old999 and leaves the last 200.
    for (int i = 0; i < limit + 200; ++i) {
        old.append(QStringLiteral("1 old%1").arg(i));
    }
    OrvConfigGroup group = freshGroup();
    group.writeEntry(s_launchCountsKey, old);

    RunnerContext restored;
    restored.restore(group);
    const QStringList table = savedCounts(restored);
    QCOMPARE(table.size(), limit);
    QVERIFY(table.contains(QStringLiteral("1 old999")));
    QVERIFY(!table.contains(QStringLiteral("1 old1000")));

    FlagRunner runner(QStringLiteral("r"), true);
    RunnerContext context;
    context.run(makeMatch(&runner, QStringLiteral("new")));
    context.save(group);
    // The group still holds the 1,200 old entries, as the restore did not change it. The new id
    // takes one of the 1,000 places, so old0 to old998 stay.
    QCOMPARE(
        group.readEntry(s_launchCountsKey, QStringList()), QStringList { "1 new" } + old.mid(0, limit - 1));

    // More ids run here than the file keeps: the latest ones stay, the latest first.
    RunnerContext busy;
    // 1,005 different ids, run0 to run1004. Saved with the latest first and cut at 1,000, the list
    // goes from run1004 down to run5; run0 to run4 and what the file held before are gone.
    for (int i = 0; i < limit + 5; ++i) {
        busy.run(makeMatch(&runner, QStringLiteral("run%1").arg(i)));
    }
    busy.save(group);
    const QStringList written = group.readEntry(s_launchCountsKey, QStringList());
    QCOMPARE(written.size(), limit);
    QCOMPARE(written.first(), QStringLiteral("1 run%1").arg(limit + 4));
    QCOMPARE(written.last(), QStringLiteral("1 run5"));
}

// The rows rely on the files made by initTestCase(). A MIME type is expected for folders and
// recognised files; the other rows leave it empty.
void RunnerContextTest::queryType_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<RunnerContext::Type>("type");
    QTest::addColumn<QString>("mimeType");

    const QString home = m_home;
    const QString folder = QStringLiteral("inode/folder");
    const QString text = QStringLiteral("text/plain");

    QTest::newRow("man:/") << "man:/" << RunnerContext::NetworkLocation << "";
    QTest::newRow("man://ls") << "man://ls" << RunnerContext::NetworkLocation << "";
    QTest::newRow("http:// without host") << "http://" << RunnerContext::UnknownType << "";
    QTest::newRow("http URL") << "http://example.org/x" << RunnerContext::NetworkLocation << "";
    QTest::newRow("ftp URL") << "ftp://ftp.example.org/pub" << RunnerContext::NetworkLocation << "";
    QTest::newRow("unregistered scheme with host") << "foo://host/x" << RunnerContext::NetworkLocation << "";
    // There is a scheme but no host to go to, so the text is not taken for a location.
    QTest::newRow("network scheme without host")
        << "mailto:someone@example.org" << RunnerContext::UnknownType << "";
    // The conversion puts "http://" in front; that guess is undone.
    QTest::newRow("host name only") << "www.example.org" << RunnerContext::UnknownType << "";
    QTest::newRow("share path") << "\\\\server\\share" << RunnerContext::NetworkLocation << "";
    // The leading backslashes decide: the rest names an existing folder, but the query still
    // counts as a network share and gets no MIME type.
    QTest::newRow("share path to a folder") << "\\\\" + home << RunnerContext::NetworkLocation << "";

    // The home path begins with a slash itself, so these three rows produce two, three and one
    // slash after "file:". The spellings have to lead to the same folder.
    QTest::newRow("file:/ + home") << "file:/" + home << RunnerContext::Directory << folder;
    QTest::newRow("file:// + home") << "file://" + home << RunnerContext::Directory << folder;
    QTest::newRow("file: + home") << "file:" + home << RunnerContext::Directory << folder;
    // By URL rules "usr" would be the host here. The expected result is the local folder /usr/bin,
    // and the next row shows that the same reading of a path that does not exist gives no type.
    QTest::newRow("file://usr/bin") << "file://usr/bin" << RunnerContext::Directory << folder;
    QTest::newRow("file://bad/path") << "file://bad/path" << RunnerContext::UnknownType << "";
    QTest::newRow("file URL of a file") << "file://" + home + "/notes.txt" << RunnerContext::File << text;

    // Looked up because the location of ls differs between systems; the rows with the full path
    // use whatever is found.
    const QString ls = QStandardPaths::findExecutable(QStringLiteral("ls"));
    QVERIFY2(!ls.isEmpty(), "ls must be on the executable search path");
    QTest::newRow("ls") << "ls" << RunnerContext::Executable << "";
    QTest::newRow("ls -R") << "ls -R" << RunnerContext::ShellCommand << "";
    QTest::newRow("full path of ls") << ls << RunnerContext::Executable << "";
    QTest::newRow("full path of ls -R") << ls + " -R" << RunnerContext::ShellCommand << "";
    // Added just where this path exists and can be executed, so that systems which keep ls
    // elsewhere do not fail.
    if (QFileInfo(QStringLiteral("/bin/ls")).isExecutable()) {
        QTest::newRow("/bin/ls -R") << "/bin/ls -R" << RunnerContext::ShellCommand << "";
    }
    QTest::newRow("executable file") << home + "/tool" << RunnerContext::Executable << "";
    QTest::newRow("executable file with arguments")
        << home + "/tool --all" << RunnerContext::ShellCommand << "";
    // Differs from a usual command in letter case alone, so it has to stay unknown; like "/UsR"
    // below, the row needs a file system that tells upper and lower case apart.
    QTest::newRow("/bin/TruE") << "/bin/TruE" << RunnerContext::UnknownType << "";

    QTest::newRow("home") << home << RunnerContext::Directory << folder;
    QTest::newRow("home with trailing slash") << home + "/" << RunnerContext::Directory << folder;
    // Resolved through HOME, which main() points at the test's own folder.
    QTest::newRow("~") << "~" << RunnerContext::Directory << folder;
    QTest::newRow("~/") << "~/" << RunnerContext::Directory << folder;
    QTest::newRow("~/file") << "~/notes.txt" << RunnerContext::File << text;
    QTest::newRow("path with ..") << home + "/sub/../notes.txt" << RunnerContext::File << text;
    // The type is still File, but the default MIME type says nothing about the content, so it is
    // reported as empty.
    QTest::newRow("file of the default type") << home + "/blob" << RunnerContext::File << "";
    // Links are followed: this one is classified by its target, while the dangling one below has
    // no target and stays unknown.
    QTest::newRow("link to a folder") << home + "/link-to-sub" << RunnerContext::Directory << folder;
    QTest::newRow("dangling link") << home + "/dangling" << RunnerContext::UnknownType << "";
    QTest::newRow("missing file") << home + "/missing" << RunnerContext::UnknownType << "";
    QTest::newRow("/bad/path") << "/bad/path" << RunnerContext::UnknownType << "";
    QTest::newRow("/UsR") << "/UsR" << RunnerContext::UnknownType << "";
    QTest::newRow("5*4") << "5*4" << RunnerContext::UnknownType << "";
    QTest::newRow("5.2*4") << "5.2*4" << RunnerContext::UnknownType << "";
    QTest::newRow("plain words") << "hello world" << RunnerContext::UnknownType << "";
}

void RunnerContextTest::queryType()
{
    QFETCH(QString, query);
    QFETCH(RunnerContext::Type, type);
    QFETCH(QString, mimeType);

    RunnerContext context;
    // A folder query first, so that a MIME type left over from it would show.
    context.setQuery(m_home);
    // Makes sure the leftover is really there; otherwise the last check could pass without proving
    // that the second query cleared it.
    QCOMPARE(context.mimeType(), QStringLiteral("inode/folder"));

    context.setQuery(query);
    // The text comes back as it was entered, even where the classification had to expand "~" or
    // convert a URL.
    QCOMPARE(context.query(), query);
    QCOMPARE(context.type(), type);
    QCOMPARE(context.mimeType(), mimeType);
}

// Written by hand instead of using a QTest main macro, because HOME has to be changed before the
// application object and the test exist.
int main(int argc, char **argv)
{
    // A home folder of our own, so that "~" names files this test made.
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    // The temporary folder may lie behind a symbolic link. The canonical form gives HOME, m_home
    // and the paths built from it one spelling.
    const QString homePath = QDir(home.path()).canonicalPath();
    qputenv("HOME", QFile::encodeName(homePath));
    QCoreApplication app(argc, argv);
    // Created after home, so it is destroyed first; the folder is removed when main() returns,
    // after the test object has gone.
    RunnerContextTest test(homePath);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runnercontext.moc"
