#include "runnermodelplugin.h"

#include "findra_debug.h"
#include "runnermodel.h"
#include "runnermodeltypes.h"

// The module is kept for older user interfaces; new ones import its successor.
static const char successorUri[] = "org.tern5.findra.models";

void RunnerModelPlugin::registerTypes(const char *uri)
{
    qCWarning(FINDRA).nospace().noquote()
        << "Using deprecated import " << uri << ", please port to " << successorUri;
    // Rows in the order they arrive, as this module always had them.
    registerRunnerModelTypes<RunnerModel>(uri);
}

void RunnerModelPlugin::initializeEngine(QQmlEngine *engine, const char *uri)
{
    Q_UNUSED(uri)
    addRunnerMatchImageProvider(engine);
}
