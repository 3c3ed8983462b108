#ifndef RECENTFILESCACHE_H
#define RECENTFILESCACHE_H

#include "recentfiles.h"

#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(RECENT_FILES)

/*
 * The recently-used list as last read. index() reads it the first time it is asked, and again only
 * after markStale(); between those every caller gets the same index, so typing never reads the file.
 *
 * Threads: index() from any thread, concurrently; a caller arriving during a read waits for it and
 * shares its result. markStale() and current() never wait for a read.
 */
class RecentFilesCache
{
public:
    explicit RecentFilesCache(QString path);

    QString path() const { return m_path; }
    std::shared_ptr<const RecentFilesIndex> index();
    // The index read last; null before the first read. Never reads.
    std::shared_ptr<const RecentFilesIndex> current() const;
    void markStale();
    // How often the list was read.
    int readCount() const { return m_reads.load(); }

private:
    std::shared_ptr<const RecentFilesIndex> read() const;

    const QString m_path;
    std::atomic<int> m_reads { 0 };
    // Bumped by markStale(); a read records the value it started at.
    std::atomic<quint64> m_generation { 1 };

    // The load lock lets one read run at a time; taken before the state lock, never inside it.
    QMutex m_loadMutex;

    // The state lock guards the index and the generation it was read at.
    mutable QMutex m_mutex;
    std::shared_ptr<const RecentFilesIndex> m_index;
    quint64 m_indexGeneration = 0;
};

/*
 * Tells when the list may have changed. The toolkits replace the file (write a new one, rename it
 * over the old), which ends a watch on the file itself, so its folder is watched as well; other
 * programs write to that folder all the time, and a change there counts only when the file's size,
 * time, inode or existence differ from what was last seen. A folder that does not exist yet is
 * looked for again at rearm().
 *
 * Lives on the thread that creates it, whose event loop delivers the changes.
 */
class RecentFilesWatcher : public QObject
{
    Q_OBJECT

public:
    explicit RecentFilesWatcher(const QString &path, QObject *parent = nullptr);

    // Watches what exists of the file and its folder; emits changed() when the file differs from
    // what was last seen (a change missed while nothing could be watched).
    void rearm();

Q_SIGNALS:
    void changed();

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &o) const
        {
            return exists == o.exists && size == o.size && modifiedNs == o.modifiedNs && inode == o.inode;
        }
    };
    Stamp stamp() const;
    void check();

    const QString m_path;
    QFileSystemWatcher m_watcher;
    Stamp m_seen;
};

#endif
