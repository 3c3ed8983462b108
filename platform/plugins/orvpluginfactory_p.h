#ifndef ORVPLUGINFACTORY_P_H
#define ORVPLUGINFACTORY_P_H

#include "orvpluginfactory.h"

#include <QMutex>
#include <QVector>

class OrvPluginFactoryPrivate
{
public:
    using CreateInstanceFunction
        = QObject *(*)(QObject *parent, const OrvPluginMetaData &data, const QVariantList &args);
    struct Creator
    {
        const QMetaObject *metaObject;
        CreateInstanceFunction create;
    };

    QObject *createObject(
        const char *iface, QObject *parent, const OrvPluginMetaData &data, const QVariantList &args) const;

    // Filled by the subclass's constructor and never changed afterwards, so reading needs no lock.
    QVector<Creator> creators;

    mutable QMutex metaDataMutex;
    OrvPluginMetaData metaData;
};

#endif
