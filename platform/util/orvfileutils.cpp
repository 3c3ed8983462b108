/*
 * Finds files by name across an ordered list of folders, and reads a whole regular file into
 * memory up to a byte limit. Reading goes through a separate open step that judges the opened
 * descriptor and hands it over only on success; the reader then closes it on every way out. The
 * folder search shares no state with the reading.
 */
#include "orvfileutils.h"
#include "orvfileutils_p.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvFileUtils {

// Earlier folders win: if a and b both hold x.conf, only a/x.conf is returned. Names are sorted
// within each folder, not across the whole result.
QStringList findAllUniqueFiles(const QStringList &dirs, const QStringList &nameFilters)
{
    QStringList result;
    QSet<QString> seenNames;
    for (const QString &dirPath : dirs) {
        // QDir treats an empty path as the working folder, which nobody listing data folders means.
        if (dirPath.isEmpty()) {
            continue;
        }
        const QDir dir(dirPath);
        // QDir matches name filters without regard to case unless told otherwise; file names here
        // are case-sensitive. Sorting is ours, so that the order does not depend on QDir's rules.
        QStringList names = dir.entryList(nameFilters, QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
        std::sort(names.begin(), names.end());
        for (const QString &name : qAsConst(names)) {
            if (seenNames.contains(name)) {
                continue;
            }
            seenNames.insert(name);
            result.append(dir.filePath(name));
        }
    }
    return result;
}

// The caller owns *fd only on Opened; otherwise it is -1. *error stays 0 for NotRegular, so that
// result needs its own message.
OpenResult openUntrusted(const QByteArray &encodedPath, Links links, int *fd, struct stat *info, int *error)
{
    *fd = -1;
    *error = 0;
    if (encodedPath.isEmpty()) {
        *error = ENOENT;
        return OpenResult::Missing;
    }
    // No look at the path first: what is opened is judged on its descriptor, whatever was there before.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::Refuse) {
        flags |= O_NOFOLLOW;
    }
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that it reaches the
    // regular-file check instead of hanging.
    int opened;
    do {
        opened = ::open(encodedPath.constData(), flags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        *error = errno;
        // ENOTDIR means a parent in the path is not a folder, so the file cannot exist there
        // either.
        return *error == ENOENT || *error == ENOTDIR ? OpenResult::Missing : OpenResult::Failed;
    }
    if (::fstat(opened, info) != 0) {
        *error = errno;
        ::close(opened);
        return OpenResult::Failed;
    }
    if (!S_ISREG(info->st_mode)) {
        ::close(opened);
        return OpenResult::NotRegular;
    }
    *fd = opened;
    return OpenResult::Opened;
}

// *contents is filled only after end of file was reached, so a failure leaves it empty, never
// partial.
bool readUntrustedFile(
    const QString &path, qint64 maxBytes, QByteArray *contents, QString *error, Links links)
{
    contents->clear();
    const auto fail = [error](const QString &why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty()) {
        return fail(QStringLiteral("no file name"));
    }
    int fd = -1;
    int openError = 0;
    struct stat info;
    switch (openUntrusted(encoded, links, &fd, &info, &openError)) {
    case OpenResult::Opened:
        break;
    case OpenResult::NotRegular:
        return fail(QStringLiteral("it is not a regular file"));
    case OpenResult::Missing:
    case OpenResult::Failed:
        return fail(openError == ELOOP && links == Links::Refuse
                ? QStringLiteral("it is a symbolic link")
                : QString::fromLocal8Bit(std::strerror(openError)));
    }
    // Turns away a large file before reading; the size may still change afterwards, so the loop
    // counts again.
    if (info.st_size > maxBytes) {
        ::close(fd);
        return fail(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
    }
    QByteArray data;
    data.reserve(int(qMin<qint64>(info.st_size, maxBytes) + 1));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return fail(why);
        }
        if (got == 0) {
            break;
        }
        data.append(buffer, int(got));
        // With a limit of 100000, a file that grew to 131072 bytes passes after the first 65536
        // and fails after the second; exactly 100000 bytes is accepted.
        if (data.size() > maxBytes) {
            ::close(fd);
            return fail(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        }
    }
    ::close(fd);
    *contents = data;
    return true;
}

} // namespace OrvFileUtils
