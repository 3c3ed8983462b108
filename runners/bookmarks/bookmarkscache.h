#ifndef BOOKMARKSCACHE_H
#define BOOKMARKSCACHE_H

#include "bookmarks.h"

#include <QMutex>

#include <atomic>
#include <memory>

/*
 * Where the browsers keep their bookmarks, for the user whose folders are given:
 *
 *   Firefox   every profile listed in "profiles.ini" of ~/.mozilla/firefox and of
 *             $XDG_CONFIG_HOME/mozilla/firefox (newer versions keep it there), its "places.sqlite"
 *   Chromium, Google Chrome
 *             every profile folder ("Default", "Profile 1", ...) of $XDG_CONFIG_HOME/chromium and
 *             $XDG_CONFIG_HOME/google-chrome that holds a "Bookmarks" file
 */
class BookmarkSources
{
public:
    struct Source
    {
        enum Kind { Firefox, Chromium } kind;
        QString path; // places.sqlite or Bookmarks
        QString browser;
    };

    BookmarkSources(QString home, QString configHome);
    // The user's own folders (QDir::homePath(), QStandardPaths::GenericConfigLocation).
    static BookmarkSources forUser();

    // Reads the profile lists; the files found need not exist.
    QVector<Source> find() const;
    // The files find() read and the sources it found, as they are now: size, times and inode of each
    // (and of a database's log), so that a change to any of them is seen without reading them.
    QByteArray stamp(const QVector<Source> &sources) const;
    // Every bookmark of @p sources, in their order; a source that cannot be read is skipped with a
    // warning.
    static QVector<Bookmark> read(const QVector<Source> &sources);

private:
    QStringList profileLists() const;

    const QString m_home;
    const QString m_configHome;
};

/*
 * The bookmarks as last read. The first index() of a session (after beginSession()) looks at the
 * browsers' files, without reading them, and reads them again only when one changed; every other
 * call returns the index it has, so typing never touches the disk.
 *
 * Threads: index() from any thread, concurrently; a caller arriving while the files are looked at
 * or read waits and shares the result. beginSession() never waits.
 */
class BookmarksCache
{
public:
    explicit BookmarksCache(BookmarkSources sources = BookmarkSources::forUser());

    std::shared_ptr<const BookmarksIndex> index();
    void beginSession() { m_check = true; }
    // How often the browsers' files were read.
    int readCount() const { return m_reads.load(); }

private:
    const BookmarkSources m_sources;
    std::atomic<bool> m_check { true };
    std::atomic<int> m_reads { 0 };

    // The cache lock guards the index and the stamp it was read at; held while the files are read.
    QMutex m_mutex;
    std::shared_ptr<const BookmarksIndex> m_index;
    QByteArray m_stamp;
};

#endif
