#ifndef LUMORA_DATAENGINECONSUMER_H
#define LUMORA_DATAENGINECONSUMER_H

#include "tern5platform_export.h"

#include <QString>

namespace Lumora {

class DataEngine;

/**
 * Hands out data engines by name to older runners. This platform layer has no engine provider,
 * so every request gives null.
 */
class TERN5PLATFORM_EXPORT DataEngineConsumer
{
public:
    DataEngineConsumer();
    ~DataEngineConsumer();
    DataEngineConsumer(const DataEngineConsumer &) = delete;
    DataEngineConsumer &operator=(const DataEngineConsumer &) = delete;

    DataEngine *dataEngine(const QString &name) const;
};

} // namespace Lumora

#endif
