#ifndef RUNNERMODELTYPES_H
#define RUNNERMODELTYPES_H

#include "runnermodel_export.h"

class QQmlEngine;

// What both QML modules register: RunnerModel (as @p Model) and QueryMatch, version 2.0 of @p uri.
template<typename Model> void registerRunnerModelTypes(const char *uri);

// QueryMatch for QML, once per process however many modules ask.
RUNNERMODEL_EXPORT void registerQueryMatchType();
// The "runnermatch" image provider, unless @p engine has one already.
RUNNERMODEL_EXPORT void addRunnerMatchImageProvider(QQmlEngine *engine);

#include <qqml.h>

template<typename Model> void registerRunnerModelTypes(const char *uri)
{
    qmlRegisterType<Model>(uri, 2, 0, "RunnerModel");
    registerQueryMatchType();
}

#endif
