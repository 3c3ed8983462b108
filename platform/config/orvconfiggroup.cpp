/*
 * Gives access to single groups of a configuration file through light handles, each pointing to a
 * node that holds the file and the names leading from the root to the group. Deriving a parent or
 * child copies the node before changing its path, so handles sharing a node do not disturb each
 * other. Entries are reached through LockedConfig, which holds the file's mutex while the file's
 * private state is searched or changed. That state deals in stored text with escapes in place;
 * OrvConfigFormat, toVariant() and toStored() convert between it and the caller's types. A handle
 * without a node is invalid: reads return the default and writes do nothing.
 */
#include "orvconfiggroup.h"
#include "orvconfig_p.h"
#include "orvconfigformat_p.h"
#include "orvconfiggroup_p.h"
#include "orvlogging_p.h"

#include <QDate>
#include <QDateTime>
#include <QGlobalStatic>
#include <QHash>
#include <QMutex>
#include <QTime>
#include <QUrl>

namespace {

// Only what name() answers for the root group, whose path is empty. It is not recognised as input:
// a group opened under this name is an ordinary child with that name.
const QLatin1String s_rootName("<default>");

// The type of aDefault picks the conversion, and aDefault itself is the result when the text does
// not convert. Both forms of the value are needed because decoding loses the difference between a
// separator and an escaped comma: the native value "a\,b,c" has the text "a,b,c" but is the list
// {"a,b", "c"}.
QVariant toVariant(
    const QString &text, const QString &stored, OrvConfigFormat::Syntax syntax, const QVariant &aDefault)
{
    bool ok = false;
    QVariant value;
    switch (aDefault.userType()) {
    // A default without a type asks for no conversion, so the caller gets the plain text.
    case QMetaType::UnknownType:
    case QMetaType::QString:
        return text;
    case QMetaType::QStringList:
        return OrvConfigFormat::decodeList(stored, syntax);
    case QMetaType::QVariantList: {
        QVariantList list;
        const QStringList strings = OrvConfigFormat::decodeList(stored, syntax);
        for (const QString &s : strings) {
            list.append(s);
        }
        return list;
    }
    // toBool() falls back by itself on an unknown word, so ok plays no part here.
    case QMetaType::Bool:
        return OrvConfigFormat::toBool(text, aDefault.toBool());
    // The number cases accept blanks around the number but nothing else: " 42 " gives 42, while
    // "42px" or a number too large for the type leaves ok false and yields the default.
    case QMetaType::Int:
        value = text.trimmed().toInt(&ok);
        break;
    case QMetaType::UInt:
        value = text.trimmed().toUInt(&ok);
        break;
    case QMetaType::LongLong:
        value = text.trimmed().toLongLong(&ok);
        break;
    case QMetaType::ULongLong:
        value = text.trimmed().toULongLong(&ok);
        break;
    case QMetaType::Double:
        value = text.trimmed().toDouble(&ok);
        break;
    case QMetaType::Float:
        value = text.trimmed().toFloat(&ok);
        break;
    case QMetaType::QByteArray:
        return text.toUtf8();
    case QMetaType::QDateTime: {
        const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        ok = dt.isValid();
        value = dt;
        break;
    }
    case QMetaType::QDate: {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        ok = date.isValid();
        value = date;
        break;
    }
    case QMetaType::QTime: {
        const QTime time = QTime::fromString(text, Qt::ISODateWithMs);
        ok = time.isValid();
        value = time;
        break;
    }
    case QMetaType::QUrl:
        return QUrl(text);
    // For other types QVariant's own conversion from a string decides; when it fails, the default
    // is returned rather than the half-converted value.
    default:
        value = text;
        ok = value.convert(aDefault.userType());
        break;
    }
    return ok ? value : aDefault;
}

} // namespace

// Accepts a group or a whole file as master. A file gets a fresh node with an empty path, which
// stands for its root group; a null master or an invalid group gives a null node.
OrvConfigGroupPrivate::Ptr OrvConfigGroupPrivate::nodeOf(const OrvConfigBase *master)
{
    if (!master) {
        return {};
    }
    if (const auto *group = dynamic_cast<const OrvConfigGroup *>(master)) {
        // This is the group's own node, not a copy, so callers must copy it before changing the
        // path, as child() does.
        return group->d && group->d->config ? group->d : Ptr();
    }
    if (const auto *file = dynamic_cast<const OrvConfig *>(master)) {
        auto *d = new OrvConfigGroupPrivate;
        // The constness of the master is not carried on: a group opened from a const file can
        // still be written through.
        d->config = const_cast<OrvConfig *>(file);
        d->shared = OrvConfigPrivate::sharedHandle(d->config);
        return Ptr(d);
    }
    return {};
}

// The name becomes one path element as it stands, without being split: "b" below {"a"} gives {"a",
// "b"}, and "b/c" gives {"a", "b/c"}.
OrvConfigGroupPrivate::Ptr OrvConfigGroupPrivate::child(const OrvConfigBase *master, const QString &name)
{
    const Ptr node = nodeOf(master);
    if (!node) {
        return {};
    }
    auto *d = new OrvConfigGroupPrivate(*node);
    d->path.append(name);
    return Ptr(d);
}

// Goes down several levels with a single new node, where repeated calls of child() would create
// one for each level. With no names the result is a copy of the same group.
OrvConfigGroupPrivate::Ptr OrvConfigGroupPrivate::descendant(const Ptr &node, const QStringList &names)
{
    if (!node) {
        return {};
    }
    auto *d = new OrvConfigGroupPrivate(*node);
    d->path.reserve(node->path.size() + names.size());
    d->path.append(names);
    return Ptr(d);
}

// Wraps an existing node without copying it; a null node makes an invalid group.
OrvConfigGroup OrvConfigGroupPrivate::group(const Ptr &d)
{
    OrvConfigGroup group;
    group.d = d;
    return group;
}

OrvConfigPrivate *OrvConfigGroupPrivate::configPrivate() const
{
    return OrvConfigPrivate::get(config);
}

namespace {

// The group's file state, locked while this lives; false for an invalid group.
class LockedConfig
{
public:
    // A null group is allowed, so methods can pass d.data() unchecked and test the guard
    // afterwards.
    explicit LockedConfig(const OrvConfigGroupPrivate *group)
        : m_config(group ? group->configPrivate() : nullptr)
    {
        if (m_config) {
            m_config->mutex.lock();
        }
    }
    ~LockedConfig() { unlock(); }
    // Clearing the pointer keeps the destructor from unlocking a second time. From then on the
    // guard tests false and must not be dereferenced.
    void unlock()
    {
        if (m_config) {
            m_config->mutex.unlock();
            m_config = nullptr;
        }
    }
    explicit operator bool() const { return m_config; }
    // Null when the guard tests false, so that test has to come first.
    OrvConfigPrivate *operator->() const { return m_config; }

private:
    // A copy would unlock the same mutex twice.
    Q_DISABLE_COPY(LockedConfig)
    OrvConfigPrivate *m_config;
};

} // namespace

// Leaves d null, which is the invalid group.
OrvConfigGroup::OrvConfigGroup() = default;

// With another group as master this opens a subgroup, with a file a top-level group. A null or
// invalid master makes this group invalid too.
OrvConfigGroup::OrvConfigGroup(OrvConfigBase *master, const QString &group)
    : d(OrvConfigGroupPrivate::child(master, group))
{
}

OrvConfigGroup::OrvConfigGroup(OrvConfigBase *master, const char *group)
    : d(OrvConfigGroupPrivate::child(master, QString::fromUtf8(group)))
{
}

OrvConfigGroup::OrvConfigGroup(const OrvConfigBase *master, const QString &group)
    : d(OrvConfigGroupPrivate::child(master, group))
{
}

OrvConfigGroup::OrvConfigGroup(const OrvConfigBase *master, const char *group)
    : d(OrvConfigGroupPrivate::child(master, QString::fromUtf8(group)))
{
}

OrvConfigGroup::OrvConfigGroup(const OrvSharedConfig::Ptr &master, const QString &group)
    : d(OrvConfigGroupPrivate::child(master.data(), group))
{
}

OrvConfigGroup::OrvConfigGroup(const OrvSharedConfig::Ptr &master, const char *group)
    : d(OrvConfigGroupPrivate::child(master.data(), QString::fromUtf8(group)))
{
}

OrvConfigGroup::OrvConfigGroup(const OrvConfigGroup &other) = default;

OrvConfigGroup &OrvConfigGroup::operator=(const OrvConfigGroup &other) = default;

OrvConfigGroup::~OrvConfigGroup() = default;

bool OrvConfigGroup::isValid() const
{
    // Says only that the handle refers to a file; whether the group is there is the question
    // exists() answers.
    return d.data() != nullptr;
}

bool OrvConfigGroup::exists() const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return false;
    }
    return cd->existsLocked(d->path);
}

QString OrvConfigGroup::name() const
{
    if (!d) {
        return QString();
    }
    return d->path.isEmpty() ? QString(s_rootName) : d->path.constLast();
}

// {"a", "b"} leads to {"a"}, that to the root group, and the root to an invalid group, so a loop
// climbing until isValid() is false comes to an end.
OrvConfigGroup OrvConfigGroup::parent() const
{
    if (!d || d->path.isEmpty()) {
        return OrvConfigGroup();
    }
    auto *parent = new OrvConfigGroupPrivate(*d);
    parent->path.removeLast();
    return OrvConfigGroupPrivate::group(OrvConfigGroupPrivate::Ptr(parent));
}

QStringList OrvConfigGroup::groupPath() const
{
    return d ? d->path : QStringList();
}

QStringList OrvConfigGroup::keyList() const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return QStringList();
    }
    return cd->keyListLocked(d->path);
}

bool OrvConfigGroup::hasKey(const QString &key) const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return false;
    }
    QString stored;
    // The value is dropped. The lookup is the same as in readEntry(), so true here means that
    // readEntry() would find a value rather than use its default.
    return cd->lookupLocked(d->path, key, &stored);
}

bool OrvConfigGroup::hasKey(const char *key) const
{
    return hasKey(QString::fromUtf8(key));
}

QMap<QString, QString> OrvConfigGroup::entryMap() const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return QMap<QString, QString>();
    }
    return cd->entryMapLocked(d->path);
}

OrvConfig *OrvConfigGroup::config()
{
    return d ? d->config : nullptr;
}

const OrvConfig *OrvConfigGroup::config() const
{
    return d ? d->config : nullptr;
}

OrvSharedConfig::Ptr OrvConfigGroup::sharedConfig() const
{
    return d ? d->shared : OrvSharedConfig::Ptr();
}

// The default stands in only for an entry that is not found; one found with an empty value gives
// an empty string.
QString OrvConfigGroup::readEntry(const QString &key, const QString &aDefault) const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return aDefault;
    }
    QString stored;
    if (!cd->lookupLocked(d->path, key, &stored)) {
        return aDefault;
    }
    return OrvConfigFormat::decodeString(stored, cd->syntax);
}

QString OrvConfigGroup::readEntryUntranslated(const QString &key, const QString &aDefault) const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return aDefault;
    }
    QString stored;
    // The false is the only difference from the lookup in readEntry().
    if (!cd->lookupLocked(d->path, key, &stored, false)) {
        return aDefault;
    }
    return OrvConfigFormat::decodeString(stored, cd->syntax);
}

QString OrvConfigGroup::readEntryUntranslated(const char *key, const QString &aDefault) const
{
    return readEntryUntranslated(QString::fromUtf8(key), aDefault);
}

QString OrvConfigGroup::readEntry(const QString &key, const char *aDefault) const
{
    return readEntry(key, QString::fromUtf8(aDefault));
}

QString OrvConfigGroup::readEntry(const QString &key, QLatin1String aDefault) const
{
    return readEntry(key, QString(aDefault));
}

QString OrvConfigGroup::readEntry(const char *key, const QString &aDefault) const
{
    return readEntry(QString::fromUtf8(key), aDefault);
}

QString OrvConfigGroup::readEntry(const char *key, const char *aDefault) const
{
    return readEntry(QString::fromUtf8(key), QString::fromUtf8(aDefault));
}

QString OrvConfigGroup::readEntry(const char *key, QLatin1String aDefault) const
{
    return readEntry(QString::fromUtf8(key), QString(aDefault));
}

// Splits the stored text, not the decoded one, so that escaped separators stay inside their
// element. An entry found empty is an empty list, not the default; the native "a,," reads as {"a",
// ""}.
QStringList OrvConfigGroup::readEntry(const QString &key, const QStringList &aDefault) const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return aDefault;
    }
    QString stored;
    if (!cd->lookupLocked(d->path, key, &stored)) {
        return aDefault;
    }
    return OrvConfigFormat::decodeList(stored, cd->syntax);
}

QStringList OrvConfigGroup::readEntry(const char *key, const QStringList &aDefault) const
{
    return readEntry(QString::fromUtf8(key), aDefault);
}

QVariant OrvConfigGroup::readEntry(const QString &key, const QVariant &aDefault) const
{
    LockedConfig cd(d.data());
    if (!cd) {
        return aDefault;
    }
    QString stored;
    if (!cd->lookupLocked(d->path, key, &stored)) {
        return aDefault;
    }
    // Copied while the lock is held, since cd can no longer be used after unlock().
    const OrvConfigFormat::Syntax syntax = cd->syntax;
    // The conversion works on local copies alone, so other threads need not wait for it.
    cd.unlock();
    return toVariant(OrvConfigFormat::decodeString(stored, syntax), stored, syntax, aDefault);
}

QVariant OrvConfigGroup::readEntry(const char *key, const QVariant &aDefault) const
{
    return readEntry(QString::fromUtf8(key), aDefault);
}

bool OrvConfigGroup::readEntry(const QString &key, bool aDefault) const
{
    // The explicit QVariant selects the overload that converts by type; passing the bare bool
    // would call this method again without end. The int version does the same.
    return readEntry(key, QVariant(aDefault)).toBool();
}

bool OrvConfigGroup::readEntry(const char *key, bool aDefault) const
{
    return readEntry(QString::fromUtf8(key), aDefault);
}

int OrvConfigGroup::readEntry(const QString &key, int aDefault) const
{
    return readEntry(key, QVariant(aDefault)).toInt();
}

int OrvConfigGroup::readEntry(const char *key, int aDefault) const
{
    return readEntry(QString::fromUtf8(key), aDefault);
}

namespace {

// Stored text for a value, or false when the type has no text form.
bool toStored(const QVariant &value, QString *stored)
{
    // Chooses forms that toVariant() reads back when given a default of the same type.
    switch (value.userType()) {
    // A variant without a value is stored as empty text; it does not delete the entry.
    case QMetaType::UnknownType:
        stored->clear();
        return true;
    case QMetaType::QStringList:
        *stored = OrvConfigFormat::encodeList(value.toStringList());
        return true;
    // Element types are not recorded: the list {1, true} is stored as "1,true" and reads back as
    // two strings.
    case QMetaType::QVariantList: {
        QStringList strings;
        const QVariantList list = value.toList();
        for (const QVariant &element : list) {
            strings.append(element.toString());
        }
        *stored = OrvConfigFormat::encodeList(strings);
        return true;
    }
    case QMetaType::Bool:
        *stored = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    case QMetaType::QByteArray:
        *stored = OrvConfigFormat::encodeString(QString::fromUtf8(value.toByteArray()));
        return true;
    // Keeps the milliseconds, which the usual string conversion may not. The ISO form holds no
    // character that needs an escape, so it is stored directly.
    case QMetaType::QDateTime:
        *stored = value.toDateTime().toString(Qt::ISODateWithMs);
        return true;
    case QMetaType::QTime:
        *stored = value.toTime().toString(Qt::ISODateWithMs);
        return true;
    // Numbers, dates and URLs come through here as well, by way of their string form.
    default:
        if (!value.canConvert<QString>()) {
            return false;
        }
        *stored = OrvConfigFormat::encodeString(value.toString());
        return true;
    }
}

} // namespace

// Expects text that is already encoded, and a node that belongs to a file: the guard is not
// tested, so callers check d first.
void OrvConfigGroupPrivate::write(
    const QString &key, const QString &stored, OrvConfigBase::WriteConfigFlags flags) const
{
    // The local name hides the member config; the call below goes through the lock.
    LockedConfig config(this);
    config->writeLocked(path, key, stored, flags);
}

void OrvConfigGroup::writeEntry(const QString &key, const QString &value, WriteConfigFlags flags)
{
    const QString stored = OrvConfigFormat::encodeString(value);
    if (d) {
        d->write(key, stored, flags);
    }
}

// Passes on a function instead of a finished value. Kind and arguments stay empty because a bare
// function has no registered name; an empty function or an invalid group is ignored.
void OrvConfigGroup::mergeEntry(const QString &key, const ListMerge &merge, WriteConfigFlags flags)
{
    LockedConfig config(d.data());
    if (config && merge) {
        config->mergeLocked(d->path, key, OrvConfigPendingMerge { merge, QString(), QStringList() }, flags);
    }
}

namespace {

// One registry for the whole process, with a mutex of its own. It is released before a file's
// mutex is taken, so the two are not held together here.
struct NamedMerges
{
    QMutex mutex;
    QHash<QString, OrvConfigGroup::NamedListMerge> merges;
};
// Created on first use. The accessor returns null once the object is destroyed at exit, which is
// why both users check for it.
Q_GLOBAL_STATIC(NamedMerges, s_namedMerges)

} // namespace

void OrvConfigGroup::registerListMerge(const QString &kind, const NamedListMerge &merge)
{
    if (NamedMerges *named = s_namedMerges()) {
        // Registering a kind again replaces its earlier function.
        QMutexLocker locker(&named->mutex);
        named->merges.insert(kind, merge);
    }
}

OrvConfigGroup::NamedListMerge OrvConfigGroup::registeredListMerge(const QString &kind)
{
    NamedMerges *named = s_namedMerges();
    if (!named) {
        return {};
    }
    QMutexLocker locker(&named->mutex);
    // Returns a copy, so the function can be called after the registry is unlocked; an unknown
    // kind gives an empty one.
    return named->merges.value(kind);
}

void OrvConfigGroup::mergeEntry(
    const QString &key, const QString &kind, const QStringList &arguments, WriteConfigFlags flags)
{
    const NamedListMerge named = registeredListMerge(kind);
    if (!named) {
        qCWarning(ORV_PLATFORM, "No list merge of the kind %s is known; %s is not changed",
            qUtf8Printable(kind), qUtf8Printable(key));
        return;
    }
    // Captures copies of the function and its arguments, so the merge depends neither on the
    // caller's list nor on a later registration of the same kind.
    const ListMerge apply = [named, arguments](const QStringList &value) { return named(value, arguments); };
    LockedConfig config(d.data());
    if (config) {
        config->mergeLocked(d->path, key, OrvConfigPendingMerge { apply, kind, arguments }, flags);
    }
}

// Without this overload a string literal would go to the bool one, because C++ prefers turning a
// pointer into bool over constructing a QString.
void OrvConfigGroup::writeEntry(const QString &key, const char *value, WriteConfigFlags flags)
{
    writeEntry(key, QString::fromUtf8(value), flags);
}

void OrvConfigGroup::writeEntry(const QString &key, QLatin1String value, WriteConfigFlags flags)
{
    writeEntry(key, QString(value), flags);
}

void OrvConfigGroup::writeEntry(const QString &key, const QStringList &value, WriteConfigFlags flags)
{
    // For example, {"a,b", ""} is stored as "a\,b,,": the inner comma is escaped, and the extra
    // one at the end keeps the empty last element.
    const QString stored = OrvConfigFormat::encodeList(value);
    if (d) {
        d->write(key, stored, flags);
    }
}

void OrvConfigGroup::writeEntry(const QString &key, const QVariant &value, WriteConfigFlags flags)
{
    QString stored;
    // Runs before the group is checked, so an unsuitable type is reported for an invalid group
    // too; nothing is written in that case.
    if (!toStored(value, &stored)) {
        qCWarning(ORV_PLATFORM, "Cannot store a value of type %s in a configuration file", value.typeName());
        return;
    }
    if (d) {
        d->write(key, stored, flags);
    }
}

void OrvConfigGroup::writeEntry(const QString &key, bool value, WriteConfigFlags flags)
{
    writeEntry(key, QVariant(value), flags);
}

void OrvConfigGroup::writeEntry(const QString &key, int value, WriteConfigFlags flags)
{
    writeEntry(key, QVariant(value), flags);
}

void OrvConfigGroup::writeEntry(const char *key, const QString &value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), value, flags);
}

void OrvConfigGroup::writeEntry(const char *key, const char *value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), QString::fromUtf8(value), flags);
}

void OrvConfigGroup::writeEntry(const char *key, QLatin1String value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), QString(value), flags);
}

void OrvConfigGroup::writeEntry(const char *key, const QStringList &value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), value, flags);
}

void OrvConfigGroup::writeEntry(const char *key, const QVariant &value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), value, flags);
}

void OrvConfigGroup::writeEntry(const char *key, bool value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), QVariant(value), flags);
}

void OrvConfigGroup::writeEntry(const char *key, int value, WriteConfigFlags flags)
{
    writeEntry(QString::fromUtf8(key), QVariant(value), flags);
}

void OrvConfigGroup::deleteEntry(const QString &key, WriteConfigFlags flags)
{
    LockedConfig cd(d.data());
    if (cd) {
        cd->deleteLocked(d->path, key, flags);
    }
}

void OrvConfigGroup::deleteEntry(const char *key, WriteConfigFlags flags)
{
    deleteEntry(QString::fromUtf8(key), flags);
}

// The root group gets no special treatment here: its empty path is passed on like any other.
void OrvConfigGroup::deleteGroup(WriteConfigFlags flags)
{
    LockedConfig cd(d.data());
    if (cd) {
        cd->deleteGroupLocked(d->path, flags);
    }
}

bool OrvConfigGroup::sync()
{
    // Works on the whole file, not just this group. No lock is taken here, and an invalid group
    // reports false.
    return d ? d->config->sync() : false;
}
