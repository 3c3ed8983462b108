/*
 * Answers sub-group questions for whole files and groups alike: a query resolves the object to a
 * node, then asks that node's OrvConfigPrivate about the node's path under its mutex, while
 * deletion is handed to a group handle.
 */
#include "orvconfigbase.h"
#include "orvconfig_p.h"
#include "orvconfiggroup.h"
#include "orvconfiggroup_p.h"

OrvConfigBase::OrvConfigBase() = default;

OrvConfigBase::~OrvConfigBase() = default;

OrvConfigGroup OrvConfigBase::group(const QString &name)
{
    return OrvConfigGroup(this, name);
}

OrvConfigGroup OrvConfigBase::group(const char *name)
{
    return OrvConfigGroup(this, name);
}

const OrvConfigGroup OrvConfigBase::group(const QString &name) const
{
    return OrvConfigGroup(this, name);
}

const OrvConfigGroup OrvConfigBase::group(const char *name) const
{
    return OrvConfigGroup(this, name);
}

QStringList OrvConfigBase::groupList() const
{
    const OrvConfigGroupPrivate::Ptr node = OrvConfigGroupPrivate::nodeOf(this);
    // Without a node there is no configuration to lock or ask.
    if (!node) {
        return {};
    }
    OrvConfigPrivate *config = node->configPrivate();
    // Held until return, so a concurrent write cannot change the trees while the names are
    // collected.
    QMutexLocker locker(&config->mutex);
    return config->groupListLocked(node->path);
}

bool OrvConfigBase::hasGroup(const QString &name) const
{
    const OrvConfigGroupPrivate::Ptr node = OrvConfigGroupPrivate::child(this, name);
    if (!node) {
        return false;
    }
    OrvConfigPrivate *config = node->configPrivate();
    QMutexLocker locker(&config->mutex);
    return config->existsLocked(node->path);
}

bool OrvConfigBase::hasGroup(const char *name) const
{
    // A null pointer becomes an empty QString here, and so asks for the group with the empty name.
    return hasGroup(QString::fromUtf8(name));
}

void OrvConfigBase::deleteGroup(const QString &name, WriteConfigFlags flags)
{
    // The overload taking only flags belongs to the group and acts on the handle itself, not on a
    // child.
    group(name).deleteGroup(flags);
}

void OrvConfigBase::deleteGroup(const char *name, WriteConfigFlags flags)
{
    group(name).deleteGroup(flags);
}
