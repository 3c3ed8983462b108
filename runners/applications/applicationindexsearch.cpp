#include "applicationindex.h"
#include "applicationindex_p.h"

#include <algorithm>
#include <vector>

namespace {

// The edits a typo may have at most (Lumora::Matcher: 1 for words of 4 to 7 characters, 2 for longer).
const int s_mostTypoEdits = 2;

// How markPlain() marks an entry: the word may begin a word of it (or match as initials), or it
// occurs only inside words, which makes it a Substring at best.
const char s_insideWord = 1;
const char s_beginsWord = 2;

// The ranges that lie within a text of @p length: all of them, but for an index read from a damaged
// file, whose fields need not be the texts shown.
QVector<Lumora::TextRange> within(QVector<Lumora::TextRange> ranges, int length)
{
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                     [length](const Lumora::TextRange &r) {
                         return r.start < 0 || r.length < 0 || r.start > length
                             || r.length > length - r.start;
                     }),
        ranges.end());
    return ranges;
}

} // namespace

bool ApplicationIndex::markPlain(const QString &word, std::vector<char> *marks) const
{
    // Shorter words match only at the beginnings of words, which the signatures check well enough.
    const int m = word.size();
    if (m < 3) {
        return false;
    }
    // A word of separators could run over several tokens.
    for (const QChar c : word) {
        if (m_separators.contains(c)) {
            return false;
        }
    }
    // Exact, Prefix, WordPrefix and Substring: a token holds it.
    const Vocabulary &v = m_vocabulary;
    const QStringView text(v.text);
    for (int at = text.indexOf(word); at >= 0;) {
        const int w = int(std::upper_bound(v.wordAt.cbegin(), v.wordAt.cend(), at) - v.wordAt.cbegin()) - 1;
        const int wordEnd = v.wordAt.at(w + 1);
        if (at + m <= wordEnd) {
            // The first place in the word: at its start, or nowhere there.
            const char mark = at == v.wordAt.at(w) ? s_beginsWord : s_insideWord;
            for (int p = v.postingAt.at(w); p < v.postingAt.at(w + 1); ++p) {
                char &entry = (*marks)[v.postings.at(p)];
                entry = std::max(entry, mark);
            }
            at = text.indexOf(word, wordEnd);
        } else {
            at = text.indexOf(word, at + 1);
        }
    }
    // Initials: its first character and a later one begin two consecutive words.
    const InitialPairs &pairs = m_initialPairs;
    for (int j = 1; j < m; ++j) {
        if (word.midRef(1, j - 1).contains(word.at(j))) {
            continue; // that pair was looked at
        }
        const quint32 key = quint32(word.at(0).unicode()) << 16 | word.at(j).unicode();
        const auto it = std::lower_bound(pairs.keys.cbegin(), pairs.keys.cend(), key);
        if (it == pairs.keys.cend() || *it != key) {
            continue;
        }
        const int k = int(it - pairs.keys.cbegin());
        for (int p = pairs.postingAt.at(k); p < pairs.postingAt.at(k + 1); ++p) {
            (*marks)[pairs.postings.at(p)] = s_beginsWord;
        }
    }
    return true;
}

void ApplicationIndex::markFuzzy(const QString &word, std::vector<char> *marks) const
{
    const Lumora::Matcher fuzzy(word);
    // A subsequence holds every character of the word, and each one a token lacks costs a typo an
    // edit, of which it has two at most: a token that lacks more is not worth asking the matcher
    // about (most of them are not, and they are asked one at a time).
    const quint64 characters = Lumora::Matcher::tokenSignature(word).characters;
    const Vocabulary &v = m_vocabulary;
    const QStringView text(v.text);
    Lumora::Matcher::Signature signature;
    for (int w = 0; w + 1 < v.wordAt.size(); ++w) {
        signature.characters = v.characters.at(w);
        if (qPopulationCount(characters & ~signature.characters) > s_mostTypoEdits) {
            continue;
        }
        if (fuzzy.mayMatchFuzzily(text.mid(v.wordAt.at(w), v.wordAt.at(w + 1) - v.wordAt.at(w)), signature)) {
            for (int p = v.postingAt.at(w); p < v.postingAt.at(w + 1); ++p) {
                (*marks)[v.postings.at(p)] = 1;
            }
        }
    }
}

QVector<ApplicationIndex::Hit> ApplicationIndex::search(const QString &query, int limit) const
{
    const Lumora::Matcher matcher(query);
    if (matcher.isEmpty() || limit <= 0) {
        return {};
    }

    struct Ranked
    {
        int entry;
        qreal relevance;
        bool exact;
    };
    QVector<Ranked> ranked;
    const auto rank = [&](int i, bool fuzzy) {
        const Lumora::Matcher::Result result = matcher.rank(m_fields.at(i), fuzzy);
        if (!result.isMatch()) {
            return;
        }
        const bool byName = result.field == NameField || result.field == UntranslatedNameField;
        // Shorter names first within a rank; never enough to reach the next rank.
        const qreal relevance = result.score - 0.0005 * std::min(m_summaries.at(i).subtextAt, 40);
        ranked.append(Ranked { i, relevance, byName && result.grade == Lumora::Matcher::Exact });
    };
    const int count = m_fields.size();
    // Per word, the entries it may match plainly (empty where the vocabulary cannot tell), and the
    // entries all of them may match.
    const QStringList words = matcher.words();
    std::vector<std::vector<char>> plainByWord(words.size());
    std::vector<char> plain(count, 1);
    for (int k = 0; k < words.size(); ++k) {
        std::vector<char> marks(count, 0);
        if (markPlain(words.at(k), &marks)) {
            for (int i = 0; i < count; ++i) {
                plain[i] = char(plain[i] && marks[i]);
            }
            plainByWord[k] = std::move(marks);
        }
    }
    // Names first: an entry whose names cannot match scores at most what a generic name equal to
    // the query does, and less after the name length is taken off.
    const qreal bestWithoutName = s_genericNameWeight;
    const auto byNames = [&](int i) {
        return plain.at(i) && matcher.mayMatch(m_nameSignatures.at(i), false)
            && matcher.mayMatch(m_signatures.at(i), false);
    };
    int aboveRest = 0;
    for (int i = 0; i < count; ++i) {
        if (byNames(i)) {
            const int before = ranked.size();
            rank(i, false);
            if (ranked.size() > before && ranked.constLast().relevance > bestWithoutName) {
                ++aboveRest;
            }
        }
    }
    if (aboveRest < limit) {
        // With one word, an entry that holds it only inside words of fields other than its names
        // scores at most a substring of a generic name: ranked last, and only when needed.
        const std::vector<char> *inside
            = words.size() == 1 && !plainByWord[0].empty() ? &plainByWord[0] : nullptr;
        const auto rest = [&](int i) {
            return plain.at(i) && !byNames(i) && matcher.mayMatch(m_signatures.at(i), false);
        };
        for (int i = 0; i < count; ++i) {
            if (rest(i) && !(inside && (*inside)[i] == s_insideWord)) {
                rank(i, false);
            }
        }
        if (inside) {
            const qreal bestInside = 0.5 * s_genericNameWeight;
            const int aboveInside = int(std::count_if(ranked.cbegin(), ranked.cend(),
                [bestInside](const Ranked &r) { return r.relevance > bestInside; }));
            if (aboveInside < limit) {
                for (int i = 0; i < count; ++i) {
                    if (rest(i) && (*inside)[i] == s_insideWord) {
                        rank(i, false);
                    }
                }
            }
        }
    }
    // A typo or a subsequence scores below every other grade (by more than the name length takes
    // off), so they matter only when the other grades leave room, and only in entries that hold a
    // word the query may be a typo or a subsequence of.
    if (ranked.size() < limit) {
        // An entry matches when every word matches it, plainly or fuzzily, and one fuzzily.
        std::vector<char> candidate(count, 1);
        std::vector<char> anyFuzzy(count, 0);
        for (int k = 0; k < words.size(); ++k) {
            std::vector<char> marks(count, 0);
            markFuzzy(words.at(k), &marks);
            const std::vector<char> &plainMarks = plainByWord[k];
            for (int i = 0; i < count; ++i) {
                anyFuzzy[i] |= marks[i];
                candidate[i] = char(candidate[i] && (plainMarks.empty() || marks[i] || plainMarks[i]));
            }
        }
        for (int i = 0; i < count; ++i) {
            candidate[i] = char(candidate[i] && anyFuzzy[i]);
        }
        for (const Ranked &r : qAsConst(ranked)) {
            candidate[r.entry] = 0;
        }
        // Names first again, for a query of one word: then an entry whose names cannot match
        // scores at most a subsequence in a generic name. (With several words, one that matches
        // plainly outside the names and one in them give as much as names alone.)
        const int room = limit - ranked.size();
        const qreal bestFuzzyWithoutName = 0.2 * s_genericNameWeight;
        const bool oneWord = matcher.wordCount() == 1;
        const auto fuzzyByNames
            = [&](int i) { return oneWord && matcher.mayMatch(m_nameSignatures.at(i), true); };
        int fuzzyAboveRest = 0;
        for (int i = 0; i < count; ++i) {
            if (candidate.at(i) && fuzzyByNames(i) && matcher.mayMatch(m_signatures.at(i), true)) {
                const int before = ranked.size();
                rank(i, true);
                if (ranked.size() > before && ranked.constLast().relevance > bestFuzzyWithoutName) {
                    ++fuzzyAboveRest;
                }
            }
        }
        if (fuzzyAboveRest < room) {
            for (int i = 0; i < count; ++i) {
                if (candidate.at(i) && !fuzzyByNames(i) && matcher.mayMatch(m_signatures.at(i), true)) {
                    rank(i, true);
                }
            }
        }
    }

    const auto better = [this](const Ranked &a, const Ranked &b) {
        if (a.relevance != b.relevance) {
            return a.relevance > b.relevance;
        }
        const int byName = summaryPart(a.entry, 0).compare(summaryPart(b.entry, 0), Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : storageId(a.entry) < storageId(b.entry);
    };
    if (ranked.size() > limit) {
        std::partial_sort(ranked.begin(), ranked.begin() + limit, ranked.end(), better);
        ranked.resize(limit);
    } else {
        std::sort(ranked.begin(), ranked.end(), better);
    }

    QVector<Hit> hits;
    hits.reserve(ranked.size());
    for (const Ranked &r : qAsConst(ranked)) {
        const Lumora::Matcher::Result result = matcher.match(m_fields.at(r.entry));
        hits.append(Hit { r.entry, r.relevance, r.exact,
            within(result.ranges.value(NameField), summaryPart(r.entry, 0).size()),
            within(
                result.ranges.value(m_summaries.at(r.entry).subtextField), summaryPart(r.entry, 1).size()) });
    }
    return hits;
}
