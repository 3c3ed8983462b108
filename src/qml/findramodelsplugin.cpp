/*
 * Registers the QML types using RankedRunnerModel, and gives the engine the image provider that
 * the rows' iconSource URLs need.
 */
#include "findramodelsplugin.h"

#include "rankedrunnermodel.h"
#include "runnermodeltypes.h"

void FindraModelsPlugin::registerTypes(const char *uri)
{
    registerRunnerModelTypes<RankedRunnerModel>(uri);
}

void FindraModelsPlugin::initializeEngine(QQmlEngine *engine, const char *uri)
{
    Q_UNUSED(uri)
    addRunnerMatchImageProvider(engine);
}
