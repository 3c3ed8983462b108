#ifndef SSHHOSTS_H
#define SSHHOSTS_H

#include "sshconfig.h"

#include <matcher.h>
#include <querymatch.h>

#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

// The hosts of one reading of the files, with what the matcher needs of each.
class SshHostIndex
{
public:
    struct Hit
    {
        int host = -1;
        Lumora::Matcher::Result result;
    };

    explicit SshHostIndex(QVector<SshHost> hosts = {});

    const QVector<SshHost> &hosts() const { return m_hosts; }
    // The hosts that fit @p query, best first, at most @p limit; for an empty query every host in
    // name order. The name counts more than the HostName.
    QVector<Hit> search(const QString &query, int limit) const;

private:
    QVector<SshHost> m_hosts;
    QVector<Lumora::Matcher::FieldSet> m_fields;
    QVector<Lumora::Matcher::Signature> m_signatures;
};

/*
 * The hosts of ~/.ssh/config (and the files its Include lines name) and ~/.ssh/known_hosts, read
 * again only when one of those files, or a folder an Include pattern was expanded in, changed:
 * index() compares their size, time and inode with those of the last reading, a few stat() calls,
 * and otherwise hands out the same index. So typing never parses anything.
 *
 * Includes follow ssh: a relative pattern is taken from the ~/.ssh folder, "~/" from the home folder,
 * "*", "?" and "[...]" expand in any part of the path (names starting with "." only for a pattern
 * that does), in name order. A file is read at most once a reading (no loops), at most maxDepth
 * includes deep and maxFiles files in all; each through OrvFileUtils::readUntrustedFile(), at most
 * maxFileBytes.
 *
 * Threads: index() from any thread, concurrently; a caller arriving during a reading waits for it.
 */
class SshHostsCache
{
public:
    static constexpr int maxDepth = 16;
    static constexpr int maxFiles = 256;
    static constexpr qint64 maxFileBytes = 8 * 1024 * 1024;

    // @p sshDir is the ~/.ssh folder; @p homeDir what "~" stands for.
    SshHostsCache(const QString &sshDir, const QString &homeDir);

    std::shared_ptr<const SshHostIndex> index();
    void setReadKnownHosts(bool read);
    // How often the files were read.
    int readCount() const { return m_reads.load(); }

    // The paths @p pattern names, as an Include line of a file in @p sshDir means it; every folder
    // whose listing decided it goes into @p listed.
    static QStringList expandInclude(
        const QString &pattern, const QString &sshDir, const QString &homeDir, QStringList *listed);

private:
    struct Stamp
    {
        QString path;
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &o) const
        {
            return path == o.path && exists == o.exists && size == o.size && modifiedNs == o.modifiedNs
                && inode == o.inode;
        }
    };
    static Stamp stamp(const QString &path);
    bool changedLocked() const;
    void readLocked();
    void readConfig(const QString &path, int depth, QVector<SshHost> *hosts, QStringList *read);

    const QString m_sshDir;
    const QString m_homeDir;
    std::atomic<int> m_reads { 0 };

    // m_mutex guards everything below; a reading runs under it.
    QMutex m_mutex;
    bool m_readKnownHosts = true;
    bool m_stale = true;
    std::shared_ptr<const SshHostIndex> m_index;
    QVector<Stamp> m_stamps;
};

namespace SshHosts {

/*
 * The rows for @p query, what the runner's match() adds:
 *
 *   "web", "db.int", "bastoin"   the hosts whose name (or HostName) fits as the library's matcher
 *                                grades it, at most 20, best first: an exact name as an exact
 *                                match, the rest as possible matches with the matcher's score
 *   "ssh web"                    the same, all as exact matches
 *   "ssh"                        every host (at most 50), in name order
 *
 * Each row's data is the ssh arguments that open it (SshHost::sshArguments()).
 */
QList<Lumora::QueryMatch> matches(Lumora::AbstractRunner *runner, SshHostsCache &cache, const QString &query);

} // namespace SshHosts

#endif
