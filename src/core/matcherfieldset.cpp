/*
 * Packs the folded fields of a candidate into one block of memory, walks their words for an index,
 * and writes and reads the block as bytes. create() measures all fields first, then allocates once
 * and fills in headers, distinct weights, texts, words and position pairs, in that order. A set
 * that does not fit 16-bit positions keeps its fields in unpacked instead, so every reader has to
 * look there before it touches the block. fromData() builds the same layout as create(), but from
 * untested bytes, and hands the set over only after its checks have passed.
 */
#include "matcher_p.h"
#include "matcherfieldset_p.h"

#include <QVarLengthArray>

#include <cstring>

#include <algorithm>

namespace Lumora {

using namespace MatcherDetail;

namespace {

// Rounds up to the next multiple of the alignment, for sizes that are not negative: 7 bytes at
// alignment 4 give 10 / 4 * 4 = 8, and 8 stays 8.
int alignUp(int bytes, int alignment)
{
    return (bytes + alignment - 1) / alignment * alignment;
}

} // namespace

// Works in two passes over the fields, which have to skip and count alike: the first one's totals
// fix the offsets that the second one writes to. The result has no owner yet; the FieldSet
// constructors put it into their shared pointer.
MatcherFieldSetPrivate *MatcherFieldSetPrivate::create(const QVector<Matcher::Field> &fields)
{
    // Offsets, counts and positions are kept in 16 bits. Stopping one short of 0xffff leaves that
    // value free for s_noMap in the saved form.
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
        // A field that folds to nothing gets no header, but it still counts in fieldCount, and the
        // fields after it keep their index.
        if (f.text.isEmpty()) {
            continue;
        }
        ++stored;
        // placeOf() gives the weight's place in the list of distinct weights, which the headers
        // store instead of the weight itself. A negative place means that the set cannot be
        // packed.
        fits = fits && placeOf(weights, MatcherPrivate::data(fields.at(i)).weight) >= 0;
        chars += f.text.size();
        words += f.words.size();
        // Only a text whose folded positions differ from the original ones needs a map, with one
        // pair per folded character: "Straße" folds to the 7 characters of "strasse" and takes 7
        // pairs, or 28 bytes.
        if (!oneToOne[i]) {
            pairs += f.text.size();
        }
        // Original positions go up to the original text's length.
        fits = fits && MatcherPrivate::data(fields.at(i)).text.size() <= limit;
    }
    fits = fits && chars <= limit && words <= limit && pairs <= limit;

    // The texts follow the weights, so this has to wait until the loop has found all distinct
    // weights.
    const int textOffset = textsAt(stored, int(weights.size()));
    const int wordOffset = alignUp(textOffset + chars * 2, alignof(PackedSegment));
    const int mapOffset = alignUp(wordOffset + words * int(sizeof(PackedSegment)), alignof(quint16));
    const int bytes = fits ? mapOffset + pairs * 4 : 0;

    // Object and block share one allocation, with the block right behind the object. A set that
    // does not fit asks for no block at all.
    void *memory = ::operator new(sizeof(MatcherFieldSetPrivate) + size_t(bytes));
    auto *d = new (memory) MatcherFieldSetPrivate;
    d->fieldCount = fields.size();
    if (!fits) {
        // This list is not empty here, as it takes too many fields or a field with text to fail
        // the limits. That is why a test for an empty unpacked list tells the two forms apart.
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
        // Each weight is in the list since the first pass, so this only looks up its place, and
        // the copy in the block stays complete.
        h.weight = quint8(placeOf(weights, MatcherPrivate::data(fields.at(i)).weight));
        // Only the start is kept. Where the text and the words end follows from the next header or
        // from the totals, so texts and words must lie in header order without gaps.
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
            // Two values per folded character, the start and the end of what it came from in the
            // original text.
            for (int c = 0; c < f.text.size(); ++c) {
                map[2 * pairAt] = quint16(f.from.at(c));
                map[2 * pairAt + 1] = quint16(f.to.at(c));
                ++pairAt;
            }
        }
    }
    return d;
}

// Even a default set gets a private object, with no fields in it, so the other methods can use d
// without a null check.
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

// Counts blank fields too, so it can be larger than the number of stored ones.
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
        // Words may overlap, because a word can start inside a run of letters: "LibreOffice" gives
        // "libreoffice" and also "office".
        for (int w = 0; w < view.wordCount; ++w) {
            visit(view.text.mid(view.words[w].start, view.words[w].tokenEnd - view.words[w].start));
        }
    };
    forEachView(*d, walk);
}

void Matcher::FieldSet::forEachInitialPair(const std::function<void(QChar first, QChar second)> &visit) const
{
    const auto walk = [&visit](const auto &view) {
        // Stops one word early, so a field with fewer than two words gives no pair. "LibreOffice
        // Writer" gives (l, o) and (o, w).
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
        // The current stretch goes from a up to, but not including, b, and a is -1 before the
        // first one. firstTokenEnd is the furthest end of a token that starts at a.
        int covered = 0; // characters before this are done
        int a = -1;
        int b = -1;
        int firstTokenEnd = -1;
        const auto flush = [&] {
            // The stretch is one token only if a token from a reaches b. Tokens at 0 to 4 and 4 to
            // 8 join into 0 to 8, but the first ends at 4, so all eight characters are added.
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
            // A token that overlaps or touches the stretch extends it. In "libreoffice" the token
            // at 5 ends at 11 like the one at 0, so the stretch remains a single token.
            if (a >= 0 && start <= b) {
                b = std::max(b, end);
                if (start == a) {
                    firstTokenEnd = std::max(firstTokenEnd, end);
                }
                continue;
            }
            flush();
            // The gap between two stretches lies outside every token. In "text editor" the first
            // stretch ends at 4 and the next starts at 5, which adds the blank.
            for (int c = covered; c < start; ++c) {
                add(view.text.at(c));
            }
            a = start;
            b = end;
            firstTokenEnd = end;
        }
        // The last stretch is still open when the words run out; closing it also moves covered to
        // its end, from where the rest of the text is added.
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

// Writes as many bytes as T has, so callers name T outright: a change of type there changes the
// format.
template<typename T> void put(QByteArray *out, T value)
{
    out->append(reinterpret_cast<const char *>(&value), int(sizeof value));
}

// Copies the bytes instead of casting the pointer, since a value in the data may lie at any
// address.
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
    // Empty bytes stand for a set that cannot be saved. A set without fields is different: it
    // gives the five counts, all zero.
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
        // The pairs of a mapped field start where those of the mapped fields before it end. That
        // start is below the limit of 0xfffe, so it cannot be mistaken for s_noMap.
        const quint16 map = h.mapped ? quint16(pair) : s_noMap;
        pair += h.mapped ? set.size(k) : 0;
        for (const int v :
            { int(h.text), set.size(k), int(h.words), set.wordCount(k), int(map), int(h.field) }) {
            put<quint16>(&out, quint16(v));
        }
    }
    const char *block = set.block();
    // The three parts are written back to back, without the gaps that alignment may leave in the
    // block, so fromData() copies them one by one.
    out.append(block + set.textOffset, usedChars * 2);
    out.append(block + set.wordOffset, words * int(sizeof(PackedSegment)));
    out.append(block + set.mapOffset, pairs * 4);
    return out;
}

// Checks sizes before it allocates, headers before it copies the parts, and words before it reads
// characters at their positions. The target set is assigned in the last step only, so a failure
// leaves it as it was.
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
    // The same limits as in create(). They also keep the sizes worked out below small enough for
    // int.
    if (fieldCount > limit || stored > fieldCount || chars > limit || words > limit || pairs > limit) {
        return false;
    }
    // The size has to fit exactly. One stored field of 11 characters and 2 words without a map
    // takes 20 + 20 + 22 + 12 = 74 bytes.
    const qint64 expected = s_countFields * 4 + qint64(stored) * s_headerBytes + qint64(chars) * 2
        + qint64(words) * 6 + qint64(pairs) * 4;
    if (size != expected) {
        return false;
    }
    at += s_countFields * 4;

    // The distinct weights first: the block's layout depends on how many there are.
    // Each header begins with its weight.
    const auto weightIn = [](const char *header) {
        // Clamped as in the constructor of Field, NaN included, so that scores stay in their range
        // whatever the bytes hold.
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
        // Each header has to start where the one before it ended, because the block keeps no
        // sizes: after texts of 4 and 6 characters the third starts at 10. Strictly rising field
        // numbers below fieldCount rule out duplicates and keep the index within the ranges that
        // match() makes.
        if (textSize == 0 || h.text != textAt || h.words != wordAt || (h.mapped && map != pairAt)
            || h.field >= fieldCount || int(h.field) <= previousField) {
            return false;
        }
        textAt += textSize;
        wordAt += wordCount;
        pairAt += h.mapped ? textSize : 0;
        previousField = h.field;
    }
    // The sums must use up the totals, as the last field's size is worked out from them.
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
        // A pair that ends before it starts is no range of the original text.
        if (map[2 * p] > map[2 * p + 1]) {
            return false;
        }
    }
    for (quint32 k = 0; k < stored; ++k) {
        MatcherFieldSetPrivate::Header &h = headers[k];
        // view() depends on the headers and totals, which is why the words are checked in a loop
        // of their own after all headers are in place.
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
        // The bit sets are not part of the data. They are worked out from the checked text and
        // words, so mayMatch() cannot disagree with what the set holds.
        h.characters = bitsOf(view.text);
        // The text has at least one character, as empty ones were refused above. Its first
        // character counts as a start even when no word begins there.
        h.wordStarts = bitOf(view.text.at(0));
        for (int w = 0; w < view.wordCount; ++w) {
            h.wordStarts |= bitOf(view.text.at(view.words[w].start));
        }
    }
    // From here on the set shares the object with owner, whose own reference ends on return.
    set->d = owner;
    return true;
}

} // namespace Lumora
