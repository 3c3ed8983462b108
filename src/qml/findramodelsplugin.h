#ifndef FINDRAMODELSPLUGIN_H
#define FINDRAMODELSPLUGIN_H

#include <QQmlExtensionPlugin>

// The current QML module of the result model: RunnerModel (rows best first) and QueryMatch.
class FindraModelsPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};

#endif
