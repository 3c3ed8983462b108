/*
 * Folds a text into the form the matcher compares, keeping the way back to the original and the
 * word boundaries. foldText() first gathers code points with their classes, then walks them once
 * to write folded characters, source ranges and words side by side. The bit sets are computed
 * last, from the finished text and words. isOneToOne() then tells whether the source ranges can be
 * worked out from the folded text alone.
 */
#include "textfolding_p.h"

namespace Lumora {
namespace MatcherDetail {

namespace {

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
    // ASCII has no marks to strip and no expanding case, so lower-casing is enough.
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
        // Decomposition has split "é" into "e" and an accent, so dropping marks here leaves "e". A
        // code point that is only a mark yields an empty string.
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

// Other covers punctuation and symbols that stay in the folded text but belong to no word: "c++"
// keeps all three characters, with the word covering just "c".
enum CharClass { Blank, Other, Lower, Upper, Digit };

CharClass classOf(uint ucs4)
{
    // Tested before the category, which would put "-" or "_" under Other and keep them in the
    // text.
    if (isBlankLike(ucs4)) {
        return Blank;
    }
    switch (QChar::category(ucs4)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Titlecase:
        return Upper;
    // Letters without case count as Lower, so a capital following one begins a new word.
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

} // namespace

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
        // An "e" followed by a separate accent becomes one point with pos 0 and end 2, so a match
        // on it covers both. A mark at the very start has no letter to join and becomes a point of
        // its own.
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
            // The blank is only noted here and written when a further character follows, so
            // leading and trailing separators vanish and a run gives one blank.
            pendingBlank = !f.text.isEmpty();
            inWord = false;
            previous = Blank;
            continue;
        }
        if (pendingBlank) {
            f.text += QLatin1Char(' ');
            // The blank gets an empty range at the character after it: "a--b" folds to "a b" with
            // from 0, 3, 3 and to 1, 3, 4.
            f.from.append(point.pos);
            f.to.append(point.pos);
            pendingBlank = false;
        }
        // A word starts after a blank or punctuation, or at one of the two camel-case edges below.
        // A digit causes no split, nor does a capital after a digit, so "mp3Player" stays one
        // word.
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
        // One source character may fold to several, and each maps to the whole source: both "s"
        // from the "ß" in "Straße" get the range 4 to 5.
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
        // The first character counts as a start even when it is punctuation and begins no word.
        f.wordStarts = bitOf(f.text.at(0));
    }
    for (const Segment &s : qAsConst(f.words)) {
        f.wordStarts |= bitOf(f.text.at(s.start));
    }
    return f;
}

// "a-b" passes, its blank at index 1 having range 2 to 2. "a--b" fails because its blank maps to
// 3, and "-a" because the dropped separator shifts everything after it. An empty text passes.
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

} // namespace MatcherDetail
} // namespace Lumora
