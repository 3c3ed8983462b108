/*
 * Splits a folded query into words, grades them against a candidate's fields and turns the best
 * grades into one score. match() and rank() wrap the fields in a source, a plain list or a packed
 * block, and hand it to the one evaluate() template, so that both forms go through the same steps.
 * match() also collects the matched spans of the folded text and maps them back to the original
 * text, while rank() passes null for them. mayMatch() and mayMatchFuzzily() look only at character
 * sets or single tokens, so that an index can drop candidates before the full grading.
 */
#include "matcher.h"
#include "matcher_p.h"
#include "matcherfieldset_p.h"

#include <algorithm>

namespace Lumora {

using namespace MatcherDetail;

namespace {

const qreal s_severalWords = 0.95;

// Lets evaluate() read a plain list of fields. It holds a reference, so the list has to outlive
// the call; k is also the field's index.
struct FieldListSource
{
    const QVector<Matcher::Field> &fields;

    int count() const { return fields.size(); }
    TextView<Segment> view(int k) const { return viewOf(MatcherPrivate::folded(fields.at(k))); }
    qreal weight(int k) const { return MatcherPrivate::data(fields.at(k)).weight; }
    int index(int k) const { return k; }
};

// Lets evaluate() read a packed set, which leaves out fields that fold to nothing. So k counts the
// stored fields only, and index() leads back to the fields given: when field 0 is blank, stored
// field 0 can have index 1.
struct PackedSource
{
    const MatcherFieldSetPrivate &set;

    int count() const { return set.stored; }
    TextView<PackedSegment> view(int k) const { return set.view(k); }
    qreal weight(int k) const { return set.weight(k); }
    int index(int k) const { return set.header(k).field; }
};

} // namespace

Matcher::Field::Field()
    : d(new MatcherFieldPrivate)
{
}

Matcher::Field::Field(const QString &text, qreal weight)
    : d(new MatcherFieldPrivate)
{
    d->text = text;
    // "!(weight >= 0.5)" also turns NaN into the floor.
    d->weight = !(weight >= 0.5) ? 0.5 : std::min(weight, 1.0);
    d->folded = foldText(text);
}

Matcher::Field::Field(const Field &other) = default;
Matcher::Field &Matcher::Field::operator=(const Field &other) = default;
Matcher::Field::~Field() = default;

QString Matcher::Field::text() const
{
    return d->text;
}

qreal Matcher::Field::weight() const
{
    return d->weight;
}

Matcher::Matcher(const QString &query)
    : d(new MatcherPrivate)
{
    d->query = query;
    const QString folded = fold(query);
    // A query of blanks gives no words here, and without words evaluate() and mayMatch() report no
    // match.
    const QStringList words = folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        d->words.append(QueryWord(word, false));
    }
    // With a single word the phrase stays unset, so its users check for more than one word first.
    if (words.size() > 1) {
        d->phrase = QueryWord(folded, true);
    }
}

Matcher::Matcher(const Matcher &other) = default;
Matcher &Matcher::operator=(const Matcher &other) = default;
Matcher::~Matcher() = default;

QString Matcher::query() const
{
    return d->query;
}

bool Matcher::isEmpty() const
{
    return d->words.isEmpty();
}

int Matcher::wordCount() const
{
    return d->words.size();
}

QStringList Matcher::words() const
{
    QStringList words;
    words.reserve(d->words.size());
    for (const QueryWord &w : d->words) {
        words.append(w.text);
    }
    return words;
}

QString Matcher::fold(const QString &text)
{
    return foldText(text).text;
}

Matcher::Signature Matcher::signature(const QVector<Field> &fields)
{
    Signature signature;
    for (const Field &field : fields) {
        signature.characters |= field.d->folded.characters;
        signature.wordStarts |= field.d->folded.wordStarts;
    }
    return signature;
}

Matcher::Signature Matcher::signature(const FieldSet &fields)
{
    // A set that could not be packed keeps its fields in unpacked and has no headers to read.
    if (!fields.d->unpacked.isEmpty()) {
        return signature(fields.d->unpacked);
    }
    Signature signature;
    for (int k = 0; k < fields.d->stored; ++k) {
        signature.characters |= fields.d->header(k).characters;
        signature.wordStarts |= fields.d->header(k).wordStarts;
    }
    return signature;
}

bool Matcher::mayMatch(const Signature &signature, bool fuzzy) const
{
    if (d->words.isEmpty()) {
        return false;
    }
    // A candidate may match by the phrase alone, so this is asked before the words. evaluate()
    // grades the phrase without the fuzzy grades, hence false here whatever the caller passed.
    if (d->words.size() > 1 && d->phrase.mayMatch(signature.characters, signature.wordStarts, false)) {
        return true;
    }
    // evaluate() gives up at the first word that fits no field, so one word that cannot match
    // rules out the words as a whole.
    return std::all_of(d->words.cbegin(), d->words.cend(), [&signature, fuzzy](const QueryWord &w) {
        return w.mayMatch(signature.characters, signature.wordStarts, fuzzy);
    });
}

bool Matcher::mayMatchFuzzily(QStringView token) const
{
    return mayMatchFuzzily(token, tokenSignature(token));
}

bool Matcher::mayMatchFuzzily(QStringView token, const Signature &tokenSignature) const
{
    const quint64 characters = tokenSignature.characters;
    // One word is enough here, unlike in mayMatch(): the other words may match another token, or
    // by a plain grade.
    return std::any_of(d->words.cbegin(), d->words.cend(),
        [token, characters](const QueryWord &w) { return fuzzyInToken(w, token, characters); });
}

Matcher::Signature Matcher::tokenSignature(QStringView token)
{
    Signature signature;
    signature.characters = bitsOf(token);
    signature.wordStarts = token.isEmpty() ? 0 : bitOf(token.at(0));
    return signature;
}

Matcher::Result Matcher::match(const Field &field) const
{
    return match(QVector<Field> { field });
}

Matcher::Result Matcher::match(const QVector<Field> &fields) const
{
    // evaluate() writes spans by field index, so there has to be one entry for each field given.
    QVector<Spans> spans(fields.size());
    Result result = d->evaluate(FieldListSource { fields }, true, &spans);
    if (result.isMatch()) {
        result.ranges.resize(fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            const FoldedText &f = MatcherPrivate::folded(fields.at(i));
            result.ranges[i]
                = toRanges(PositionMap { f.from.constData(), f.to.constData(), nullptr, {} }, spans.at(i));
        }
    }
    return result;
}

Matcher::Result Matcher::match(const FieldSet &fields) const
{
    const MatcherFieldSetPrivate &set = *fields.d;
    if (!set.unpacked.isEmpty()) {
        return match(set.unpacked);
    }
    QVector<Spans> spans(set.fieldCount);
    Result result = d->evaluate(PackedSource { set }, true, &spans);
    if (result.isMatch()) {
        // Sized by the fields given, not by those stored: a field left out of the block gets an
        // empty list and the others keep their index.
        result.ranges.resize(set.fieldCount);
        for (int k = 0; k < set.stored; ++k) {
            const int i = set.header(k).field;
            result.ranges[i] = toRanges(set.map(k), spans.at(i));
        }
    }
    return result;
}

Matcher::Result Matcher::rank(const QVector<Field> &fields, bool fuzzy) const
{
    return d->evaluate(FieldListSource { fields }, fuzzy, nullptr);
}

Matcher::Result Matcher::rank(const FieldSet &fields, bool fuzzy) const
{
    if (!fields.d->unpacked.isEmpty()) {
        return rank(fields.d->unpacked, fuzzy);
    }
    return d->evaluate(PackedSource { *fields.d }, fuzzy, nullptr);
}

// Grades the query as a phrase, then word by word, and returns the better of the two. Spans must
// be null or have an entry for every index() of the source. The template is defined in this file,
// so a new kind of source has to be used here as well.
template<typename Source>
Matcher::Result MatcherPrivate::evaluate(const Source &fields, bool fuzzy, QVector<Spans> *spans) const
{
    using Grade = Matcher::Grade;
    Matcher::Result result;
    if (words.isEmpty() || fields.count() == 0) {
        return result;
    }

    // The query as one phrase: "text ed" begins "Text Editor".
    qreal phraseScore = 0;
    Grade phraseGrade = Matcher::NoMatch;
    int phraseField = -1;
    if (words.size() > 1) {
        for (int k = 0; k < fields.count(); ++k) {
            const int i = fields.index(k);
            const Hit hit = gradeWord(fields.view(k), phrase, false, spans ? &(*spans)[i] : nullptr);
            // Weaker hits of the phrase are dropped, and the words on their own decide.
            if (hit.grade >= Matcher::WordPrefix) {
                const qreal score = hit.base * fields.weight(k);
                if (score > phraseScore) {
                    phraseScore = score;
                    phraseGrade = hit.grade;
                    phraseField = i;
                }
            }
        }
    }

    // Every word on its own, each in the field where it fits best.
    qreal wordsScore = 1;
    Grade wordsGrade = Matcher::Exact;
    int wordsField = -1;
    qreal bestWordScore = 0;
    for (const QueryWord &word : words) {
        qreal best = 0;
        Grade grade = Matcher::NoMatch;
        int bestField = -1;
        for (int k = 0; k < fields.count(); ++k) {
            const int i = fields.index(k);
            const Hit hit = gradeWord(fields.view(k), word, fuzzy, spans ? &(*spans)[i] : nullptr);
            if (hit.grade == Matcher::NoMatch) {
                continue;
            }
            const qreal score = hit.base * fields.weight(k);
            // The weighted score decides, not the grade: a Prefix in a field of weight 0.5 gives
            // 0.9 * 0.5 = 0.45 and loses to a Substring at weight 1 with 0.5. On a tie the earlier
            // field stays.
            if (score > best) {
                best = score;
                grade = hit.grade;
                bestField = i;
            }
        }
        // Every word has to match somewhere. The zero score set here lets a phrase hit win further
        // down.
        if (grade == Matcher::NoMatch) {
            wordsScore = 0;
            wordsGrade = Matcher::NoMatch;
            break;
        }
        // The weakest word sets score and grade; the latter relies on Grade being declared from
        // worst to best. Words at 0.9 and 0.5 give 0.5, then 0.5 * 0.95 = 0.475 for the query.
        wordsScore = std::min(wordsScore, best);
        wordsGrade = std::min(wordsGrade, grade);
        // The field reported is that of the strongest word, although the score comes from the
        // weakest.
        if (best > bestWordScore) {
            bestWordScore = best;
            wordsField = bestField;
        }
    }
    if (wordsGrade != Matcher::NoMatch && words.size() > 1) {
        // Words that each equal some field (two keywords, say) still are no exact match: only the
        // whole query equal to a whole field is.
        wordsScore *= s_severalWords;
        wordsGrade = std::min(wordsGrade, Matcher::Prefix);
    }

    if (phraseGrade == Matcher::NoMatch && wordsGrade == Matcher::NoMatch) {
        return result;
    }
    // A tie goes to the phrase. For a one-word query phraseScore is still 0 and the word's score
    // is above it, so the words win.
    if (phraseScore >= wordsScore) {
        result.grade = phraseGrade;
        result.score = phraseScore;
        result.field = phraseField;
    } else {
        result.grade = wordsGrade;
        result.score = wordsScore;
        result.field = wordsField;
    }
    return result;
}

} // namespace Lumora
