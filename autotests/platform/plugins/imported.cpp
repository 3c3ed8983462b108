#include <orvpluginfactory.h>

// Linked statically; the program registers it with ORV_IMPORT_STATIC_PLUGIN. Named explicitly, the way a
// plugin built without tern5_add_plugin() does it.
class ImportedObject : public QObject
{
    Q_OBJECT
public:
    ImportedObject(QObject *parent, const OrvPluginMetaData &data, const QVariantList &args)
        : QObject(parent)
    {
        setProperty("receivedId", data.pluginId());
        setProperty("receivedArgs", args);
    }
};

ORV_PLUGIN_FACTORY_WITH_JSON(imported_factory, ImportedObject, "imported.json")

#include "imported.moc"
