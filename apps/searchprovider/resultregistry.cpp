#include "resultregistry.h"

#include <abstractrunner.h>

#include <QCryptographicHash>

#include <algorithm>

using Lumora::QueryMatch;

namespace Provider {

namespace {

// Unreserved characters are never encoded; these printable ones are kept too. "%" and "#" are
// always encoded, and "/" in the runner's part, so that no two matches share an id.
QString encodePart(const QString &part, bool keepSlash)
{
    static const QByteArray kept(" !\"$&'()*+,:;<=>?@[\\]^`{|}");
    static const QByteArray keptWithSlash = kept + '/';
    return QString::fromLatin1(part.toUtf8().toPercentEncoding(keepSlash ? keptWithSlash : kept));
}

// Each text is preceded by its length, so that no two pairs of texts hash alike by moving characters
// from one to the other.
QString shownDigest(const QueryMatch &match)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &text : { match.text(), match.subtext() }) {
        const QByteArray utf8 = text.toUtf8();
        hash.addData(QByteArray::number(utf8.size()) + ':');
        hash.addData(utf8);
    }
    return QString::fromLatin1(hash.result().toHex().left(ResultRegistry::digestLength));
}

} // namespace

QString ResultRegistry::idOf(const QueryMatch &match, int occurrence)
{
    const Lumora::AbstractRunner *runner = match.runner();
    QString id = encodePart(runner ? runner->id() : QString(), false) + QLatin1Char('/')
        + encodePart(match.id(), true) + QLatin1Char('#') + shownDigest(match);
    if (occurrence > 1) {
        id += QLatin1Char('#') + QString::number(occurrence);
    }
    return id;
}

QStringList ResultRegistry::remember(const QList<QueryMatch> &rankedMatches)
{
    ++m_resultSet;
    QStringList ids;
    QHash<QString, int> occurrences;
    for (const QueryMatch &match : rankedMatches) {
        if (ids.size() >= maxResults) {
            break;
        }
        if (!match.isValid()) {
            continue;
        }
        const QString base = idOf(match);
        const int occurrence = ++occurrences[base];
        const QString id = occurrence > 1 ? idOf(match, occurrence) : base;
        m_entries.insert(id, Entry { match, m_resultSet });
        ids.append(id);
    }
    // Forget what no recent result set gave out.
    if (m_resultSet > quint64(keptResultSets)) {
        const quint64 oldest = m_resultSet - keptResultSets;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            it = it->resultSet <= oldest ? m_entries.erase(it) : std::next(it);
        }
    }
    return ids;
}

QueryMatch ResultRegistry::find(const QString &id) const
{
    return m_entries.value(id).match;
}

QList<QueryMatch> bestFirst(QList<QueryMatch> matches)
{
    // operator< says which of two ranks lower; swapping the arguments ranks the best first.
    std::stable_sort(
        matches.begin(), matches.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
    return matches;
}

} // namespace Provider
