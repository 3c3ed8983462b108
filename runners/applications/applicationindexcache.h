#ifndef APPLICATIONINDEXCACHE_H
#define APPLICATIONINDEXCACHE_H

#include "applicationindex.h"

#include <QMutex>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

/*
 * When the index is (re)built: lazily, by the first caller of index() (a match on a worker thread),
 * once; afterwards only when the folders changed (markStale()) and a new session has begun
 * (beginSession()). Within a session the index therefore never changes under the user's typing.
 *
 * Threads: index() from any thread, concurrently; callers arriving during a build wait for it and
 * share its result. current(), markStale() and beginSession() never wait for a build, so they are
 * safe on the user-interface thread.
 *
 * Broken desktop files are reported with one warning each (again only when the file changes).
 *
 * On disk: each build is kept in a file (by default "tern5/applications-index" in the user's cache
 * folder), so that the next process loads it in a fraction of the time a build takes. It holds what
 * the index was built from: the folders with their modification times, the desktop files with their
 * modification and change times, sizes and inodes (an edit in place with the times put back still
 * changes the change time), the programs TryExec named and whether they were found, the languages
 * and the desktop in force. It is used only when all of that still holds (every file is looked at,
 * every TryExec looked for again), and never when a file changed so shortly before the build that a
 * later change could keep the same time. The file is outside input, read only when it is a regular
 * file (never a link, never waiting on a FIFO) and only when its checksum holds: one that is not what
 * this version writes is ignored, with one warning when it is broken rather than merely old, and
 * replaced by the next build.
 */
class ApplicationIndexCache
{
public:
    using Folders = std::function<QStringList()>;

    // @p cacheFile empty: "tern5/applications-index" in the user's cache folder, looked up at each
    // build; "-": no file is kept.
    explicit ApplicationIndexCache(
        Folders folders = &ApplicationIndex::applicationFolders, QString cacheFile = {});

    std::shared_ptr<const ApplicationIndex> index();
    // The index built last; null before the first build. Never builds.
    std::shared_ptr<const ApplicationIndex> current() const;

    void markStale();
    // The folders went unwatched for a while (a process that may be gone before a watcher would
    // tell it anything does not watch at first): the next session checks the index against every
    // folder, file and TryExec program it was built from, as for a load from disk, and builds it
    // again when anything changed or the file on disk no longer records this build.
    void markUnverified();
    void beginSession();
    // Indexes made by reading the desktop files, and those loaded from the file on disk.
    int buildCount() const;
    int loadCount() const;

    // The languages and the desktop in force, as the file on disk records them.
    static QString environmentKey();
    // Sets the checksum of the index file @p bytes to match what they hold, for tools and tests that
    // change such a file by hand and want its contents read; false when they are too short to be one.
    static bool reseal(QByteArray *bytes);

private:
    QString cacheFilePath() const;
    // The index kept in the file, when it still holds for @p key; false otherwise.
    // With a null @p index, only whether what the file records still holds, for the build of
    // @p expectedBuild (its start time).
    bool loadLocked(
        const QString &file, const QString &key, ApplicationIndex *index, qint64 expectedBuild = -1);
    void saveLocked(const QString &file, const QString &key, const ApplicationIndex::Sources &sources,
        const ApplicationIndex &index);

    const Folders m_folders;
    const QString m_cacheFile;
    std::atomic<int> m_loads { 0 };
    std::atomic<bool> m_stale { false };
    std::atomic<bool> m_rebuildPending { false };
    std::atomic<bool> m_unverified { false };
    std::atomic<bool> m_verifyPending { false };
    std::atomic<int> m_builds { 0 };

    QMutex m_buildMutex; // held while building; guards m_reported, m_warnedAboutFile and m_builtAt
    qint64 m_builtAt = -1; // when the build of the index in use began, as the file on disk records it
    QSet<QString> m_reported;
    bool m_warnedAboutFile = false;
    mutable QMutex m_indexMutex; // guards m_index only, never held for long
    std::shared_ptr<const ApplicationIndex> m_index;
};

#endif
