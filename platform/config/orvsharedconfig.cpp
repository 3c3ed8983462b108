#include "orvsharedconfig.h"
#include "orvconfig_p.h"
#include "orvconfigwatcher_p.h"

#include <QGlobalStatic>
#include <QHash>
#include <QMutex>
#include <QWaitCondition>

namespace {

struct SharedConfigRegistry
{
    QMutex mutex;
    // Signalled whenever a dying object has left the registry.
    QWaitCondition released;
    QHash<QString, OrvSharedConfig *> configs;
};
Q_GLOBAL_STATIC(SharedConfigRegistry, s_registry)

// Takes a reference only while the count is above zero: at zero the object is already being destroyed.
bool tryRef(QSharedData *data)
{
    int count = data->ref.loadAcquire();
    while (count > 0) {
        if (data->ref.testAndSetOrdered(count, count + 1, count)) {
            return true;
        }
    }
    return false;
}

} // namespace

OrvSharedConfig::Ptr OrvConfigPrivate::sharedHandle(OrvConfig *config)
{
    if (!config || !get(config)->shared) {
        return {};
    }
    auto *shared = static_cast<OrvSharedConfig *>(config);
    if (!tryRef(shared)) {
        return {};
    }
    OrvSharedConfig::Ptr handle(shared);
    shared->ref.deref();
    return handle;
}

OrvSharedConfig::OrvSharedConfig(OrvConfigPrivate &dd)
    : OrvConfig(dd)
{
    dd.shared = true;
}

OrvSharedConfig::~OrvSharedConfig()
{
    OrvConfigPrivate *d = OrvConfigPrivate::get(this);
    // Written before leaving the registry, so that an openConfig() waiting for us reads our changes; the
    // notices go out after leaving it, so that a receiver may open the file again without waiting for us.
    OrvConfigKeySets notify;
    d->write(&notify);
    if (!d->registryKey.isEmpty() && !s_registry.isDestroyed()) {
        SharedConfigRegistry *registry = s_registry();
        QMutexLocker locker(&registry->mutex);
        // A newer object of the same file may have taken our place already; that entry is not ours.
        const auto it = registry->configs.constFind(d->registryKey);
        if (it != registry->configs.cend() && *it == this) {
            registry->configs.erase(it);
        }
        registry->released.wakeAll();
    }
    if (!notify.isEmpty()) {
        OrvConfigWatcherPrivate::dispatch(this, d->filePath, notify);
    }
}

OrvSharedConfig::Ptr OrvSharedConfig::openConfig(
    const QString &fileName, OpenFlags mode, QStandardPaths::StandardLocation type)
{
    QString name;
    QString path;
    OrvConfigPrivate::resolve(fileName, type, &name, &path);
    const QString key = path + QLatin1Char('\n') + QString::number(int(mode)) + QLatin1Char('\n')
        + QString::number(int(type));

    SharedConfigRegistry *registry = s_registry();
    QMutexLocker locker(&registry->mutex);
    forever
    {
        const auto it = registry->configs.constFind(key);
        if (it == registry->configs.cend()) {
            break;
        }
        const Ptr handle = OrvConfigPrivate::sharedHandle(*it);
        if (handle) {
            return handle;
        }
        // Its last handle is gone and its destructor is writing it; wait for that before reading the file.
        registry->released.wait(&registry->mutex);
    }
    auto *config = new OrvSharedConfig(*new OrvConfigPrivate(fileName, mode, type, OrvConfigFormat::Native));
    OrvConfigPrivate::get(config)->registryKey = key;
    registry->configs.insert(key, config);
    return Ptr(config);
}
