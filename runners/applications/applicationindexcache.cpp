#include "applicationindexcache.h"
#include "applicationslog.h"
#include "bytestream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <orvprintable.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char s_magic[8] = { 'T', '5', 'A', 'P', 'P', 'I', 'D', 'X' };
// Raised whenever what is written changes (here, in ApplicationIndex::writeTo() or in toData()).
const quint32 s_version = 4;
const quint32 s_byteOrder = 0x01020304;
const qint64 s_maxFileBytes = 256 * 1024 * 1024;
// A file changed this close to the build might change again without its time changing (file
// systems keep times in coarse steps), so such a build is not trusted.
const qint64 s_racyNs = qint64(2) * 1000 * 1000 * 1000;

// Below this many files, they are looked at on the loading thread alone.
const int s_checkOnThreadsFrom = 512;

/*
 * The desktop files an index file records, looked at by any number of threads at once (run() on
 * each): whether each still has the modification time and size recorded.
 */
struct FileCheck
{
    QVector<ApplicationIndex::Sources::File> files;
    QString names; // file i's name is names.mid(files[i].nameAt, files[i].nameSize)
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
                const ApplicationIndex::Sources::File &f = files.at(i);
                qint64 modified = -1;
                qint64 size = -1;
                const int folder = folders.at(f.folder);
                if (folder >= 0) {
                    ApplicationIndex::Sources::stat(
                        folder, names.mid(f.nameAt, f.nameSize), &modified, &size);
                }
                if (folder < 0 || modified != f.modified || size != f.size) {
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

QString ApplicationIndexCache::cacheFilePath() const
{
    if (!m_cacheFile.isEmpty()) {
        return m_cacheFile == QLatin1String("-") ? QString() : m_cacheFile;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tern5/applications-index");
}

/*
 * The file: s_magic, the version and a byte order mark (32 bits each), the key (languages, desktop,
 * folders), the build's start time, the folders (path, modification time), the files (folder by its
 * place, name, modification time, size), the TryExec programs (program, found), then the index
 * (ApplicationIndex::writeTo()) to the end.
 */
bool ApplicationIndexCache::loadLocked(
    const QString &path, const QString &key, ApplicationIndex *index, qint64 expectedBuild)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return false; // none yet
    }
    const auto broken = [this, &path](const char *why) {
        if (!m_warnedAboutFile) {
            m_warnedAboutFile = true;
            qCWarning(APPLICATIONS_RUNNER).noquote()
                << "Ignoring the applications index" << orvPrintable(path) << "(" << why
                << "); building it again";
        }
        return false;
    };
    if (file.size() > s_maxFileBytes) {
        return broken("too large");
    }
    ByteReader r(&file);
    char magic[sizeof s_magic];
    if (!r.getRaw(magic, sizeof magic) || std::memcmp(magic, s_magic, sizeof s_magic) != 0) {
        return broken("not an index");
    }
    const quint32 version = r.get<quint32>();
    const quint32 byteOrder = r.get<quint32>();
    if (!r.ok()) {
        return broken("truncated");
    }
    if (version != s_version || byteOrder != s_byteOrder) {
        return false; // written by another version: replaced without a word
    }
    if (r.getString() != key) {
        return r.ok() ? false : broken("truncated");
    }
    const qint64 builtAt = r.get<qint64>();
    if (!index && builtAt != expectedBuild) {
        return false; // another build since, by another process
    }
    const auto changed = [builtAt](qint64 then, qint64 modified, qint64 size, qint64 sizeThen) {
        return modified != then || size != sizeThen || (then >= 0 && then >= builtAt - s_racyNs);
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
            return broken("damaged");
        }
        qint64 modified = 0;
        qint64 size = 0;
        ApplicationIndex::Sources::stat(AT_FDCWD, folder, &modified, &size);
        if (changed(then, modified, size, then < 0 ? -1 : 0)) {
            return false; // changed since, or maybe
        }
        folderPaths.append(folder);
    }
    // The files by their names in their folders. They are looked at once all are read, on helper
    // threads when there are many, while this one reads the rest: a stat costs about as much as
    // reading an entry back.
    const int files = r.count(24);
    FileCheck check;
    check.files.reserve(files);
    for (int i = 0; i < files && r.ok(); ++i) {
        ApplicationIndex::Sources::File f;
        f.folder = r.get<qint32>();
        const QString name = r.getString();
        f.modified = r.get<qint64>();
        f.size = r.get<qint64>();
        if (!r.ok()) {
            break;
        }
        if (f.folder < 0 || f.folder >= folderPaths.size() || name.isEmpty() || name.contains(QChar(0))
            || name.contains(QLatin1Char('/'))) {
            return broken("damaged");
        }
        if (f.modified >= builtAt - s_racyNs) {
            return false; // changed so close to the build that a later change may keep its time
        }
        f.nameAt = check.names.size();
        f.nameSize = name.size();
        check.names += name;
        check.files.append(f);
    }
    if (!r.ok()) {
        return broken("truncated");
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
            return broken("damaged");
        }
        if (r.ok() && ApplicationEntry::programExists(program) != found) {
            return false;
        }
    }
    if (!r.ok()) {
        return broken("truncated");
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
        return broken("damaged");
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
    // Written beside and renamed, so that a reader never sees half a file. Not flushed to the disk
    // first: a file that a crash left short is found damaged and built again, so durability is not
    // worth the milliseconds here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        return;
    }
    bool written = false;
    {
        ByteWriter w(&file);
        w.putRaw(s_magic, sizeof s_magic);
        w.put<quint32>(s_version);
        w.put<quint32>(s_byteOrder);
        w.putString(key);
        w.put<qint64>(sources.builtAt);
        w.put<qint32>(sources.folders.size());
        for (const ApplicationIndex::Sources::Folder &folder : sources.folders) {
            w.putString(folder.path);
            w.put<qint64>(folder.modified);
        }
        w.put<qint32>(sources.files.size());
        for (const ApplicationIndex::Sources::File &file : sources.files) {
            w.put<qint32>(file.folder);
            w.putString(sources.names.mid(file.nameAt, file.nameSize));
            w.put<qint64>(file.modified);
            w.put<qint64>(file.size);
        }
        w.put<qint32>(sources.tryExecs.size());
        for (const QPair<QString, bool> &tryExec : sources.tryExecs) {
            w.putString(tryExec.first);
            w.put<quint8>(tryExec.second ? 1 : 0);
        }
        written = index.writeTo(w);
    }
    file.close();
    if (written && file.error() == QFileDevice::NoError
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
