#ifndef ORVCONFIGGROUP_H
#define ORVCONFIGGROUP_H

#include "orvsharedconfig.h"

#include <QExplicitlySharedDataPointer>
#include <QStringList>

#include <QLatin1String>
#include <QMap>
#include <QMetaType>
#include <QVariant>
#include <functional>

class OrvConfigGroupPrivate;

/*
 * A group of entries in a configuration file: a light handle (file + group path) that is cheap to copy.
 *
 * Keys are arbitrary text, like group names. A key given as const char * is UTF-8. readEntry() returns the
 * default when the key is absent, and also when the stored text cannot be read as the default's type.
 * Values written are visible at once to every group of the same file object; sync() writes them.
 *
 * A group made from an OrvSharedConfig keeps that object alive; one made from a plain OrvConfig must not
 * outlive it. A default-constructed group is invalid: it reads defaults, ignores writes and fails sync().
 *
 * The root group of a file holds the entries before the first group header; it is the parent() of every
 * top-level group and its name() is "<default>".
 */
class TERN5PLATFORM_EXPORT OrvConfigGroup : public OrvConfigBase
{
public:
    OrvConfigGroup();
    // master is a file or a group; the new group is its sub-group called group.
    OrvConfigGroup(OrvConfigBase *master, const QString &group);
    OrvConfigGroup(OrvConfigBase *master, const char *group);
    OrvConfigGroup(const OrvConfigBase *master, const QString &group);
    OrvConfigGroup(const OrvConfigBase *master, const char *group);
    OrvConfigGroup(const OrvSharedConfig::Ptr &master, const QString &group);
    OrvConfigGroup(const OrvSharedConfig::Ptr &master, const char *group);
    OrvConfigGroup(const OrvConfigGroup &other);
    OrvConfigGroup &operator=(const OrvConfigGroup &other);
    ~OrvConfigGroup() override;

    bool isValid() const;
    // True when the group holds entries or sub-groups with entries.
    bool exists() const;
    QString name() const;
    // The enclosing group; the root group for a top-level group, an invalid group for the root group.
    OrvConfigGroup parent() const;
    // Names of the group path from the top-level group down to this one (empty for the root group).
    QStringList groupPath() const;

    // Keys of this group's own entries, sorted.
    QStringList keyList() const;
    bool hasKey(const QString &key) const;
    bool hasKey(const char *key) const;
    // This group's own entries as text.
    QMap<QString, QString> entryMap() const;

    OrvConfig *config();
    const OrvConfig *config() const;
    // Null when the group was made from a plain OrvConfig.
    OrvSharedConfig::Ptr sharedConfig() const;

    QString readEntry(const QString &key, const QString &aDefault) const;
    QString readEntry(const QString &key, const char *aDefault) const;
    QString readEntry(const QString &key, QLatin1String aDefault) const;
    QString readEntry(const char *key, const QString &aDefault) const;
    QString readEntry(const char *key, const char *aDefault) const;
    QString readEntry(const char *key, QLatin1String aDefault) const;
    // The value as it stands for key, never a translation: in a Desktop Entry file, "Name" rather than
    // the "Name[de]" that readEntry() picks. The same as readEntry() in other files.
    QString readEntryUntranslated(const QString &key, const QString &aDefault) const;
    QString readEntryUntranslated(const char *key, const QString &aDefault) const;
    QStringList readEntry(const QString &key, const QStringList &aDefault) const;
    QStringList readEntry(const char *key, const QStringList &aDefault) const;
    // The stored text converted to the default's type (text when the default is invalid).
    QVariant readEntry(const QString &key, const QVariant &aDefault) const;
    QVariant readEntry(const char *key, const QVariant &aDefault) const;
    // Accepts "true"/"false", "1"/"0", "yes"/"no", "on"/"off" in any case.
    bool readEntry(const QString &key, bool aDefault) const;
    bool readEntry(const char *key, bool aDefault) const;
    int readEntry(const QString &key, int aDefault) const;
    int readEntry(const char *key, int aDefault) const;
    // Any other type QVariant converts to and from text (double, qint64, QDateTime, QUrl, ...).
    template<typename T> T readEntry(const QString &key, const T &aDefault) const
    {
        return qvariant_cast<T>(readEntry(key, QVariant::fromValue(aDefault)));
    }
    template<typename T> T readEntry(const char *key, const T &aDefault) const
    {
        return readEntry(QString::fromUtf8(key), aDefault);
    }

    void writeEntry(const QString &key, const QString &value, WriteConfigFlags flags = Normal);
    void writeEntry(const QString &key, const char *value, WriteConfigFlags flags = Normal);
    void writeEntry(const QString &key, QLatin1String value, WriteConfigFlags flags = Normal);
    void writeEntry(const QString &key, const QStringList &value, WriteConfigFlags flags = Normal);
    void writeEntry(const QString &key, const QVariant &value, WriteConfigFlags flags = Normal);
    void writeEntry(const QString &key, bool value, WriteConfigFlags flags = Normal);
    void writeEntry(const QString &key, int value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, const QString &value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, const char *value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, QLatin1String value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, const QStringList &value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, const QVariant &value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, bool value, WriteConfigFlags flags = Normal);
    void writeEntry(const char *key, int value, WriteConfigFlags flags = Normal);
    template<typename T> void writeEntry(const QString &key, const T &value, WriteConfigFlags flags = Normal)
    {
        writeEntry(key, QVariant::fromValue(value), flags);
    }
    template<typename T> void writeEntry(const char *key, const T &value, WriteConfigFlags flags = Normal)
    {
        writeEntry(QString::fromUtf8(key), QVariant::fromValue(value), flags);
    }

    /*
     * A change of a list entry that other processes writing the same file do not undo: merge maps a
     * value of the list to the new one. It is applied at once to the value this object holds, and again
     * at sync, with the file locked, to the value then in the file, so that what other writers stored
     * since this object read the file is kept. Merges made before one sync are applied in order. A plain
     * write or delete of the key replaces pending merges; a merge after a pending plain write is applied
     * to that write's value. merge must be a pure function of its argument: it may run more than once.
     */
    using ListMerge = std::function<QStringList(const QStringList &value)>;
    void mergeEntry(const QString &key, const ListMerge &merge, WriteConfigFlags flags = Normal);

    /*
     * The same with a merge known by name: kind names a function registered with registerListMerge(),
     * applied to the value with arguments. Unlike a plain function it can be written down, so such a
     * merge survives a sync that could not take the lock at the end of a process: the change goes to
     * a side file (OrvConfig::setAside()) and another process makes it. Every process that may write
     * the file registers the same kinds, before it opens the file; an unknown kind changes nothing
     * and is warned about.
     */
    using NamedListMerge = std::function<QStringList(const QStringList &value, const QStringList &arguments)>;
    static void registerListMerge(const QString &kind, const NamedListMerge &merge);
    static NamedListMerge registeredListMerge(const QString &kind);
    void mergeEntry(const QString &key, const QString &kind, const QStringList &arguments,
        WriteConfigFlags flags = Normal);

    // Removes the user's value; a default from the globals or system files may then be read again.
    void deleteEntry(const QString &key, WriteConfigFlags flags = Normal);
    void deleteEntry(const char *key, WriteConfigFlags flags = Normal);
    using OrvConfigBase::deleteGroup;
    // Deletes this group with its entries and sub-groups.
    void deleteGroup(WriteConfigFlags flags = Normal);

    // Syncs the whole file (OrvConfig::sync()).
    bool sync() override;

private:
    friend class OrvConfigGroupPrivate;
    QExplicitlySharedDataPointer<const OrvConfigGroupPrivate> d;
};

Q_DECLARE_METATYPE(OrvConfigGroup)

#endif
