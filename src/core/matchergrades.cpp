#include "matchergrades_p.h"

#include <algorithm>

namespace Lumora {
namespace MatcherDetail {

namespace {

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

} // namespace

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

template Hit gradeWord<Segment>(const TextView<Segment> &, const QueryWord &, bool, Spans *);
template Hit gradeWord<PackedSegment>(const TextView<PackedSegment> &, const QueryWord &, bool, Spans *);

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

} // namespace MatcherDetail
} // namespace Lumora
