#ifndef APPLICATIONFOLDERWATCHER_H
#define APPLICATIONFOLDERWATCHER_H

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>

/*
 * Tells when the application folders may have changed what an index holds: a desktop file added,
 * removed or renamed in a folder an index was read from (or one of its sub-folders), or a missing
 * "applications" folder created.
 *
 * A missing folder can only be watched for through its parent, the user's data folder, where other
 * programs write all the time (the runner manager writes its state file there at the end of every
 * session). A change there counts only when the missing folder now exists, so that a session never
 * starts with an index made stale by such a write.
 *
 * Lives on the thread that creates it, like the QFileSystemWatcher inside.
 */
class ApplicationFolderWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationFolderWatcher(QObject *parent = nullptr);

    // Watches @p scanned (folders an index was read from, with their sub-folders) and, of
    // @p applicationFolders, those that exist, or the parents of those that do not. Adds to what
    // is watched already; a parent watched for a folder that exists now is let go.
    void watch(const QStringList &scanned, const QStringList &applicationFolders);
    QStringList watched() const;

Q_SIGNALS:
    void changed();

private:
    void onDirectoryChanged(const QString &path);

    QFileSystemWatcher m_watcher;
    // Watched parents, each with the missing "applications" folder it is watched for.
    QHash<QString, QString> m_missing;
};

#endif
