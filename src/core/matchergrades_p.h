#ifndef LUMORA_MATCHERGRADES_P_H
#define LUMORA_MATCHERGRADES_P_H

#include "matcher.h"
#include "textfolding_p.h"

#include <QPair>
#include <QVarLengthArray>

// How Lumora::Matcher grades one word of a query in one folded text. Private to the matcher's files.
namespace Lumora {
namespace MatcherDetail {

// Folded [start, end) pieces of a match; a few fit without allocating.
using Spans = QVarLengthArray<QPair<int, int>, 8>;

// A word of the query (or the whole query, as one phrase), folded, with what the fast rejections
// need.
struct QueryWord
{
    QString text;
    quint64 characters = 0;
    quint64 first = 0; // the bit of its first character
    int typoLimit = 0; // the edit distance a typo may have
    bool phrase = false; // the whole query of several words: only Exact, Prefix or WordPrefix count

    QueryWord() = default;
    QueryWord(const QString &folded, bool isPhrase)
        : text(folded)
        , characters(bitsOf(folded))
        , first(folded.isEmpty() ? 0 : bitOf(folded.at(0)))
        , typoLimit(folded.size() >= 8 ? 2 : (folded.size() >= 4 ? 1 : 0))
        , phrase(isPhrase)
    {
    }

    // Whether a text with these characters and word starts may match the word at all. A typo of
    // distance k leaves at most k of the word's characters out of the text, and one- and
    // two-character words (and phrases) only match at the beginning of a word.
    bool mayMatch(quint64 textCharacters, quint64 textWordStarts, bool fuzzy) const
    {
        const quint64 missing = characters & ~textCharacters;
        if (missing != 0 && (!fuzzy || phrase || moreBitsThan(missing, typoLimit))) {
            return false;
        }
        return (text.size() >= 3 && !phrase) || (textWordStarts & first) != 0;
    }
};

struct Hit
{
    Matcher::Grade grade = Matcher::NoMatch;
    qreal base = 0; // the grade's score before the field's weight
};

// The best grade of @p w in @p f; the pieces that matched go to @p spans, when given.
template<typename Seg> Hit gradeWord(const TextView<Seg> &f, const QueryWord &w, bool fuzzy, Spans *spans);
// Instantiated in matchergrades.cpp for the texts of a field and those of a packed field set.
extern template Hit gradeWord<Segment>(const TextView<Segment> &, const QueryWord &, bool, Spans *);
extern template Hit gradeWord<PackedSegment>(
    const TextView<PackedSegment> &, const QueryWord &, bool, Spans *);

// The ranges of the original text that @p spans of its folded form come from.
QVector<TextRange> toRanges(const PositionMap &map, const Spans &spans);

// Whether @p w may match the token (a word to the end of its run of word characters) as Subsequence
// or Typo: the per-word tests of gradeWord()'s fuzzy part without those on the whole field, so never
// false where gradeWord() would find a fuzzy match in that word.
bool fuzzyInToken(const QueryWord &w, QStringView token, quint64 tokenCharacters);

} // namespace MatcherDetail
} // namespace Lumora

#endif
