#include <orvpluginfactory.h>

// Only the older (parent, args) constructor: the factory must pick it.
class LegacyPluginObject : public QObject
{
    Q_OBJECT
public:
    LegacyPluginObject(QObject *parent, const QVariantList &args)
        : QObject(parent)
    {
        setProperty("receivedArgs", args);
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(LegacyPluginObject, "idplugin.json")

#include "idplugin.moc"
