#include "orvfileutils.h"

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
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::Refuse) {
        flags |= O_NOFOLLOW;
    }
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty()) {
        return fail(QStringLiteral("no file name"));
    }
    // Opening a FIFO without O_NONBLOCK waits for a writer; with it, the open returns at once and
    // the descriptor tells what was opened.
    int fd;
    do {
        fd = ::open(encoded.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(errno == ELOOP && links == Links::Refuse ? QStringLiteral("it is a symbolic link")
                                                             : QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("it is not a regular file"));
    }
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
