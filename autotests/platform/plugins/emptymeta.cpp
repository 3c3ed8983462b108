#include <orvpluginfactory.h>

class EmptyMetaObject : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

// A working factory whose library embeds no metadata: discovery must skip it, loading by file still works.
class EmptyMetaFactory : public OrvPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OrvPluginFactory_iid)
    Q_INTERFACES(OrvPluginFactory)
public:
    EmptyMetaFactory() { registerPlugin<EmptyMetaObject>(); }
};

#include "emptymeta.moc"
