#include "sshhosts.h"

#include <orvfileutils.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(SSHHOSTS, "tern5.runner.sshhosts", QtInfoMsg)

SshHostIndex::SshHostIndex(QVector<SshHost> hosts)
    : m_hosts(std::move(hosts))
{
    m_fields.reserve(m_hosts.size());
    m_signatures.reserve(m_hosts.size());
    for (const SshHost &host : qAsConst(m_hosts)) {
        const QVector<Lumora::Matcher::Field> fields {
            Lumora::Matcher::Field(host.name, 1.0),
            Lumora::Matcher::Field(host.hostName, 0.6),
        };
        m_fields.append(Lumora::Matcher::FieldSet(fields));
        m_signatures.append(Lumora::Matcher::signature(fields));
    }
}

QVector<SshHostIndex::Hit> SshHostIndex::search(const QString &query, int limit) const
{
    QVector<Hit> hits;
    if (query.trimmed().isEmpty()) {
        for (int i = 0; i < m_hosts.size(); ++i) {
            hits.append(Hit { i, {} });
        }
        std::sort(hits.begin(), hits.end(), [this](const Hit &a, const Hit &b) {
            return m_hosts.at(a.host).name.compare(m_hosts.at(b.host).name, Qt::CaseInsensitive) < 0;
        });
        hits.resize(qMin(hits.size(), limit));
        return hits;
    }
    const Lumora::Matcher matcher(query);
    for (int i = 0; i < m_hosts.size(); ++i) {
        if (!matcher.mayMatch(m_signatures.at(i))) {
            continue;
        }
        const Lumora::Matcher::Result result = matcher.rank(m_fields.at(i));
        if (result.isMatch()) {
            hits.append(Hit { i, result });
        }
    }
    std::sort(hits.begin(), hits.end(), [this](const Hit &a, const Hit &b) {
        if (a.result.score != b.result.score) {
            return a.result.score > b.result.score;
        }
        return m_hosts.at(a.host).name.compare(m_hosts.at(b.host).name, Qt::CaseInsensitive) < 0;
    });
    hits.resize(qMin(hits.size(), limit));
    // Only the rows kept need the matched characters.
    for (Hit &hit : hits) {
        hit.result = matcher.match(m_fields.at(hit.host));
    }
    return hits;
}

SshHostsCache::SshHostsCache(const QString &sshDir, const QString &homeDir)
    : m_sshDir(sshDir)
    , m_homeDir(homeDir)
{
}

std::shared_ptr<const SshHostIndex> SshHostsCache::index()
{
    QMutexLocker locker(&m_mutex);
    if (m_stale || !m_index || changedLocked()) {
        readLocked();
    }
    return m_index;
}

void SshHostsCache::setReadKnownHosts(bool read)
{
    QMutexLocker locker(&m_mutex);
    if (m_readKnownHosts != read) {
        m_readKnownHosts = read;
        m_stale = true;
    }
}

SshHostsCache::Stamp SshHostsCache::stamp(const QString &path)
{
    Stamp result;
    result.path = path;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        result.exists = true;
        result.size = info.st_size;
        result.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        result.inode = info.st_ino;
    }
    return result;
}

bool SshHostsCache::changedLocked() const
{
    for (const Stamp &seen : m_stamps) {
        if (!(stamp(seen.path) == seen)) {
            return true;
        }
    }
    return false;
}

QStringList SshHostsCache::expandInclude(
    const QString &pattern, const QString &sshDir, const QString &homeDir, QStringList *listed)
{
    QString path = pattern;
    if (path.startsWith(QLatin1String("~/"))) {
        path = homeDir + path.mid(1);
    } else if (!path.startsWith(QLatin1Char('/'))) {
        path = sshDir + QLatin1Char('/') + path;
    }
    // Built up one part of the path at a time; "" stands for the root folder.
    QStringList current { QString() };
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        QStringList next;
        const bool wildcard = part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?'))
            || part.contains(QLatin1Char('['));
        if (!wildcard) {
            for (const QString &prefix : qAsConst(current)) {
                next.append(prefix + QLatin1Char('/') + part);
            }
        } else {
            const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(part));
            const bool hidden = part.startsWith(QLatin1Char('.'));
            for (const QString &prefix : qAsConst(current)) {
                const QString folder = prefix.isEmpty() ? QStringLiteral("/") : prefix;
                listed->append(folder);
                const QStringList names = QDir(folder).entryList(
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
                for (const QString &name : names) {
                    if ((hidden || !name.startsWith(QLatin1Char('.'))) && expression.match(name).hasMatch()) {
                        next.append(prefix + QLatin1Char('/') + name);
                    }
                }
                if (next.size() >= maxFiles) {
                    break;
                }
            }
        }
        current = next.mid(0, maxFiles);
        if (current.isEmpty()) {
            break;
        }
    }
    return current;
}

void SshHostsCache::readConfig(const QString &path, int depth, QVector<SshHost> *hosts, QStringList *read)
{
    m_stamps.append(stamp(path));
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || read->contains(canonical)) {
        return;
    }
    if (read->size() >= maxFiles) {
        qCWarning(SSHHOSTS) << "Not reading" << path << "- more than" << maxFiles
                            << "ssh configuration files";
        return;
    }
    read->append(canonical);
    QByteArray contents;
    QString error;
    if (!OrvFileUtils::readUntrustedFile(path, maxFileBytes, &contents, &error)) {
        qCWarning(SSHHOSTS) << "Cannot read" << path << ":" << error;
        return;
    }
    const SshConfig::ConfigFile file = SshConfig::parseConfig(contents);
    *hosts += file.hosts;
    for (const QString &pattern : file.includes) {
        if (depth >= maxDepth) {
            qCWarning(SSHHOSTS) << "Not following Include" << pattern << "in" << path << "- nested more than"
                                << maxDepth << "deep";
            continue;
        }
        QStringList listed;
        const QStringList paths = expandInclude(pattern, m_sshDir, m_homeDir, &listed);
        for (const QString &folder : qAsConst(listed)) {
            m_stamps.append(stamp(folder));
        }
        for (const QString &included : paths) {
            readConfig(included, depth + 1, hosts, read);
        }
    }
}

void SshHostsCache::readLocked()
{
    m_stamps.clear();
    QVector<SshHost> found;
    QStringList read;
    readConfig(m_sshDir + QStringLiteral("/config"), 0, &found, &read);

    QVector<SshHost> known;
    if (m_readKnownHosts) {
        const QString path = m_sshDir + QStringLiteral("/known_hosts");
        m_stamps.append(stamp(path));
        QByteArray contents;
        QString error;
        if (QFileInfo::exists(path)) {
            if (OrvFileUtils::readUntrustedFile(path, maxFileBytes, &contents, &error)) {
                known = SshConfig::parseKnownHosts(contents);
            } else {
                qCWarning(SSHHOSTS) << "Cannot read" << path << ":" << error;
            }
        }
    }

    // An alias of the configuration first; a known host only when no alias has its name or leads to
    // it, and every name once.
    QVector<SshHost> hosts;
    QSet<QString> seen;
    const auto key = [](const QString &name, int port) -> QString {
        return name.toLower() + QLatin1Char(' ') + QString::number(port);
    };
    for (const SshHost &host : qAsConst(found)) {
        if (!seen.contains(key(host.name, host.port))) {
            seen.insert(key(host.name, host.port));
            seen.insert(key(host.name, 0));
            hosts.append(host);
        }
    }
    for (const SshHost &host : qAsConst(found)) {
        if (!host.hostName.isEmpty()) {
            seen.insert(key(host.hostName, host.port));
        }
    }
    for (const SshHost &host : qAsConst(known)) {
        if (!seen.contains(key(host.name, host.port))) {
            seen.insert(key(host.name, host.port));
            hosts.append(host);
        }
    }
    m_index = std::make_shared<const SshHostIndex>(std::move(hosts));
    m_stale = false;
    ++m_reads;
}

namespace SshHosts {

QList<Lumora::QueryMatch> matches(Lumora::AbstractRunner *runner, SshHostsCache &cache, const QString &query)
{
    QString term = query.trimmed();
    const bool prefixed = term.compare(QLatin1String("ssh"), Qt::CaseInsensitive) == 0
        || term.startsWith(QLatin1String("ssh "), Qt::CaseInsensitive);
    if (prefixed) {
        term = term.mid(3).trimmed();
    }
    if (term.isEmpty() && !prefixed) {
        return {};
    }
    const std::shared_ptr<const SshHostIndex> index = cache.index();
    const QVector<SshHostIndex::Hit> hits = index->search(term, prefixed && term.isEmpty() ? 50 : 20);
    QList<Lumora::QueryMatch> result;
    result.reserve(hits.size());
    for (const SshHostIndex::Hit &hit : hits) {
        const SshHost &host = index->hosts().at(hit.host);
        const QStringList arguments = host.sshArguments();
        Lumora::QueryMatch match(runner);
        match.setId(QStringLiteral("ssh ") + arguments.join(QLatin1Char(' ')));
        match.setData(arguments);
        match.setText(host.fromConfig ? host.name : SshConfig::displayName(host.name, host.port));
        QString target;
        if (!host.hostName.isEmpty()) {
            target = (host.user.isEmpty() ? QString() : host.user + QLatin1Char('@'))
                + SshConfig::displayName(host.hostName, host.port);
        }
        match.setSubtext(target.isEmpty() ? QStringLiteral("ssh ") + arguments.join(QLatin1Char(' '))
                                          : QStringLiteral("ssh to ") + target);
        match.setIconName(QStringLiteral("utilities-terminal"));
        if (hit.result.isMatch()) {
            match.setMatchedRanges(hit.result.ranges.value(0));
            const bool exact = hit.result.grade == Lumora::Matcher::Exact && hit.result.field == 0;
            match.setType(
                prefixed || exact ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
            match.setRelevance(hit.result.score);
        } else {
            match.setType(Lumora::QueryMatch::PossibleMatch);
            match.setRelevance(0.5);
        }
        result.append(match);
    }
    return result;
}

} // namespace SshHosts
