#ifndef ORVPLUGINFACTORY_H
#define ORVPLUGINFACTORY_H

#include "orvpluginmetadata.h"
#include "tern5platform_export.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtPlugin>

#include <memory>
#include <type_traits>

class OrvPluginFactoryPrivate;

// The interface id every plugin factory is exported under; findPlugins() lists nothing else.
#define OrvPluginFactory_iid "org.tern5.OrvPluginFactory"

/*
 * The root object of a plugin: it knows the plugin's class and builds instances of it.
 *
 * A plugin declares its factory in its .cpp file, which ends with the include of its moc file:
 *
 *     #include <orvpluginfactory.h>
 *     class MyRunner : public Lumora::AbstractRunner { ... MyRunner(QObject *parent,
 *         const OrvPluginMetaData &data, const QVariantList &args); ... };
 *     ORV_PLUGIN_CLASS_WITH_JSON(MyRunner, "myrunner.json")
 *     #include "myrunner.moc"
 *
 * ORV_PLUGIN_CLASS_WITH_JSON names the factory class after the JSON file ("myrunner_factory"); a macro
 * cannot take a name apart, so the build passes it in as ORV_PLUGIN_FACTORY_NAME. The CMake function
 * tern5_add_plugin() does that (and tells AUTOMOC about the macros). Without it, name the factory yourself:
 *
 *     ORV_PLUGIN_FACTORY_WITH_JSON(myrunner_factory, MyRunner, "myrunner.json")
 *
 * and add ORV_PLUGIN_FACTORY_WITH_JSON to the target's AUTOMOC_MACRO_NAMES.
 *
 * Static plugins: compiled with QT_STATICPLUGIN, the plugin is registered under a namespace in one of
 * two ways, after which OrvPluginMetaData::findPlugins("<namespace>") lists it as "<namespace>/<name>":
 *  - tern5_add_plugin(<target> STATIC NAMESPACE <namespace> ...) builds an OBJECT library whose factory
 *    registers itself when the program starts; link it directly into the program
 *    (target_link_libraries(app PRIVATE <target>)). Its object files are always linked, so the
 *    registration cannot be dropped by the linker.
 *  - or the program writes, once, at global namespace scope in one of its .cpp files:
 *        ORV_IMPORT_STATIC_PLUGIN(myrunner_factory, "namespace", "myrunner")
 *    which also makes the linker keep the plugin's objects of a static library.
 *
 * Plugin classes are built with one of these constructors, tried in this order:
 * (QObject *parent, const OrvPluginMetaData &data, const QVariantList &args),
 * (QObject *parent, const QVariantList &args), (QObject *parent).
 *
 * Factories and their libraries stay alive for the rest of the process: libraries are never unloaded,
 * because objects they created may still be alive anywhere.
 */
class TERN5PLATFORM_EXPORT OrvPluginFactory : public QObject
{
    Q_OBJECT
public:
    enum ResultErrorReason {
        NO_PLUGIN_ERROR = 0,
        // The file could not be loaded as a plugin, or the static plugin is not registered.
        INVALID_PLUGIN,
        // The plugin's root object is not an OrvPluginFactory.
        INVALID_FACTORY,
        // The factory built nothing, or an object that is not of the requested class.
        INVALID_FACTORY_INSTANTIATION,
    };
    Q_ENUM(ResultErrorReason)

    template<typename T> struct Result
    {
        T *plugin = nullptr;
        QString errorText;
        // The same text as errorText.
        QString errorString;
        ResultErrorReason errorReason = NO_PLUGIN_ERROR;
        explicit operator bool() const { return plugin != nullptr; }
    };

    explicit OrvPluginFactory(QObject *parent = nullptr);
    ~OrvPluginFactory() override;

    /*
     * The factory of the plugin `data` describes: loaded with QPluginLoader from data.fileName(), or taken
     * from the static plugin registry. Factories are cached per file for the rest of the process.
     * Error texts:
     *  - INVALID_PLUGIN: "Could not load plugin from <file>: <QPluginLoader::errorString()>", or
     *    "Could not find static plugin <file>"
     *  - INVALID_FACTORY: "The plugin <file> does not provide an OrvPluginFactory"
     * Thread-safe.
     */
    static Result<OrvPluginFactory> loadFactory(const OrvPluginMetaData &data);

    /*
     * Loads the factory of `data` and builds the plugin class with (parent, data, args). When the object
     * built is not a T it is deleted and the error text is
     * "OrvPluginFactory could not create a <T's class name> instance from <file>"
     * (INVALID_FACTORY_INSTANTIATION); the loading errors are those of loadFactory(). Failures are also
     * logged. Thread-safe; the object lives in the calling thread, so `parent` must live there too.
     */
    template<typename T>
    static Result<T> instantiatePlugin(
        const OrvPluginMetaData &data, QObject *parent = nullptr, const QVariantList &args = {})
    {
        Result<T> result;
        const Result<OrvPluginFactory> factory = loadFactory(data);
        if (!factory.plugin) {
            result.errorText = factory.errorText;
            result.errorString = factory.errorString;
            result.errorReason = factory.errorReason;
            return result;
        }
        QObject *object = factory.plugin->createObject(T::staticMetaObject.className(), parent, data, args);
        result.plugin = qobject_cast<T *>(object);
        if (!result.plugin) {
            delete object;
            result.errorText = instantiationError(T::staticMetaObject.className(), data);
            result.errorString = result.errorText;
            result.errorReason = INVALID_FACTORY_INSTANTIATION;
        }
        return result;
    }

    // Builds a T as instantiatePlugin() does, with this factory's metaData(); null when that fails.
    template<typename T> T *create(QObject *parent = nullptr, const QVariantList &args = {})
    {
        QObject *object = createObject(T::staticMetaObject.className(), parent, metaData(), args);
        T *instance = qobject_cast<T *>(object);
        if (!instance) {
            delete object;
        }
        return instance;
    }

    // The record of the plugin this factory came from (set by loadFactory()).
    OrvPluginMetaData metaData() const;
    void setMetaData(const OrvPluginMetaData &metaData);

protected:
    using CreateInstanceFunction
        = QObject *(*)(QObject *parent, const OrvPluginMetaData &data, const QVariantList &args);

    // Registers the plugin class; a factory normally registers exactly one, in its constructor.
    template<class Impl> void registerPlugin()
    {
        registerCreator(&Impl::staticMetaObject, &createInstance<Impl>);
    }

    void registerCreator(const QMetaObject *metaObject, CreateInstanceFunction creator);

    /*
     * Builds an object for the class named `iface` with this factory's metaData(). The registered class
     * deriving from `iface` is preferred; when none does, the first registered class is built anyway so
     * that the caller can report what went wrong. Factories that register no class override this;
     * for all others instantiatePlugin() passes its record to the registered class directly.
     */
    virtual QObject *create(const char *iface, QObject *parent, const QVariantList &args);

private:
    template<class Impl>
    static QObject *createInstance(QObject *parent, const OrvPluginMetaData &data, const QVariantList &args)
    {
        Q_UNUSED(data)
        Q_UNUSED(args)
        if constexpr (std::is_constructible_v<Impl, QObject *, const OrvPluginMetaData &,
                          const QVariantList &>) {
            return new Impl(parent, data, args);
        } else if constexpr (std::is_constructible_v<Impl, QObject *, const QVariantList &>) {
            return new Impl(parent, args);
        } else {
            static_assert(std::is_constructible_v<Impl, QObject *>,
                "a plugin class needs a constructor (QObject *, const OrvPluginMetaData &, "
                "const QVariantList &), (QObject *, const QVariantList &) or (QObject *)");
            return new Impl(parent);
        }
    }

    QObject *createObject(
        const char *iface, QObject *parent, const OrvPluginMetaData &data, const QVariantList &args);
    static QString instantiationError(const char *className, const OrvPluginMetaData &data);

    const std::unique_ptr<OrvPluginFactoryPrivate> d;
};

Q_DECLARE_INTERFACE(OrvPluginFactory, OrvPluginFactory_iid)

#define ORV_PLUGIN_FACTORY_WITH_JSON(name, classname, jsonFile)                                              \
    class name : public OrvPluginFactory                                                                     \
    {                                                                                                        \
        Q_OBJECT                                                                                             \
        Q_PLUGIN_METADATA(IID OrvPluginFactory_iid FILE jsonFile)                                            \
        Q_INTERFACES(OrvPluginFactory)                                                                       \
    public:                                                                                                  \
        name() { registerPlugin<classname>(); }                                                              \
    };                                                                                                       \
    ORV_PLUGIN_SELF_REGISTRATION(name)

#ifdef ORV_PLUGIN_FACTORY_NAME
#define ORV_PLUGIN_CLASS_WITH_JSON(classname, jsonFile)                                                      \
    ORV_PLUGIN_FACTORY_WITH_JSON(ORV_PLUGIN_FACTORY_NAME, classname, jsonFile)
#endif

// Registers the static plugin whose factory class is `factory` under `pluginNamespace` as `pluginName`
// (both string literals). Use it once, at global namespace scope.
#define ORV_IMPORT_STATIC_PLUGIN(factory, pluginNamespace, pluginName)                                       \
    extern const QT_PREPEND_NAMESPACE(QStaticPlugin) qt_static_plugin_##factory();                           \
    namespace {                                                                                              \
    [[maybe_unused]] const bool orv_static_plugin_registered_##factory = [] {                                \
        OrvPluginMetaData::registerStaticPlugin(                                                             \
            QStringLiteral(pluginNamespace), QStringLiteral(pluginName), qt_static_plugin_##factory());      \
        return true;                                                                                         \
    }();                                                                                                     \
    }

// tern5_add_plugin(... STATIC NAMESPACE ...) defines these so that the factory registers itself. moc
// must not see the registration: it is plain code, and moc has no use for it.
#if defined(QT_STATICPLUGIN) && defined(ORV_PLUGIN_STATIC_NAMESPACE) && defined(ORV_PLUGIN_STATIC_NAME)      \
    && !defined(Q_MOC_RUN)
#define ORV_PLUGIN_SELF_REGISTRATION(factory)                                                                \
    ORV_IMPORT_STATIC_PLUGIN(factory, ORV_PLUGIN_STATIC_NAMESPACE, ORV_PLUGIN_STATIC_NAME)
#else
#define ORV_PLUGIN_SELF_REGISTRATION(factory)
#endif

#endif
