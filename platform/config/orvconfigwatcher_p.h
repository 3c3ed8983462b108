#ifndef ORVCONFIGWATCHER_P_H
#define ORVCONFIGWATCHER_P_H

#include "orvconfig_p.h"
#include "orvconfigwatcher.h"

/*
 * Change notices between processes: the signal ConfigChanged(a(asas)) of the interface
 * "org.tern5.OrvConfigWatcher", sent on the session bus from the object path made from the file's
 * absolute path (objectPath()). Each record is one group path (empty for the root group) with the names
 * of its changed keys. A notice carries at most OrvConfigWatcher::MaxNoticeSize units (see there).
 */
class OrvConfigWatcherPrivate
{
public:
    OrvConfigWatcherPrivate(OrvConfigWatcher *q, const OrvSharedConfig::Ptr &config);

    // After source synced filePath: tell this process's watchers of the file, then other processes.
    // Called without any lock held.
    static void dispatch(const OrvConfig *source, const QString &filePath, const OrvConfigKeySets &changes);
    // "/org/tern5/OrvConfigWatcher" followed by the path's folders, each byte other than [A-Za-z0-9]
    // written as "_" and two hex digits ("/home/a/.config/x_rc" ->
    // "/org/tern5/OrvConfigWatcher/home/a/_2econfig/x_5frc").
    static QString objectPath(const QString &filePath);

    void emitChanges(const OrvConfigKeySets &changes);
    void _q_remoteChange(const QDBusMessage &message);

    OrvConfigWatcher *const q;
    const OrvSharedConfig::Ptr config;
    const QString filePath;
    bool listening = false;
};

#endif
