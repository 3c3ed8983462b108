#ifndef LUMORA_DATAENGINE_H
#define LUMORA_DATAENGINE_H

#include "tern5platform_export.h"

#include <QObject>

namespace Lumora {

/**
 * A data source of the desktop shell, kept for older runners. No engines are provided by this
 * platform layer, so none is ever handed out; the type exists so that the accessor keeps its shape.
 */
class TERN5PLATFORM_EXPORT DataEngine : public QObject
{
    Q_OBJECT
public:
    explicit DataEngine(QObject *parent = nullptr);
    ~DataEngine() override;
};

} // namespace Lumora

#endif
