#ifndef ORVCONFIGGROUP_P_H
#define ORVCONFIGGROUP_P_H

#include "orvconfiggroup.h"

#include <QSharedData>

class OrvConfigPrivate;

// A group is its file object plus the names leading to it. Never changed after construction, so copies
// share one record.
class OrvConfigGroupPrivate : public QSharedData
{
public:
    using Ptr = QExplicitlySharedDataPointer<const OrvConfigGroupPrivate>;

    // The node master stands for: the root group of a file, or the group itself. Null when invalid.
    static Ptr nodeOf(const OrvConfigBase *master);
    // The sub-group name of master's node.
    static Ptr child(const OrvConfigBase *master, const QString &name);
    // The group at names below node, made in one step however deep it is. Null for a null node.
    static Ptr descendant(const Ptr &node, const QStringList &names);
    static OrvConfigGroup group(const Ptr &d);

    OrvConfigPrivate *configPrivate() const;
    void write(const QString &key, const QString &stored, OrvConfigBase::WriteConfigFlags flags) const;

    OrvConfig *config = nullptr;
    // Holds the file object alive when it is shared.
    OrvSharedConfig::Ptr shared;
    QStringList path;
};

#endif
