// The matcher shared by the runners: grades, folding of case and accents, several words, the
// ranges it reports, and the promises its scores keep.

#include <matcher.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstring>

using namespace Lumora;
using Ranges = QVector<TextRange>;

Q_DECLARE_METATYPE(Lumora::Matcher::Grade)

namespace QTest {
template<> char *toString(const QVector<TextRange> &ranges)
{
    QStringList parts;
    for (const TextRange &r : ranges) {
        parts.append(QStringLiteral("%1+%2").arg(r.start).arg(r.length));
    }
    return qstrdup(qPrintable(QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']')));
}
template<> char *toString(const Matcher::Grade &grade)
{
    static const char *const names[]
        = { "NoMatch", "Typo", "Subsequence", "Substring", "Initials", "WordPrefix", "Prefix", "Exact" };
    return qstrdup(names[grade]);
}
} // namespace QTest

class MatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grades_data();
    void grades();
    void rankAgrees_data();
    void rankAgrees();
    void longFieldSet();
    void mappedFieldsPacked();
    void fold_data();
    void fold();
    void severalFields();
    void fuzzyBelowPlain();
    void hostileText();
    void separators_data();
    void separators();
    void fieldSetData();
};

void MatcherTest::grades_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Matcher::Grade>("grade");
    QTest::addColumn<Ranges>("ranges");

    const auto row = [](const char *name, const char *query, const char *text, Matcher::Grade grade,
                         const Ranges &ranges) {
        QTest::newRow(name) << QString::fromUtf8(query) << QString::fromUtf8(text) << grade << ranges;
    };
    row("exact", "Firefox", "firefox", Matcher::Exact, { { 0, 7 } });
    row("exact, blanks simplified", "  text   editor ", "Text Editor", Matcher::Exact, { { 0, 11 } });
    row("prefix", "fire", "Firefox", Matcher::Prefix, { { 0, 4 } });
    row("phrase prefix", "text ed", "Text Editor", Matcher::Prefix, { { 0, 7 } });
    row("word prefix", "edit", "Text Editor", Matcher::WordPrefix, { { 5, 4 } });
    row("camel-case word", "office", "LibreOffice", Matcher::WordPrefix, { { 5, 6 } });
    row("acronym then word", "editor", "XMLEditor", Matcher::WordPrefix, { { 3, 6 } });
    row("initials", "lo", "LibreOffice Writer", Matcher::Initials, { { 0, 1 }, { 5, 1 } });
    row("initials of words", "gt", "GNOME Terminal", Matcher::Initials, { { 0, 1 }, { 6, 1 } });
    row("initials over punctuation", "gt", "gnome-terminal", Matcher::Initials, { { 0, 1 }, { 6, 1 } });
    row("word beginnings run together", "texted", "Text Editor", Matcher::Initials, { { 0, 4 }, { 5, 2 } });
    row("initials must be consecutive", "lw", "LibreOffice Writer", Matcher::NoMatch, {});
    row("substring", "fox", "Firefox", Matcher::Substring, { { 4, 3 } });
    row("subsequence", "thunderbrd", "Thunderbird", Matcher::Subsequence, { { 0, 8 }, { 9, 2 } });
    row("subsequence from a word start only", "hndrbird", "Thunderbird", Matcher::NoMatch, {});
    row("typo: swapped letters", "inkscpae", "Inkscape", Matcher::Typo, { { 0, 8 } });
    row("typo: wrong letter", "calculater", "Calculator", Matcher::Typo, { { 0, 10 } });
    row("typo: two in a long word", "calcolatr", "Calculator", Matcher::Typo, { { 0, 10 } });
    row("typo: two in a short word is too many", "firfx", "Firefox", Matcher::NoMatch, {});
    row("typo in the beginning of a word", "tarnsmis", "Transmission", Matcher::Typo, { { 0, 8 } });
    row("letter left out: a subsequence", "trasmis", "Transmission", Matcher::Subsequence,
        { { 0, 3 }, { 4, 4 } });
    row("typo in a later word", "termnial", "GNOME Terminal", Matcher::Typo, { { 6, 8 } });
    row("several words, any order", "writer lo", "LibreOffice Writer", Matcher::Initials,
        { { 0, 1 }, { 5, 1 }, { 12, 6 } });
    row("every word must match", "writer zzz", "LibreOffice Writer", Matcher::NoMatch, {});
    row("one letter: a word's start", "w", "LibreOffice Writer", Matcher::WordPrefix, { { 12, 1 } });
    row("one letter: not inside a word", "i", "LibreOffice Writer", Matcher::NoMatch, {});
    row("two letters: not inside a word", "ff", "LibreOffice", Matcher::NoMatch, {});
    row("two letters: no typo", "fx", "Firefox", Matcher::NoMatch, {});
    row("three letters: no typo", "fox", "Fax", Matcher::NoMatch, {});
    row("accents", "evolucion", "Evolución", Matcher::Exact, { { 0, 9 } });
    row("accents in a combining sequence", "cafe", "Cafe\u0301 Menu", Matcher::Prefix, { { 0, 5 } });
    row("sharp s", "strasse", "Straße", Matcher::Exact, { { 0, 6 } });
    row("sharp s typed", "straße", "STRASSE", Matcher::Exact, { { 0, 7 } });
    row("ligature", "file", "\uFB01le", Matcher::Exact, { { 0, 3 } });
    row("outside the BMP", "x", "\U0001D400 x", Matcher::WordPrefix, { { 3, 1 } });
    row("gibberish", "zzxq", "Firefox Web Browser", Matcher::NoMatch, {});
    row("long gibberish", "qwrtpsdf", "Password Manager", Matcher::NoMatch, {});
    row("empty query", "  ", "Firefox", Matcher::NoMatch, {});
}

void MatcherTest::grades()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(Matcher::Grade, grade);
    QFETCH(Ranges, ranges);

    const Matcher::Result result = Matcher(query).match(Matcher::Field(text));
    QCOMPARE(result.grade, grade);
    QCOMPARE(result.isMatch(), grade != Matcher::NoMatch);
    QCOMPARE(result.ranges.value(0), ranges);
    QCOMPARE(result.field, grade == Matcher::NoMatch ? -1 : 0);
    QVERIFY(result.score >= 0 && result.score <= 1);
    QCOMPARE(result.score > 0, result.isMatch());
}

void MatcherTest::rankAgrees_data()
{
    grades_data();
}

// The cheap calls an index ranks with never contradict match(): the signature rules out no
// candidate that matches, rank() gives the same grade, score and field, and without the fuzzy grades
// only the fuzzy matches are lost.
void MatcherTest::rankAgrees()
{
    QFETCH(QString, query);
    QFETCH(QString, text);

    const Matcher matcher(query);
    // The text among other fields, so that the signature covers more than one.
    const QVector<Matcher::Field> fields { Matcher::Field(QStringLiteral("Other Name"), 0.7),
        Matcher::Field(text, 1.0), Matcher::Field(QStringLiteral("zz"), 0.5) };
    const Matcher::Result matched = matcher.match(fields);
    const Matcher::Signature signature = Matcher::signature(fields);
    if (matched.isMatch()) {
        QVERIFY(matcher.mayMatch(signature));
        QVERIFY(matcher.mayMatch(signature, false) || matched.grade <= Matcher::Subsequence);
    }
    const Matcher::Result ranked = matcher.rank(fields);
    QCOMPARE(ranked.grade, matched.grade);
    QCOMPARE(ranked.score, matched.score);
    QCOMPARE(ranked.field, matched.field);
    QVERIFY(ranked.ranges.isEmpty());

    const Matcher::Result plain = matcher.rank(fields, false);
    const bool fuzzy = matched.grade == Matcher::Typo || matched.grade == Matcher::Subsequence;
    QCOMPARE(plain.grade, fuzzy ? Matcher::NoMatch : matched.grade);
    QCOMPARE(plain.score, fuzzy ? 0 : matched.score);

    // A text none of whose characters the query holds is ruled out at once.
    QCOMPARE(matcher.mayMatch(Matcher::signature({ Matcher::Field(QStringLiteral("##")) })), false);

    // The packed set answers as the fields it was made from, ranges included, with an empty field
    // among them (left out of the block) and the fields' own places kept.
    QVector<Matcher::Field> withEmpty = fields;
    withEmpty.insert(1, Matcher::Field(QString(), 0.9));
    const Matcher::FieldSet set(withEmpty);
    QCOMPARE(set.size(), 4);
    const Matcher::Result expected = matcher.match(withEmpty);
    const Matcher::Result packed = matcher.match(set);
    QCOMPARE(packed.grade, expected.grade);
    QCOMPARE(packed.score, expected.score);
    QCOMPARE(packed.field, expected.field);
    QCOMPARE(packed.ranges, expected.ranges);
    QCOMPARE(matcher.rank(set, false).score, matcher.rank(withEmpty, false).score);
    QCOMPARE(Matcher::signature(set).characters, Matcher::signature(withEmpty).characters);
    QCOMPARE(Matcher::signature(set).wordStarts, Matcher::signature(withEmpty).wordStarts);

    // A fuzzy match is found only in a word the vocabulary test lets through.
    if (matched.grade == Matcher::Typo || matched.grade == Matcher::Subsequence) {
        bool anyWord = false;
        set.forEachToken([&](QStringView token) { anyWord = anyWord || matcher.mayMatchFuzzily(token); });
        QVERIFY(anyWord);
    }

    // A plain match of a word of three characters or more without separators lies in a token, or
    // runs over initials whose first two are a pair of forEachInitialPair().
    if (matched.isMatch() && !fuzzy) {
        QStringList tokens;
        set.forEachToken([&](QStringView token) { tokens.append(token.toString()); });
        QVector<QPair<QChar, QChar>> pairs;
        set.forEachInitialPair([&](QChar a, QChar b) { pairs.append({ a, b }); });
        const QString separators = set.separators();
        for (const QString &word : matcher.words()) {
            if (word.size() < 3
                || std::any_of(word.cbegin(), word.cend(), [&](QChar c) { return separators.contains(c); })) {
                continue;
            }
            bool found = std::any_of(
                tokens.cbegin(), tokens.cend(), [&](const QString &t) { return t.contains(word); });
            for (int j = 1; j < word.size() && !found; ++j) {
                found = pairs.contains({ word.at(0), word.at(j) });
            }
            QVERIFY2(found, qPrintable(word));
        }
    }

    // Written out and read back, the set answers the same.
    Matcher::FieldSet read;
    QVERIFY(Matcher::FieldSet::fromData(set.toData(), &read));
    const Matcher::Result again = matcher.match(read);
    QCOMPARE(again.grade, expected.grade);
    QCOMPARE(again.score, expected.score);
    QCOMPARE(again.field, expected.field);
    QCOMPARE(again.ranges, expected.ranges);
    QCOMPARE(Matcher::signature(read).characters, Matcher::signature(set).characters);
    QCOMPARE(Matcher::signature(read).wordStarts, Matcher::signature(set).wordStarts);
}

// Fields whose folded texts are longer than the texts ("ß" is "ss", "ﬁ" is "fi") keep their own
// positions in a packed set, whichever of them matches, also once written and read back.
void MatcherTest::mappedFieldsPacked()
{
    const QVector<Matcher::Field> fields { Matcher::Field(QStringLiteral("Große Straße"), 1.0),
        Matcher::Field(QStringLiteral("Plain"), 0.8), Matcher::Field(QString(), 0.75),
        Matcher::Field(QStringLiteral("Fußball ﬁnder"), 0.7) };
    const Matcher::FieldSet set(fields);
    Matcher::FieldSet read;
    QVERIFY(Matcher::FieldSet::fromData(set.toData(), &read));
    for (const QString query : { "strasse", "plain", "fussball", "finder", "grosse finder" }) {
        const Matcher matcher(query);
        const Matcher::Result expected = matcher.match(fields);
        QVERIFY2(expected.isMatch(), qPrintable(query));
        for (const Matcher::FieldSet &packed : { set, read }) {
            const Matcher::Result result = matcher.match(packed);
            QCOMPARE(result.field, expected.field);
            QCOMPARE(result.ranges, expected.ranges);
        }
    }
    // In the text as it stands: "Fußball" is seven characters, "ﬁnder" five.
    QCOMPARE(Matcher(QStringLiteral("fussball")).match(set).ranges.value(3), Ranges({ { 0, 7 } }));
    QCOMPARE(Matcher(QStringLiteral("finder")).match(read).ranges.value(3), Ranges({ { 8, 5 } }));
}

// Texts too long for the packed form are kept as they are, with the same results.
void MatcherTest::longFieldSet()
{
    const QString text = QString(70000, QLatin1Char('a')) + QStringLiteral(" Firefox");
    const QVector<Matcher::Field> fields { Matcher::Field(text),
        Matcher::Field(QStringLiteral("Web Browser"), 0.75) };
    const Matcher::FieldSet set(fields);
    for (const QString query : { "firefox", "firfox", "web", "wb" }) {
        const Matcher matcher(query);
        const Matcher::Result packed = matcher.match(set);
        QCOMPARE(packed.score, matcher.match(fields).score);
        QCOMPARE(packed.ranges, matcher.match(fields).ranges);
    }
}

void MatcherTest::fold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("case") << "GNOME Terminal"
                          << "gnome terminal";
    QTest::newRow("accents") << QStringLiteral("Éditeur de Texte") << "editeur de texte";
    QTest::newRow("sharp s") << QStringLiteral("Dateigröße") << "dateigrosse";
    QTest::newRow("compatibility forms") << QStringLiteral("\uFB01 \u2460") << "fi 1";
    QTest::newRow("separators become blanks") << " gnome-terminal_x.y/z  "
                                              << "gnome terminal x y z";
    QTest::newRow("other punctuation stays") << "C++ (Qt)"
                                             << "c++ (qt)";
}

void MatcherTest::fold()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(Matcher::fold(text), folded);
}

// Words spread over fields, the best field reported, ranges for every field that matched.
void MatcherTest::severalFields()
{
    const QVector<Matcher::Field> fields { Matcher::Field(QStringLiteral("Terminal"), 1.0),
        Matcher::Field(QStringLiteral("Use the command line"), 0.5),
        Matcher::Field(QStringLiteral("gnome-terminal"), 0.7) };
    Matcher::Result result = Matcher(QStringLiteral("gnome terminal")).match(fields);
    // The program equals the phrase (0.7); the words apart would give 0.95 x 0.63.
    QCOMPARE(result.grade, Matcher::Exact);
    QCOMPARE(result.field, 2);
    QCOMPARE(result.score, 0.7);
    QCOMPARE(result.ranges.size(), 3);
    QCOMPARE(result.ranges.at(0), (Ranges { { 0, 8 } }));
    QCOMPARE(result.ranges.at(1), Ranges {});
    QCOMPARE(result.ranges.at(2), (Ranges { { 0, 14 } }));

    result = Matcher(QStringLiteral("command terminal")).match(fields);
    QCOMPARE(result.grade, Matcher::WordPrefix);
    QCOMPARE(result.field, 0);
    QCOMPARE(result.score, 0.95 * 0.8 * 0.5);
    QCOMPARE(result.ranges.at(1), (Ranges { { 8, 7 } }));

    // Two words each equal to a field still are no exact match.
    const QVector<Matcher::Field> keywords { Matcher::Field(QStringLiteral("shell")),
        Matcher::Field(QStringLiteral("prompt")) };
    result = Matcher(QStringLiteral("prompt shell")).match(keywords);
    QCOMPARE(result.grade, Matcher::Prefix);
    QCOMPARE(result.score, 0.95);

    // Weights are kept within [0.5, 1].
    QCOMPARE(Matcher::Field(QStringLiteral("a"), 0.1).weight(), 0.5);
    QCOMPARE(Matcher::Field(QStringLiteral("a"), qQNaN()).weight(), 0.5);
    QCOMPARE(Matcher::Field(QStringLiteral("a"), 7).weight(), 1.0);
    QCOMPARE(Matcher(QStringLiteral("a")).match(QVector<Matcher::Field> {}).isMatch(), false);
}

// Whatever the weights, a typo or a subsequence scores below every plain match.
void MatcherTest::fuzzyBelowPlain()
{
    const QStringList texts { QStringLiteral("Firefox Web Browser"), QStringLiteral("Thunderbird"),
        QStringLiteral("LibreOffice Calc"), QStringLiteral("Calculator") };
    const QStringList queries { QStringLiteral("firfox"), QStringLiteral("thunderbrd"), QStringLiteral("fox"),
        QStringLiteral("calculater"), QStringLiteral("lo calc"), QStringLiteral("browser firfox"),
        QStringLiteral("ulator"), QStringLiteral("web"), QStringLiteral("calc thunderbrd") };
    qreal lowestPlain = 2;
    qreal highestFuzzy = -1;
    int fuzzy = 0;
    for (const QString &query : queries) {
        for (const QString &text : texts) {
            for (const qreal weight : { 0.5, 0.75, 1.0 }) {
                const Matcher::Result result = Matcher(query).match(Matcher::Field(text, weight));
                if (!result.isMatch()) {
                    continue;
                }
                if (result.grade <= Matcher::Subsequence) {
                    highestFuzzy = std::max(highestFuzzy, result.score);
                    ++fuzzy;
                } else {
                    lowestPlain = std::min(lowestPlain, result.score);
                }
            }
        }
    }
    QVERIFY(fuzzy >= 9);
    QVERIFY2(
        highestFuzzy < lowestPlain, qPrintable(QStringLiteral("%1 %2").arg(highestFuzzy).arg(lowestPlain)));
}

// Texts and queries built to make a naive search slow or crash.
void MatcherTest::hostileText()
{
    QString words;
    for (int i = 0; i < 200; ++i) {
        words += QStringLiteral("aaaa ");
    }
    QElapsedTimer timer;
    timer.start();
    const Matcher::Field field(words);
    QCOMPARE(Matcher(QString(60, QLatin1Char('a')) + QLatin1Char('b')).match(field).isMatch(), false);
    QCOMPARE(Matcher(QString(40, QLatin1Char('a'))).match(field).grade, Matcher::Initials);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

    // A lone surrogate, a combining mark with nothing before it, control characters.
    const QString odd = QString(QChar(0xd800)) + QChar(0x301) + QStringLiteral("\x01x\ty");
    QCOMPARE(Matcher(QStringLiteral("x y")).match(Matcher::Field(odd)).isMatch(), true);
    QCOMPARE(Matcher(odd).match(Matcher::Field(odd)).grade, Matcher::Exact);
    QCOMPARE(Matcher(QStringLiteral("x")).match(Matcher::Field()).isMatch(), false);
}

void MatcherTest::separators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separators");
    QTest::newRow("words") << "GNOME Terminal"
                           << " ";
    QTest::newRow("punctuation") << "C++ (IDE), v2.0"
                                 << "+ (),"; // "." folds to a blank
    QTest::newRow("camel case") << "LibreOffice"
                                << "";
    // A symbol that folds to letters lies outside every token: "tm" in "X™" is not in one.
    QTest::newRow("symbol") << QStringLiteral("X\u2122") << "tm";
}

void MatcherTest::separators()
{
    QFETCH(QString, text);
    QFETCH(QString, separators);
    QString found = Matcher::FieldSet({ Matcher::Field(text) }).separators();
    std::sort(found.begin(), found.end());
    std::sort(separators.begin(), separators.end());
    QCOMPARE(found, separators);
}

// Bytes of a set that did not come from toData() are refused, never read out of bounds: every
// 16-bit value of a real set's data changed in turn. What is accepted still answers queries.
void MatcherTest::fieldSetData()
{
    const Matcher::FieldSet set({ Matcher::Field(QStringLiteral("Évolution Mail"), 1.0),
        Matcher::Field(QString(), 0.8), Matcher::Field(QStringLiteral("Groupware Suite"), 0.75),
        Matcher::Field(QStringLiteral("e-mail;calendar"), 0.7) });
    const QByteArray data = set.toData();
    QVERIFY(!data.isEmpty());
    Matcher::FieldSet read;
    QVERIFY(!Matcher::FieldSet::fromData(QByteArray(), &read));
    QVERIFY(!Matcher::FieldSet::fromData(data.left(data.size() - 1), &read));
    QVERIFY(!Matcher::FieldSet::fromData(data + 'x', &read));
    QVERIFY(Matcher::FieldSet::fromData(data, &read));
    QCOMPARE(read.size(), 4);
    // Too long for the packed form: nothing to write.
    QVERIFY(Matcher::FieldSet({ Matcher::Field(QString(70000, QLatin1Char('a'))) }).toData().isEmpty());

    int accepted = 0;
    for (int at = 0; at + 2 <= data.size(); at += 2) {
        for (const quint16 value : { quint16(0), quint16(1), quint16(0x7fff), quint16(0xffff) }) {
            QByteArray changed = data;
            std::memcpy(changed.data() + at, &value, sizeof value);
            Matcher::FieldSet hostile;
            if (Matcher::FieldSet::fromData(changed, &hostile)) {
                ++accepted;
                for (const QString query : { "e", "mail", "evo", "grp", "mial", "suite cal" }) {
                    Matcher(query).match(hostile);
                }
                hostile.forEachToken([](QStringView) {});
                hostile.separators();
            }
        }
    }
    QVERIFY(accepted > 0); // texts and weights may change freely
}

QTEST_GUILESS_MAIN(MatcherTest)

#include "tst_matcher.moc"
