#include "applicationfolderwatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What changes a folder's list of files: an entry created, deleted, renamed in or out, its
// attributes changed, or the folder itself deleted or moved.
constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

ApplicationFolderWatcher::ApplicationFolderWatcher(QObject *parent)
    : QObject(parent)
    , m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0) {
        qWarning("Applications: cannot watch the application folders (%s); changes show at the next "
                 "session",
            std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ApplicationFolderWatcher::readEvents);
}

ApplicationFolderWatcher::~ApplicationFolderWatcher()
{
    delete m_notifier;
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void ApplicationFolderWatcher::watch(const QStringList &scanned, const QStringList &applicationFolders)
{
    QStringList folders = scanned;
    QSet<QString> wanted(scanned.cbegin(), scanned.cend());
    for (const QString &folder : applicationFolders) {
        const QString parent = QFileInfo(folder).path();
        if (QFileInfo(folder).isDir()) {
            folders.append(folder);
            wanted.insert(folder);
            if (m_missing.value(parent) == folder) {
                m_missing.remove(parent);
                if (!wanted.contains(parent)) {
                    removeFolder(parent);
                }
            }
        } else if (QFileInfo(parent).isDir()) {
            folders.append(parent);
            wanted.insert(parent);
            m_missing.insert(parent, folder);
        }
    }
    // A parent that is also a folder read from counts for every change.
    for (const QString &folder : scanned) {
        m_missing.remove(folder);
    }
    for (const QString &folder : qAsConst(folders)) {
        if (!m_watches.contains(folder)) {
            addFolder(folder);
        }
    }
}

bool ApplicationFolderWatcher::addFolder(const QString &folder)
{
    if (m_fd < 0) {
        return false;
    }
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), folderEvents);
    if (wd < 0) {
        // Not a folder (any more), or the user's watch limit is reached: that folder goes unwatched.
        if (errno == ENOSPC) {
            qWarning("Applications: the limit of watched folders is reached; %s is not watched",
                qPrintable(folder));
        }
        return false;
    }
    m_watches.insert(folder, wd);
    QStringList &paths = m_folders[wd];
    if (!paths.contains(folder)) {
        paths.append(folder);
    }
    return true;
}

void ApplicationFolderWatcher::removeFolder(const QString &folder)
{
    const auto it = m_watches.find(folder);
    if (it == m_watches.end()) {
        return;
    }
    const int wd = it.value();
    m_watches.erase(it);
    QStringList &paths = m_folders[wd];
    paths.removeAll(folder);
    if (paths.isEmpty()) {
        m_folders.remove(wd);
        ::inotify_rm_watch(m_fd, wd);
    }
}

QStringList ApplicationFolderWatcher::watched() const
{
    return m_watches.keys();
}

void ApplicationFolderWatcher::readEvents()
{
    // Events of one read are told once per folder, as a burst of writes is one change.
    QStringList touched;
    QSet<QString> seen;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            break; // EAGAIN: all read; EINTR or an error: the notifier calls again if more is there
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event)) + ssize_t(event->len);
            const QStringList paths = m_folders.value(event->wd);
            for (const QString &path : paths) {
                if (!seen.contains(path)) {
                    seen.insert(path);
                    touched.append(path);
                }
            }
            if (event->mask & IN_IGNORED) {
                // The folder is gone, and its watch with it.
                for (const QString &path : paths) {
                    m_watches.remove(path);
                }
                m_folders.remove(event->wd);
            }
        }
    }
    for (const QString &path : qAsConst(touched)) {
        onDirectoryChanged(path);
    }
}

void ApplicationFolderWatcher::onDirectoryChanged(const QString &path)
{
    const auto missing = m_missing.constFind(path);
    if (missing != m_missing.cend() && !QFileInfo(missing.value()).isDir()) {
        return; // something else changed in the data folder
    }
    Q_EMIT changed();
}
