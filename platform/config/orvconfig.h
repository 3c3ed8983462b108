#ifndef ORVCONFIG_H
#define ORVCONFIG_H

#include "orvconfigbase.h"

#include <QStandardPaths>

#include <memory>

class OrvConfigPrivate;

/*
 * One configuration file: key/value entries in nested groups, read through OrvConfigGroup.
 *
 * What is read is the user's file, on top of read-only defaults chosen by the open flags; what is written
 * always goes to the user's file only. Precedence, highest first: values written in this process, the
 * user's file, the global file "tern5globals" (IncludeGlobals), the same file name in the system folders of
 * the location (CascadeConfig). Deleting an entry removes the user's value, so a default from a lower layer
 * shows again.
 *
 * Changes are kept in memory and visible at once to every group of this object; sync() (or the destructor)
 * writes them. Several objects and processes may write the same file: sync() merges under a lock file, so
 * only the keys this object changed are replaced and everybody else's keys survive.
 *
 * All members may be called from any thread; an internal mutex serialises them. The file format is
 * described in docs/config-format.md.
 */
class TERN5PLATFORM_EXPORT OrvConfig : public OrvConfigBase
{
public:
    enum OpenFlag {
        // The user's file only.
        SimpleConfig = 0x00,
        // Adds "tern5globals" of the same location as defaults.
        IncludeGlobals = 0x01,
        // Adds the same file name found in the other folders of QStandardPaths::standardLocations() as
        // defaults; a folder listed earlier wins over one listed later. Not used for absolute file names.
        CascadeConfig = 0x02,
        NoGlobals = CascadeConfig,
        FullConfig = IncludeGlobals | CascadeConfig,
    };
    Q_DECLARE_FLAGS(OpenFlags, OpenFlag)

    /*
     * The largest file read or written, in bytes: 64 MiB, far more than any real configuration needs.
     * A larger file (whatever size the file system reports for it: files in /proc report 0) is not read:
     * it reads as empty, with a warning naming this limit, and sync() refuses to write over it. A sync()
     * whose result would be larger fails the same way, and its changes stay pending.
     */
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    /*
     * An absolute file name is used as it stands; a relative one lives in
     * QStandardPaths::writableLocation(type); an empty one is QCoreApplication::applicationName() + "rc".
     * The files are read at once; a missing or unreadable file reads as empty, and so does anything that
     * is not a regular file (symbolic links followed) or is larger than MaxFileSize (with a warning).
     */
    explicit OrvConfig(const QString &file = QString(), OpenFlags mode = FullConfig,
        QStandardPaths::StandardLocation type = QStandardPaths::GenericConfigLocation);
    // Writes pending changes. Groups made from this object must not outlive it.
    ~OrvConfig() override;

    // The file name as given, or the application's default name for an empty one.
    QString name() const;
    // Absolute path of the user's (writable) file.
    QString filePath() const;
    OpenFlags openFlags() const;
    QStandardPaths::StandardLocation locationType() const;

    /*
     * Writes pending changes: takes the lock file next to the file, reads the file again, applies this
     * object's changed and deleted keys on top, writes a temporary file and renames it over the old one.
     * Missing folders are created. Returns false when the file cannot be read whole or written; the
     * changes then stay pending and in memory, and one warning per file is logged until a sync succeeds
     * again. A file that could not be read whole is never written over.
     *
     * Through a symbolic link, or a chain of them (at most 40, as many as the system follows), the file at
     * its end is replaced and the links stay as they are. A dangling link is not written through: sync()
     * fails with a warning and creates nothing. The temporary file ("<name>.XXXXXX.tmp~") is created
     * exclusively under a random name beside the file, with the old file's permissions from the start; it
     * is flushed to disk before the rename, and the folder after it. Temporary files that writers killed
     * half-way left behind are removed by the next sync().
     */
    bool sync() override;

    /*
     * Drops every cached value and reads the files again. Changes that were not synced yet stay pending
     * and are applied on top of what was read, so they are neither lost nor written by this call.
     */
    void reparseConfiguration();

    // True while there are changes that sync() has not written.
    bool isDirty() const;

    /*
     * How long sync() waits for the lock another writer holds, in milliseconds; 10 s by default. With 0,
     * sync() fails at once while the file is locked, keeping the changes pending: for a caller that must
     * not block (a user-interface thread) and retries later.
     */
    void setLockTimeout(int msec);
    int lockTimeout() const;

    /*
     * For a sync() that could not take the lock when no later one will come (the program ends): the
     * pending changes go to a new side file beside the file, created exclusively with mode 0600, and
     * are dropped from this object, whose values stay as they are. Whoever reads the file next sees
     * them as part of it, and the next sync() of any process, with the lock held, writes them into
     * the file and removes the side file. Merges made by kind (OrvConfigGroup::mergeEntry()) are made
     * again there, on what the file holds then; a merge made with a plain function is kept as its
     * result. The destructor does this by itself when its last sync() finds the file locked. False,
     * with a warning, when the side file cannot be written: the changes are lost then.
     */
    bool setAside();

protected:
    // Takes ownership of dd.
    explicit OrvConfig(OrvConfigPrivate &dd);

private:
    Q_DISABLE_COPY(OrvConfig)
    friend class OrvConfigPrivate;
    const std::unique_ptr<OrvConfigPrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(OrvConfig::OpenFlags)

#endif
