#include "runnermodelplugin.h"

#include "findra_debug.h"
#include "runnermodel.h"

#include <querymatch.h>

#include <QQmlEngine>
#include <qqml.h>

// The module is kept for older user interfaces; new ones import its successor.
static const char successorUri[] = "org.tern5.findra.models";

void RunnerModelPlugin::registerTypes(const char *uri)
{
    qCWarning(FINDRA).nospace().noquote()
        << "Using deprecated import " << uri << ", please port to " << successorUri;
    qmlRegisterType<RunnerModel>(uri, 2, 0, "RunnerModel");
    // QueryMatch is a value class without a meta-object, so it is registered by name: its pointer
    // type "QueryMatch*" and its list property type.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qmlRegisterInterface<Lumora::QueryMatch>("QueryMatch");
    QT_WARNING_POP
    qRegisterMetaType<Lumora::QueryMatch *>("QueryMatch");
}
