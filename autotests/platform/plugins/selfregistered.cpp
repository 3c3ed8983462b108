#include <orvpluginfactory.h>

// Linked statically; its factory registers itself under the namespace its build gives it.
class SelfRegisteredObject : public QObject
{
    Q_OBJECT
public:
    SelfRegisteredObject(QObject *parent, const OrvPluginMetaData &data, const QVariantList &args)
        : QObject(parent)
    {
        setProperty("receivedId", data.pluginId());
        setProperty("receivedArgs", args);
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(SelfRegisteredObject, "selfregistered.json")

#include "selfregistered.moc"
