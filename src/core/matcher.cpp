#include "matcher.h"

#include <QSharedData>
#include <QVarLengthArray>

#include <cstring>

#include <algorithm>

namespace Lumora {

namespace {

template<typename Index> struct SegmentT
{
    Index start; // first folded character of a word
    Index end; // one past the word's last character
    Index tokenEnd; // one past the last word character before a blank or punctuation
};
using Segment = SegmentT<int>;
// The same in a packed field set, whose texts are all shorter than 65,535 characters.
using PackedSegment = SegmentT<quint16>;

// A text folded for comparison, with the way back to the original text.
struct FoldedText
{
    QString text;
    QVector<int> from; // per folded character: where its source starts in the original
    QVector<int> to; // per folded character: where its source ends in the original
    QVector<Segment> words;
    // Bit sets of the characters and of the characters that begin a word (or the text); see bitOf().
    quint64 characters = 0;
    quint64 wordStarts = 0;
};

// What the grading reads of a folded text, wherever it is kept.
template<typename Seg> struct TextView
{
    QStringView text;
    const Seg *words = nullptr;
    int wordCount = 0;
    quint64 characters = 0;
    quint64 wordStarts = 0;
};

TextView<Segment> viewOf(const FoldedText &f)
{
    return TextView<Segment> { QStringView(f.text), f.words.constData(), int(f.words.size()), f.characters,
        f.wordStarts };
}

// A character's bit in the sets of FoldedText: one each for the small letters and digits, the rest
// share the remaining ones.
quint64 bitOf(QChar c)
{
    const ushort u = c.unicode();
    if (u >= 'a' && u <= 'z') {
        return quint64(1) << (u - 'a');
    }
    if (u >= '0' && u <= '9') {
        return quint64(1) << (26 + u - '0');
    }
    return quint64(1) << (36 + (u * 2654435761u >> 16) % 28);
}

quint64 bitsOf(QStringView text)
{
    quint64 bits = 0;
    for (const QChar c : text) {
        bits |= bitOf(c);
    }
    return bits;
}

// Whether more than @p limit bits are set.
bool moreBitsThan(quint64 bits, int limit)
{
    for (int i = 0; i <= limit; ++i) {
        if (bits == 0) {
            return false;
        }
        bits &= bits - 1;
    }
    return true;
}

bool isMark(uint ucs4)
{
    switch (QChar::category(ucs4)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Separators a user types as a blank: "gnome terminal" for "gnome-terminal".
bool isBlankLike(uint ucs4)
{
    return QChar::isSpace(ucs4) || ucs4 == '-' || ucs4 == '_' || ucs4 == '.' || ucs4 == '/' || ucs4 < 0x20;
}

// One code point decomposed, without its combining marks, fully case-folded. Qt's own folding is
// the simple one and leaves "ß" alone; where upper-casing expands a character ("ß" to "SS"), the
// folded upper case is the full folding.
QString foldCodePoint(uint ucs4)
{
    if (ucs4 < 0x80) {
        return QString(QChar(ucs4).toLower());
    }
    const QString decomposed = QString::fromUcs4(&ucs4, 1).normalized(QString::NormalizationForm_KD);
    QString bare;
    for (int i = 0; i < decomposed.size(); ++i) {
        uint c = decomposed.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < decomposed.size()) {
            c = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            ++i;
        }
        if (!isMark(c)) {
            bare += QString::fromUcs4(&c, 1);
        }
    }
    const QString folded = bare.toCaseFolded();
    const QString upper = bare.toUpper();
    if (upper.size() > bare.size()) {
        return upper.toCaseFolded();
    }
    return folded;
}

enum CharClass { Blank, Other, Lower, Upper, Digit };

CharClass classOf(uint ucs4)
{
    if (isBlankLike(ucs4)) {
        return Blank;
    }
    switch (QChar::category(ucs4)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Titlecase:
        return Upper;
    case QChar::Letter_Lowercase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return Lower;
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return Digit;
    default:
        return Other;
    }
}

FoldedText foldText(const QString &original)
{
    FoldedText f;
    f.text.reserve(original.size());
    // Code points with their classes first, so that "XMLEditor" can look one ahead.
    struct Point
    {
        uint ucs4;
        int pos;
        int end;
        CharClass cls;
    };
    QVector<Point> points;
    points.reserve(original.size());
    for (int i = 0; i < original.size(); ++i) {
        uint c = original.at(i).unicode();
        const int pos = i;
        if (QChar::isHighSurrogate(c) && i + 1 < original.size() && original.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(original.at(i), original.at(i + 1));
            ++i;
        }
        if (isMark(c) && !points.isEmpty()) {
            points.last().end = i + 1; // belongs to the letter before it
            continue;
        }
        points.append(Point { c, pos, i + 1, classOf(c) });
    }

    bool pendingBlank = false;
    bool inWord = false;
    CharClass previous = Blank;
    for (int p = 0; p < points.size(); ++p) {
        const Point &point = points.at(p);
        if (point.cls == Blank) {
            pendingBlank = !f.text.isEmpty();
            inWord = false;
            previous = Blank;
            continue;
        }
        if (pendingBlank) {
            f.text += QLatin1Char(' ');
            f.from.append(point.pos);
            f.to.append(point.pos);
            pendingBlank = false;
        }
        const bool wordChar = point.cls != Other;
        bool start = false;
        if (wordChar) {
            if (!inWord) {
                start = true;
            } else if (point.cls == Upper && previous == Lower) {
                start = true; // "libreOffice"
            } else if (point.cls == Upper && previous == Upper && p + 1 < points.size()
                && points.at(p + 1).cls == Lower) {
                start = true; // "XMLEditor": the word is "Editor"
            }
        }
        const int begin = f.text.size();
        if (point.ucs4 < 0x80) {
            const ushort c = ushort(point.ucs4);
            f.text += QChar(c >= 'A' && c <= 'Z' ? ushort(c + ('a' - 'A')) : c);
        } else {
            f.text += foldCodePoint(point.ucs4);
        }
        for (int k = begin; k < f.text.size(); ++k) {
            f.from.append(point.pos);
            f.to.append(point.end);
        }
        if (start && f.text.size() > begin) {
            if (!f.words.isEmpty() && f.words.last().end > begin) {
                f.words.last().end = begin;
            }
            f.words.append(Segment { begin, f.text.size(), f.text.size() });
        } else if (wordChar && !f.words.isEmpty() && inWord) {
            f.words.last().end = f.text.size();
        }
        if (wordChar && !f.words.isEmpty()) {
            // Every camel-case word of one run shares the run's end.
            for (int w = f.words.size() - 1; w >= 0 && f.words.at(w).tokenEnd >= begin; --w) {
                f.words[w].tokenEnd = f.text.size();
            }
        }
        inWord = wordChar;
        previous = point.cls;
    }
    f.characters = bitsOf(f.text);
    if (!f.text.isEmpty()) {
        f.wordStarts = bitOf(f.text.at(0));
    }
    for (const Segment &s : qAsConst(f.words)) {
        f.wordStarts |= bitOf(f.text.at(s.start));
    }
    return f;
}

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

qreal baseOf(Matcher::Grade grade)
{
    switch (grade) {
    case Matcher::Exact:
        return 1.0;
    case Matcher::Prefix:
        return 0.9;
    case Matcher::WordPrefix:
        return 0.8;
    case Matcher::Initials:
        return 0.75;
    case Matcher::Substring:
        return 0.5;
    case Matcher::Subsequence:
        return 0.2;
    case Matcher::Typo:
        return 0.18;
    case Matcher::NoMatch:
        break;
    }
    return 0;
}

const qreal s_severalWords = 0.95;

template<typename Seg> bool isWordStartAt(const TextView<Seg> &f, int pos)
{
    const Seg *end = f.words + f.wordCount;
    const Seg *it = std::lower_bound(f.words, end, pos, [](const Seg &s, int p) { return s.start < p; });
    return it != end && it->start == pos;
}

// The pieces of @p word, each the beginning of one of consecutive words from word @p index on.
// @p failed remembers the (word, position) pairs that lead nowhere, which keeps hostile texts
// ("a a a a ...") from taking exponential time.
template<typename Seg>
bool initials(const TextView<Seg> &f, QStringView word, int first, int index, int pos, Spans *spans,
    QVarLengthArray<char, 256> *failed)
{
    if (pos == word.size()) {
        return index - first >= 2;
    }
    if (index >= f.wordCount) {
        return false;
    }
    const int state = index * (word.size() + 1) + pos;
    if (failed->at(state)) {
        return false;
    }
    const Seg &s = f.words[index];
    const int longest = std::min(int(word.size()) - pos, s.end - s.start);
    // Every beginning of the word up to the common length fits.
    int common = 0;
    while (common < longest && f.text.at(s.start + common) == word.at(pos + common)) {
        ++common;
    }
    for (int length = common; length >= 1; --length) {
        spans->append({ s.start, s.start + length });
        if (initials(f, word, first, index + 1, pos + length, spans, failed)) {
            return true;
        }
        spans->removeLast();
    }
    // A dead end from here is one for every first word after this one as well, since the number
    // of pieces only matters once the word is used up, and then at least two are taken anyway.
    if (index > first) {
        (*failed)[state] = 1;
    }
    return false;
}

// Optimal string alignment distance of @p a to @p b, or to the best beginning of @p b when
// @p prefix; more than @p limit is reported as limit + 1. Only the band of cells within @p limit
// of the diagonal is computed: an alignment that leaves it costs more than the limit anyway.
int editDistance(QStringView a, QStringView b, int limit, bool prefix, int *matchedLength)
{
    const int m = a.size();
    const int n = std::min(int(b.size()), m + limit);
    if (!prefix && b.size() - m > limit) {
        return limit + 1;
    }
    if (m - n > limit) {
        return limit + 1;
    }
    const int beyond = limit + 1;
    QVarLengthArray<int, 64> rows(3 * (n + 1));
    std::fill(rows.begin(), rows.end(), beyond);
    int *previous2 = rows.data();
    int *previous = previous2 + (n + 1);
    int *current = previous + (n + 1);
    for (int j = 0; j <= std::min(n, limit); ++j) {
        previous[j] = j;
    }
    for (int i = 1; i <= m; ++i) {
        const int lo = std::max(1, i - limit);
        const int hi = std::min(n, i + limit);
        current[lo - 1] = lo == 1 ? i : beyond;
        if (hi + 1 <= n) {
            current[hi + 1] = beyond;
        }
        int rowMin = beyond;
        const QChar ai = a.at(i - 1);
        for (int j = lo; j <= hi; ++j) {
            const int cost = ai == b.at(j - 1) ? 0 : 1;
            int d = std::min({ previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost });
            if (i > 1 && j > 1 && ai == b.at(j - 2) && a.at(i - 2) == b.at(j - 1)) {
                d = std::min(d, previous2[j - 2] + 1);
            }
            d = std::min(d, beyond);
            current[j] = d;
            rowMin = std::min(rowMin, d);
        }
        if (rowMin > limit) {
            return beyond;
        }
        std::swap(previous2, previous);
        std::swap(previous, current);
    }
    // previous now holds the last row.
    if (!prefix) {
        return n == b.size() ? previous[n] : beyond;
    }
    int best = beyond;
    for (int j = std::max(1, m - limit); j <= n; ++j) {
        if (previous[j] <= best) { // the longest beginning among equals
            best = previous[j];
            *matchedLength = j;
        }
    }
    return best;
}

// The characters of @p word in order within the word that starts at @p s, from its first one, with
// at most @p allowedSkips left out: the number left out, or -1.
template<typename Seg>
int subsequence(const TextView<Seg> &f, QStringView word, const Seg &s, int allowedSkips, Spans *spans)
{
    const int m = word.size();
    int at = s.start;
    int skipped = 0;
    int i = 0;
    for (; i < m && at < s.tokenEnd && skipped <= allowedSkips; ++at) {
        if (f.text.at(at) == word.at(i)) {
            if (spans) {
                if (!spans->isEmpty() && spans->last().second == at) {
                    spans->last().second = at + 1;
                } else {
                    spans->append({ at, at + 1 });
                }
            }
            ++i;
        } else {
            ++skipped;
        }
    }
    return i == m && skipped <= allowedSkips ? skipped : -1;
}

// The best grade of @p w in @p f; the pieces that matched go to @p spans, when given.
template<typename Seg> Hit gradeWord(const TextView<Seg> &f, const QueryWord &w, bool fuzzy, Spans *spans)
{
    Hit hit;
    const QStringView word(w.text);
    const QStringView text = f.text;
    const int m = word.size();
    if (m == 0 || text.isEmpty() || !w.mayMatch(f.characters, f.wordStarts, fuzzy)) {
        return hit;
    }
    const auto plain = [&hit, spans](Matcher::Grade grade, int start, int end) {
        hit.grade = grade;
        hit.base = baseOf(grade);
        if (spans) {
            spans->append({ start, end });
        }
        return hit;
    };
    const bool allPresent = (w.characters & ~f.characters) == 0;
    int substring = -1;
    if (allPresent) {
        if (text.size() == m && text == word) {
            return plain(Matcher::Exact, 0, m);
        }
        if (text.startsWith(word)) {
            return plain(Matcher::Prefix, 0, m);
        }
        if (m < 3 && !w.phrase) {
            // Too short for a substring: only the beginnings of words count.
            for (int index = 0; index < f.wordCount; ++index) {
                const Seg &s = f.words[index];
                if (s.start >= 1 && text.mid(s.start).startsWith(word)) {
                    return plain(Matcher::WordPrefix, s.start, s.start + m);
                }
            }
        } else {
            for (int pos = text.indexOf(word, 1); pos >= 0; pos = text.indexOf(word, pos + 1)) {
                if (isWordStartAt(f, pos)) {
                    return plain(Matcher::WordPrefix, pos, pos + m);
                }
                if (substring < 0) {
                    substring = pos;
                }
            }
        }
        if (w.phrase) {
            return hit; // a phrase only matches as a whole
        }
        if (m >= 2 && (f.wordStarts & w.first)) {
            QVarLengthArray<char, 256> failed(f.wordCount * (m + 1));
            std::fill(failed.begin(), failed.end(), 0);
            for (int index = 0; index < f.wordCount; ++index) {
                if (text.at(f.words[index].start) != word.at(0)) {
                    continue; // initials() would give up at once
                }
                Spans found;
                if (initials(f, word, index, index, 0, &found, &failed)) {
                    hit.grade = Matcher::Initials;
                    hit.base = baseOf(Matcher::Initials);
                    if (spans) {
                        spans->append(found.constData(), found.size());
                    }
                    return hit;
                }
            }
        }
    }
    if (m < 3 || w.phrase) {
        return hit;
    }
    if (substring >= 0) {
        return plain(Matcher::Substring, substring, substring + m);
    }
    if (!fuzzy) {
        return hit;
    }

    // Fuzzy: the best of the subsequence and the typo reading, both within one word.
    const int allowedSkips = std::max(1, m / 4);
    const int typoLimit = w.typoLimit;
    const bool typoPossible = typoLimit > 0 && !moreBitsThan(w.characters & ~f.characters, typoLimit);
    int bestSegment = -1;
    int bestLength = 0;
    for (int index = 0; index < f.wordCount; ++index) {
        const Seg &s = f.words[index];
        const bool sameFirst = text.at(s.start) == word.at(0);
        if (allPresent && sameFirst) {
            const int skipped = subsequence(f, word, s, allowedSkips, nullptr);
            if (skipped >= 0) {
                const qreal base = baseOf(Matcher::Subsequence) - 0.01 * skipped;
                if (base > hit.base) {
                    hit.grade = Matcher::Subsequence;
                    hit.base = base;
                    bestSegment = index;
                }
            }
        }
        if (typoPossible) {
            const int tokenLength = s.tokenEnd - s.start;
            // A typo in the beginning of a word counts only when the first letter is right.
            if (sameFirst ? tokenLength < m - typoLimit : std::abs(tokenLength - m) > typoLimit) {
                continue;
            }
            // Each of the word's characters missing from the token costs an edit.
            if (moreBitsThan(w.characters & ~bitsOf(text.mid(s.start, tokenLength)), typoLimit)) {
                continue;
            }
            int length = tokenLength;
            const int distance
                = editDistance(word, text.mid(s.start, tokenLength), typoLimit, sameFirst, &length);
            if (distance <= typoLimit) {
                const qreal base = baseOf(Matcher::Typo) - 0.02 * (distance - 1);
                if (base > hit.base) {
                    hit.grade = Matcher::Typo;
                    hit.base = base;
                    bestSegment = index;
                    bestLength = length;
                }
            }
        }
    }
    if (spans && bestSegment >= 0) {
        const Seg &s = f.words[bestSegment];
        if (hit.grade == Matcher::Subsequence) {
            subsequence(f, word, s, allowedSkips, spans);
        } else {
            spans->append({ s.start, s.start + bestLength });
        }
    }
    return hit;
}

// The characters of the original text each folded character came from.
struct PositionMap
{
    const int *from = nullptr; // from/to of a FoldedText, or
    const int *to = nullptr;
    const quint16 *packed = nullptr; // from/to pairs of a packed field, or, when all are null,
    QStringView text; // a folded text that maps one to one (see isOneToOne())

    int start(int i) const
    {
        if (from) {
            return from[i];
        }
        if (packed) {
            return packed[2 * i];
        }
        return text.at(i) == QLatin1Char(' ') ? i + 1 : i;
    }
    int end(int i) const
    {
        if (to) {
            return to[i];
        }
        if (packed) {
            return packed[2 * i + 1];
        }
        return i + 1;
    }
};

// Whether every folded character comes from the original character at its own position, but for the
// blank that stands for one separator, which foldText() maps to the character after it: then the
// map need not be kept.
bool isOneToOne(const FoldedText &f)
{
    for (int i = 0; i < f.text.size(); ++i) {
        const bool blank = f.text.at(i) == QLatin1Char(' ');
        if (f.from.at(i) != (blank ? i + 1 : i) || f.to.at(i) != i + 1) {
            return false;
        }
    }
    return true;
}

QVector<TextRange> toRanges(const PositionMap &map, const Spans &spans)
{
    QVector<TextRange> ranges;
    ranges.reserve(spans.size());
    for (const QPair<int, int> &span : spans) {
        if (span.first >= span.second) {
            continue;
        }
        const int start = map.start(span.first);
        const int end = map.end(span.second - 1);
        ranges.append(TextRange { start, end - start });
    }
    return normalizedRanges(ranges);
}

// Whether @p w may match the token (a word to the end of its run of word characters) as Subsequence
// or Typo: the per-word tests of gradeWord()'s fuzzy part without those on the whole field, so never
// false where gradeWord() would find a fuzzy match in that word.
bool fuzzyInToken(const QueryWord &w, QStringView token, quint64 tokenCharacters)
{
    const QStringView word(w.text);
    const int m = word.size();
    if (m < 3 || w.phrase || token.isEmpty()) {
        return false;
    }
    // A subsequence holds all of the word's characters, a typo all but typoLimit of them.
    if (moreBitsThan(w.characters & ~tokenCharacters, w.typoLimit)) {
        return false;
    }
    const bool sameFirst = token.at(0) == word.at(0);
    if (sameFirst) {
        const int allowedSkips = std::max(1, m / 4);
        int skipped = 0;
        int i = 0;
        for (int at = 0; i < m && at < token.size() && skipped <= allowedSkips; ++at) {
            if (token.at(at) == word.at(i)) {
                ++i;
            } else {
                ++skipped;
            }
        }
        if (i == m && skipped <= allowedSkips) {
            return true;
        }
    }
    const int typoLimit = w.typoLimit;
    if (typoLimit == 0) {
        return false;
    }
    const int tokenLength = token.size();
    if (sameFirst ? tokenLength < m - typoLimit : std::abs(tokenLength - m) > typoLimit) {
        return false;
    }
    int length = tokenLength;
    return editDistance(word, token, typoLimit, sameFirst, &length) <= typoLimit;
}

} // namespace

class MatcherFieldPrivate : public QSharedData
{
public:
    QString text;
    qreal weight = 1.0;
    FoldedText folded;
};

class MatcherPrivate : public QSharedData
{
public:
    QString query;
    QueryWord phrase;
    QVector<QueryWord> words;

    // The grades of every field of @p source, into @p spans per field when given. A source has
    // count() fields to grade, each with view(k), weight(k) and index(k), its place among the
    // fields given.
    template<typename Source>
    Matcher::Result evaluate(const Source &source, bool fuzzy, QVector<Spans> *spans) const;

    static const FoldedText &folded(const Matcher::Field &field) { return field.d->folded; }
    static const MatcherFieldPrivate &data(const Matcher::Field &field) { return *field.d; }
};

/*
 * The fields of a FieldSet in one block of memory, allocated with the private record:
 *
 *   Header[stored]   per non-empty field: its bit sets, its weight's place, and where its parts are
 *   qreal[]          the distinct weights (a set has a few, shared by many fields)
 *   char16_t[]       the folded texts, one after the other
 *   PackedSegment[]  their words, one field's after the other's
 *   quint16[]        from/to pairs of the fields that do not map one to one, one field's after the
 *                    other's
 *
 * A field's parts end where the next field's begin (the last's at the totals), so a header keeps
 * only where they begin. Positions are 16 bits wide; a set whose texts do not fit keeps its fields as
 * they are instead.
 */
class MatcherFieldSetPrivate : public QSharedData
{
public:
    struct Header
    {
        quint64 characters;
        quint64 wordStarts;
        quint16 text; // where its folded text begins
        quint16 words; // the index of its first word
        quint16 field; // its index among the fields given
        quint8 weight; // its place among the weights
        bool mapped; // it has from/to pairs, after those of the mapped fields before it
    };
    static_assert(sizeof(Header) == 24, "a set holds a header for each of its fields");
    static const int s_maxWeights = 256;

    int fieldCount = 0;
    int stored = 0;
    int textTotal = 0; // the length of all folded texts
    int wordTotal = 0; // the words of all fields
    int weightOffset = 0; // bytes from the block's start
    int textOffset = 0;
    int wordOffset = 0;
    int mapOffset = 0;
    // Used instead of the block when the fields do not fit into 16-bit positions.
    QVector<Matcher::Field> unpacked;

    static MatcherFieldSetPrivate *create(const QVector<Matcher::Field> &fields);
    // A record followed by @p bytes for the block, all of it to be filled in.
    static MatcherFieldSetPrivate *allocate(int bytes)
    {
        void *memory = ::operator new(sizeof(MatcherFieldSetPrivate) + size_t(bytes));
        return new (memory) MatcherFieldSetPrivate;
    }
    static void operator delete(void *p) { ::operator delete(p); }

    const char *block() const { return reinterpret_cast<const char *>(this + 1); }
    const Header &header(int k) const { return reinterpret_cast<const Header *>(block())[k]; }
    int size(int k) const { return (k + 1 < stored ? header(k + 1).text : textTotal) - header(k).text; }
    int wordCount(int k) const
    {
        return (k + 1 < stored ? header(k + 1).words : wordTotal) - header(k).words;
    }
    // The index of field k's first from/to pair; it has size(k) of them when mapped.
    int firstPair(int k) const
    {
        int pair = 0;
        for (int j = 0; j < k; ++j) {
            pair += header(j).mapped ? size(j) : 0;
        }
        return pair;
    }
    qreal weight(int k) const
    {
        return reinterpret_cast<const qreal *>(block() + weightOffset)[header(k).weight];
    }
    // Where the weights go after @p stored headers, and where the texts then begin.
    static int weightsAt(int stored) { return stored * int(sizeof(Header)); }
    static int textsAt(int stored, int weights) { return weightsAt(stored) + weights * int(sizeof(qreal)); }
    // The place of @p weight among @p weights, added when new; -1 when there are too many.
    template<typename Weights> static int placeOf(Weights &weights, qreal weight)
    {
        for (int i = 0; i < weights.size(); ++i) {
            if (weights.at(i) == weight) {
                return i;
            }
        }
        if (weights.size() >= s_maxWeights) {
            return -1;
        }
        weights.append(weight);
        return weights.size() - 1;
    }
    TextView<PackedSegment> view(int k) const
    {
        const Header &h = header(k);
        const auto *text = reinterpret_cast<const QChar *>(block() + textOffset) + h.text;
        const auto *words = reinterpret_cast<const PackedSegment *>(block() + wordOffset) + h.words;
        return TextView<PackedSegment> { QStringView(text, size(k)), words, wordCount(k), h.characters,
            h.wordStarts };
    }
    PositionMap map(int k) const
    {
        const Header &h = header(k);
        PositionMap m;
        if (h.mapped) {
            m.packed = reinterpret_cast<const quint16 *>(block() + mapOffset) + 2 * firstPair(k);
        } else {
            m.text = view(k).text;
        }
        return m;
    }

private:
    MatcherFieldSetPrivate() = default;
};

namespace {

int alignUp(int bytes, int alignment)
{
    return (bytes + alignment - 1) / alignment * alignment;
}

} // namespace

MatcherFieldSetPrivate *MatcherFieldSetPrivate::create(const QVector<Matcher::Field> &fields)
{
    const int limit = 0xfffe;
    int stored = 0;
    int chars = 0;
    int words = 0;
    int pairs = 0;
    bool fits = fields.size() <= limit;
    QVarLengthArray<bool, 16> oneToOne(fields.size());
    QVarLengthArray<qreal, 8> weights;
    for (int i = 0; i < fields.size(); ++i) {
        const FoldedText &f = MatcherPrivate::folded(fields.at(i));
        oneToOne[i] = isOneToOne(f);
        if (f.text.isEmpty()) {
            continue;
        }
        ++stored;
        fits = fits && placeOf(weights, MatcherPrivate::data(fields.at(i)).weight) >= 0;
        chars += f.text.size();
        words += f.words.size();
        if (!oneToOne[i]) {
            pairs += f.text.size();
        }
        // Original positions go up to the original text's length.
        fits = fits && MatcherPrivate::data(fields.at(i)).text.size() <= limit;
    }
    fits = fits && chars <= limit && words <= limit && pairs <= limit;

    const int textOffset = textsAt(stored, int(weights.size()));
    const int wordOffset = alignUp(textOffset + chars * 2, alignof(PackedSegment));
    const int mapOffset = alignUp(wordOffset + words * int(sizeof(PackedSegment)), alignof(quint16));
    const int bytes = fits ? mapOffset + pairs * 4 : 0;

    void *memory = ::operator new(sizeof(MatcherFieldSetPrivate) + size_t(bytes));
    auto *d = new (memory) MatcherFieldSetPrivate;
    d->fieldCount = fields.size();
    if (!fits) {
        d->unpacked = fields;
        return d;
    }
    d->stored = stored;
    d->textTotal = chars;
    d->wordTotal = words;
    d->weightOffset = weightsAt(stored);
    d->textOffset = textOffset;
    d->wordOffset = wordOffset;
    d->mapOffset = mapOffset;
    char *block = reinterpret_cast<char *>(d + 1);
    auto *headers = reinterpret_cast<Header *>(block);
    std::copy(weights.cbegin(), weights.cend(), reinterpret_cast<qreal *>(block + d->weightOffset));
    auto *text = reinterpret_cast<QChar *>(block + textOffset);
    auto *segments = reinterpret_cast<PackedSegment *>(block + wordOffset);
    auto *map = reinterpret_cast<quint16 *>(block + mapOffset);
    int k = 0;
    int at = 0;
    int wordAt = 0;
    int pairAt = 0;
    for (int i = 0; i < fields.size(); ++i) {
        const FoldedText &f = MatcherPrivate::folded(fields.at(i));
        if (f.text.isEmpty()) {
            continue;
        }
        Header &h = headers[k++];
        h.characters = f.characters;
        h.wordStarts = f.wordStarts;
        h.weight = quint8(placeOf(weights, MatcherPrivate::data(fields.at(i)).weight));
        h.text = quint16(at);
        h.words = quint16(wordAt);
        h.field = quint16(i);
        h.mapped = !oneToOne[i];
        std::copy(f.text.cbegin(), f.text.cend(), text + at);
        at += f.text.size();
        for (const Segment &s : f.words) {
            segments[wordAt++] = PackedSegment { quint16(s.start), quint16(s.end), quint16(s.tokenEnd) };
        }
        if (!oneToOne[i]) {
            for (int c = 0; c < f.text.size(); ++c) {
                map[2 * pairAt] = quint16(f.from.at(c));
                map[2 * pairAt + 1] = quint16(f.to.at(c));
                ++pairAt;
            }
        }
    }
    return d;
}

namespace {

struct FieldListSource
{
    const QVector<Matcher::Field> &fields;

    int count() const { return fields.size(); }
    TextView<Segment> view(int k) const { return viewOf(MatcherPrivate::folded(fields.at(k))); }
    qreal weight(int k) const { return MatcherPrivate::data(fields.at(k)).weight; }
    int index(int k) const { return k; }
};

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

Matcher::FieldSet::FieldSet()
    : d(MatcherFieldSetPrivate::create({}))
{
}

Matcher::FieldSet::FieldSet(const QVector<Field> &fields)
    : d(MatcherFieldSetPrivate::create(fields))
{
}

Matcher::FieldSet::FieldSet(const FieldSet &other) = default;
Matcher::FieldSet &Matcher::FieldSet::operator=(const FieldSet &other) = default;
Matcher::FieldSet::~FieldSet() = default;

int Matcher::FieldSet::size() const
{
    return d->fieldCount;
}

namespace {

// Calls @p walk with the folded view of every field of @p set, whether packed or kept as they came.
template<typename Walk> void forEachView(const MatcherFieldSetPrivate &set, const Walk &walk)
{
    if (!set.unpacked.isEmpty()) {
        for (const Matcher::Field &field : set.unpacked) {
            walk(viewOf(MatcherPrivate::folded(field)));
        }
        return;
    }
    for (int k = 0; k < set.stored; ++k) {
        walk(set.view(k));
    }
}

} // namespace

void Matcher::FieldSet::forEachToken(const std::function<void(QStringView token)> &visit) const
{
    const auto walk = [&visit](const auto &view) {
        for (int w = 0; w < view.wordCount; ++w) {
            visit(view.text.mid(view.words[w].start, view.words[w].tokenEnd - view.words[w].start));
        }
    };
    forEachView(*d, walk);
}

void Matcher::FieldSet::forEachInitialPair(const std::function<void(QChar first, QChar second)> &visit) const
{
    const auto walk = [&visit](const auto &view) {
        for (int w = 0; w + 1 < view.wordCount; ++w) {
            visit(view.text.at(view.words[w].start), view.text.at(view.words[w + 1].start));
        }
    };
    forEachView(*d, walk);
}

QString Matcher::FieldSet::separators() const
{
    QString found;
    const auto add = [&found](QChar c) {
        if (!found.contains(c)) {
            found.append(c);
        }
    };
    const auto walk = [&add](const auto &view) {
        // The characters covered by tokens come in stretches; each has to be one token from its
        // first character to its last. Where it is not (tokens side by side, after a character that
        // folds to nothing), a text could run over two tokens, so all of it counts.
        const int n = view.text.size();
        int covered = 0; // characters before this are done
        int a = -1;
        int b = -1;
        int firstTokenEnd = -1;
        const auto flush = [&] {
            if (a >= 0 && firstTokenEnd != b) {
                for (int c = a; c < b; ++c) {
                    add(view.text.at(c));
                }
            }
            covered = std::max(covered, b);
        };
        for (int w = 0; w < view.wordCount; ++w) {
            const int start = view.words[w].start;
            const int end = view.words[w].tokenEnd;
            if (end <= start) {
                continue;
            }
            if (a >= 0 && start <= b) {
                b = std::max(b, end);
                if (start == a) {
                    firstTokenEnd = std::max(firstTokenEnd, end);
                }
                continue;
            }
            flush();
            for (int c = covered; c < start; ++c) {
                add(view.text.at(c));
            }
            a = start;
            b = end;
            firstTokenEnd = end;
        }
        flush();
        for (int c = covered; c < n; ++c) {
            add(view.text.at(c));
        }
    };
    forEachView(*d, walk);
    return found;
}

/*
 * toData(): five 32-bit counts (fields, stored fields, characters, words, map pairs), then the
 * headers (weight as a double, then text, size, words, wordCount, map and field as 16-bit values;
 * the bit sets are worked out again when read), the folded texts, the words (start, end, tokenEnd)
 * and the map pairs, all in this machine's byte order.
 */
namespace {

const int s_countFields = 5;
const int s_headerBytes = 8 + 6 * 2;
const quint16 s_noMap = 0xffff;

template<typename T> void put(QByteArray *out, T value)
{
    out->append(reinterpret_cast<const char *>(&value), int(sizeof value));
}

template<typename T> T take(const char *at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

QByteArray Matcher::FieldSet::toData() const
{
    const MatcherFieldSetPrivate &set = *d;
    if (!set.unpacked.isEmpty()) {
        return {};
    }
    const int usedChars = set.textTotal;
    const int words = set.wordTotal;
    const int pairs = set.firstPair(set.stored);
    QByteArray out;
    out.reserve(s_countFields * 4 + set.stored * s_headerBytes + usedChars * 2 + words * 6 + pairs * 4);
    put<quint32>(&out, quint32(set.fieldCount));
    put<quint32>(&out, quint32(set.stored));
    put<quint32>(&out, quint32(usedChars));
    put<quint32>(&out, quint32(words));
    put<quint32>(&out, quint32(pairs));
    // Each header as it was kept before its sizes were left to the next one: with its text's size, its
    // number of words and its first pair (s_noMap when it has none).
    int pair = 0;
    for (int k = 0; k < set.stored; ++k) {
        const MatcherFieldSetPrivate::Header &h = set.header(k);
        put<double>(&out, set.weight(k));
        const quint16 map = h.mapped ? quint16(pair) : s_noMap;
        pair += h.mapped ? set.size(k) : 0;
        for (const int v :
            { int(h.text), set.size(k), int(h.words), set.wordCount(k), int(map), int(h.field) }) {
            put<quint16>(&out, quint16(v));
        }
    }
    const char *block = set.block();
    out.append(block + set.textOffset, usedChars * 2);
    out.append(block + set.wordOffset, words * int(sizeof(PackedSegment)));
    out.append(block + set.mapOffset, pairs * 4);
    return out;
}

bool Matcher::FieldSet::fromData(const QByteArray &data, FieldSet *set)
{
    const char *at = data.constData();
    const qint64 size = data.size();
    if (size < s_countFields * 4) {
        return false;
    }
    const quint32 fieldCount = take<quint32>(at);
    const quint32 stored = take<quint32>(at + 4);
    const quint32 chars = take<quint32>(at + 8);
    const quint32 words = take<quint32>(at + 12);
    const quint32 pairs = take<quint32>(at + 16);
    const quint32 limit = 0xfffe;
    if (fieldCount > limit || stored > fieldCount || chars > limit || words > limit || pairs > limit) {
        return false;
    }
    const qint64 expected = s_countFields * 4 + qint64(stored) * s_headerBytes + qint64(chars) * 2
        + qint64(words) * 6 + qint64(pairs) * 4;
    if (size != expected) {
        return false;
    }
    at += s_countFields * 4;

    // The distinct weights first: the block's layout depends on how many there are.
    // Each header begins with its weight.
    const auto weightIn = [](const char *header) {
        const double weight = take<double>(header);
        return !(weight >= 0.5) ? 0.5 : std::min(weight, 1.0);
    };
    QVarLengthArray<qreal, 8> weights;
    for (quint32 k = 0; k < stored; ++k) {
        if (MatcherFieldSetPrivate::placeOf(weights, weightIn(at + qint64(k) * s_headerBytes)) < 0) {
            return false;
        }
    }
    const int textOffset = MatcherFieldSetPrivate::textsAt(int(stored), int(weights.size()));
    const int wordOffset = alignUp(textOffset + int(chars) * 2, alignof(PackedSegment));
    const int mapOffset = alignUp(wordOffset + int(words) * int(sizeof(PackedSegment)), alignof(quint16));
    const int bytes = mapOffset + int(pairs) * 4;
    auto *d = MatcherFieldSetPrivate::allocate(bytes);
    // Owned from here, so that every way out frees it.
    QExplicitlySharedDataPointer<MatcherFieldSetPrivate> owner(d);
    d->fieldCount = int(fieldCount);
    d->stored = int(stored);
    d->textTotal = int(chars);
    d->wordTotal = int(words);
    d->weightOffset = MatcherFieldSetPrivate::weightsAt(int(stored));
    d->textOffset = textOffset;
    d->wordOffset = wordOffset;
    d->mapOffset = mapOffset;
    char *block = reinterpret_cast<char *>(d + 1);
    auto *headers = reinterpret_cast<MatcherFieldSetPrivate::Header *>(block);
    std::copy(weights.cbegin(), weights.cend(), reinterpret_cast<qreal *>(block + d->weightOffset));
    // Fields in order, each once, so that each has its own ranges; their texts, words and pairs one
    // after the other, as toData() writes them.
    int previousField = -1;
    quint32 textAt = 0;
    quint32 wordAt = 0;
    quint32 pairAt = 0;
    for (quint32 k = 0; k < stored; ++k) {
        MatcherFieldSetPrivate::Header &h = headers[k];
        h.weight = quint8(MatcherFieldSetPrivate::placeOf(weights, weightIn(at)));
        h.text = take<quint16>(at + 8);
        const quint16 textSize = take<quint16>(at + 10);
        h.words = take<quint16>(at + 12);
        const quint16 wordCount = take<quint16>(at + 14);
        const quint16 map = take<quint16>(at + 16);
        h.field = take<quint16>(at + 18);
        h.mapped = map != s_noMap;
        at += s_headerBytes;
        if (textSize == 0 || h.text != textAt || h.words != wordAt || (h.mapped && map != pairAt)
            || h.field >= fieldCount || int(h.field) <= previousField) {
            return false;
        }
        textAt += textSize;
        wordAt += wordCount;
        pairAt += h.mapped ? textSize : 0;
        previousField = h.field;
    }
    if (textAt != chars || wordAt != words || pairAt != pairs) {
        return false;
    }
    std::memcpy(block + textOffset, at, chars * 2);
    at += chars * 2;
    std::memcpy(block + wordOffset, at, words * 6);
    at += words * 6;
    std::memcpy(block + mapOffset, at, pairs * 4);

    const auto *map = reinterpret_cast<const quint16 *>(block + mapOffset);
    for (quint32 p = 0; p < pairs; ++p) {
        if (map[2 * p] > map[2 * p + 1]) {
            return false;
        }
    }
    for (quint32 k = 0; k < stored; ++k) {
        MatcherFieldSetPrivate::Header &h = headers[k];
        const TextView<PackedSegment> view = d->view(int(k));
        int previous = -1;
        for (int w = 0; w < view.wordCount; ++w) {
            const PackedSegment &seg = view.words[w];
            // Words in order, each inside the text, with the token at least as long as the word.
            if (int(seg.start) <= previous || seg.start >= seg.end || seg.end > seg.tokenEnd
                || int(seg.tokenEnd) > view.text.size()) {
                return false;
            }
            previous = seg.start;
        }
        h.characters = bitsOf(view.text);
        h.wordStarts = bitOf(view.text.at(0));
        for (int w = 0; w < view.wordCount; ++w) {
            h.wordStarts |= bitOf(view.text.at(view.words[w].start));
        }
    }
    set->d = owner;
    return true;
}

Matcher::Matcher(const QString &query)
    : d(new MatcherPrivate)
{
    d->query = query;
    const QString folded = fold(query);
    const QStringList words = folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        d->words.append(QueryWord(word, false));
    }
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
    if (d->words.size() > 1 && d->phrase.mayMatch(signature.characters, signature.wordStarts, false)) {
        return true;
    }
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
            if (score > best) {
                best = score;
                grade = hit.grade;
                bestField = i;
            }
        }
        if (grade == Matcher::NoMatch) {
            wordsScore = 0;
            wordsGrade = Matcher::NoMatch;
            break;
        }
        wordsScore = std::min(wordsScore, best);
        wordsGrade = std::min(wordsGrade, grade);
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
