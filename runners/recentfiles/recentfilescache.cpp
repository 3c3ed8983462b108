/*
 * Holds the parsed list in memory and rereads it only after it was marked stale, and watches the
 * file on disk for real changes. The two classes do not know each other: whoever owns both has to
 * connect changed() to markStale(). Freshness is a comparison of generation numbers, so marking
 * the list stale costs one atomic increment and the next index() call does the reading.
 */
#include "recentfilescache.h"

#include <orvfileutils.h>

#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(RECENT_FILES, "tern5.runner.recentfiles", QtInfoMsg)

RecentFilesCache::RecentFilesCache(QString path)
    : m_path(std::move(path))
{
}

std::shared_ptr<const RecentFilesIndex> RecentFilesCache::read() const
{
    QByteArray contents;
    QString error;
    if (!OrvFileUtils::readUntrustedFile(m_path, RecentFilesList::s_maxFileBytes, &contents, &error)) {
        // No list yet is the usual case on a new account; anything else is worth a line.
        if (QFileInfo::exists(m_path)) {
            qCWarning(RECENT_FILES).noquote() << "Cannot read" << m_path << ":" << error;
        }
        // A failed read gives an empty index, not null. index() stores it like any other, so a
        // missing file is not tried again on each query, only after markStale().
        return std::make_shared<const RecentFilesIndex>();
    }
    return std::make_shared<const RecentFilesIndex>(RecentFilesList::parse(contents));
}

std::shared_ptr<const RecentFilesIndex> RecentFilesCache::index()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_index && m_indexGeneration == m_generation.load()) {
            return m_index;
        }
    }
    QMutexLocker loadLocker(&m_loadMutex);
    // Noted before the read starts. If markStale() raises it from 4 to 5 during the read, the
    // result is stored as 4 and the next call reads again.
    const quint64 generation = m_generation.load();
    {
        // Another caller may have read it while we waited.
        QMutexLocker locker(&m_mutex);
        if (m_index && m_indexGeneration == generation) {
            return m_index;
        }
    }
    // Runs without the state lock, so current() is not held up by a slow disk.
    std::shared_ptr<const RecentFilesIndex> fresh = read();
    ++m_reads;
    QMutexLocker locker(&m_mutex);
    m_index = std::move(fresh);
    m_indexGeneration = generation;
    return m_index;
}

std::shared_ptr<const RecentFilesIndex> RecentFilesCache::current() const
{
    QMutexLocker locker(&m_mutex);
    return m_index;
}

void RecentFilesCache::markStale()
{
    ++m_generation;
}

RecentFilesWatcher::RecentFilesWatcher(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RecentFilesWatcher::check);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &RecentFilesWatcher::check);
    // Taken before rearm(), whose check() would otherwise compare the file with an empty stamp and
    // report an existing file as changed.
    m_seen = stamp();
    rearm();
}

RecentFilesWatcher::Stamp RecentFilesWatcher::stamp() const
{
    struct stat info;
    Stamp s;
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        // The default stamp has exists set to false, so both creating and deleting the file show
        // up as a difference.
        return s;
    }
    s.exists = true;
    s.size = info.st_size;
    s.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    s.inode = info.st_ino;
    return s;
}

void RecentFilesWatcher::rearm()
{
    const QString folder = QFileInfo(m_path).path();
    if (!m_watcher.directories().contains(folder) && QFileInfo(folder).isDir()) {
        m_watcher.addPath(folder);
    }
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path)) {
        m_watcher.addPath(m_path);
    }
    // Checked after the watches are in place, so a change made just before they were added is
    // still noticed.
    check();
}

void RecentFilesWatcher::check()
{
    // A file replaced by a rename is no longer watched: watch the new one.
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path)) {
        m_watcher.addPath(m_path);
    }
    const Stamp now = stamp();
    if (now == m_seen) {
        return;
    }
    // Stored before the signal goes out: one replacement may trigger both the file and the folder
    // watch, and the second check() then finds nothing new.
    m_seen = now;
    Q_EMIT changed();
}
