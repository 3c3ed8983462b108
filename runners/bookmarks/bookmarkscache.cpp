/*
 * Finds the browsers' bookmark files, fingerprints them and keeps one shared index of their
 * contents. BookmarksCache::index() drives it: find() lists the sources, stamp() describes their
 * present state, and read() runs only when that differs from the stored stamp or there is no index
 * yet. find() and stamp() both go through profileLists() and s_chromiumBrowsers, so a location
 * added there is both searched and watched.
 */
#include "bookmarkscache.h"

#include <orvfileutils.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/stat.h>

// Debug messages of this category are off by default; the warnings of read() are shown.
Q_LOGGING_CATEGORY(BOOKMARKS, "tern5.runner.bookmarks", QtInfoMsg)

namespace {

// The Chromium-based browsers read, with the folder each keeps under the configuration folder.
const struct
{
    const char *folder;
    const char *browser;
} s_chromiumBrowsers[] = { { "chromium", "Chromium" }, { "google-chrome", "Google Chrome" } };

// At most this many profiles of one browser.
const int s_maxProfiles = 64;

// Appends one record: the path, a NUL (which no path can contain), then size, modification time,
// change time and inode, or "-" when stat() fails. A file appearing or vanishing thus alters the
// stamp. The change time catches an edit whose modification time was set back, the inode a file
// replaced by another.
void appendStamp(QByteArray *stamp, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    stamp->append(name).append('\0');
    if (::stat(name.constData(), &info) != 0) {
        stamp->append("-\n");
        return;
    }
    stamp->append(QByteArray::number(qint64(info.st_size)) + ' '
        + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' '
        + QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(info.st_ctim.tv_nsec)) + ' ' + QByteArray::number(quint64(info.st_ino))
        + '\n');
}

} // namespace

BookmarkSources::BookmarkSources(QString home, QString configHome)
    : m_home(std::move(home))
    , m_configHome(std::move(configHome))
{
}

BookmarkSources BookmarkSources::forUser()
{
    return BookmarkSources(
        QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// The order counts: sources from the first list are read first, and BookmarksIndex keeps the first
// title it meets for a URL.
QStringList BookmarkSources::profileLists() const
{
    return { m_home + QStringLiteral("/.mozilla/firefox/profiles.ini"),
        m_configHome + QStringLiteral("/mozilla/firefox/profiles.ini") };
}

QVector<BookmarkSources::Source> BookmarkSources::find() const
{
    QVector<Source> sources;
    // Both lists may name the same profile; its database is taken once.
    QSet<QString> seen;
    for (const QString &list : profileLists()) {
        QByteArray ini;
        if (!OrvFileUtils::readUntrustedFile(list, Bookmarks::s_maxIniBytes, &ini)) {
            continue;
        }
        const QStringList profiles = Bookmarks::parseFirefoxProfiles(ini, QFileInfo(list).path());
        for (int i = 0; i < profiles.size() && i < s_maxProfiles; ++i) {
            // Not checked for existence: stamp() records an absent database as "-", so its later
            // creation is noticed, and read() passes over it until then.
            const QString places = profiles.at(i) + QStringLiteral("/places.sqlite");
            if (!seen.contains(places)) {
                seen.insert(places);
                sources.append(Source { Source::Firefox, places, QStringLiteral("Firefox") });
            }
        }
    }
    for (const auto &browser : s_chromiumBrowsers) {
        const QDir folder(m_configHome + QLatin1Char('/') + QLatin1String(browser.folder));
        // Sorted by name so that unchanged folders give the same sequence, and with it the same
        // stamp, every time. A browser that is not installed gives an empty list.
        const QStringList profiles = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        int taken = 0;
        for (const QString &profile : profiles) {
            const QString file = folder.filePath(profile) + QStringLiteral("/Bookmarks");
            // Only folders holding a "Bookmarks" file count towards the limit; other folders
            // beside the profiles use none of it.
            if (taken < s_maxProfiles && QFileInfo(file).isFile()) {
                ++taken;
                sources.append(Source { Source::Chromium, file, QString::fromLatin1(browser.browser) });
            }
        }
    }
    return sources;
}

// Source paths are part of the stamp, so a source that find() newly lists changes it even if no
// other file did.
QByteArray BookmarkSources::stamp(const QVector<Source> &sources) const
{
    QByteArray stamp;
    for (const QString &list : profileLists()) {
        appendStamp(&stamp, list);
    }
    for (const auto &browser : s_chromiumBrowsers) {
        // A profile added or removed changes its browser's folder.
        appendStamp(&stamp, m_configHome + QLatin1Char('/') + QLatin1String(browser.folder));
    }
    for (const Source &source : sources) {
        appendStamp(&stamp, source.path);
        if (source.kind == Source::Firefox) {
            // Firefox may write new bookmarks to the log alone, leaving the database file
            // untouched for a while.
            appendStamp(&stamp, source.path + QStringLiteral("-wal"));
        }
    }
    return stamp;
}

// One failing source does not stop the others: its warning is logged and the loop goes on with
// what was gathered so far.
QVector<Bookmark> BookmarkSources::read(const QVector<Source> &sources)
{
    QVector<Bookmark> bookmarks;
    for (const Source &source : sources) {
        QString error;
        if (source.kind == Source::Firefox) {
            QVector<Bookmark> found;
            if (!QFileInfo::exists(source.path)) {
                continue; // a profile never started has no database yet
            }
            if (!Bookmarks::readFirefoxPlaces(source.path, &found, &error)) {
                qCWarning(BOOKMARKS).noquote()
                    << "Cannot read the bookmarks of" << source.path << ":" << error;
                continue;
            }
            bookmarks += found;
        } else {
            QByteArray json;
            if (!OrvFileUtils::readUntrustedFile(source.path, Bookmarks::s_maxJsonBytes, &json, &error)) {
                qCWarning(BOOKMARKS).noquote() << "Cannot read" << source.path << ":" << error;
                continue;
            }
            bookmarks += Bookmarks::parseChromiumBookmarks(json, source.browser);
        }
    }
    return bookmarks;
}

BookmarksCache::BookmarksCache(BookmarkSources sources)
    : m_sources(std::move(sources))
{
}

std::shared_ptr<const BookmarksIndex> BookmarksCache::index()
{
    // Held to the end, so callers arriving during a read wait here and then find the new index.
    QMutexLocker locker(&m_mutex);
    // exchange() takes the request and clears it in one step, so one caller per beginSession()
    // goes on to look at the files.
    if (m_index && !m_check.exchange(false)) {
        return m_index;
    }
    // Needed for the first call, where the missing index skips the exchange() above. It is cleared
    // before the files are looked at, so a beginSession() during the read stays pending for the
    // next call.
    m_check = false;
    const QVector<BookmarkSources::Source> sources = m_sources.find();
    // Taken before the files are read: a change made during the read then differs from this stamp
    // and is picked up at the next check. Taken afterwards, it would hide that change.
    QByteArray stamp = m_sources.stamp(sources);
    if (m_index && stamp == m_stamp) {
        return m_index;
    }
    // A new object replaces the old one instead of altering it, so callers still holding the
    // previous index can go on searching it.
    m_index = std::make_shared<const BookmarksIndex>(BookmarkSources::read(sources));
    m_stamp = std::move(stamp);
    ++m_reads;
    return m_index;
}
