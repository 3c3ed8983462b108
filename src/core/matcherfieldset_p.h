#ifndef LUMORA_MATCHERFIELDSET_P_H
#define LUMORA_MATCHERFIELDSET_P_H

#include "matcher.h"
#include "textfolding_p.h"

#include <QSharedData>

#include <new>

namespace Lumora {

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
    MatcherDetail::TextView<MatcherDetail::PackedSegment> view(int k) const
    {
        const Header &h = header(k);
        const auto *text = reinterpret_cast<const QChar *>(block() + textOffset) + h.text;
        const auto *words
            = reinterpret_cast<const MatcherDetail::PackedSegment *>(block() + wordOffset) + h.words;
        return MatcherDetail::TextView<MatcherDetail::PackedSegment> { QStringView(text, size(k)), words,
            wordCount(k), h.characters, h.wordStarts };
    }
    MatcherDetail::PositionMap map(int k) const
    {
        const Header &h = header(k);
        MatcherDetail::PositionMap m;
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

} // namespace Lumora

#endif
