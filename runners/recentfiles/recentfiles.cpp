/*
 * Reads the XML of a recently-used list into one entry per path, sorted newest first, and builds
 * an index that can be searched by file name and folder. The sort order matters beyond display:
 * the search takes an entry's position as its recency and as the tie-break, so the index expects
 * its files already sorted. The index keeps parallel arrays that share one entry number, and each
 * hit carries that number back to the caller. A search ranks entries first and works out the
 * ranges to highlight only for those it returns.
 */
#include "recentfiles.h"

#include <QDir>
#include <QHash>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>

namespace RecentFilesList {

namespace {

// Missing or unreadable text gives an invalid time, which takeLater() ignores, so callers can pass
// an attribute without checking that it is there. Valid times are converted to UTC.
QDateTime parseTime(const QStringRef &text)
{
    if (text.isEmpty()) {
        return QDateTime();
    }
    // The toolkits write microseconds ("...T10:00:00.123456Z"), which Qt's ISO reader takes.
    QDateTime time = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

// Keeps the later of the two times. An invalid time never replaces anything, and any valid time
// replaces an invalid one.
void takeLater(QDateTime *latest, const QDateTime &time)
{
    if (time.isValid() && (!latest->isValid() || time > *latest)) {
        *latest = time;
    }
}

} // namespace

QVector<RecentFile> parse(const QByteArray &xbel)
{
    QVector<RecentFile> files;
    // Maps a cleaned path to its position in files. The positions hold because files only grows
    // during the loop and is sorted after it.
    QHash<QString, int> byPath;
    QXmlStreamReader xml(xbel);
    // Where we are: inside a <bookmark> we take (current >= 0), or one we skip.
    int current = -1;
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("bookmark")) {
                // From here on, type and application elements belong to no entry until the next
                // accepted bookmark.
                current = -1;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("bookmark") && xml.namespaceUri().isEmpty()) {
            // Cleared before the checks, so that a rejected bookmark leaves it at -1 and its child
            // elements are not credited to another file.
            current = -1;
            const QUrl url(attributes.value(QLatin1String("href")).toString(), QUrl::StrictMode);
            if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
                continue;
            }
            // Cleaning makes different spellings meet: "/home/u/../u/a.txt" and "/home/u/a.txt"
            // become one key in byPath.
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (!path.startsWith(QLatin1Char('/')) || path == QLatin1String("/")) {
                continue;
            }
            QDateTime used;
            for (const char *name : { "added", "modified", "visited" }) {
                takeLater(&used, parseTime(attributes.value(QLatin1String(name))));
            }
            const auto known = byPath.constFind(path);
            // A repeated path keeps its first URL and its place in files. Making it current lets
            // the child elements of the repeat update the same entry.
            if (known != byPath.constEnd()) {
                current = *known;
                takeLater(&files[current].used, used);
                continue;
            }
            // Tested after the duplicate lookup, so a full list still takes newer times for paths
            // it already holds.
            if (files.size() >= s_maxEntries) {
                continue;
            }
            current = files.size();
            byPath.insert(path, current);
            files.append(RecentFile { path, url, QString(), used });
        } else if (current >= 0 && xml.name() == QLatin1String("mime-type")) {
            files[current].mimeType = attributes.value(QLatin1String("type")).toString();
        } else if (current >= 0 && xml.name() == QLatin1String("application")) {
            // Each application that used the file records when it did last.
            takeLater(&files[current].used, parseTime(attributes.value(QLatin1String("modified"))));
        }
    }
    // Paths are unique here, so comparing them settles every tie between equal times.
    std::stable_sort(files.begin(), files.end(), [](const RecentFile &a, const RecentFile &b) {
        if (a.used != b.used) {
            return a.used > b.used;
        }
        return a.path < b.path;
    });
    return files;
}

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/recently-used.xbel");
}

} // namespace RecentFilesList

RecentFilesIndex::RecentFilesIndex(QVector<RecentFile> files, const QString &home)
    : m_files(std::move(files))
{
    const QString homePath = home.isEmpty() ? QDir::homePath() : QDir::cleanPath(home);
    m_names.reserve(m_files.size());
    m_folders.reserve(m_files.size());
    m_fields.reserve(m_files.size());
    m_signatures.reserve(m_files.size());
    for (const RecentFile &file : qAsConst(m_files)) {
        const int slash = file.path.lastIndexOf(QLatin1Char('/'));
        const QString name = file.path.mid(slash + 1);
        // For "/notes.txt" the last slash is at 0 and left(0) would be empty, hence the explicit
        // root.
        QString folder = slash == 0 ? QStringLiteral("/") : file.path.left(slash);
        // The slash after the home path is needed: with home "/home/u", "/home/u/work" becomes
        // "~/work", but "/home/user2" stays as it is.
        if (homePath != QLatin1String("/")
            && (folder == homePath || folder.startsWith(homePath + QLatin1Char('/')))) {
            folder = QLatin1Char('~') + folder.mid(homePath.size());
        }
        m_names.append(name);
        m_folders.append(folder);
        // search() relies on this order: field 0 is the name and field 1 the folder, both for the
        // exact flag and for the ranges.
        const QVector<Lumora::Matcher::Field> fields { Lumora::Matcher::Field(name, 1.0),
            Lumora::Matcher::Field(folder, 0.6) };
        m_signatures.append(Lumora::Matcher::signature(fields));
        m_fields.append(Lumora::Matcher::FieldSet(fields));
    }
}

QVector<RecentFilesIndex::Hit> RecentFilesIndex::search(
    const QString &query, int limit, const Exists &exists) const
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
    const int count = m_files.size();
    QVector<Ranked> ranked;
    std::vector<char> seen(count, 0);
    const auto rank = [&](bool fuzzy) {
        for (int i = 0; i < count; ++i) {
            if (seen[i] || !matcher.mayMatch(m_signatures.at(i), fuzzy)) {
                continue;
            }
            const Lumora::Matcher::Result result = matcher.rank(m_fields.at(i), fuzzy);
            if (!result.isMatch()) {
                continue;
            }
            seen[i] = 1;
            // The entries are ordered most recent first. Recency adds less than the smallest step
            // between two grades of the matcher (0.05, times 0.9 here).
            const qreal recency = 1.0 - qreal(i) / count;
            // Of 100 entries the first gains 0.04 and the last 0.0004, so recency never bridges
            // the 0.045 that one step is worth after scaling. A query equal to a folder is not
            // marked exact, since only field 0 counts for that.
            ranked.append(Ranked { i, 0.9 * result.score + 0.04 * recency,
                result.field == 0 && result.grade == Lumora::Matcher::Exact });
        }
    };
    rank(false);
    // Typos and subsequences are for a query that nothing matches plainly: they score below every
    // plain grade, and looking for them costs most of a search.
    if (ranked.isEmpty()) {
        rank(true);
    }
    // The entry number breaks ties, so the result does not depend on std::sort being unstable.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        return a.relevance != b.relevance ? a.relevance > b.relevance : a.entry < b.entry;
    });

    QVector<Hit> hits;
    for (const Ranked &r : qAsConst(ranked)) {
        if (hits.size() >= limit) {
            break;
        }
        // Entries that are gone do not use up the limit; the next best candidate takes their
        // place. An empty function skips the test.
        if (exists && !exists(m_files.at(r.entry).path)) {
            continue;
        }
        // The ranking pass kept only scores, so the match is run again for the ranges. value()
        // gives an empty list for a field that has none.
        const Lumora::Matcher::Result result = matcher.match(m_fields.at(r.entry));
        hits.append(Hit { r.entry, r.relevance, r.exact, result.ranges.value(0), result.ranges.value(1) });
    }
    return hits;
}
