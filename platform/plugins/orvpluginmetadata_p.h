#ifndef ORVPLUGINMETADATA_P_H
#define ORVPLUGINMETADATA_P_H

#include "orvpluginmetadata.h"

#include <QSharedData>

class OrvPluginMetaDataPrivate : public QSharedData
{
public:
    QJsonObject metaData;
    QString fileName;
    QString metaDataFileName;
    bool isStatic = false;
};

// The instance function of the static plugin registered under `fileName` ("<namespace>/<name>"), or null.
QtPluginInstanceFunction orvStaticPluginInstance(const QString &fileName);

#endif
