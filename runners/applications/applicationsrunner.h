#ifndef APPLICATIONSRUNNER_H
#define APPLICATIONSRUNNER_H

#include "applicationfolderwatcher.h"
#include "applicationindexcache.h"

#include <abstractrunner.h>

#include <QHash>

#include <atomic>

/*
 * Finds installed applications by name, generic name, keywords and executable name, and starts
 * them. The index is built (or loaded from disk) by the first match of a session on its worker
 * thread and then only read; a change in the application folders makes the next session rebuild
 * it. The folders are watched from the second session on, which first checks the index against
 * them.
 *
 * Actions of a desktop entry are offered through actionsForMatch(); the action's data is its id.
 */
class ApplicationsRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    ApplicationsRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    ~ApplicationsRunner() override;

    // Worker thread; may run concurrently with itself.
    void match(Lumora::RunnerContext &context) override;
    // Manager's thread: starts the application, or the selected action; reports a failure to the
    // context when it cannot (no such action, program or terminal emulator, the start failed).
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override;

    // At most this many matches per query, the best ones.
    static const int s_maxMatches = 30;

protected:
    // Manager's thread. The actions are owned by the runner and reused for the same entry.
    QList<QAction *> actionsForMatch(const Lumora::QueryMatch &match) override;

private:
    // Manager's thread, when a match session begins.
    void beginSession();
    // The entry a match names: from the current index, or read again when the index lost it. When
    // there is none, says why in *problem.
    bool entryFor(const Lumora::QueryMatch &match, ApplicationEntry *entry, QString *problem) const;

    ApplicationIndexCache m_cache;
    std::atomic<const ApplicationIndex *> m_watchedIndex { nullptr };
    ApplicationFolderWatcher m_watcher; // manager's thread
    bool m_watching = false; // manager's thread
    QHash<QString, QAction *> m_actions; // "<path>\n<action id>"; manager's thread only
};

#endif
