#include "runnermodeltypes.h"

#include "runnermatchimageprovider.h"

#include <querymatch.h>

#include <QQmlEngine>

void registerQueryMatchType()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // QueryMatch is a value class without a meta-object, so it is registered by name: its pointer
    // type "QueryMatch*" and its list property type.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qmlRegisterInterface<Lumora::QueryMatch>("QueryMatch");
    QT_WARNING_POP
    qRegisterMetaType<Lumora::QueryMatch *>("QueryMatch");
}

void addRunnerMatchImageProvider(QQmlEngine *engine)
{
    const QString id = QStringLiteral("runnermatch");
    if (!engine->imageProvider(id)) {
        engine->addImageProvider(id, new RunnerMatchImageProvider);
    }
}
