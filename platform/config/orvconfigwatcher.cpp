/*
 * Tells the watchers of a configuration file which keys changed, inside the process through a
 * registry keyed by file path and between processes through a session bus signal. dispatch() is
 * the sending side: it brings other file objects up to date, notifies local watchers and then
 * broadcasts. _q_remoteChange() is the receiving side, which rereads the file before it reports.
 * create() enters a watcher in the registry and subscribes it, and the destructor undoes both.
 * Without a usable bus, notices still reach watchers in the same process.
 */
#include "orvconfigwatcher.h"
#include "orvconfiggroup_p.h"
#include "orvconfigwatcher_p.h"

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

const QLatin1String s_interface("org.tern5.OrvConfigWatcher");
const QLatin1String s_member("ConfigChanged");
// An array of structures with two string lists each, the group path and the keys. It must stay in
// step with ChangeRecord and its stream operators, because messages with another signature are
// dropped.
const QLatin1String s_signature("a(asas)");

// One changed group as sent over the bus. The path is empty for the root group.
struct ChangeRecord
{
    QStringList group;
    QStringList keys;
};

} // namespace

Q_DECLARE_METATYPE(ChangeRecord)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const ChangeRecord &record)
{
    argument.beginStructure();
    argument << record.group << record.keys;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order operator<< writes them. The receiver checks the signature
// before this runs.
const QDBusArgument &operator>>(const QDBusArgument &argument, ChangeRecord &record)
{
    argument.beginStructure();
    argument >> record.group >> record.keys;
    argument.endStructure();
    return argument;
}

// The static initializer runs once, even with several threads. The record is registered before its
// list, whose bus signature is built from it. OrvConfigGroup is registered so that queued
// connections can carry it. Both create() and dispatch() call this, as a process may send without
// having a watcher.
void registerTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<OrvConfigGroup>();
        qDBusRegisterMetaType<ChangeRecord>();
        qDBusRegisterMetaType<QList<ChangeRecord>>();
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

// Sends one signal per changed group, walking down from the root group by name. The group need not
// exist any more, so a deleted one can be reported too.
void OrvConfigWatcherPrivate::emitChanges(const OrvConfigKeySets &changes)
{
    const OrvConfigGroup root = OrvConfigGroupPrivate::group(OrvConfigGroupPrivate::nodeOf(config.data()));
    for (auto it = changes.cbegin(), end = changes.cend(); it != end; ++it) {
        OrvConfigGroup group = root;
        for (const QString &name : it.key()) {
            group = group.group(name);
        }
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
    // QDBusConnection has no default constructor; the empty name is a placeholder that
    // sessionBus() replaces.
    QDBusConnection bus(QString {});
    // Our own notices were reported when we synced.
    if (!sessionBus(&bus) || message.service() == bus.baseService()) {
        return;
    }
    if (message.signature() != s_signature || message.arguments().isEmpty()) {
        return;
    }
    const QList<ChangeRecord> records = qdbus_cast<QList<ChangeRecord>>(message.arguments().constFirst());
    // Records for the same group are merged and repeated keys collapse: x in one record and x, y
    // in another lead to one signal with x and y.
    OrvConfigKeySets changes;
    for (const ChangeRecord &record : records) {
        QSet<QString> &keys = changes[record.group];
        for (const QString &key : record.keys) {
            keys.insert(key);
        }
    }
    if (changes.isEmpty()) {
        return;
    }
    // Reread first, so that slots already see the new values.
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
        // Entries with equal keys are adjacent in the hash, so the loop ends at the first other
        // path.
        for (auto it = registry->watchers.constFind(filePath);
             it != registry->watchers.cend() && it.key() == filePath; ++it) {
            // Gives null for a watcher whose destruction has begun, which is then skipped.
            if (OrvConfigWatcher::Ptr watcher = it->handle.toStrongRef()) {
                watchers.append(watcher);
            }
        }
    }
    // Several watchers can share one file object; it is reread once, but each watcher gets its
    // signals.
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
    QList<ChangeRecord> records;
    for (auto it = changes.cbegin(), end = changes.cend(); it != end; ++it) {
        records.append({ it.key(), sortedKeys(*it) });
    }
    QDBusMessage signal = QDBusMessage::createSignal(objectPath(filePath), s_interface, s_member);
    signal << QVariant::fromValue(records);
    bus.send(signal);
    // A settings program may write and exit at once; the notice must have left before that.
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
