// RunnerSyntax: placeholder substitution in example queries and descriptions, the search-term
// description, deep copies; and a runner's list of syntaxes with its default entry.

#include <abstractrunner.h>
#include <runnersyntax.h>

#include <QTest>

using namespace Lumora;

namespace {

// The using-declarations make the three syntax setters public, so the tests can fill a runner's
// list directly instead of through a real plugin.
class SyntaxRunner : public AbstractRunner
{
public:
    // Default-constructed metadata is enough here, since the tests touch nothing but the runner's
    // syntax list.
    SyntaxRunner()
        : AbstractRunner(OrvPluginMetaData())
    {
    }
    using AbstractRunner::addSyntax;
    using AbstractRunner::setDefaultSyntax;
    using AbstractRunner::setSyntaxes;
};

// Example queries and description of each syntax, for readable comparisons.
QStringList describe(const QList<RunnerSyntax> &syntaxes)
{
    // Each entry becomes one string, so a failed comparison shows readable text. Examples "two"
    // and "three" with description "Many" give "two|three -- Many".
    QStringList result;
    for (const RunnerSyntax &s : syntaxes) {
        result.append(s.exampleQueries().join(QLatin1Char('|')) + QStringLiteral(" -- ") + s.description());
    }
    return result;
}

} // namespace

class RunnerSyntaxTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void construction_data();
    void construction();
    void changingTermDescription();
    void copiesAreIndependent();
    void runnerSyntaxes();
};

void RunnerSyntaxTest::construction_data()
{
    // The first two columns are constructor input and the last two are what the getters must
    // return. The rows stream their values in this order, and construction() fetches them by these
    // names and types.
    QTest::addColumn<QStringList>("examples");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("storedExamples");
    QTest::addColumn<QString>("shownDescription");

    QTest::newRow("no placeholder") << QStringList { "syntax1" } << "description1"
                                    << QStringList { "syntax1" } << "description1";
    QTest::newRow("placeholder") << QStringList { "define :q:" }
                                 << "Looks up the meaning of :q:" << QStringList { "define <search term>" }
                                 << "Looks up the meaning of <search term>";
    // Every occurrence must be replaced, including two placeholders with nothing between them.
    QTest::newRow("two placeholders")
        << QStringList { ":q: to :q:" } << ":q::q:" << QStringList { "<search term> to <search term>" }
        << "<search term><search term>";
    // Matching is case-sensitive and needs both colons, so ":Q:" and a bare "q:" stay as written.
    QTest::newRow("upper case is not a placeholder")
        << QStringList { "find :Q:" } << "Finds :Q: and q:" << QStringList { "find :Q:" }
        << "Finds :Q: and q:";
    // The list keeps the order given rather than being sorted, and an empty description stays
    // empty.
    QTest::newRow("several examples, in order")
        << QStringList { "b :q:", "a", ":q:" } << ""
        << QStringList { "b <search term>", "a", "<search term>" } << "";
    // With no examples, the single-string part of construction() is skipped, but the description
    // is still substituted.
    QTest::newRow("no examples") << QStringList() << "only :q:" << QStringList() << "only <search term>";
}

void RunnerSyntaxTest::construction()
{
    QFETCH(QStringList, examples);
    QFETCH(QString, description);
    QFETCH(QStringList, storedExamples);
    QFETCH(QString, shownDescription);

    const RunnerSyntax syntax(examples, description);
    QCOMPARE(syntax.exampleQueries(), storedExamples);
    // The stored examples hold no placeholder any more, so the second substitution finds nothing
    // and both getters agree.
    QCOMPARE(syntax.exampleQueriesWithTermDescription(), storedExamples);
    QCOMPARE(syntax.description(), shownDescription);
    QCOMPARE(syntax.searchTermDescription(), QStringLiteral("search term"));

    // The constructor that takes one string must behave like the list form with one element, so
    // rows with exactly one example are checked through both.
    if (examples.size() == 1) {
        const RunnerSyntax single(examples.first(), description);
        QCOMPARE(single.exampleQueries(), storedExamples);
        QCOMPARE(single.description(), shownDescription);
    }
}

void RunnerSyntaxTest::changingTermDescription()
{
    RunnerSyntax syntax(QStringLiteral("define :q:"), QStringLiteral("Looks up the meaning of :q:"));
    // Set after construction on purpose: the example already contains "<search term>", while the
    // description still holds its raw placeholder.
    syntax.setSearchTermDescription(QStringLiteral("word"));
    QCOMPARE(syntax.searchTermDescription(), QStringLiteral("word"));

    // The description is substituted when read, the examples when they were added.
    QCOMPARE(syntax.description(), QStringLiteral("Looks up the meaning of <word>"));
    QCOMPARE(syntax.exampleQueries(), QStringList { "define <search term>" });
    // The new term cannot reach this example, because its ":q:" was already replaced when it was
    // added.
    QCOMPARE(syntax.exampleQueriesWithTermDescription(), QStringList { "define <search term>" });

    // An example added now takes the current term, while the earlier one stays as it was, so one
    // list can show two different terms.
    syntax.addExampleQuery(QStringLiteral("spell :q:"));
    QCOMPARE(syntax.exampleQueries(), (QStringList { "define <search term>", "spell <word>" }));

    // Replacing the description keeps the term description, so the new text is shown with "word".
    syntax.setDescription(QStringLiteral("Spells :q:"));
    QCOMPARE(syntax.description(), QStringLiteral("Spells <word>"));

    // A placeholder can only survive in a stored example through the term description itself;
    // that is what the second substitution replaces.
    RunnerSyntax odd { QStringList(), QString() };
    odd.setSearchTermDescription(QStringLiteral(":q:"));
    odd.addExampleQuery(QStringLiteral("x :q:"));
    // Adding "x :q:" turns the placeholder into "<:q:>", which itself contains ":q:". Reading with
    // the term description replaces that inner part once more and gives "x <<:q:>>"; the result is
    // not scanned again, or it would never end.
    QCOMPARE(odd.exampleQueries(), QStringList { "x <:q:>" });
    QCOMPARE(odd.exampleQueriesWithTermDescription(), QStringList { "x <<:q:>>" });
}

void RunnerSyntaxTest::copiesAreIndependent()
{
    RunnerSyntax source(QStringLiteral("define :q:"), QStringLiteral("Defines :q:"));

    RunnerSyntax copy(source);
    // Description, term and examples are all changed in the copy, so state shared with the source
    // would show up in one of the checks below.
    copy.setDescription(QStringLiteral("changed"));
    copy.setSearchTermDescription(QStringLiteral("word"));
    copy.addExampleQuery(QStringLiteral("more"));
    QCOMPARE(copy.description(), QStringLiteral("changed"));
    QCOMPARE(source.description(), QStringLiteral("Defines <search term>"));
    QCOMPARE(source.searchTermDescription(), QStringLiteral("search term"));
    QCOMPARE(source.exampleQueries(), QStringList { "define <search term>" });

    // The target starts with content of its own, which shows that assignment replaces the examples
    // rather than appending to them: "other" must be gone afterwards.
    RunnerSyntax assigned(QStringLiteral("other"), QStringLiteral("other"));
    assigned = copy;
    QCOMPARE(assigned.description(), QStringLiteral("changed"));
    QCOMPARE(assigned.searchTermDescription(), QStringLiteral("word"));
    QCOMPARE(assigned.exampleQueries(), (QStringList { "define <search term>", "more" }));
    // Writing to the target after the assignment checks the opposite direction: the object
    // assigned from must not change.
    assigned.setDescription(QStringLiteral("assigned"));
    QCOMPARE(copy.description(), QStringLiteral("changed"));

    // Going through a reference avoids a literal self-assignment, which some compilers warn about.
    // The contents must survive it.
    RunnerSyntax &self = assigned;
    assigned = self;
    QCOMPARE(assigned.description(), QStringLiteral("assigned"));
}

void RunnerSyntaxTest::runnerSyntaxes()
{
    SyntaxRunner runner;
    QVERIFY(runner.syntaxes().isEmpty());
    QCOMPARE(runner.defaultSyntax(), nullptr);

    // Setting a default on an empty list must also add it as an entry, so syntaxes() reports it
    // too.
    runner.setDefaultSyntax(RunnerSyntax(QStringLiteral("define :q:"), QStringLiteral("Defines :q:")));
    QCOMPARE(describe(runner.syntaxes()), QStringList { "define <search term> -- Defines <search term>" });
    QVERIFY(runner.defaultSyntax());
    QCOMPARE(runner.defaultSyntax()->exampleQueries(), QStringList { "define <search term>" });

    // More entries after it; the default still names the same entry.
    for (int i = 0; i < 20; ++i) {
        // Twenty additions make it likely that the list moves its storage, which a default
        // remembered as a plain address inside the list would not survive.
        runner.addSyntax(RunnerSyntax(QStringLiteral("s%1").arg(i), QStringLiteral("d")));
    }
    runner.addSyntax(QStringLiteral("one :q:"), QStringLiteral("One"));
    runner.addSyntax(QStringList { "two", "three" }, QStringLiteral("Many"));
    // One default, twenty from the loop and two more make 23, so the last two are at indexes 21
    // and 22.
    const QList<RunnerSyntax> all = runner.syntaxes();
    QCOMPARE(all.size(), 23);
    QCOMPARE(describe({ all.at(21), all.at(22) }),
        (QStringList { "one <search term> -- One", "two|three -- Many" }));
    QVERIFY(runner.defaultSyntax());
    QCOMPARE(runner.defaultSyntax()->description(), QStringLiteral("Defines <search term>"));

    // The list that held the default is gone; whatever is reported must be an entry of the new one.
    const QList<RunnerSyntax> replacement { RunnerSyntax(QStringLiteral("a"), QStringLiteral("A")),
        RunnerSyntax(QStringLiteral("b"), QStringLiteral("B")) };
    runner.setSyntaxes(replacement);
    QCOMPARE(describe(runner.syntaxes()), describe(replacement));
    // No default at all is accepted as well. If there is one, it is compared by its text, so an
    // entry left over from the old list fails.
    if (RunnerSyntax *def = runner.defaultSyntax()) {
        QVERIFY(describe(replacement).contains(describe({ *def }).first()));
    }
}

QTEST_GUILESS_MAIN(RunnerSyntaxTest)

#include "tst_runnersyntax.moc"
