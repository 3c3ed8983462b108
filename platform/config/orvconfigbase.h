#ifndef ORVCONFIGBASE_H
#define ORVCONFIGBASE_H

#include "tern5platform_export.h"

#include <QFlags>
#include <QString>
#include <QStringList>

class OrvConfigGroup;

/*
 * What a configuration file (OrvConfig) and a group in it (OrvConfigGroup) have in common: both hold
 * named sub-groups. The entries of a sub-group are separate from those of its parent.
 *
 * Group names are arbitrary text; every character, "[", "]", "/", "=" and line breaks included, is part
 * of the name and nothing splits it. An empty name is an ordinary name too.
 */
class TERN5PLATFORM_EXPORT OrvConfigBase
{
public:
    // How a write or deletion is treated.
    enum WriteConfigFlag {
        // Written to the file by the next sync(). Without it, a written value lives in this process's
        // memory only and is never saved.
        Persistent = 0x01,
        // Also reported to the file's OrvConfigWatchers, in this and in other processes, after the
        // next successful sync().
        Notify = 0x08 | Persistent,
        Normal = Persistent,
    };
    Q_DECLARE_FLAGS(WriteConfigFlags, WriteConfigFlag)

    virtual ~OrvConfigBase();

    // The sub-group called name. The group need not exist; writing an entry creates it.
    OrvConfigGroup group(const QString &name);
    OrvConfigGroup group(const char *name);
    const OrvConfigGroup group(const QString &name) const;
    const OrvConfigGroup group(const char *name) const;

    // Names of the direct sub-groups that hold entries (themselves or further down), sorted.
    QStringList groupList() const;
    bool hasGroup(const QString &name) const;
    bool hasGroup(const char *name) const;
    // Deletes the sub-group with all its entries and sub-groups.
    void deleteGroup(const QString &name, WriteConfigFlags flags = Normal);
    void deleteGroup(const char *name, WriteConfigFlags flags = Normal);

    // Writes pending changes of the whole file to disk. True on success, also when nothing was pending.
    virtual bool sync() = 0;

protected:
    OrvConfigBase();
    OrvConfigBase(const OrvConfigBase &) = default;
    OrvConfigBase &operator=(const OrvConfigBase &) = default;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(OrvConfigBase::WriteConfigFlags)

#endif
