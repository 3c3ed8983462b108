#include <orvpluginfactory.h>

// Reports what the factory handed it, so that a test can check the record and arguments that arrived.
class GoodPluginObject : public QObject
{
    Q_OBJECT
public:
    GoodPluginObject(QObject *parent, const OrvPluginMetaData &data, const QVariantList &args)
        : QObject(parent)
    {
        setProperty("receivedId", data.pluginId());
        setProperty("receivedArgs", args);
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(GoodPluginObject, "goodplugin.json")

#include "goodplugin.moc"
