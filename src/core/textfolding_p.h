#ifndef LUMORA_TEXTFOLDING_P_H
#define LUMORA_TEXTFOLDING_P_H

#include <QString>
#include <QStringView>
#include <QVector>

// How Lumora::Matcher folds a text for comparison, and the forms its grading reads a folded text in.
// Private to the matcher's files.
namespace Lumora {
namespace MatcherDetail {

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

inline TextView<Segment> viewOf(const FoldedText &f)
{
    return TextView<Segment> { QStringView(f.text), f.words.constData(), int(f.words.size()), f.characters,
        f.wordStarts };
}

// A character's bit in the sets of FoldedText: one each for the small letters and digits, the rest
// share the remaining ones.
inline quint64 bitOf(QChar c)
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

inline quint64 bitsOf(QStringView text)
{
    quint64 bits = 0;
    for (const QChar c : text) {
        bits |= bitOf(c);
    }
    return bits;
}

// Whether more than @p limit bits are set.
inline bool moreBitsThan(quint64 bits, int limit)
{
    for (int i = 0; i <= limit; ++i) {
        if (bits == 0) {
            return false;
        }
        bits &= bits - 1;
    }
    return true;
}

// @p original folded for comparison: each character decomposed, without its combining marks and
// fully case-folded; every run of separators (white space, control characters, "-", "_", ".", "/")
// one blank, none at either end; split into words, camel case included ("libreOffice", "XMLEditor").
FoldedText foldText(const QString &original);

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
bool isOneToOne(const FoldedText &f);

} // namespace MatcherDetail
} // namespace Lumora

#endif
