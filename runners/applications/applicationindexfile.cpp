/*
 * Flattens a finished index into a stream and rebuilds it from one. The stream carries no tags, so
 * both directions must visit the same values in the same order and widths; a change to one needs
 * the same change in the other. Entry i has its place i in four parallel arrays (summaries, fields
 * and two kinds of signature), and the postings refer to entries by that number. What can be
 * worked out from the rest is not stored but derived again while reading.
 */
#include "applicationindex.h"
#include "bytestream.h"

#include <algorithm>
#include <limits>

/*
 * writeTo(): the index's members one after the other, in this machine's byte order: counts as 32-bit
 * values, each string as its length and UTF-16 units, each field set as its length and
 * Lumora::Matcher::FieldSet::toData(). readFrom() reads them back through ByteReader, which never
 * reads past the end, and checks that every position points into what it belongs to.
 */
namespace {

// Offsets that run from 0 to @p end without going down, with @p count + 1 of them.
bool isOffsets(const QVector<int> &at, int count, int end)
{
    // The size comes first: it proves there is an element for constFirst() and constLast(). With
    // count 2 and end 5, {0, 3, 5} passes, while {0, 5} and {0, 3, 4} fail.
    if (at.size() != count + 1 || at.constFirst() != 0 || at.constLast() != end) {
        return false;
    }
    return std::is_sorted(at.cbegin(), at.cend());
}

bool allBelow(const QVector<int> &values, int bound)
{
    // search() uses these values as subscripts into arrays with one element per entry, so a single
    // one out of range would reach outside them.
    return std::all_of(values.cbegin(), values.cend(), [bound](int v) { return v >= 0 && v < bound; });
}

} // namespace

bool ApplicationIndex::writeTo(ByteWriter &w) const
{
    w.put<qint32>(m_pathPrefixes.size());
    for (const QString &prefix : m_pathPrefixes) {
        w.putString(prefix);
    }
    w.put<qint32>(m_summaries.size());
    w.put<qint32>(m_summaryText.size());
    for (int i = 0; i < m_summaries.size(); ++i) {
        const Summary &s = m_summaries.at(i);
        // textAt is left out, as the reader gets it from the length of the texts before this one.
        // The four offsets below count from the start of this entry's own text.
        w.putString(summaryText(i));
        w.put<qint32>(s.subtextAt);
        w.put<qint32>(s.iconAt);
        w.put<qint32>(s.pathAt);
        w.put<qint32>(s.idAt);
        w.put<qint16>(s.folder);
        w.put<quint8>(s.subtextField);
        const QByteArray fields = m_fields.at(i).toData();
        // The entries already put stay in the writer, so after false its output is incomplete.
        if (fields.isEmpty()) {
            return false;
        }
        w.putBytes(fields);
        w.put<quint64>(m_signatures.at(i).characters);
        w.put<quint64>(m_signatures.at(i).wordStarts);
        w.put<quint64>(m_nameSignatures.at(i).characters);
        w.put<quint64>(m_nameSignatures.at(i).wordStarts);
    }
    w.putString(m_vocabulary.text);
    w.putVector(m_vocabulary.wordAt);
    w.putVector(m_vocabulary.postingAt);
    w.putVector(m_vocabulary.postings);
    w.putVector(m_initialPairs.keys);
    w.putVector(m_initialPairs.postingAt);
    w.putVector(m_initialPairs.postings);
    w.putString(m_separators);
    w.put<qint32>(m_scannedFolders.size());
    for (const QString &folder : m_scannedFolders) {
        w.putString(folder);
    }
    w.flush();
    return w.ok();
}

// Reads into a local index and assigns it last, so every failure leaves this object empty rather
// than half filled.
bool ApplicationIndex::readFrom(ByteReader &r)
{
    *this = ApplicationIndex();
    ApplicationIndex index;
    // The argument is the fewest bytes one item can take: 4 for a string, whose length is written
    // even when it is empty, and 2 for a UTF-16 unit.
    const int prefixes = r.count(4);
    for (int i = 0; i < prefixes && r.ok(); ++i) {
        index.m_pathPrefixes.append(r.getString());
        if (index.m_pathPrefixes.constLast().contains(QChar(0))) {
            return false;
        }
    }
    // Summary::folder is a qint16, so it could not number more prefixes than this.
    if (index.m_pathPrefixes.size() > std::numeric_limits<qint16>::max()) {
        return false;
    }
    // An entry takes far more than 64 bytes, so the count is checked against that.
    const int count = r.count(64);
    // The texts' total length first, so that they are read into a block of their size.
    const int textTotal = r.count(2);
    index.m_summaries.reserve(count);
    index.m_fields.reserve(count);
    index.m_summaryText.reserve(textTotal);
    for (int i = 0; i < count && r.ok(); ++i) {
        Summary s;
        const QString text = r.getString();
        if (index.m_summaryText.size() + text.size() > textTotal) {
            return false;
        }
        s.textAt = index.m_summaryText.size();
        index.m_summaryText += text;
        s.subtextAt = r.get<qint32>();
        s.iconAt = r.get<qint32>();
        s.pathAt = r.get<qint32>();
        s.idAt = r.get<qint32>();
        s.folder = r.get<qint16>();
        s.subtextField = r.get<quint8>();
        // The offsets cut the text into consecutive parts: 8, 20, 20, 25 in a text of 30 give a
        // name of 8 units, a subtext of 12 and an empty icon. Folder -1 refers to no prefix.
        if (!(0 <= s.subtextAt && s.subtextAt <= s.iconAt && s.iconAt <= s.pathAt && s.pathAt <= s.idAt
                && s.idAt <= text.size())
            || s.folder < -1 || s.folder >= index.m_pathPrefixes.size()
            || (s.subtextField != GenericNameField && s.subtextField != CommentField)) {
            return false;
        }
        Lumora::Matcher::FieldSet set;
        // Fields are looked up by number, so the set must reach at least UntranslatedNameField.
        if (!Lumora::Matcher::FieldSet::fromData(r.getBytes(), &set) || set.size() <= UntranslatedNameField) {
            return false;
        }
        Lumora::Matcher::Signature all;
        all.characters = r.get<quint64>();
        all.wordStarts = r.get<quint64>();
        Lumora::Matcher::Signature names;
        names.characters = r.get<quint64>();
        names.wordStarts = r.get<quint64>();
        index.m_summaries.append(s);
        index.m_fields.append(set);
        index.m_signatures.append(all);
        index.m_nameSignatures.append(names);
    }
    Vocabulary &v = index.m_vocabulary;
    v.text = r.getString();
    v.wordAt = r.getVector<int>();
    v.postingAt = r.getVector<int>();
    v.postings = r.getVector<int>();
    InitialPairs &pairs = index.m_initialPairs;
    pairs.keys = r.getVector<quint32>();
    pairs.postingAt = r.getVector<int>();
    pairs.postings = r.getVector<int>();
    index.m_separators = r.getString();
    const int folders = r.count(4);
    for (int i = 0; i < folders && r.ok(); ++i) {
        index.m_scannedFolders.append(r.getString());
        if (index.m_scannedFolders.constLast().contains(QChar(0))) {
            return false;
        }
    }
    // An empty wordAt must be turned away here: words would be -1, and isOffsets() would accept a
    // size of 0 and then read its first element.
    if (!r.ok() || !r.atEnd() || v.wordAt.isEmpty() || index.m_summaryText.size() != textTotal) {
        return false;
    }
    const int words = v.wordAt.size() - 1;
    // The keys must be in order because markPlain() finds a pair by binary search.
    if (!isOffsets(v.wordAt, words, v.text.size()) || !isOffsets(v.postingAt, words, v.postings.size())
        || !allBelow(v.postings, count)
        || !isOffsets(pairs.postingAt, pairs.keys.size(), pairs.postings.size())
        || !allBelow(pairs.postings, count) || !std::is_sorted(pairs.keys.cbegin(), pairs.keys.cend())) {
        return false;
    }
    // Has to follow the offset checks, since it slices the text by wordAt: {0, 4, 7} gives words
    // of 4 and 3 units. markFuzzy() uses the result to pass over words lacking too many
    // characters.
    v.characters.resize(words);
    for (int w = 0; w < words; ++w) {
        v.characters[w] = Lumora::Matcher::tokenSignature(
            QStringView(v.text).mid(v.wordAt.at(w), v.wordAt.at(w + 1) - v.wordAt.at(w)))
                              .characters;
    }
    *this = index;
    return true;
}
