#include "applicationindexcache.h"
#include "applicationslog.h"
#include "bytestream.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <orvfileutils.h>
#include <orvprintable.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char s_magic[8] = { 'T', '5', 'A', 'P', 'P', 'I', 'D', 'X' };
// Raised whenever what is written changes (here, in ApplicationIndex::writeTo() or in toData()).
const quint32 s_version = 5;
const quint32 s_byteOrder = 0x01020304;
// The magic, the version and the byte order, then the checksum.
const int s_headerBytes = 8 + 4 + 4;
const int s_checksumBytes = 8;
const qint64 s_maxFileBytes = 256 * 1024 * 1024;
// A file changed this close to the build might change again without its time changing (file
// systems keep times in coarse steps), so such a build is not trusted.
const qint64 s_racyNs = qint64(2) * 1000 * 1000 * 1000;

// The build's start time is taken to the millisecond.
const qint64 s_builtAtSlackNs = 1000 * 1000;

// Below this many files, they are looked at on the loading thread alone.
const int s_checkOnThreadsFrom = 512;

// Whether a file changed at @p then (ns) may have changed again, unseen, after a build began at
// @p builtAt: then at or after builtAt - s_racyNs, worked out so that no time read from the file
// can overflow it.
bool racy(qint64 then, qint64 builtAt)
{
    return builtAt < std::numeric_limits<qint64>::min() + s_racyNs || then >= builtAt - s_racyNs;
}

qint64 nanoseconds(const struct timespec &t)
{
    const qint64 perSecond = 1000 * 1000 * 1000;
    if (t.tv_sec >= std::numeric_limits<qint64>::max() / perSecond) {
        return std::numeric_limits<qint64>::max();
    }
    if (t.tv_sec <= std::numeric_limits<qint64>::min() / perSecond) {
        return std::numeric_limits<qint64>::min();
    }
    return qint64(t.tv_sec) * perSecond + t.tv_nsec;
}

// What tells a desktop file's contents apart without reading them. The modification time and size
// alone can be put back after an edit in place; the change time cannot be set, and a file replaced
// by another has another inode.
struct FileState
{
    qint64 modified = -1;
    qint64 changed = -1;
    qint64 size = -1;
    quint64 inode = 0;

    bool operator==(const FileState &o) const
    {
        return modified == o.modified && changed == o.changed && size == o.size && inode == o.inode;
    }
    bool operator!=(const FileState &o) const { return !(*this == o); }

    // @p name in the folder open as @p folder (a descriptor, or AT_FDCWD for a path); all -1 when it
    // is not there. Folders have size 0.
    static FileState of(int folder, const QString &name)
    {
        FileState state;
        struct stat info;
        if (::fstatat(folder, QFile::encodeName(name).constData(), &info, 0) == 0) {
            state.modified = nanoseconds(info.st_mtim);
            state.changed = nanoseconds(info.st_ctim);
            state.size = S_ISDIR(info.st_mode) ? 0 : qint64(info.st_size);
            state.inode = quint64(info.st_ino);
        }
        return state;
    }
};

/*
 * A 64-bit checksum, eight bytes at a time. Each step (the word xored in, an odd multiplier, a
 * rotation) maps the running value one to one for a given word, and different words to different
 * values, so two inputs of one length that differ within one word (any single byte changed) always
 * give different sums; more scattered damage is caught with the odds of a 64-bit value. The last
 * word is padded with zeros and the length mixed in at the end. Feed whole words except in the last
 * call.
 */
class Checksum
{
public:
    void add(const char *data, qint64 size)
    {
        m_length += size;
        for (qint64 at = 0; at < size; at += 8) {
            quint64 word = 0;
            std::memcpy(&word, data + at, size_t(std::min<qint64>(size - at, 8)));
            step(word);
        }
    }
    quint64 result() const
    {
        Checksum last = *this;
        last.step(quint64(m_length));
        quint64 h = last.m_h;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

private:
    void step(quint64 word)
    {
        m_h = (m_h ^ word) * 0x9e3779b97f4a7c15ULL;
        m_h = (m_h << 27) | (m_h >> 37);
    }

    quint64 m_h = 0x243f6a8885a308d3ULL;
    qint64 m_length = 0;
};

// The checksum of a file whose first s_headerBytes are @p header and the rest after the checksum
// @p body.
quint64 checksumOf(const QByteArray &header, const QByteArray &body)
{
    Checksum sum;
    sum.add(header.constData(), s_headerBytes);
    sum.add(body.constData(), body.size());
    return sum.result();
}

// The checksum of the whole file @p bytes (at least s_headerBytes + s_checksumBytes long) should hold.
quint64 checksumOf(const QByteArray &bytes)
{
    const int bodyAt = s_headerBytes + s_checksumBytes;
    return checksumOf(bytes.left(s_headerBytes),
        QByteArray::fromRawData(bytes.constData() + bodyAt, bytes.size() - bodyAt));
}

/*
 * The desktop files an index file records, looked at by any number of threads at once (run() on
 * each): whether each is still the file recorded.
 */
struct FileCheck
{
    struct File
    {
        int folder; // the folder it is in, by its place in the folders read
        int nameAt; // its name is names.mid(nameAt, nameSize)
        int nameSize;
        FileState state;
    };
    QVector<File> files;
    QString names;
    QVector<int> folders; // open descriptors, by the files' folder numbers; -1 for one that is not there
    std::atomic<int> next { 0 };
    std::atomic<bool> changed { false };

    // Takes files in small batches until none are left or one has changed.
    void run()
    {
        const int batch = 64;
        for (int from = next.fetch_add(batch); from < files.size() && !changed;
             from = next.fetch_add(batch)) {
            for (int i = from; i < std::min(int(files.size()), from + batch); ++i) {
                const File &f = files.at(i);
                const int folder = folders.at(f.folder);
                if (folder < 0 || FileState::of(folder, names.mid(f.nameAt, f.nameSize)) != f.state) {
                    changed = true;
                    return;
                }
            }
        }
    }
};

QString keyOf(const QString &environment, const QStringList &folders)
{
    return environment + QLatin1Char('\n') + folders.join(QLatin1Char('\n'));
}

} // namespace

ApplicationIndexCache::ApplicationIndexCache(Folders folders, QString cacheFile)
    : m_folders(std::move(folders))
    , m_cacheFile(std::move(cacheFile))
{
}

QString ApplicationIndexCache::environmentKey()
{
    // What decides the languages read (the variables, or a default locale set by the program) and
    // what decides OnlyShowIn and NotShowIn.
    const QLocale locale;
    QString key;
    for (const char *name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_CURRENT_DESKTOP" }) {
        key += QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name) + QLatin1Char(';');
    }
    if (locale != QLocale::system()) {
        key += QStringLiteral("locale=") + locale.uiLanguages().join(QLatin1Char(',')) + QLatin1Char(';');
    }
    return key;
}

bool ApplicationIndexCache::reseal(QByteArray *bytes)
{
    if (bytes->size() < s_headerBytes + s_checksumBytes) {
        return false;
    }
    const quint64 checksum = checksumOf(*bytes);
    std::memcpy(bytes->data() + s_headerBytes, &checksum, sizeof checksum);
    return true;
}

QString ApplicationIndexCache::cacheFilePath() const
{
    if (!m_cacheFile.isEmpty()) {
        return m_cacheFile == QLatin1String("-") ? QString() : m_cacheFile;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tern5/applications-index");
}

/*
 * The file: s_magic, the version and a byte order mark (32 bits each), a checksum (64 bits) over
 * all the rest of the file, then the key (languages, desktop, folders), the build's start time, the
 * folders (path, modification time), the files (folder by its place, name, modification time, change
 * time, size, inode), the TryExec programs (program, found), then the index
 * (ApplicationIndex::writeTo()) to the end.
 */
bool ApplicationIndexCache::loadLocked(
    const QString &path, const QString &key, ApplicationIndex *index, qint64 expectedBuild)
{
    const auto broken = [this, &path](const QString &why) {
        if (!m_warnedAboutFile) {
            m_warnedAboutFile = true;
            qCWarning(APPLICATIONS_RUNNER).noquote()
                << "Ignoring the applications index" << orvPrintable(path) << "(" << why
                << "); building it again";
        }
        return false;
    };
    // Anyone may have put anything in the file's place; we write it by renaming over it, so a
    // symbolic link there is not ours either. Nothing here waits on what is found.
    QByteArray bytes;
    QString error;
    if (!OrvFileUtils::readUntrustedFile(path, s_maxFileBytes, &bytes, &error, OrvFileUtils::Links::Refuse)) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            return false; // none yet
        }
        return broken(error);
    }
    if (bytes.size() < int(sizeof s_magic) || std::memcmp(bytes.constData(), s_magic, sizeof s_magic) != 0) {
        return broken(QStringLiteral("not an index"));
    }
    if (bytes.size() < s_headerBytes + s_checksumBytes) {
        return broken(QStringLiteral("truncated"));
    }
    quint32 version = 0;
    quint32 byteOrder = 0;
    std::memcpy(&version, bytes.constData() + 8, sizeof version);
    std::memcpy(&byteOrder, bytes.constData() + 12, sizeof byteOrder);
    if (version != s_version || byteOrder != s_byteOrder) {
        return false; // written by another version: replaced without a word
    }
    quint64 recorded = 0;
    std::memcpy(&recorded, bytes.constData() + s_headerBytes, sizeof recorded);
    const int bodyAt = s_headerBytes + s_checksumBytes;
    if (checksumOf(bytes) != recorded) {
        return broken(QStringLiteral("damaged"));
    }
    QByteArray body = QByteArray::fromRawData(bytes.constData() + bodyAt, bytes.size() - bodyAt);
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    ByteReader r(&buffer);
    if (r.getString() != key) {
        return r.ok() ? false : broken(QStringLiteral("truncated"));
    }
    const qint64 builtAt = r.get<qint64>();
    if (!index && builtAt != expectedBuild) {
        return false; // another build since, by another process
    }
    const auto changed = [builtAt](qint64 then, qint64 modified, qint64 size, qint64 sizeThen) {
        return modified != then || size != sizeThen || (then >= 0 && racy(then, builtAt));
    };
    const int folders = r.count(12);
    QStringList folderPaths;
    for (int i = 0; i < folders && r.ok(); ++i) {
        const QString folder = r.getString();
        const qint64 then = r.get<qint64>();
        if (!r.ok()) {
            break;
        }
        if (folder.contains(QChar(0))) {
            return broken(QStringLiteral("damaged"));
        }
        const FileState now = FileState::of(AT_FDCWD, folder);
        if (changed(then, now.modified, now.size, then < 0 ? -1 : 0)) {
            return false; // changed since, or maybe
        }
        folderPaths.append(folder);
    }
    // The files by their names in their folders. They are looked at once all are read, on helper
    // threads when there are many, while this one reads the rest: a stat costs about as much as
    // reading an entry back.
    const int files = r.count(40);
    FileCheck check;
    check.files.reserve(files);
    for (int i = 0; i < files && r.ok(); ++i) {
        FileCheck::File f;
        f.folder = r.get<qint32>();
        const QString name = r.getString();
        f.state.modified = r.get<qint64>();
        f.state.changed = r.get<qint64>();
        f.state.size = r.get<qint64>();
        f.state.inode = r.get<quint64>();
        if (!r.ok()) {
            break;
        }
        if (f.folder < 0 || f.folder >= folderPaths.size() || name.isEmpty() || name.contains(QChar(0))
            || name.contains(QLatin1Char('/'))) {
            return broken(QStringLiteral("damaged"));
        }
        if (racy(f.state.modified, builtAt)) {
            return false; // changed so close to the build that a later change may keep its time
        }
        f.nameAt = check.names.size();
        f.nameSize = name.size();
        check.names += name;
        check.files.append(f);
    }
    if (!r.ok()) {
        return broken(QStringLiteral("truncated"));
    }
    for (const QString &folder : qAsConst(folderPaths)) {
        check.folders.append(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH));
    }
    // The helpers, stopped and their folders closed on every way out.
    std::vector<std::thread> helpers;
    const auto stopHelpers = qScopeGuard([&check, &helpers] {
        check.changed = true;
        for (std::thread &helper : helpers) {
            helper.join();
        }
        for (const int descriptor : qAsConst(check.folders)) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    });
    const int threads = files < s_checkOnThreadsFrom ? 0 : ApplicationIndex::workerThreads();
    for (int t = 0; t < threads; ++t) {
        try {
            helpers.emplace_back([&check] { check.run(); });
        } catch (const std::system_error &) {
            break; // none to be had: this thread looks at the files itself
        }
    }
    if (helpers.empty()) {
        check.run();
        if (check.changed) {
            return false;
        }
    }
    const int tryExecs = r.count(5);
    for (int i = 0; i < tryExecs && r.ok(); ++i) {
        const QString program = r.getString();
        const bool found = r.get<quint8>() != 0;
        if (program.contains(QChar(0))) {
            return broken(QStringLiteral("damaged"));
        }
        if (r.ok() && ApplicationEntry::programExists(program) != found) {
            return false;
        }
    }
    if (!r.ok()) {
        return broken(QStringLiteral("truncated"));
    }
    const auto filesUnchanged = [&check, &helpers] {
        check.run(); // takes its share of what is left
        for (std::thread &helper : helpers) {
            helper.join();
        }
        helpers.clear();
        return !check.changed;
    };
    if (!index) {
        return filesUnchanged();
    }
    if (!index->readFrom(r)) {
        return broken(QStringLiteral("damaged"));
    }
    if (!filesUnchanged()) {
        return false;
    }
    m_builtAt = builtAt;
    return true;
}

void ApplicationIndexCache::saveLocked(const QString &path, const QString &key,
    const ApplicationIndex::Sources &sources, const ApplicationIndex &index)
{
    // The change time and inode of each file read, looked at now: a file whose modification time or
    // size is no longer what the build read, or whose change time is after the build began, was
    // changed since (perhaps with its times put back), and the build is not kept. The build's start
    // is cut to the millisecond, hence the allowance: a file changed in the build's first
    // millisecond, after it was read, goes unseen.
    QVector<FileState> states;
    states.reserve(sources.files.size());
    {
        QVector<int> folders;
        for (const ApplicationIndex::Sources::Folder &folder : sources.folders) {
            folders.append(::open(
                QFile::encodeName(folder.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH));
        }
        const auto closeFolders = qScopeGuard([&folders] {
            for (const int descriptor : qAsConst(folders)) {
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
            }
        });
        for (const ApplicationIndex::Sources::File &file : sources.files) {
            const int folder = folders.value(file.folder, -1);
            const FileState state = folder < 0
                ? FileState()
                : FileState::of(folder, sources.names.mid(file.nameAt, file.nameSize));
            if (state.modified != file.modified || state.size != file.size
                || state.changed > sources.builtAt + s_builtAtSlackNs) {
                qCDebug(APPLICATIONS_RUNNER) << "Not keeping the applications index: a desktop file changed";
                return;
            }
            states.append(state);
        }
    }

    // Put together in memory first, for the checksum at its head.
    QByteArray body;
    bool written = false;
    {
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        ByteWriter w(&buffer);
        w.putString(key);
        w.put<qint64>(sources.builtAt);
        w.put<qint32>(sources.folders.size());
        for (const ApplicationIndex::Sources::Folder &folder : sources.folders) {
            w.putString(folder.path);
            w.put<qint64>(folder.modified);
        }
        w.put<qint32>(sources.files.size());
        for (int i = 0; i < sources.files.size(); ++i) {
            const ApplicationIndex::Sources::File &file = sources.files.at(i);
            w.put<qint32>(file.folder);
            w.putString(sources.names.mid(file.nameAt, file.nameSize));
            w.put<qint64>(states.at(i).modified);
            w.put<qint64>(states.at(i).changed);
            w.put<qint64>(states.at(i).size);
            w.put<quint64>(states.at(i).inode);
        }
        w.put<qint32>(sources.tryExecs.size());
        for (const QPair<QString, bool> &tryExec : sources.tryExecs) {
            w.putString(tryExec.first);
            w.put<quint8>(tryExec.second ? 1 : 0);
        }
        written = index.writeTo(w);
    }
    if (!written || body.size() > s_maxFileBytes - s_headerBytes - s_checksumBytes) {
        qCDebug(APPLICATIONS_RUNNER) << "Not keeping the applications index: it cannot be written";
        return;
    }
    QByteArray header;
    header.append(s_magic, sizeof s_magic);
    header.append(reinterpret_cast<const char *>(&s_version), sizeof s_version);
    header.append(reinterpret_cast<const char *>(&s_byteOrder), sizeof s_byteOrder);
    const quint64 checksum = checksumOf(header, body);
    header.append(reinterpret_cast<const char *>(&checksum), sizeof checksum);

    // Written beside and renamed, so that a reader never sees half a file. Not flushed to the disk
    // first: a file that a crash left short is found damaged and built again, so durability is not
    // worth the milliseconds here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        return;
    }
    const bool complete = file.write(header) == header.size() && file.write(body) == body.size();
    file.close();
    if (complete && file.error() == QFileDevice::NoError
        && ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData())
            == 0) {
        file.setAutoRemove(false);
    } else {
        qCDebug(APPLICATIONS_RUNNER) << "Could not write the applications index" << orvPrintable(path);
    }
}

std::shared_ptr<const ApplicationIndex> ApplicationIndexCache::index()
{
    QMutexLocker buildLocker(&m_buildMutex);
    std::shared_ptr<const ApplicationIndex> existing = current();
    const bool rebuild = m_rebuildPending.exchange(false);
    const bool verify = m_verifyPending.exchange(false);
    const QStringList folders = m_folders();
    const QString file = cacheFilePath();
    const QString key = keyOf(environmentKey(), folders);
    if (existing && !rebuild) {
        // What the file on disk says the index was built from, looked at again. Without a file
        // there is no telling, and the index is built again.
        if (!verify || (!file.isEmpty() && loadLocked(file, key, nullptr, m_builtAt))) {
            return existing;
        }
    }

    auto built = std::make_shared<ApplicationIndex>();
    if (!file.isEmpty() && loadLocked(file, key, built.get())) {
        ++m_loads;
        QMutexLocker locker(&m_indexMutex);
        m_index = built;
        return built;
    }
    ApplicationIndex::Sources sources;
    built->build(
        folders, ApplicationIndex::currentDesktops(),
        [this](const QString &path, const QString &problem) {
            // Keyed by modification time too, so that a file broken again after a fix is reported again.
            const QString key = path + QLatin1Char('\n')
                + QString::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
            if (!m_reported.contains(key)) {
                m_reported.insert(key);
                qCWarning(APPLICATIONS_RUNNER).noquote()
                    << "Desktop file" << orvPrintable(path) << "is broken:" << orvPrintable(problem);
            }
        },
        &sources);
    m_builtAt = sources.builtAt;
    if (!file.isEmpty()) {
        saveLocked(file, key, sources, *built);
    }
    ++m_builds;
    {
        QMutexLocker locker(&m_indexMutex);
        m_index = built;
    }
    return built;
}

std::shared_ptr<const ApplicationIndex> ApplicationIndexCache::current() const
{
    QMutexLocker locker(&m_indexMutex);
    return m_index;
}

void ApplicationIndexCache::markStale()
{
    m_stale = true;
}

void ApplicationIndexCache::markUnverified()
{
    m_unverified = true;
}

void ApplicationIndexCache::beginSession()
{
    if (m_stale.exchange(false)) {
        m_rebuildPending = true;
    }
    if (m_unverified.exchange(false)) {
        m_verifyPending = true;
    }
}

int ApplicationIndexCache::buildCount() const
{
    return m_builds;
}

int ApplicationIndexCache::loadCount() const
{
    return m_loads;
}
