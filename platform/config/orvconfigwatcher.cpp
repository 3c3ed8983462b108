#include "orvconfigwatcher.h"
#include "orvconfiggroup_p.h"
#include "orvconfignotice_p.h"
#include "orvconfigwatcher_p.h"
#include "orvlogging_p.h"
#include "orvprintable.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGlobalStatic>
#include <QMultiHash>
#include <QWeakPointer>

#include <algorithm>

namespace {

using OrvConfigNotice::Record;
const QLatin1String s_interface = OrvConfigNotice::interfaceName;
const QLatin1String s_member = OrvConfigNotice::signalName;
const QLatin1String s_signature = OrvConfigNotice::signature;

void registerTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<OrvConfigGroup>();
        qDBusRegisterMetaType<Record>();
        qDBusRegisterMetaType<QList<Record>>();
        return true;
    }();
    Q_UNUSED(registered)
}

// The plain pointer identifies the entry in the destructor, when the weak handle can no longer be
// promoted. The weak handle lets dispatch() keep the watcher alive while it is notified.
struct WatcherEntry
{
    OrvConfigWatcher *watcher;
    QWeakPointer<OrvConfigWatcher> handle;
};

// The mutex guards the hash, which can hold several watchers for one path.
struct WatcherRegistry
{
    QMutex mutex;
    QMultiHash<QString, WatcherEntry> watchers; // by file path
};
// May be gone at process exit while watchers still live, hence the isDestroyed() checks.
Q_GLOBAL_STATIC(WatcherRegistry, s_registry)

// The session bus, when this process can use one.
bool sessionBus(QDBusConnection *bus)
{
    // A bus connection made before the application object exists (or after it is gone) misbehaves.
    if (!QCoreApplication::instance()) {
        return false;
    }
    *bus = QDBusConnection::sessionBus();
    return bus->isConnected();
}

// Messages from one connection are handled by the bus in order, so once this call returns, everything
// sent before it (a match rule, a signal) has been processed by the bus.
void roundTrip(const QDBusConnection &bus)
{
    // Waits five seconds at most. The reply is not examined, so after a timeout the caller goes on
    // without the ordering described above.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                 QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
                 QStringLiteral("Ping")),
        QDBus::Block, 5000);
}

// A QSet has no stable order; sorting gives the same list for the same keys.
QStringList sortedKeys(const QSet<QString> &keys)
{
    QStringList list(keys.cbegin(), keys.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// Sizes in the units of OrvConfigWatcher::MaxNoticeSize.
qint64 nameSize(const QString &name)
{
    return 1 + name.size();
}

// A record with its group path and no key yet.
qint64 groupSize(const QStringList &group)
{
    qint64 size = 1;
    for (const QString &name : group) {
        size += nameSize(name);
    }
    return size;
}

QString overLimit()
{
    return QStringLiteral(
        "it carries more than %1 units, the most a notice may (OrvConfigWatcher::MaxNoticeSize)")
        .arg(OrvConfigWatcher::MaxNoticeSize);
}

/*
 * Reads the records of a notice (a(asas)) into *changes, counting its size as it goes: one over the limit is
 * left as soon as that shows, so that handling a huge notice costs no more than a small one. False, with
 * *error, for such a notice; *changes is then to be dropped.
 */
bool readNotice(const QDBusArgument &argument, OrvConfigKeySets *changes, QString *error)
{
    // Every level entered is left again, also when reading stops half-way: each holds the message.
    int levels = 0;
    bool inStructure = false;
    const auto leave = [&] {
        while (levels > 0) {
            if (inStructure && levels == 2) {
                argument.endStructure();
                inStructure = false;
            } else {
                argument.endArray();
            }
            --levels;
        }
    };
    // Reads an array of strings into *names, adding to size.
    qint64 size = 0;
    const auto readNames = [&](QStringList *names) {
        argument.beginArray();
        ++levels;
        while (!argument.atEnd()) {
            QString name;
            argument >> name;
            size += nameSize(name);
            if (size > OrvConfigWatcher::MaxNoticeSize) {
                return false;
            }
            names->append(name);
        }
        argument.endArray();
        --levels;
        return true;
    };

    argument.beginArray();
    ++levels;
    while (!argument.atEnd()) {
        argument.beginStructure();
        ++levels;
        inStructure = true;
        ++size;
        QStringList group;
        QStringList keys;
        if (size > OrvConfigWatcher::MaxNoticeSize || !readNames(&group) || !readNames(&keys)) {
            leave();
            *error = overLimit();
            return false;
        }
        argument.endStructure();
        --levels;
        inStructure = false;
        QSet<QString> &known = (*changes)[group];
        for (const QString &key : qAsConst(keys)) {
            known.insert(key);
        }
    }
    argument.endArray();
    return true;
}

/*
 * The records of changes as notices of at most MaxNoticeSize units each, in order; a group whose keys do not
 * fit in one goes out in several records. What cannot be sent at all, a group path and one of its keys
 * over the limit by themselves, is left out, and *leftOut is set.
 */
QVector<QList<Record>> splitIntoNotices(const OrvConfigKeySets &changes, bool *leftOut)
{
    const qint64 limit = OrvConfigWatcher::MaxNoticeSize;
    QVector<QList<Record>> notices;
    QList<Record> current;
    qint64 size = 0;
    for (auto it = changes.cbegin(), end = changes.cend(); it != end; ++it) {
        const QStringList keys = sortedKeys(*it);
        const qint64 base = groupSize(it.key());
        int next = 0;
        bool recorded = false;
        while (next < keys.size() || !recorded) {
            const qint64 needed = base + (next < keys.size() ? nameSize(keys.at(next)) : 0);
            if (needed > limit) {
                *leftOut = true;
                if (next < keys.size()) {
                    ++next;
                    continue;
                }
                break;
            }
            if (size + needed > limit) {
                notices.append(current);
                current.clear();
                size = 0;
            }
            Record record { it.key(), {} };
            size += base;
            while (next < keys.size() && size + nameSize(keys.at(next)) <= limit) {
                size += nameSize(keys.at(next));
                record.keys.append(keys.at(next));
                ++next;
            }
            current.append(record);
            recorded = true;
        }
    }
    if (!current.isEmpty()) {
        notices.append(current);
    }
    return notices;
}

} // namespace

// watched must not be null, which create() checks.
OrvConfigWatcherPrivate::OrvConfigWatcherPrivate(OrvConfigWatcher *qq, const OrvSharedConfig::Ptr &watched)
    : q(qq)
    , config(watched)
    , filePath(watched->filePath())
{
}

// Sender and receiver must arrive at the same path for a file. Bus path elements allow only ASCII
// letters, digits and underscores, so other bytes become an underscore and two hex digits. The
// underscore is escaped as well, which keeps different names apart: /etc/my_app.conf ends in
// /etc/my_5fapp_2econf.
QString OrvConfigWatcherPrivate::objectPath(const QString &filePath)
{
    static const char hexDigits[] = "0123456789abcdef";
    QString path = QStringLiteral("/org/tern5/OrvConfigWatcher");
    const QStringList parts = filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        path += QLatin1Char('/');
        const QByteArray bytes = part.toUtf8();
        for (const char c : bytes) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                path += QLatin1Char(c);
            } else {
                // char may be signed; without the cast a byte such as 0xc3 could give a negative
                // index. As unsigned it becomes _c3.
                const uchar u = uchar(c);
                path += QLatin1Char('_');
                path += QLatin1Char(hexDigits[u >> 4]);
                path += QLatin1Char(hexDigits[u & 0xf]);
            }
        }
    }
    return path;
}

void OrvConfigWatcherPrivate::emitChanges(const OrvConfigKeySets &changes)
{
    const OrvConfigGroupPrivate::Ptr root = OrvConfigGroupPrivate::nodeOf(config.data());
    for (auto it = changes.cbegin(), end = changes.cend(); it != end; ++it) {
        // In one step: level by level, each level would copy the path so far.
        const OrvConfigGroup group
            = OrvConfigGroupPrivate::group(OrvConfigGroupPrivate::descendant(root, it.key()));
        QByteArrayList names;
        const QStringList keys = sortedKeys(*it);
        for (const QString &key : keys) {
            names.append(key.toUtf8());
        }
        Q_EMIT q->configChanged(group, names);
    }
}

void OrvConfigWatcherPrivate::_q_remoteChange(const QDBusMessage &message)
{
    QDBusConnection bus(QString {});
    // Our own notices were reported when we synced.
    if (!sessionBus(&bus) || message.service() == bus.baseService()) {
        return;
    }
    if (message.signature() != s_signature || message.arguments().isEmpty()
        || message.arguments().constFirst().userType() != qMetaTypeId<QDBusArgument>()) {
        return;
    }
    OrvConfigKeySets changes;
    QString error;
    if (!readNotice(message.arguments().constFirst().value<QDBusArgument>(), &changes, &error)) {
        qCWarning(ORV_PLATFORM, "Change notice for %s from %s dropped: %s",
            qUtf8Printable(orvPrintable(filePath)), qUtf8Printable(orvPrintable(message.service())),
            qUtf8Printable(orvPrintable(error)));
        return;
    }
    if (changes.isEmpty()) {
        return;
    }
    config->reparseConfiguration();
    emitChanges(changes);
}

void OrvConfigWatcherPrivate::dispatch(
    const OrvConfig *source, const QString &filePath, const OrvConfigKeySets &changes)
{
    // Strong handles taken under the lock, signals sent without it.
    QVector<OrvConfigWatcher::Ptr> watchers;
    if (!s_registry.isDestroyed()) {
        WatcherRegistry *registry = s_registry();
        QMutexLocker locker(&registry->mutex);
        for (auto it = registry->watchers.constFind(filePath);
             it != registry->watchers.cend() && it.key() == filePath; ++it) {
            if (OrvConfigWatcher::Ptr watcher = it->handle.toStrongRef()) {
                watchers.append(watcher);
            }
        }
    }
    QSet<const OrvConfig *> reparsed;
    for (const OrvConfigWatcher::Ptr &watcher : qAsConst(watchers)) {
        OrvSharedConfig *watched = watcher->d->config.data();
        // Another object of the same file has not seen the change yet.
        if (watched != source && !reparsed.contains(watched)) {
            watched->reparseConfiguration();
            reparsed.insert(watched);
        }
        watcher->d->emitChanges(changes);
    }

    QDBusConnection bus(QString {});
    if (!sessionBus(&bus)) {
        return;
    }
    registerTypes();
    bool leftOut = false;
    const QVector<QList<Record>> notices = splitIntoNotices(changes, &leftOut);
    if (leftOut) {
        qCWarning(ORV_PLATFORM,
            "Configuration file %s: a change is too large for a change notice (a group path and key name "
            "over "
            "%d units together); other processes are not told about it",
            qPrintable(filePath), OrvConfigWatcher::MaxNoticeSize);
    }
    if (notices.isEmpty()) {
        return;
    }
    const QString path = objectPath(filePath);
    for (const QList<Record> &records : notices) {
        QDBusMessage signal = QDBusMessage::createSignal(path, s_interface, s_member);
        signal << QVariant::fromValue(records);
        bus.send(signal);
    }
    // A settings program may write and exit at once; the notices must have left before that.
    roundTrip(bus);
}

// Does not register the watcher, because the registry needs a weak handle and that exists only
// once create() has put the object in a shared pointer.
OrvConfigWatcher::OrvConfigWatcher(const OrvSharedConfig::Ptr &config)
    : d(new OrvConfigWatcherPrivate(this, config))
{
}

OrvConfigWatcher::~OrvConfigWatcher()
{
    if (d->listening) {
        QDBusConnection bus(QString {});
        if (sessionBus(&bus)) {
            // The arguments must equal those of connect() in create(), or the subscription is not
            // found.
            bus.disconnect(QString(), OrvConfigWatcherPrivate::objectPath(d->filePath), s_interface, s_member,
                this, SLOT(_q_remoteChange(QDBusMessage)));
        }
    }
    if (s_registry.isDestroyed()) {
        return;
    }
    WatcherRegistry *registry = s_registry();
    QMutexLocker locker(&registry->mutex);
    for (auto it = registry->watchers.find(d->filePath);
         it != registry->watchers.end() && it.key() == d->filePath; ++it) {
        // Compared by address, as the weak handle has expired by now. The loop must stop after
        // erase(), which invalidates the iterator.
        if (it->watcher == this) {
            registry->watchers.erase(it);
            break;
        }
    }
}

OrvConfigWatcher::Ptr OrvConfigWatcher::create(const OrvSharedConfig::Ptr &config)
{
    if (!config) {
        return {};
    }
    registerTypes();
    Ptr watcher(new OrvConfigWatcher(config));
    {
        WatcherRegistry *registry = s_registry();
        QMutexLocker locker(&registry->mutex);
        registry->watchers.insert(watcher->d->filePath, { watcher.data(), watcher.toWeakRef() });
    }
    QDBusConnection bus(QString {});
    if (sessionBus(&bus)) {
        // The empty service name accepts notices from any sender. If connecting fails, listening
        // stays false and the destructor has nothing to disconnect.
        watcher->d->listening
            = bus.connect(QString(), OrvConfigWatcherPrivate::objectPath(watcher->d->filePath), s_interface,
                s_member, watcher.data(), SLOT(_q_remoteChange(QDBusMessage)));
        // Notices sent after we return must already match the rule.
        roundTrip(bus);
    }
    return watcher;
}

OrvSharedConfig::Ptr OrvConfigWatcher::config() const
{
    return d->config;
}

#include "moc_orvconfigwatcher.cpp"
