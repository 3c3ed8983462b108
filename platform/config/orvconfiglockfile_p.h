#ifndef ORVCONFIGLOCKFILE_P_H
#define ORVCONFIGLOCKFILE_P_H

#include <QByteArray>
#include <QString>

/*
 * An exclusive lock between processes (and between objects in one process), held as an flock() on a file
 * next to the configuration file.
 *
 * The kernel drops the lock when its holder dies, so a writer killed at any moment never leaves a stale
 * lock behind; the file itself is removed on unlock while it is still locked, and a waiter that then wins
 * the lock on the removed file notices and retries on the new one. A symbolic link, or anything else that
 * is not a regular file, in the lock file's place makes lock() fail rather than be followed.
 */
class OrvConfigLockFile
{
public:
    explicit OrvConfigLockFile(const QString &path);
    ~OrvConfigLockFile();

    // Waits up to timeoutMs for a lock that nobody takes in between: while the lock changes hands
    // (other writers come and go, each for the few milliseconds a write takes) the wait goes on, up
    // to progressCap times timeoutMs in all. A holder that keeps the lock ends the wait after
    // timeoutMs. On failure errorString() says why.
    bool lock(int timeoutMs);
    static constexpr int progressCap = 8;
    void unlock();
    QString errorString() const { return m_error; }

private:
    Q_DISABLE_COPY(OrvConfigLockFile)
    QByteArray m_path;
    QString m_error;
    int m_fd = -1;
};

#endif
