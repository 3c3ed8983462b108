#ifndef APPLICATIONFOLDERWATCHER_H
#define APPLICATIONFOLDERWATCHER_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSocketNotifier;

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
 * The folders are watched with inotify directly: a tree of tens of thousands of folders is added in
 * time linear in its size (Qt's file-system watcher compares each new path with every watched one),
 * and watch() runs on the thread a query is launched from.
 *
 * Lives on the thread that creates it, whose event loop delivers the changes.
 */
class ApplicationFolderWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationFolderWatcher(QObject *parent = nullptr);
    ~ApplicationFolderWatcher() override;

    // Watches @p scanned (folders an index was read from, with their sub-folders) and, of
    // @p applicationFolders, those that exist, or the parents of those that do not. Adds to what
    // is watched already; a parent watched for a folder that exists now is let go.
    void watch(const QStringList &scanned, const QStringList &applicationFolders);
    QStringList watched() const;

Q_SIGNALS:
    void changed();

private:
    bool addFolder(const QString &folder);
    void removeFolder(const QString &folder);
    void readEvents();
    void onDirectoryChanged(const QString &path);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    // Every watched folder with its watch, and the folders of each watch (one folder reached by two
    // paths, a link and its target, has one watch).
    QHash<QString, int> m_watches;
    QHash<int, QStringList> m_folders;
    // Watched parents, each with the missing "applications" folder it is watched for.
    QHash<QString, QString> m_missing;
};

#endif
