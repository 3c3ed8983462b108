// A plugin asking for an API nobody knows.

#include <orvpluginfactory.h>

#include <QObject>

class NotARunner : public QObject
{
    Q_OBJECT
public:
    NotARunner(QObject *parent, const OrvPluginMetaData &, const QVariantList &)
        : QObject(parent)
    {
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(NotARunner, "unknownapi.json")

#include "unknownapi.moc"
