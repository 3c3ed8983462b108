// QueryMatch: defaults, id composition, ids derived from data, copy on write, the ordering and
// what happens to matches whose runner is destroyed.

#include "printers.h"

#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QAction>
#include <QIcon>
#include <QJsonObject>
#include <QPoint>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace Lumora;

using Tern5Test::describe;

namespace {

// Checks QueryMatch handles against runners built in memory from JSON metadata instead of from
// plugin files. A slot with a _data twin runs once for each row its twin adds, and most tests
// create a runner, fill matches through their setters and read them back through the same handle,
// a copy or a receiver of a signal. Matches refer to a runner without owning it, so a runner has
// to outlive them unless its destruction is what is being tested. Copies share one record until
// one of them is changed, which is why many checks look at the untouched handle as well.
OrvPluginMetaData metaData(const QString &id, const QString &name, bool unique)
{
    // The unique-results flag sits beside the "OrvPlugin" object, not inside it. Id and name have
    // to differ for the tests to tell the two fallbacks apart: id() shows the first,
    // matchCategory() the second.
    return OrvPluginMetaData(
        QJsonObject { { QStringLiteral("OrvPlugin"),
                          QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), name } } },
            { QStringLiteral("X-Lumora-Runner-Unique-Results"), unique } },
        id + QStringLiteral(".so"));
}

// Records every run() it is asked for.
class RecordingRunner : public AbstractRunner
{
public:
    // "calc" is the prefix in expected ids such as "calc_x". With unique set to true, ids are
    // stored without it.
    explicit RecordingRunner(bool unique = false)
        : AbstractRunner(metaData(QStringLiteral("calc"), QStringLiteral("Calculator"), unique))
    {
    }

    void run(const RunnerContext &context, const QueryMatch &match) override
    {
        runs.append(match);
        // Only the address is kept, so an entry may be compared after run() but dereferenced only
        // while the caller's context is alive.
        contexts.append(&context);
    }

    QList<QueryMatch> runs;
    QList<const RunnerContext *> contexts;
};

// A row's values for one match, filled by position, so the member order must stay in step with the
// rows of ordering_data(). It is not the order of precedence: enabled comes last here but is
// weighed before relevance.
struct MatchFields
{
    QueryMatch::Type type;
    qreal relevance;
    QString text;
    bool enabled;
};

using Modifier = std::function<void(QueryMatch &)>;

// Carries matches through a queued connection.
class Carrier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // A queued connection stores a copy of the argument until the receiver's event loop runs, so
    // the list type must be known to Qt's meta-type system.
    void matchesReady(const QList<Lumora::QueryMatch> &matches);
};

} // namespace

// Lets test columns hold these types in a QVariant. The macro has to stand at global scope,
// outside the unnamed namespace that defines the types.
Q_DECLARE_METATYPE(MatchFields)
Q_DECLARE_METATYPE(Modifier)

class QueryMatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void withoutRunner();
    void relevanceIsNeverNegative_data();
    void relevanceIsNeverNegative();
    void idComposition_data();
    void idComposition();
    void idFollowsData();
    void dataWithoutStringFormKeepsId();
    void accessors();
    void matchedRanges_data();
    void matchedRanges();
    void copyOnWrite_data();
    void copyOnWrite();
    void assignment();
    void ordering_data();
    void ordering();
    void runnerDestroyed();
    void runHandsMatchToRunner();
    void travelsThroughQueuedSignals();
};

void QueryMatchTest::defaults()
{
    RecordingRunner runner;
    const QueryMatch m(&runner);

    QCOMPARE(m.runner(), &runner);
    QVERIFY(m.isValid());
    QCOMPARE(m.type(), QueryMatch::ExactMatch);
    QCOMPARE(m.relevance(), 0.7);
    QVERIFY(m.isEnabled());
    QCOMPARE(m.selectedAction(), nullptr);
    QVERIFY(!m.isMultiLine());
    QVERIFY(!m.data().isValid());
    QVERIFY(m.text().isEmpty());
    QVERIFY(m.urls().isEmpty());
    QVERIFY(m.actions().isEmpty());
    QVERIFY(m.icon().isNull());
    QVERIFY(!m.hasConfigurationInterface());
    // Nothing stored: the runner's identity shows through.
    QCOMPARE(m.id(), QStringLiteral("calc"));
    // The category falls back to the runner's name, whereas the id falls back to its id.
    QCOMPARE(m.matchCategory(), QStringLiteral("Calculator"));
}

void QueryMatchTest::withoutRunner()
{
    QueryMatch m(nullptr);
    QVERIFY(!m.isValid());
    QCOMPARE(m.runner(), nullptr);
    QVERIFY(!m.isEnabled());
    // Being enabled depends on having a runner: without one, even an explicit true reads back as
    // false.
    m.setEnabled(true);
    QVERIFY(!m.isEnabled());
    QVERIFY(m.id().isEmpty());
    QVERIFY(m.matchCategory().isEmpty());
    // A stored category needs no runner; only the fallback does.
    m.setMatchCategory(QStringLiteral("Stored"));
    QCOMPARE(m.matchCategory(), QStringLiteral("Stored"));

    RunnerContext context;
    m.run(context); // nothing to hand it to; must simply return
}

void QueryMatchTest::relevanceIsNeverNegative_data()
{
    QTest::addColumn<qreal>("input");
    QTest::addColumn<qreal>("stored");

    QTest::newRow("negative") << qreal(-1) << qreal(0);
    // NaN compares false with everything, so a test such as "value < 0" alone would let it
    // through.
    QTest::newRow("NaN") << std::numeric_limits<qreal>::quiet_NaN() << qreal(0);
    QTest::newRow("minus infinity") << -std::numeric_limits<qreal>::infinity() << qreal(0);
    QTest::newRow("zero") << qreal(0) << qreal(0);
    // Guards against clamping that rounds small values away: anything above zero is kept as it is.
    QTest::newRow("tiny positive") << qreal(1e-300) << qreal(1e-300);
    QTest::newRow("no upper bound") << qreal(5) << qreal(5);
}

void QueryMatchTest::relevanceIsNeverNegative()
{
    QFETCH(qreal, input);
    QFETCH(qreal, stored);

    QueryMatch m(nullptr);
    m.setRelevance(input);
    QCOMPARE(m.relevance(), stored);
}

void QueryMatchTest::idComposition_data()
{
    QTest::addColumn<QString>("runnerKind"); // "none", "plain" or "unique"
    QTest::addColumn<QStringList>("ids"); // passed to setId in order
    QTest::addColumn<QString>("expected");

    // Without a runner the part before the underscore is empty, hence "_m1".
    QTest::newRow("no runner") << "none" << QStringList { "m1" } << "_m1";
    // Here setId() extends what is already stored: "_m1" and then "m2" give "_m1_m2". With a
    // runner the second id replaces the first, as the rows with "x" and "y" show.
    QTest::newRow("no runner, ids pile up") << "none" << QStringList { "m1", "m2" } << "_m1_m2";
    // An empty id adds no underscore: the result is "calc", not "calc_".
    QTest::newRow("empty id") << "plain" << QStringList { "" } << "calc";
    QTest::newRow("prefixed") << "plain" << QStringList { "x" } << "calc_x";
    QTest::newRow("second id replaces the first") << "plain" << QStringList { "x", "y" } << "calc_y";
    QTest::newRow("id with spaces") << "plain" << QStringList { "a b" } << "calc_a b";
    QTest::newRow("unique results keep the id") << "unique" << QStringList { "x" } << "x";
    QTest::newRow("unique, replaced") << "unique" << QStringList { "x", "y" } << "y";
    // Nothing stored, so id() falls back to the runner's id.
    QTest::newRow("unique, empty id") << "unique" << QStringList { "" } << "calc";
}

void QueryMatchTest::idComposition()
{
    QFETCH(QString, runnerKind);
    QFETCH(QStringList, ids);
    QFETCH(QString, expected);

    // Stays null for "none", which hands the match a null runner. Declared before the match so
    // that it is destroyed after it.
    std::unique_ptr<RecordingRunner> runner;
    if (runnerKind != QLatin1String("none")) {
        runner.reset(new RecordingRunner(runnerKind == QLatin1String("unique")));
    }
    QueryMatch m(runner.get());
    for (const QString &id : qAsConst(ids)) {
        m.setId(id);
    }
    QCOMPARE(m.id(), expected);
}

// The steps build on each other: a derived id is replaced by the next data, and setId() then ends
// the deriving for good on this match. Reordering them would test something else.
void QueryMatchTest::idFollowsData()
{
    RecordingRunner runner;
    QueryMatch m(&runner);

    m.setData(QStringLiteral("abc"));
    QCOMPARE(m.data(), QVariant(QStringLiteral("abc")));
    QCOMPARE(m.id(), QStringLiteral("calc_abc"));

    // An id that came from data follows every new value.
    m.setData(42);
    QCOMPARE(m.data(), QVariant(42));
    QCOMPARE(m.id(), QStringLiteral("calc_42"));

    // An explicit id stops that.
    m.setId(QStringLiteral("k"));
    // The data still changes; only the id is detached from it.
    m.setData(QStringLiteral("z"));
    QCOMPARE(m.data(), QVariant(QStringLiteral("z")));
    QCOMPARE(m.id(), QStringLiteral("calc_k"));

    RecordingRunner uniqueRunner(true);
    QueryMatch u(&uniqueRunner);
    // A derived id follows the same composition rule as an explicit one, so a runner with unique
    // results gets no prefix here either.
    u.setData(QStringLiteral("abc"));
    QCOMPARE(u.id(), QStringLiteral("abc"));
}

void QueryMatchTest::dataWithoutStringFormKeepsId()
{
    RecordingRunner runner;
    // QPoint has no conversion to a string, so there is no text to derive an id from. The check
    // after it confirms this premise, on which the rest of the test depends.
    const QVariant noString = QVariant::fromValue(QPoint(1, 2));
    QVERIFY(noString.toString().isEmpty());

    // On a fresh match: data replaced, nothing stored as id, and a later value still derives one.
    QueryMatch fresh(&runner);
    fresh.setData(noString);
    QCOMPARE(fresh.data(), noString);
    QCOMPARE(fresh.id(), QStringLiteral("calc"));
    fresh.setData(QStringLiteral("later"));
    QCOMPARE(fresh.id(), QStringLiteral("calc_later"));

    // On a match whose id came from data: the id stays, and so does the "derived" state.
    QueryMatch derived(&runner);
    derived.setData(QStringLiteral("abc"));
    // An empty string form must not wipe the id: "calc_abc" stays although the data it came from
    // has been replaced.
    derived.setData(noString);
    QCOMPARE(derived.data(), noString);
    QCOMPARE(derived.id(), QStringLiteral("calc_abc"));
    derived.setData(QStringLiteral("q"));
    QCOMPARE(derived.id(), QStringLiteral("calc_q"));

    // On a match with an explicit id: the id stays, and later data does not take over.
    QueryMatch explicitId(&runner);
    explicitId.setId(QStringLiteral("k"));
    explicitId.setData(noString);
    explicitId.setData(QStringLiteral("q"));
    QCOMPARE(explicitId.id(), QStringLiteral("calc_k"));
}

void QueryMatchTest::accessors()
{
    RecordingRunner runner;
    // The actions live on the stack and have no parent; the match just points to them, so they
    // must outlive its use.
    QAction first(QStringLiteral("first"), nullptr);
    QAction second(QStringLiteral("second"), nullptr);

    QueryMatch m(&runner);
    m.setActions({ &first });
    m.addAction(&second);
    m.addAction(&first); // no check for duplicates
    QCOMPARE(m.actions(), (QList<QAction *> { &first, &second, &first }));
    // Replaces the whole list, including what addAction() appended.
    m.setActions({ &second });
    QCOMPARE(m.actions(), QList<QAction *> { &second });

    // The selected action need not be among the match's actions: at this point the list holds only
    // the second one.
    m.setSelectedAction(&first);
    QCOMPARE(m.selectedAction(), &first);

    const QList<QUrl> urls { QUrl(QStringLiteral("file:///tmp/a")),
        QUrl(QStringLiteral("https://example.org/")) };
    m.setUrls(urls);
    QCOMPARE(m.urls(), urls);

    m.setMatchCategory(QStringLiteral("Maths"));
    QCOMPARE(m.matchCategory(), QStringLiteral("Maths"));
    m.setEnabled(false);
    QVERIFY(!m.isEnabled());
}

void QueryMatchTest::matchedRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<TextRange>>("set");
    QTest::addColumn<QVector<TextRange>>("expected");

    using R = QVector<TextRange>;
    QTest::newRow("kept") << "LibreOffice Writer" << R { { 0, 1 }, { 5, 1 } } << R { { 0, 1 }, { 5, 1 } };
    QTest::newRow("sorted") << "LibreOffice Writer" << R { { 12, 6 }, { 0, 1 } } << R { { 0, 1 }, { 12, 6 } };
    // Traced: {0,3} ends at 3, {2,4} overlaps it and extends the end to 6, {6,2} begins exactly
    // there and extends it to 8. {10,1} leaves a gap and stays separate.
    QTest::newRow("overlapping and touching merged")
        << "LibreOffice Writer" << R { { 0, 3 }, { 2, 4 }, { 6, 2 }, { 10, 1 } } << R { { 0, 8 }, { 10, 1 } };
    QTest::newRow("contained merged") << "LibreOffice" << R { { 0, 8 }, { 2, 2 } } << R { { 0, 8 } };
    // A negative start drops the range altogether; {-1,4} is not trimmed to {0,3}.
    QTest::newRow("empty and negative dropped")
        << "LibreOffice" << R { { 3, 0 }, { -1, 4 }, { 2, -3 }, { 4, 1 } } << R { { 4, 1 } };
    // "Writer" has six characters, so {2,10} shrinks to length 6 - 2 = 4, and {9,2} lies wholly
    // beyond the end and disappears.
    QTest::newRow("clipped to the text") << "Writer" << R { { 2, 10 }, { 9, 2 } } << R { { 2, 4 } };
    // Start plus length exceeds the int range here, so an end computed in int would overflow.
    // Clipping gives {1,5}, which already contains what remains of {3,5}.
    QTest::newRow("huge") << "Writer" << R { { 1, std::numeric_limits<int>::max() }, { 3, 5 } }
                          << R { { 1, 5 } };
    QTest::newRow("none") << "Writer" << R {} << R {};
}

// Ranges come back normalized and never past the text; text and subtext keep their own.
void QueryMatchTest::matchedRanges()
{
    QFETCH(QString, text);
    QFETCH(QVector<TextRange>, set);
    QFETCH(QVector<TextRange>, expected);

    QueryMatch match(nullptr);
    QCOMPARE(match.matchedRanges(), QVector<TextRange> {});
    // Ranges are limited by the length of their text, so the text is given before them.
    match.setText(text);
    match.setMatchedRanges(set);
    QCOMPARE(match.matchedRanges(), expected);
    QCOMPARE(match.subtextMatchedRanges(), QVector<TextRange> {});
    match.setSubtext(text);
    match.setSubtextMatchedRanges(set);
    QCOMPARE(match.subtextMatchedRanges(), expected);

    // A copy keeps them when it detaches for a change of something else.
    QueryMatch copy(match);
    // Changing an unrelated value forces the copy to get its own record, which must carry both
    // sets of ranges along.
    copy.setRelevance(0.1);
    QCOMPARE(copy.matchedRanges(), expected);
    QCOMPARE(copy.subtextMatchedRanges(), expected);

    // A shorter text set later cuts the ranges.
    match.setText(text.left(1));
    // One character is left, so only a range starting at 0 can survive, cut to {0,1}: {0,8}
    // becomes {0,1}, while {1,5} vanishes. Looking at the first expected range is enough because
    // they are sorted.
    const bool first = !expected.isEmpty() && expected.at(0).start == 0;
    QCOMPARE(match.matchedRanges(), (first ? QVector<TextRange> { { 0, 1 } } : QVector<TextRange> {}));
    QCOMPARE(match.subtextMatchedRanges(), expected);
}

// One row for each modifier, all applied by the same test. A new setter needs a row here, and its
// value must differ from the default and from the "original" and "payload" the test stores, or no
// change would show.
void QueryMatchTest::copyOnWrite_data()
{
    QTest::addColumn<Modifier>("modify");

    // Static because the lambdas run after this function has returned and still need the action's
    // address; a static also needs no capture.
    static QAction action(QStringLiteral("picked"), nullptr);
    QTest::newRow("setText") << Modifier([](QueryMatch &m) { m.setText(QStringLiteral("changed")); });
    QTest::newRow("setSubtext") << Modifier([](QueryMatch &m) { m.setSubtext(QStringLiteral("changed")); });
    QTest::newRow("setIconName") << Modifier([](QueryMatch &m) { m.setIconName(QStringLiteral("changed")); });
    QTest::newRow("setMimeType") << Modifier(
        [](QueryMatch &m) { m.setMimeType(QStringLiteral("text/x-c")); });
    QTest::newRow("setIcon") << Modifier(
        [](QueryMatch &m) { m.setIcon(QIcon::fromTheme(QStringLiteral("x-test"))); });
    QTest::newRow("setUrls") << Modifier(
        [](QueryMatch &m) { m.setUrls({ QUrl(QStringLiteral("file:///x")) }); });
    QTest::newRow("setId") << Modifier([](QueryMatch &m) { m.setId(QStringLiteral("changed")); });
    QTest::newRow("setData") << Modifier([](QueryMatch &m) { m.setData(QStringLiteral("changed")); });
    QTest::newRow("setType") << Modifier([](QueryMatch &m) { m.setType(QueryMatch::HelperMatch); });
    QTest::newRow("setRelevance") << Modifier([](QueryMatch &m) { m.setRelevance(0.25); });
    QTest::newRow("setMatchCategory")
        << Modifier([](QueryMatch &m) { m.setMatchCategory(QStringLiteral("c")); });
    QTest::newRow("setEnabled") << Modifier([](QueryMatch &m) { m.setEnabled(false); });
    QTest::newRow("setMultiLine") << Modifier([](QueryMatch &m) { m.setMultiLine(true); });
    QTest::newRow("setSelectedAction") << Modifier([](QueryMatch &m) { m.setSelectedAction(&action); });
    QTest::newRow("setActions") << Modifier([](QueryMatch &m) { m.setActions({ &action }); });
    QTest::newRow("addAction") << Modifier([](QueryMatch &m) { m.addAction(&action); });
    QTest::newRow("setMatchedRanges") << Modifier([](QueryMatch &m) { m.setMatchedRanges({ { 0, 2 } }); });
    // The subtext comes first: against an empty one the range would be cut to nothing and the row
    // would no longer test it.
    QTest::newRow("setSubtextMatchedRanges") << Modifier([](QueryMatch &m) {
        m.setSubtext(QStringLiteral("sub"));
        m.setSubtextMatchedRanges({ { 1, 1 } });
    });
}

void QueryMatchTest::copyOnWrite()
{
    QFETCH(Modifier, modify);

    RecordingRunner runner;
    QueryMatch source(&runner);
    source.setText(QStringLiteral("original"));
    source.setData(QStringLiteral("payload"));
    // A snapshot as text, taken before any copy exists, so later changes cannot alter what the
    // source is compared with.
    const QString before = describe(source);

    QueryMatch copy(source);
    QCOMPARE(copy, source);
    // Reading never detaches.
    QCOMPARE(describe(copy), before);
    QCOMPARE(copy, source);

    modify(copy);
    QVERIFY(copy != source);
    QVERIFY(!(copy == source));
    QVERIFY(describe(copy) != before);
    QCOMPARE(describe(source), before);

    // The other way round: modifying the source leaves a fresh copy alone.
    QueryMatch second(source);
    const QString secondBefore = describe(second);
    // The source is the writer this time, so detaching must work whichever handle came first.
    modify(source);
    QVERIFY(second != source);
    QCOMPARE(describe(second), secondBefore);
}

void QueryMatchTest::assignment()
{
    RecordingRunner runner;
    QueryMatch a(&runner);
    a.setText(QStringLiteral("a"));
    QueryMatch b(&runner);
    b.setText(QStringLiteral("b"));

    b = a;
    QCOMPARE(b, a);
    QCOMPARE(b.text(), QStringLiteral("a"));

    // The reference makes this a self-assignment, which must neither drop the record shared with b
    // nor change its text.
    QueryMatch &self = a;
    a = self;
    QCOMPARE(a, b);
    QCOMPARE(a.text(), QStringLiteral("a"));

    // After b = a both share one record, so this write has to give b its own and leave a alone.
    b.setText(QStringLiteral("b again"));
    QVERIFY(a != b);
    QCOMPARE(a.text(), QStringLiteral("a"));
}

void QueryMatchTest::ordering_data()
{
    QTest::addColumn<MatchFields>("a");
    QTest::addColumn<MatchFields>("b");
    // Both directions are stored: exactly one is true when the order is decided, and both are
    // false for a tie. "Less" means ranked lower.
    QTest::addColumn<bool>("aLessThanB");
    QTest::addColumn<bool>("bLessThanA");

    using M = QueryMatch;
    // The exact match wins with 0.1 against 0.9, since relevance counts only between equal types.
    QTest::newRow("type beats relevance")
        << MatchFields { M::ExactMatch, 0.1, "x", true } << MatchFields { M::PossibleMatch, 0.9, "x", true }
        << false << true;
    QTest::newRow("helper above informational")
        << MatchFields { M::InformationalMatch, 1, "a", true } << MatchFields { M::HelperMatch, 0, "b", true }
        << true << false;
    QTest::newRow("disabled below enabled") << MatchFields { M::ExactMatch, 0.9, "a", false }
                                            << MatchFields { M::ExactMatch, 0.1, "z", true } << true << false;
    QTest::newRow("relevance") << MatchFields { M::ExactMatch, 0.3, "a", true }
                               << MatchFields { M::ExactMatch, 0.5, "a", true } << true << false;
    // 0.1 + 0.2 is not 0.3 in binary, but fuzzily equal: the texts decide, later text lower.
    QTest::newRow("fuzzily equal relevance")
        << MatchFields { M::ExactMatch, 0.3, "apple", true }
        << MatchFields { M::ExactMatch, 0.1 + 0.2, "banana", true } << false << true;
    // Equal flags decide nothing even when both are false, so the comparison goes on to the text,
    // where "apple" ranks above "banana".
    QTest::newRow("equal relevance, both disabled")
        << MatchFields { M::ExactMatch, 0.5, "apple", false }
        << MatchFields { M::ExactMatch, 0.5, "banana", false } << false << true;
    // 0 is fuzzily equal only to 0.
    QTest::newRow("zero against tiny") << MatchFields { M::ExactMatch, 0, "b", true }
                                       << MatchFields { M::ExactMatch, 1e-300, "a", true } << true << false;
    QTest::newRow("zero against zero") << MatchFields { M::ExactMatch, 0, "a", true }
                                       << MatchFields { M::ExactMatch, 0, "b", true } << false << true;
    // Code-unit order: "B" sorts before "a", so the "a" match is the lesser.
    QTest::newRow("case-sensitive text") << MatchFields { M::ExactMatch, 0.5, "a", true }
                                         << MatchFields { M::ExactMatch, 0.5, "B", true } << true << false;
    // A full tie must be false both ways; sorting algorithms rely on this strict ordering.
    QTest::newRow("all equal") << MatchFields { M::PossibleMatch, 0.5, "same", true }
                               << MatchFields { M::PossibleMatch, 0.5, "same", true } << false << false;
}

void QueryMatchTest::ordering()
{
    QFETCH(MatchFields, a);
    QFETCH(MatchFields, b);
    QFETCH(bool, aLessThanB);
    QFETCH(bool, bLessThanA);

    // A live runner is required, since without one every match would read as disabled and the
    // enabled column would have no effect.
    RecordingRunner runner;
    auto make = [&runner](const MatchFields &fields) {
        QueryMatch m(&runner);
        m.setType(fields.type);
        m.setRelevance(fields.relevance);
        m.setText(fields.text);
        m.setEnabled(fields.enabled);
        return m;
    };
    const QueryMatch ma = make(a);
    const QueryMatch mb = make(b);
    QCOMPARE(ma < mb, aLessThanB);
    QCOMPARE(mb < ma, bLessThanA);
    // Comparing a match with itself takes its recursive lock twice.
    QVERIFY(!(ma < ma));
}

void QueryMatchTest::runnerDestroyed()
{
    auto runner = std::make_unique<RecordingRunner>();
    QueryMatch orphan(runner.get());
    // The prefix is written into the stored id at this moment, so "calc_x" survives the runner.
    // The blank match stores nothing, and its id becomes empty.
    orphan.setId(QStringLiteral("x"));
    orphan.setRelevance(0.9);
    orphan.setText(QStringLiteral("a"));
    QueryMatch blank(runner.get());
    const QueryMatch copy = orphan;
    // Destroys the runner while three matches still refer to it; from here on they must report
    // null instead of a dangling pointer.
    runner.reset();

    QCOMPARE(orphan.runner(), nullptr);
    QVERIFY(!orphan.isValid());
    QVERIFY(!copy.isValid());
    QVERIFY(!orphan.isEnabled());
    // Only what was stored is left.
    QCOMPARE(orphan.id(), QStringLiteral("calc_x"));
    QVERIFY(blank.id().isEmpty());
    QVERIFY(blank.matchCategory().isEmpty());
    RunnerContext context;
    orphan.run(context); // the runner is gone: must not reach it

    // By relevance (0.9 against 0.1) and by text ("a" against "z") the orphan would rank higher.
    // It ranks lower only because losing its runner disabled it.
    RecordingRunner alive;
    QueryMatch healthy(&alive);
    healthy.setRelevance(0.1);
    healthy.setText(QStringLiteral("z"));
    QVERIFY(orphan < healthy);
    QVERIFY(!(healthy < orphan));
}

void QueryMatchTest::runHandsMatchToRunner()
{
    RecordingRunner runner;
    QAction picked(QStringLiteral("picked"), nullptr);
    QueryMatch m(&runner);
    // Set before run(), so the choice reaches the runner inside the match; run() takes no action
    // argument.
    m.setSelectedAction(&picked);

    RunnerContext context;
    m.run(context);
    QCOMPARE(runner.runs.size(), 1);
    QCOMPARE(runner.runs.first(), m);
    QCOMPARE(runner.runs.first().selectedAction(), &picked);
    QCOMPARE(runner.contexts.first(), &context);
}

void QueryMatchTest::travelsThroughQueuedSignals()
{
    // Asking for the id also registers the type. The qualified names are pinned because
    // string-based connections look types up by exactly this spelling.
    QCOMPARE(QMetaType::typeName(qMetaTypeId<QueryMatch>()), "Lumora::QueryMatch");
    QCOMPARE(QMetaType::typeName(qMetaTypeId<QList<QueryMatch>>()), "QList<Lumora::QueryMatch>");

    RecordingRunner runner;
    QueryMatch m(&runner);
    m.setText(QStringLiteral("sent"));

    // Emitted on another thread, received here: the receiver gets a handle on the same record.
    QThread thread;
    Carrier carrier;
    // Makes slots that use the carrier as their context run in the thread, once its event loop has
    // started.
    carrier.moveToThread(&thread);
    QList<QueryMatch> received;
    // With the test object as context, the lambda runs in the test's own thread, so the received
    // list needs no lock.
    connect(
        &carrier, &Carrier::matchesReady, this, [&received](const QList<QueryMatch> &ms) { received = ms; },
        Qt::QueuedConnection);
    // Connected before start(), or the started signal could be missed. The lambda holds its own
    // copy of the match, so the two threads use separate handles on one record.
    connect(&thread, &QThread::started, &carrier, [&carrier, m] { Q_EMIT carrier.matchesReady({ m }); });
    thread.start();
    // Processes events while it waits, without which the queued call would never be delivered.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    // The thread must have finished before the locals go out of scope: destroying a running
    // QThread aborts the program, and the carrier still belongs to that thread.
    thread.quit();
    QVERIFY(thread.wait(10000));
    QCOMPARE(received.first(), m);
    QCOMPARE(received.first().text(), QStringLiteral("sent"));
}

QTEST_GUILESS_MAIN(QueryMatchTest)

#include "tst_querymatch.moc"
