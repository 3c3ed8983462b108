// RunnerSyntax (example queries with the ":q:" placeholder) and AbstractRunner::setTriggerWords(), with
// queries matched against the expression the trigger words give.
//
// Input, in lines: the search-term description, the syntax description, example queries up to a line
// "%%", trigger words up to the next "%%", then queries. Empty lines are empty examples, words, queries.
//
// Checks: a copy of a syntax behaves as the original and is independent of it; when no search-term
// description holds ":q:", no substituted text does either; the trigger-word expression is valid, the
// minimum letter count is the shortest word's length, and a query matches exactly when it starts with
// the first word or contains one of the others (the expression is "^w1|w2|..." with the words escaped;
// empty words at the front add nothing, later ones an empty alternative).

#include "fuzzcommon.h"

#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <runnersyntax.h>

#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

class Runner : public Lumora::AbstractRunner
{
public:
    Runner()
        : Lumora::AbstractRunner(
            OrvPluginMetaData(QJsonObject { { QStringLiteral("OrvPlugin"),
                                  QJsonObject { { QStringLiteral("Id"), QStringLiteral("syntax") } } } },
                QStringLiteral("syntax.json")))
    {
    }
};

const QString s_placeholder = QStringLiteral(":q:");

bool sameSyntax(const Lumora::RunnerSyntax &a, const Lumora::RunnerSyntax &b)
{
    return a.exampleQueries() == b.exampleQueries() && a.description() == b.description()
        && a.searchTermDescription() == b.searchTermDescription()
        && a.exampleQueriesWithTermDescription() == b.exampleQueriesWithTermDescription();
}

void checkSyntax(const QString &term, const QString &description, const QStringList &examples)
{
    const int half = examples.size() / 2;
    Lumora::RunnerSyntax syntax(examples.mid(0, half), description);
    const QString defaultTerm = syntax.searchTermDescription();
    syntax.setSearchTermDescription(term);
    FUZZ_CHECK(syntax.searchTermDescription() == term, Fuzz::show(syntax.searchTermDescription()));
    for (const QString &example : examples.mid(half)) {
        syntax.addExampleQuery(example);
    }
    const QStringList stored = syntax.exampleQueries();
    const QStringList shown = syntax.exampleQueriesWithTermDescription();
    FUZZ_CHECK(stored.size() == examples.size(), Fuzz::show(stored));
    FUZZ_CHECK(shown.size() == examples.size(), Fuzz::show(shown));
    if (!defaultTerm.contains(s_placeholder) && !term.contains(s_placeholder)) {
        for (const QString &text : stored + shown + QStringList { syntax.description() }) {
            FUZZ_CHECK(!text.contains(s_placeholder),
                Fuzz::show(text) + QStringLiteral(" from ") + Fuzz::show(examples));
        }
    }
    // An example without the placeholder is stored and shown as it was given.
    for (int i = 0; i < examples.size(); ++i) {
        if (!examples.at(i).contains(s_placeholder)) {
            FUZZ_CHECK(
                stored.at(i) == examples.at(i) && shown.at(i) == examples.at(i), Fuzz::show(examples.at(i)));
        }
    }

    Lumora::RunnerSyntax copy(syntax);
    FUZZ_CHECK(sameSyntax(copy, syntax), QStringLiteral("copy differs"));
    Lumora::RunnerSyntax assigned(QStringLiteral("other"), QStringLiteral("other"));
    assigned = syntax;
    FUZZ_CHECK(sameSyntax(assigned, syntax), QStringLiteral("assigned copy differs"));
    copy.addExampleQuery(QStringLiteral("extra"));
    copy.setDescription(QStringLiteral("changed"));
    FUZZ_CHECK(syntax.exampleQueries() == stored, QStringLiteral("a copy's change reached the original"));
    const Lumora::RunnerSyntax &self = assigned;
    assigned = self;
    FUZZ_CHECK(sameSyntax(assigned, syntax), QStringLiteral("self-assignment changed the syntax"));
}

void checkTriggerWords(const QStringList &words, const QStringList &queries)
{
    Runner runner;
    runner.setTriggerWords(words);
    const QRegularExpression regex = runner.matchRegex();
    FUZZ_CHECK(regex.isValid(), Fuzz::show(regex.pattern()) + QStringLiteral(": ") + regex.errorString());
    FUZZ_CHECK(runner.hasMatchRegex(), Fuzz::show(regex.pattern()));
    if (std::none_of(words.cbegin(), words.cend(), [](const QString &w) { return w.isEmpty(); })) {
        int shortest = 0;
        for (const QString &word : words) {
            shortest = shortest == 0 ? word.size() : std::min(shortest, int(word.size()));
        }
        FUZZ_CHECK(runner.minLetterCount() == shortest,
            QString::number(runner.minLetterCount()) + QStringLiteral(" for ") + Fuzz::show(words));
    }

    QStringList alternatives = words;
    while (!alternatives.isEmpty() && alternatives.constFirst().isEmpty()) {
        alternatives.removeFirst();
    }
    QStringList probes = queries;
    for (const QString &word : words) {
        probes << word << word + QStringLiteral(" tail") << QStringLiteral("x") + word;
    }
    for (const QString &query : qAsConst(probes)) {
        bool expected = alternatives.isEmpty() || query.startsWith(alternatives.constFirst());
        for (int i = 1; i < alternatives.size() && !expected; ++i) {
            expected = query.contains(alternatives.at(i));
        }
        const bool matched = regex.match(query).hasMatch();
        FUZZ_CHECK(matched == expected,
            Fuzz::show(query) + (matched ? QStringLiteral(" matched ") : QStringLiteral(" did not match "))
                + Fuzz::show(regex.pattern()) + QStringLiteral(" from ") + Fuzz::show(words));
    }
}

} // namespace

FUZZ_INITIALIZE_WITH_APPLICATION(QCoreApplication)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines = Fuzz::lines(data, size);
    const QString term = lines.value(0);
    const QString description = lines.value(1);
    QStringList sections[3];
    int section = 0;
    for (int i = 2; i < lines.size(); ++i) {
        if (lines.at(i) == QLatin1String("%%") && section < 2) {
            ++section;
            continue;
        }
        sections[section].append(lines.at(i));
    }
    checkSyntax(term, description, sections[0]);
    checkTriggerWords(sections[1], sections[2]);
    return 0;
}
