#ifndef RUNNERMODELPLUGIN_H
#define RUNNERMODELPLUGIN_H

#include <QQmlExtensionPlugin>

// Makes RunnerModel and QueryMatch known to QML under the module's URI.
class RunnerModelPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};

#endif
