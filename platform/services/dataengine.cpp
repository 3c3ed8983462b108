/*
 * Defines the out-of-line members of DataEngine and DataEngineConsumer; dataEngine() ignores the
 * name and returns null, so callers must check its result.
 */
#include "dataengine.h"
#include "dataengineconsumer.h"

namespace Lumora {

DataEngine::DataEngine(QObject *parent)
    : QObject(parent)
{
}

DataEngine::~DataEngine() = default;

DataEngineConsumer::DataEngineConsumer() = default;
DataEngineConsumer::~DataEngineConsumer() = default;

DataEngine *DataEngineConsumer::dataEngine(const QString &name) const
{
    Q_UNUSED(name)
    return nullptr;
}

} // namespace Lumora

#include "moc_dataengine.cpp"
