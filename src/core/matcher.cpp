#include "matcher.h"

#include <QSharedData>

#include <algorithm>

namespace Lumora {

namespace {

struct Segment
{
    int start; // first folded character of a word
    int end; // one past the word's last character
    int tokenEnd; // one past the last word character before a blank or punctuation
};

// A text folded for comparison, with the way back to the original text.
struct FoldedText
{
    QString text;
    QVector<int> from; // per folded character: where its source starts in the original
    QVector<int> to; // per folded character: where its source ends in the original
    QVector<Segment> words;
};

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
        f.text += foldCodePoint(point.ucs4);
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
    return f;
}

struct Hit
{
    Matcher::Grade grade = Matcher::NoMatch;
    qreal base = 0; // the grade's score before the field's weight
    QVector<QPair<int, int>> spans; // folded [start, end)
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

bool isWordStartAt(const FoldedText &f, int pos)
{
    return std::any_of(f.words.cbegin(), f.words.cend(), [pos](const Segment &s) { return s.start == pos; });
}

// The pieces of @p word, each the beginning of one of consecutive words from word @p index on.
// @p failed remembers the (word, position) pairs that lead nowhere, which keeps hostile texts
// ("a a a a ...") from taking exponential time.
bool initials(const FoldedText &f, const QString &word, int first, int index, int pos,
    QVector<QPair<int, int>> *spans, QVector<bool> *failed)
{
    if (pos == word.size()) {
        return index - first >= 2;
    }
    if (index >= f.words.size()) {
        return false;
    }
    const int state = index * (word.size() + 1) + pos;
    if (failed->at(state)) {
        return false;
    }
    const Segment &s = f.words.at(index);
    const int longest = std::min(int(word.size()) - pos, s.end - s.start);
    for (int length = longest; length >= 1; --length) {
        if (QStringView(f.text).mid(s.start, length) != QStringView(word).mid(pos, length)) {
            continue;
        }
        spans->append({ s.start, s.start + length });
        if (initials(f, word, first, index + 1, pos + length, spans, failed)) {
            return true;
        }
        spans->removeLast();
    }
    // A dead end from here is one for every first word after this one as well, since the number
    // of pieces only matters once the word is used up, and then at least two are taken anyway.
    if (index > first) {
        (*failed)[state] = true;
    }
    return false;
}

// Optimal string alignment distance of @p a to @p b, or to the best beginning of @p b when
// @p prefix; more than @p limit is reported as limit + 1.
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
    QVector<int> previous2(n + 1), previous(n + 1), current(n + 1);
    for (int j = 0; j <= n; ++j) {
        previous[j] = j;
    }
    for (int i = 1; i <= m; ++i) {
        current[0] = i;
        int rowMin = current[0];
        for (int j = 1; j <= n; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            int d = std::min({ previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost });
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1)) {
                d = std::min(d, previous2[j - 2] + 1);
            }
            current[j] = d;
            rowMin = std::min(rowMin, d);
        }
        if (rowMin > limit) {
            return limit + 1;
        }
        std::swap(previous2, previous);
        std::swap(previous, current);
    }
    // previous now holds the last row.
    if (!prefix) {
        return n == b.size() ? previous[n] : limit + 1;
    }
    int best = limit + 1;
    for (int j = std::max(1, m - limit); j <= n; ++j) {
        if (previous[j] <= best) { // the longest beginning among equals
            best = previous[j];
            *matchedLength = j;
        }
    }
    return best;
}

Hit gradeWord(const FoldedText &f, const QString &word)
{
    Hit hit;
    const int m = word.size();
    if (m == 0 || f.text.size() == 0) {
        return hit;
    }
    const auto plain = [&hit](Matcher::Grade grade, int start, int end) {
        hit.grade = grade;
        hit.base = baseOf(grade);
        hit.spans = { { start, end } };
        return hit;
    };
    if (f.text == word) {
        return plain(Matcher::Exact, 0, m);
    }
    if (f.text.startsWith(word)) {
        return plain(Matcher::Prefix, 0, m);
    }
    int substring = -1;
    for (int pos = f.text.indexOf(word, 1); pos >= 0; pos = f.text.indexOf(word, pos + 1)) {
        if (isWordStartAt(f, pos)) {
            return plain(Matcher::WordPrefix, pos, pos + m);
        }
        if (substring < 0) {
            substring = pos;
        }
    }
    if (m >= 2 && !word.contains(QLatin1Char(' '))) {
        QVector<bool> failed(f.words.size() * (m + 1), false);
        for (int index = 0; index < f.words.size(); ++index) {
            QVector<QPair<int, int>> spans;
            if (initials(f, word, index, index, 0, &spans, &failed)) {
                hit.grade = Matcher::Initials;
                hit.base = baseOf(Matcher::Initials);
                hit.spans = spans;
                return hit;
            }
        }
    }
    if (m < 3) {
        return hit;
    }
    if (substring >= 0) {
        return plain(Matcher::Substring, substring, substring + m);
    }
    if (word.contains(QLatin1Char(' '))) {
        return hit; // a phrase only matches as a whole
    }

    // Fuzzy: the best of the subsequence and the typo reading, both within one word.
    const int allowedSkips = std::max(1, m / 4);
    const int typoLimit = m >= 8 ? 2 : (m >= 4 ? 1 : 0);
    for (const Segment &s : f.words) {
        if (f.text.at(s.start) == word.at(0)) {
            QVector<QPair<int, int>> spans;
            int at = s.start;
            int skipped = 0;
            int i = 0;
            for (; i < m && at < s.tokenEnd && skipped <= allowedSkips; ++at) {
                if (f.text.at(at) == word.at(i)) {
                    if (!spans.isEmpty() && spans.last().second == at) {
                        spans.last().second = at + 1;
                    } else {
                        spans.append({ at, at + 1 });
                    }
                    ++i;
                } else {
                    ++skipped;
                }
            }
            if (i == m && skipped <= allowedSkips) {
                const qreal base = baseOf(Matcher::Subsequence) - 0.01 * skipped;
                if (base > hit.base) {
                    hit.grade = Matcher::Subsequence;
                    hit.base = base;
                    hit.spans = spans;
                }
            }
        }
        if (typoLimit > 0) {
            const QStringView candidate = QStringView(f.text).mid(s.start, s.tokenEnd - s.start);
            int length = candidate.size();
            // A typo in the beginning of a word counts only when the first letter is right.
            const bool prefix = candidate.at(0) == word.at(0);
            const int distance = editDistance(word, candidate, typoLimit, prefix, &length);
            if (distance <= typoLimit) {
                const qreal base = baseOf(Matcher::Typo) - 0.02 * (distance - 1);
                if (base > hit.base) {
                    hit.grade = Matcher::Typo;
                    hit.base = base;
                    hit.spans = { { s.start, s.start + length } };
                }
            }
        }
    }
    return hit;
}

QVector<TextRange> toRanges(const FoldedText &f, const QVector<QPair<int, int>> &spans)
{
    QVector<TextRange> ranges;
    for (const QPair<int, int> &span : spans) {
        if (span.first >= span.second) {
            continue;
        }
        const int start = f.from.at(span.first);
        const int end = f.to.at(span.second - 1);
        ranges.append(TextRange { start, end - start });
    }
    return normalizedRanges(ranges);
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
    QString folded;
    QStringList words;
};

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
    d->folded = fold(query);
    d->words = d->folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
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

QString Matcher::fold(const QString &text)
{
    return foldText(text).text;
}

Matcher::Result Matcher::match(const Field &field) const
{
    return match(QVector<Field> { field });
}

Matcher::Result Matcher::match(const QVector<Field> &fields) const
{
    Result result;
    if (d->words.isEmpty() || fields.isEmpty()) {
        return result;
    }
    QVector<QVector<QPair<int, int>>> spans(fields.size());

    // The query as one phrase: "text ed" begins "Text Editor".
    qreal phraseScore = 0;
    Grade phraseGrade = NoMatch;
    int phraseField = -1;
    if (d->words.size() > 1) {
        for (int i = 0; i < fields.size(); ++i) {
            const Hit hit = gradeWord(fields.at(i).d->folded, d->folded);
            if (hit.grade >= WordPrefix) {
                spans[i] += hit.spans;
                const qreal score = hit.base * fields.at(i).d->weight;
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
    Grade wordsGrade = Exact;
    int wordsField = -1;
    qreal bestWordScore = 0;
    for (const QString &word : d->words) {
        qreal best = 0;
        Grade grade = NoMatch;
        int bestField = -1;
        for (int i = 0; i < fields.size(); ++i) {
            const Hit hit = gradeWord(fields.at(i).d->folded, word);
            if (hit.grade == NoMatch) {
                continue;
            }
            spans[i] += hit.spans;
            const qreal score = hit.base * fields.at(i).d->weight;
            if (score > best) {
                best = score;
                grade = hit.grade;
                bestField = i;
            }
        }
        if (grade == NoMatch) {
            wordsScore = 0;
            wordsGrade = NoMatch;
            break;
        }
        wordsScore = std::min(wordsScore, best);
        wordsGrade = std::min(wordsGrade, grade);
        if (best > bestWordScore) {
            bestWordScore = best;
            wordsField = bestField;
        }
    }
    if (wordsGrade != NoMatch && d->words.size() > 1) {
        // Words that each equal some field (two keywords, say) still are no exact match: only the
        // whole query equal to a whole field is.
        wordsScore *= s_severalWords;
        wordsGrade = std::min(wordsGrade, Prefix);
    }

    if (phraseGrade == NoMatch && wordsGrade == NoMatch) {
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
    result.ranges.resize(fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        result.ranges[i] = toRanges(fields.at(i).d->folded, spans.at(i));
    }
    return result;
}

} // namespace Lumora
