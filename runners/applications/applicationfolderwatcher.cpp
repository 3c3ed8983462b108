#include "applicationfolderwatcher.h"

#include <QFileInfo>

ApplicationFolderWatcher::ApplicationFolderWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
        &ApplicationFolderWatcher::onDirectoryChanged);
}

void ApplicationFolderWatcher::watch(const QStringList &scanned, const QStringList &applicationFolders)
{
    QStringList folders = scanned;
    for (const QString &folder : applicationFolders) {
        const QString parent = QFileInfo(folder).path();
        if (QFileInfo(folder).isDir()) {
            folders.append(folder);
            if (m_missing.value(parent) == folder) {
                m_missing.remove(parent);
                if (!folders.contains(parent)) {
                    m_watcher.removePath(parent);
                }
            }
        } else if (QFileInfo(parent).isDir()) {
            folders.append(parent);
            m_missing.insert(parent, folder);
        }
    }
    // A parent that is also a folder read from counts for every change.
    for (const QString &folder : scanned) {
        m_missing.remove(folder);
    }
    const QStringList current = m_watcher.directories();
    QStringList added;
    for (const QString &folder : qAsConst(folders)) {
        if (QFileInfo(folder).isDir() && !current.contains(folder) && !added.contains(folder)) {
            added.append(folder);
        }
    }
    if (!added.isEmpty()) {
        m_watcher.addPaths(added);
    }
}

QStringList ApplicationFolderWatcher::watched() const
{
    return m_watcher.directories();
}

void ApplicationFolderWatcher::onDirectoryChanged(const QString &path)
{
    const auto missing = m_missing.constFind(path);
    if (missing != m_missing.cend() && !QFileInfo(missing.value()).isDir()) {
        return; // something else changed in the data folder
    }
    Q_EMIT changed();
}
