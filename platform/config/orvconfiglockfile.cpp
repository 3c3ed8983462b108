#include "orvconfiglockfile_p.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

OrvConfigLockFile::OrvConfigLockFile(const QString &path)
    : m_path(QFile::encodeName(path))
{
}

OrvConfigLockFile::~OrvConfigLockFile()
{
    unlock();
}

bool OrvConfigLockFile::lock(int timeoutMs)
{
    if (m_fd >= 0) {
        return true;
    }
    QDeadlineTimer deadline(timeoutMs);
    const QDeadlineTimer cap(qint64(timeoutMs) * progressCap);
    // The lock file a holder locked: every holder removes it when it lets go and the next one
    // creates a new one, so another file means that somebody got the lock and is done with it.
    dev_t lastDevice = 0;
    ino_t lastInode = 0;
    int pause = 1;
    forever
    {
        // A symbolic link planted in its place is not followed: that would create or lock another file.
        const int fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd < 0) {
            m_error = errno == ELOOP
                ? QStringLiteral("the lock file %1 is a symbolic link, which is not followed")
                      .arg(QFile::decodeName(m_path))
                : QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            m_error = QStringLiteral("the lock file %1 is not a regular file").arg(QFile::decodeName(m_path));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The previous holder may have removed the file between our open() and flock(): then we
            // hold a lock nobody else can see, and must try again on the file that is there now.
            struct stat held;
            struct stat current;
            if (::fstat(fd, &held) == 0 && ::stat(m_path.constData(), &current) == 0
                && held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
                m_fd = fd;
                return true;
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            m_error = QString::fromLocal8Bit(std::strerror(error));
            return false;
        }
        if (lastInode != 0 && (opened.st_dev != lastDevice || opened.st_ino != lastInode) && timeoutMs > 0
            && !cap.hasExpired()) {
            // Writers are making progress: this is contention, not a stuck holder.
            deadline = QDeadlineTimer(std::min(qint64(timeoutMs), cap.remainingTime()));
        }
        lastDevice = opened.st_dev;
        lastInode = opened.st_ino;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("timed out waiting for the lock");
            return false;
        }
        // Locks are held for the few milliseconds a write takes: poll briefly rather than block.
        QThread::msleep(pause);
        pause = qMin(pause * 2, 16);
    }
}

void OrvConfigLockFile::unlock()
{
    if (m_fd < 0) {
        return;
    }
    // Removed while still locked, so that nobody can take the lock on this file after we let go.
    ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
}
