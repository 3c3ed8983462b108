#include "placesfinder.h"

#include <orvprotocolinfo.h>
#include <orvshell.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace PlacesFinder {

QString localPath(const QString &query)
{
    if (query.isEmpty()) {
        return QString();
    }
    if (query.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(query);
        return url.isValid() && url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
    }
    if (query.contains(QLatin1String("://"))) {
        return QString();
    }
    const QString expanded = OrvShell::tildeExpand(query);
    if (expanded.startsWith(QLatin1Char('~'))) {
        // "~someone" for a user that does not exist.
        return QString();
    }
    if (QDir::isRelativePath(expanded)) {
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

    QStringList picked;
    for (Qt::CaseSensitivity cs : { Qt::CaseSensitive, Qt::CaseInsensitive }) {
        for (const QString &name : children) {
            if (picked.size() == limit) {
                break;
            }
            // The folder typed in full is the exact match already.
            if (name != rest && name.startsWith(rest, cs) && !picked.contains(name)) {
                picked.append(name);
            }
        }
    }
    for (int i = 0; i < picked.size(); ++i) {
        const bool sameCase = picked.at(i).startsWith(rest);
        Place place;
        place.kind = Place::Completion;
        place.text = typedParent + picked.at(i);
        place.completion = place.text + QLatin1Char('/');
        place.url = QUrl::fromLocalFile(QDir(parent).filePath(picked.at(i)));
        place.iconName = QStringLiteral("folder");
        place.mimeType = QStringLiteral("inode/directory");
        place.relevance = (sameCase ? 0.6 : 0.5) - 0.001 * i;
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
