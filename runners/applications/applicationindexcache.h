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
 */
class ApplicationIndexCache
{
public:
    using Folders = std::function<QStringList()>;

    explicit ApplicationIndexCache(Folders folders = &ApplicationIndex::applicationFolders);

    std::shared_ptr<const ApplicationIndex> index();
    // The index built last; null before the first build. Never builds.
    std::shared_ptr<const ApplicationIndex> current() const;

    void markStale();
    void beginSession();
    int buildCount() const;

private:
    const Folders m_folders;
    std::atomic<bool> m_stale { false };
    std::atomic<bool> m_rebuildPending { false };
    std::atomic<int> m_builds { 0 };

    QMutex m_buildMutex; // held while building; guards m_reported
    QSet<QString> m_reported;
    mutable QMutex m_indexMutex; // guards m_index only, never held for long
    std::shared_ptr<const ApplicationIndex> m_index;
};

#endif
