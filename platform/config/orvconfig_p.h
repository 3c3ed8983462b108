#ifndef ORVCONFIG_P_H
#define ORVCONFIG_P_H

#include "orvconfig.h"
#include "orvconfigfile_p.h"
#include "orvconfigformat_p.h"
#include "orvconfiggroup.h"
#include "orvdesktopentries_p.h"
#include "orvsharedconfig.h"

#include <QMutex>
#include <QSet>
#include <QVector>

#include <functional>

// Changed key names per group path.
using OrvConfigKeySets = QMap<QStringList, QSet<QString>>;
// A merge waiting for the next write. One made by kind (OrvConfigGroup::registerListMerge()) also
// says how to make it again in another process, which is what a side file holds of it.
struct OrvConfigPendingMerge
{
    OrvConfigGroup::ListMerge apply;
    QString kind;
    QStringList arguments;
};
// Merges waiting for the next write, per group path and key, in the order they were made.
using OrvConfigMerges = QMap<QStringList, QHash<QString, QVector<OrvConfigPendingMerge>>>;

/*
 * The state behind one OrvConfig. Three layers are read, highest first:
 *   transient  values written without Persistent; never saved
 *   user       the user's file as last read, with this object's changes applied at once
 *   defaults   globals and system files merged, read-only
 * Besides the values, the object remembers what it changed (changedKeys, deletedGroups), because sync()
 * and reparse apply exactly those on top of a fresh read of the file. A changed key with merges (see
 * OrvConfigGroup::mergeEntry) takes the file's value run through them instead of this object's value.
 *
 * A Desktop Entry file is read-only and has none of this: its entries live in desktop, an index into
 * the file's bytes made for the languages in force when it was read (OrvLanguages::current()), and
 * every read goes there.
 *
 * Every member is guarded by mutex; the ...Locked functions expect it held.
 */
class OrvConfigPrivate
{
public:
    OrvConfigPrivate(const QString &fileName, OrvConfig::OpenFlags flags,
        QStandardPaths::StandardLocation type, OrvConfigFormat::Syntax syntax, bool quietReads = false);

    static OrvConfigPrivate *get(const OrvConfig *config) { return config->d.get(); }
    // A handle on config when it is a shared object that is not being destroyed; null otherwise.
    static OrvSharedConfig::Ptr sharedHandle(OrvConfig *config);
    // What the constructor resolves the name to: the name as used, and the user's file.
    static void resolve(
        const QString &fileName, QStandardPaths::StandardLocation type, QString *name, QString *path);

    void loadLocked();
    // A Desktop Entry key without "[" is read in its best translation unless translated is false.
    bool lookupLocked(
        const QStringList &path, const QString &key, QString *stored, bool translated = true) const;
    QStringList keyListLocked(const QStringList &path) const;
    QStringList groupListLocked(const QStringList &path) const;
    bool existsLocked(const QStringList &path) const;
    OrvConfigEntryMap entryMapLocked(const QStringList &path) const;
    void writeLocked(const QStringList &path, const QString &key, const QString &stored,
        OrvConfigBase::WriteConfigFlags flags);
    void deleteLocked(const QStringList &path, const QString &key, OrvConfigBase::WriteConfigFlags flags);
    void deleteGroupLocked(const QStringList &path, OrvConfigBase::WriteConfigFlags flags);
    void mergeLocked(const QStringList &path, const QString &key, const OrvConfigPendingMerge &merge,
        OrvConfigBase::WriteConfigFlags flags);

    /*
     * Side files: what a process could not write because another one held the file's lock, left
     * beside the file ("<file>.unsaved-XXXXXX", created exclusively, mode 0600) for the next writer.
     * setAsideLocked() writes the pending changes to a new one and drops them from this object (its
     * values stay as they are). applySideFiles() applies every side file of target to tree, in name
     * order, and lists those it applied in *applied; one that cannot be read, or holds a merge of a
     * kind this process does not know, is left alone for a process that can.
     */
    bool setAsideLocked(QString *error);
    void applySideFiles(const QString &target, OrvConfigTree &tree, QStringList *applied) const;

    // Writes pending changes; the keys to report go to *notify (which must be empty). Locks itself.
    bool write(OrvConfigKeySets *notify);
    // write() and then the notices. q is only compared with the watchers' configs, so this is safe to call
    // from ~OrvConfig.
    bool sync(const OrvConfig *q);
    void reparse();

    // Set by the constructor, never changed.
    QString name;
    QString filePath;
    const OrvConfig::OpenFlags flags;
    const QStandardPaths::StandardLocation type;
    const OrvConfigFormat::Syntax syntax;
    // Set for OrvSharedConfig objects, which groups may keep alive.
    bool shared = false;
    // Key in the process-wide registry of shared objects; empty when not registered.
    QString registryKey;

    mutable QMutex mutex;
    OrvConfigTree transient;
    OrvConfigTree user;
    OrvConfigTree defaults;
    OrvDesktopEntries desktop;
    // For a Desktop Entry file, what the last read of it found; a failure is warned about once per
    // file unless quiet, where the caller reports it.
    OrvConfigFile::ReadResult readResult = OrvConfigFile::Missing;
    QString readError;
    OrvConfigFile::Seen seen;
    bool quiet = false;
    OrvConfigKeySets changedKeys;
    QList<QStringList> deletedGroups;
    OrvConfigMerges merges;
    OrvConfigKeySets notifyKeys;
    // How long sync() waits for another writer's lock (OrvConfig::setLockTimeout()).
    int lockTimeoutMs = 10000;
    bool dirty = false;
    // The last write failed because another writer held the lock.
    bool lockBusy = false;
    bool readOnlyWarned = false;

private:
    void applyChangesLocked(OrvConfigTree &tree) const;
    void dropMergesLocked(const QStringList &path, const QString &key);
    bool lookupOneLocked(const QStringList &path, const QString &key, QString *stored) const;
};

#endif
