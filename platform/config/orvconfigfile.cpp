#include "orvconfigfile_p.h"
#include "orvfileutils_p.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The least room made for the first read(), for files that report a size of 0 (those in /proc). Room is
// made in multiples of 8 bytes, so that a file in /proc that accepts only reads of such sizes gets them.
const qint64 s_firstRead = 4096;
// The random part of a temporary file's name, and what follows it.
const int s_tagLength = 6;
const char s_tempSuffix[] = ".tmp~";
const char s_sideInfix[] = "unsaved-";

QString errnoString(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString tooLarge(qint64 maxSize)
{
    return QStringLiteral("larger than %1, the most such a file may hold, so it is not read")
        .arg(OrvConfigFile::sizeText(maxSize));
}

bool isTagCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

QByteArray randomTag()
{
    static const char characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray tag(s_tagLength, '\0');
    for (char &c : tag) {
        c = characters[QRandomGenerator::global()->bounded(int(sizeof(characters) - 1))];
    }
    return tag;
}

// "/a/b/c" -> "/a/b"; "/c" -> "/".
QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Writes all of data to fd.
bool writeAll(int fd, const QByteArray &data)
{
    const char *bytes = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        left -= written;
    }
    return true;
}

} // namespace

QString OrvConfigFile::sizeText(qint64 bytes)
{
    const qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0) {
        return QStringLiteral("%1 MiB (%2 bytes)").arg(bytes / mebibyte).arg(bytes);
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

OrvConfigFile::ReadResult OrvConfigFile::read(const QString &path, qint64 maxSize, QByteArray *data,
    QString *error, Seen *seen, OrvFileUtils::Links links)
{
    Q_ASSERT(maxSize >= 0 && maxSize < INT_MAX - 8);
    data->clear();
    const QByteArray name = QFile::encodeName(path);
    Seen unused;
    seen = seen ? seen : &unused;
    *seen = Seen();
    const auto see = [seen](const struct stat &info) {
        seen->size = S_ISDIR(info.st_mode) ? 0 : qint64(info.st_size);
        seen->modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        seen->regular = S_ISREG(info.st_mode);
    };
    // Opened without blocking and judged on the descriptor: a FIFO or a device in the file's place,
    // put there at any moment, is refused rather than waited on or read.
    struct stat info;
    int fd = -1;
    int openError = 0;
    switch (OrvFileUtils::openUntrusted(name, links, &fd, &info, &openError)) {
    case OrvFileUtils::OpenResult::Opened:
        break;
    case OrvFileUtils::OpenResult::Missing:
        return Missing;
    case OrvFileUtils::OpenResult::NotRegular:
        see(info);
        *error = QStringLiteral("not a regular file");
        return Failed;
    case OrvFileUtils::OpenResult::Failed:
        *error = openError == ELOOP && links == OrvFileUtils::Links::Refuse
            ? QStringLiteral("a symbolic link, which is not followed")
            : errnoString(openError);
        return Failed;
    }
    see(info);
    if (info.st_size > maxSize) {
        *error = tooLarge(maxSize);
        ::close(fd);
        return Failed;
    }
    // Read straight into the result: room for the reported size and one byte more, to see the end in one
    // read, and more when a file turns out longer than it said.
    const auto roundUp = [](qint64 n) { return (n + 7) & ~qint64(7); };
    const qint64 most = roundUp(maxSize + 1);
    QByteArray buffer;
    buffer.resize(int(std::min(roundUp(std::max<qint64>(info.st_size + 1, s_firstRead)), most)));
    qint64 size = 0;
    forever
    {
        if (size == buffer.size()) {
            buffer.resize(int(std::min(roundUp(size * 2), most)));
        }
        const qint64 asked = buffer.size() - size;
        const ssize_t got = ::read(fd, buffer.data() + size, size_t(asked));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errnoString();
            ::close(fd);
            return Failed;
        }
        if (got == 0) {
            break;
        }
        size += got;
        // Whatever the size said: a file in /proc reports 0 and may go on for ever.
        if (size > maxSize) {
            *error = tooLarge(maxSize);
            seen->size = size;
            ::close(fd);
            return Failed;
        }
        // A short read that ends where the opened file said it ends is its end: no further read to
        // see it. One that grew since goes on until a read gives nothing.
        if (got < asked && size == qint64(info.st_size) && size > 0) {
            break;
        }
    }
    buffer.resize(int(size));
    ::close(fd);
    data->swap(buffer);
    return Read;
}

bool OrvConfigFile::resolveForWriting(const QString &path, QString *target, bool *exists, QString *error)
{
    QString current = path;
    for (int depth = 0;; ++depth) {
        const QByteArray name = QFile::encodeName(current);
        struct stat info;
        if (::lstat(name.constData(), &info) != 0) {
            const int lstatError = errno;
            if (depth == 0 && (lstatError == ENOENT || lstatError == ENOTDIR)) {
                // A new file; its folders are made by the caller.
                *target = path;
                *exists = false;
                return true;
            }
            if (lstatError == ENOENT || lstatError == ENOTDIR) {
                *error = QStringLiteral("it is a dangling symbolic link: %1 does not exist; nothing is "
                                        "written through it")
                             .arg(current);
            } else {
                *error = current + QStringLiteral(": ") + errnoString(lstatError);
            }
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (!S_ISREG(info.st_mode)) {
                *error = depth == 0
                    ? QStringLiteral("not a regular file")
                    : QStringLiteral("its symbolic link leads to %1, which is not a regular file")
                          .arg(current);
                return false;
            }
            *exists = true;
            if (depth == 0) {
                *target = current;
                return true;
            }
            // The folder in its canonical form, so that every path to the file locks the same lock file.
            const QByteArray folder = QFile::encodeName(folderOf(current));
            char canonical[PATH_MAX];
            if (::realpath(folder.constData(), canonical)) {
                const QString canonicalFolder = QFile::decodeName(canonical);
                *target = (canonicalFolder == QLatin1String("/") ? QString() : canonicalFolder)
                    + QLatin1Char('/') + nameOf(current);
            } else {
                *target = current;
            }
            return true;
        }
        if (depth == MaxLinkDepth) {
            *error = QStringLiteral("more than %1 symbolic links in a row; nothing is written through them")
                         .arg(MaxLinkDepth);
            return false;
        }
        char link[PATH_MAX + 1];
        const ssize_t length = ::readlink(name.constData(), link, sizeof(link));
        if (length < 0 || length >= ssize_t(sizeof(link))) {
            *error = current + QStringLiteral(": ")
                + (length < 0 ? errnoString() : QStringLiteral("symbolic link too long"));
            return false;
        }
        const QString next = QFile::decodeName(QByteArray(link, int(length)));
        if (next.startsWith(QLatin1Char('/'))) {
            current = next;
        } else {
            // Relative to the link's folder, left for the kernel to resolve (a folder of it may be a link).
            const QString folder = folderOf(current);
            current = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + next;
        }
    }
}

bool OrvConfigFile::writeAtomically(const QString &target, const QByteArray &data, QString *error)
{
    const QByteArray targetName = QFile::encodeName(target);
    const QString folder = folderOf(target);
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray prefix = QFile::encodeName(target) + '.';

    // The new file gets the permissions of the one it replaces; a new one those the umask allows.
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat old;
    if (::lstat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        keepMode = true;
    }

    // Exclusively, under a name nobody could guess: whatever was planted beside the file (a symbolic
    // link, a hard link to another file) is neither followed nor truncated.
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + randomTag() + s_tempSuffix;
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
            keepMode ? (mode & 0777) : mode);
        if (fd < 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot create a temporary file: ") + errnoString();
            return false;
        }
    }
    if (fd < 0) {
        *error = QStringLiteral("cannot create a temporary file: every name tried was taken");
        return false;
    }
    const auto fail = [&](const QString &what) {
        *error = what + errnoString();
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temp.constData());
        return false;
    };
    // The umask may have narrowed the mode the file was created with; widen it to the old file's, never
    // beyond, before any data is in it.
    struct stat made;
    if (keepMode && ::fstat(fd, &made) == 0 && (made.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        return fail(QStringLiteral("cannot set the permissions: "));
    }
    if (!writeAll(fd, data)) {
        return fail(QString());
    }
    // On disk before the rename: after a power cut the name must not point at unwritten blocks.
    if (::fsync(fd) != 0) {
        return fail(QString());
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return fail(QString());
    }
    if (::rename(temp.constData(), targetName.constData()) != 0) {
        return fail(QString());
    }
    // And the rename itself: the folder holds the name. A folder we may write but not read cannot be
    // opened for this, and some file systems cannot flush a folder; neither loses the data written.
    const int dir = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const bool flushed = ::fsync(dir) == 0 || errno == EINVAL || errno == ENOTSUP;
        const int fsyncError = errno;
        ::close(dir);
        if (!flushed) {
            *error = QStringLiteral("cannot flush the folder: ") + errnoString(fsyncError);
            return false;
        }
    }
    return true;
}

void OrvConfigFile::removeStaleTemporaries(const QString &target)
{
    const QByteArray folder = QFile::encodeName(folderOf(target));
    const QByteArray prefix = QFile::encodeName(nameOf(target)) + '.';
    const int suffixLength = int(sizeof(s_tempSuffix) - 1);
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + s_tagLength + suffixLength || !name.startsWith(prefix)
            || !name.endsWith(s_tempSuffix)) {
            continue;
        }
        const QByteArray tag = name.mid(prefix.size(), s_tagLength);
        if (!std::all_of(tag.cbegin(), tag.cend(), isTagCharacter)) {
            continue;
        }
        const QByteArray path = folder + '/' + name;
        struct stat info;
        // unlink() removes a name, never what a link leads to.
        if (::lstat(path.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            ::unlink(path.constData());
        }
    }
    ::closedir(dir);
}

bool OrvConfigFile::writeSideFile(
    const QString &target, const QByteArray &data, QString *path, QString *error)
{
    const QByteArray prefix = QFile::encodeName(target) + '.' + s_sideInfix;
    QByteArray name;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = prefix + randomTag();
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot create a side file: ") + errnoString();
            return false;
        }
    }
    if (fd < 0) {
        *error = QStringLiteral("cannot create a side file: every name tried was taken");
        return false;
    }
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        *error = QStringLiteral("cannot write a side file: ") + errnoString(written ? errno : writeError);
        ::unlink(name.constData());
        return false;
    }
    *path = QFile::decodeName(name);
    return true;
}

QStringList OrvConfigFile::sideFiles(const QString &target)
{
    const QByteArray folder = QFile::encodeName(folderOf(target));
    const QByteArray prefix = QFile::encodeName(nameOf(target)) + '.' + s_sideInfix;
    QStringList result;
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        return result;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + s_tagLength || !name.startsWith(prefix)) {
            continue;
        }
        const QByteArray tag = name.mid(prefix.size());
        if (std::all_of(tag.cbegin(), tag.cend(), isTagCharacter)) {
            result.append(QFile::decodeName(folder + '/' + name));
        }
    }
    ::closedir(dir);
    std::sort(result.begin(), result.end());
    return result;
}
