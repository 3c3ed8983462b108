#include "placesfinder.h"

#include <matcher.h>
#include <orvprotocolinfo.h>
#include <orvshell.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace PlacesFinder {

// Only a path starting with "/" is absolute here: Qt also takes ":/x" as one, a path into the
// resources compiled into the program, which is no place on disk.
static bool isAbsoluteLocalPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/'));
}

QString localPath(const QString &query)
{
    if (query.isEmpty()) {
        return QString();
    }
    if (query.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        // "file:notes.txt" holds a relative path, which would be taken from the working folder.
        const QUrl url(query);
        const QString local = url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString();
        return isAbsoluteLocalPath(local) ? QDir::cleanPath(local) : QString();
    }
    if (query.contains(QLatin1String("://"))) {
        return QString();
    }
    const QString expanded = OrvShell::tildeExpand(query);
    if (expanded.startsWith(QLatin1Char('~'))) {
        // "~someone" for a user that does not exist.
        return QString();
    }
    if (!isAbsoluteLocalPath(expanded)) {
        return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + expanded);
    }
    return QDir::cleanPath(expanded);
}

QUrl networkUrl(const QString &query)
{
    if (query.startsWith(QLatin1String("\\\\"))) {
        QString path = query.mid(2);
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QUrl(QStringLiteral("smb://") + path);
    }
    const QUrl url = QUrl::fromUserInput(query);
    return url.isValid() && !url.scheme().isEmpty() ? url : QUrl();
}

static void addCompletions(const QString &query, int limit, QVector<Place> *places)
{
    const int slash = query.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || limit <= 0) {
        return;
    }
    const QString typedParent = query.left(slash + 1);
    const QString rest = query.mid(slash + 1);
    const QString parent = localPath(typedParent);
    if (parent.isEmpty() || !QFileInfo(parent).isDir()) {
        return;
    }
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (rest.startsWith(QLatin1Char('.'))) {
        filters |= QDir::Hidden;
    }
    const QStringList children = QDir(parent).entryList(filters, QDir::Name);

    // Typed in the same case, a name's beginning wins; then the matcher's order; then the name.
    struct Candidate
    {
        QString name;
        bool sameCase;
        qreal score;
        QVector<Lumora::TextRange> ranges;
    };
    QVector<Candidate> candidates;
    // The matcher reads a dot as a blank, so a hidden name is matched without its dot.
    const bool hidden = rest.startsWith(QLatin1Char('.'));
    const QString wanted = hidden ? rest.mid(1) : rest;
    const Lumora::Matcher matcher(wanted);
    for (const QString &name : children) {
        // The folder typed in full is the exact match already.
        if (name == rest || (hidden && !name.startsWith(QLatin1Char('.')))) {
            continue;
        }
        if (matcher.isEmpty()) {
            candidates.append(Candidate { name, true, 1.0, {} });
            continue;
        }
        const int skipped = hidden ? 1 : 0;
        const Lumora::Matcher::Result result = matcher.match(Lumora::Matcher::Field(name.mid(skipped)));
        if (result.isMatch()) {
            QVector<Lumora::TextRange> ranges = result.ranges.at(0);
            for (Lumora::TextRange &range : ranges) {
                range.start += skipped;
            }
            candidates.append(Candidate { name, name.startsWith(rest), result.score, ranges });
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.sameCase != b.sameCase) {
            return a.sameCase;
        }
        return a.score > b.score;
    });
    if (candidates.size() > limit) {
        candidates.resize(limit);
    }
    for (int i = 0; i < candidates.size(); ++i) {
        const Candidate &candidate = candidates.at(i);
        Place place;
        place.kind = Place::Completion;
        place.text = typedParent + candidate.name;
        place.completion = place.text + QLatin1Char('/');
        place.url = QUrl::fromLocalFile(QDir(parent).filePath(candidate.name));
        place.iconName = QStringLiteral("folder");
        place.mimeType = QStringLiteral("inode/directory");
        // A beginning typed in the same case keeps 0.6, the rest stays below 0.5 as the matcher
        // ranks it; the order of the list is kept within either.
        place.relevance = (candidate.sameCase ? 0.6 : 0.5 * std::min(1.0, candidate.score / 0.9)) - 0.001 * i;
        for (const Lumora::TextRange &range : candidate.ranges) {
            place.matchedRanges.append(
                Lumora::TextRange { range.start + int(typedParent.size()), range.length });
        }
        places->append(place);
    }
}

QVector<Place> find(const QString &query, Lumora::RunnerContext::Type type, int completionLimit)
{
    QVector<Place> places;
    if (type == Lumora::RunnerContext::NetworkLocation) {
        const QUrl url = networkUrl(query);
        if (url.isValid()) {
            Place place;
            place.kind = Place::Network;
            place.text = url.toDisplayString();
            place.url = url;
            place.iconName = OrvProtocolInfo::protocolClass(url.scheme()) == QLatin1String(":internet")
                ? QStringLiteral("network-server")
                : QStringLiteral("folder");
            place.relevance = 1.0;
            place.exact = true;
            places.append(place);
        }
        return places;
    }

    const QString path = localPath(query);
    if (path.isEmpty()) {
        return places;
    }
    const bool typedAsPath = query.contains(QLatin1Char('/')) || query.startsWith(QLatin1Char('~'))
        || query.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
    // QFileInfo follows links, so a dangling link is neither. Devices and FIFOs are left out too:
    // looking at their content for the MIME type could block.
    const QFileInfo info(path);
    if (info.isDir() || (info.isFile() && !info.isExecutable())) {
        Place place;
        place.text = path;
        place.url = QUrl::fromLocalFile(path);
        place.exact = typedAsPath;
        place.relevance = typedAsPath ? 1.0 : 0.6;
        if (info.isDir()) {
            place.kind = Place::Folder;
            place.subtext = QStringLiteral("Open folder");
            place.iconName = QStringLiteral("folder");
            place.mimeType = QStringLiteral("inode/directory");
        } else {
            place.kind = Place::File;
            place.subtext = QStringLiteral("Open file");
            const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
            place.mimeType = mime.name();
            // Without a MIME database every name is empty.
            place.iconName = mime.iconName().isEmpty() ? QStringLiteral("unknown") : mime.iconName();
        }
        places.append(place);
    }
    if (typedAsPath) {
        addCompletions(query, completionLimit, &places);
    }
    return places;
}

} // namespace PlacesFinder
