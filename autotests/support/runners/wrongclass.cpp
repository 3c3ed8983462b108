// A plugin whose factory builds something that is not a runner.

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

ORV_PLUGIN_CLASS_WITH_JSON(NotARunner, "wrongclass.json")

#include "wrongclass.moc"
