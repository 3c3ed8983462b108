#include <QObject>
#include <QtPlugin>

// A valid Qt plugin, but for some other interface.
class OtherInterfacePlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tern5.SomethingElse")
};

#include "otheriid.moc"
