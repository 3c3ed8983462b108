#include "orvpluginfactory.h"
#include "orvpluginfactory_p.h"

#include "orvlogging_p.h"
#include "orvpluginmetadata_p.h"
#include "orvprintable.h"

#include <QHash>
#include <QMutexLocker>
#include <QPluginLoader>
#include <QPointer>
#include <QRecursiveMutex>

namespace {

// Factories by file name. Loaded libraries are never unloaded, so an entry only goes stale when Qt
// deletes the plugin root objects at exit; QPointer notices that.
struct FactoryCache
{
    QRecursiveMutex loadMutex;
    // Taken after loadMutex, never before it.
    QMutex mutex;
    QHash<QString, QPointer<OrvPluginFactory>> factories;
};

Q_GLOBAL_STATIC(FactoryCache, factoryCache)

OrvPluginFactory::Result<OrvPluginFactory> failure(
    OrvPluginFactory::ResultErrorReason reason, const QString &text)
{
    qCWarning(ORV_PLATFORM, "%s", qUtf8Printable(orvPrintable(text)));
    OrvPluginFactory::Result<OrvPluginFactory> result;
    result.errorReason = reason;
    result.errorText = text;
    result.errorString = text;
    return result;
}

} // namespace

QObject *OrvPluginFactoryPrivate::createObject(
    const char *iface, QObject *parent, const OrvPluginMetaData &data, const QVariantList &args) const
{
    if (creators.isEmpty()) {
        return nullptr;
    }
    // Compared by name: the class may come from another copy of the library that defines it.
    for (const Creator &creator : creators) {
        for (const QMetaObject *metaObject = creator.metaObject; metaObject;
             metaObject = metaObject->superClass()) {
            if (qstrcmp(metaObject->className(), iface) == 0) {
                return creator.create(parent, data, args);
            }
        }
    }
    return creators.constFirst().create(parent, data, args);
}

OrvPluginFactory::OrvPluginFactory(QObject *parent)
    : QObject(parent)
    , d(new OrvPluginFactoryPrivate)
{
}

OrvPluginFactory::~OrvPluginFactory() = default;

OrvPluginFactory::Result<OrvPluginFactory> OrvPluginFactory::loadFactory(const OrvPluginMetaData &data)
{
    const QString fileName = data.fileName();
    FactoryCache *cache = factoryCache();
    const auto cached = [cache, &fileName]() -> OrvPluginFactory * {
        QMutexLocker locker(&cache->mutex);
        return cache->factories.value(fileName).data();
    };
    if (OrvPluginFactory *factory = cached()) {
        Result<OrvPluginFactory> result;
        result.plugin = factory;
        return result;
    }

    // Qt's first load of a library is not safe against a concurrent first load of the same file (it
    // counts the load twice and loses track of the library), so loads are serialised. Recursive, because
    // a plugin's static initializers may load plugins themselves.
    QMutexLocker loadLocker(&cache->loadMutex);
    if (OrvPluginFactory *factory = cached()) {
        Result<OrvPluginFactory> result;
        result.plugin = factory;
        return result;
    }

    QObject *root = nullptr;
    // A record made elsewhere (a test, a program building variants of a linked-in runner) may name a
    // static plugin by its "namespace/name" without having come from findPlugins().
    const QtPluginInstanceFunction staticInstance = orvStaticPluginInstance(fileName);
    if (data.isStaticPlugin() || staticInstance) {
        const QtPluginInstanceFunction instance = staticInstance;
        if (!instance) {
            return failure(INVALID_PLUGIN, QStringLiteral("Could not find static plugin %1").arg(fileName));
        }
        root = instance();
    } else {
        QPluginLoader loader(fileName);
        root = loader.instance();
        if (!root) {
            return failure(INVALID_PLUGIN,
                QStringLiteral("Could not load plugin from %1: %2").arg(fileName, loader.errorString()));
        }
        // The loader goes out of scope without unload(): the library stays loaded for good.
    }

    OrvPluginFactory *factory = qobject_cast<OrvPluginFactory *>(root);
    if (!factory && root && root->metaObject()->inherits(&OrvPluginFactory::staticMetaObject)) {
        // A factory subclass written without Q_INTERFACES(OrvPluginFactory).
        factory = static_cast<OrvPluginFactory *>(root);
    }
    if (!factory) {
        return failure(INVALID_FACTORY,
            QStringLiteral("The plugin %1 does not provide an OrvPluginFactory").arg(fileName));
    }
    if (!factory->metaData().isValid()) {
        factory->setMetaData(data);
    }

    QMutexLocker locker(&cache->mutex);
    cache->factories.insert(fileName, factory);
    Result<OrvPluginFactory> result;
    result.plugin = factory;
    return result;
}

OrvPluginMetaData OrvPluginFactory::metaData() const
{
    QMutexLocker locker(&d->metaDataMutex);
    return d->metaData;
}

void OrvPluginFactory::setMetaData(const OrvPluginMetaData &metaData)
{
    QMutexLocker locker(&d->metaDataMutex);
    d->metaData = metaData;
}

void OrvPluginFactory::registerCreator(const QMetaObject *metaObject, CreateInstanceFunction creator)
{
    d->creators.append({ metaObject, creator });
}

QObject *OrvPluginFactory::create(const char *iface, QObject *parent, const QVariantList &args)
{
    return d->createObject(iface, parent, metaData(), args);
}

QObject *OrvPluginFactory::createObject(
    const char *iface, QObject *parent, const OrvPluginMetaData &data, const QVariantList &args)
{
    // Registered classes get the caller's record directly: going through create() would mean setting
    // the shared factory's metaData() first, a race between threads instantiating the same plugin.
    if (d->creators.isEmpty()) {
        return create(iface, parent, args);
    }
    return d->createObject(iface, parent, data, args);
}

QString OrvPluginFactory::instantiationError(const char *className, const OrvPluginMetaData &data)
{
    const QString text = QStringLiteral("OrvPluginFactory could not create a %1 instance from %2")
                             .arg(QLatin1String(className), data.fileName());
    qCWarning(ORV_PLATFORM, "%s", qUtf8Printable(orvPrintable(text)));
    return text;
}
