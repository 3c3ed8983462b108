#ifndef ORVPLUGININFO_H
#define ORVPLUGININFO_H

#include "tern5platform_export.h"

#include "orvservice.h"

#include <QSharedDataPointer>
#include <QVector>

class OrvConfigGroup;
class OrvPluginMetaData;
class OrvPluginInfoPrivate;

/**
 * The older description of a plugin, made from a legacy service declaration or from a metadata
 * record, and convertible to a metadata record (toMetaData()).
 *
 * Conversion of a service: "OrvPlugin" gets "Id" (X-Orvane-PluginInfo-Name), "Name", "Description"
 * (Comment), "Icon", "EnabledByDefault" (X-Orvane-PluginInfo-EnabledByDefault) and "ServiceTypes";
 * every other key of the desktop group goes to the top level as a string, the known list keys
 * ("X-Lumora-Runner-Syntaxes", "X-Lumora-Runner-Syntax-Descriptions") as string arrays. The record's
 * file name is the library when there is one, else the desktop file.
 */
class TERN5PLATFORM_EXPORT OrvPluginInfo
{
public:
    OrvPluginInfo();
    explicit OrvPluginInfo(const OrvService::Ptr &service);
    explicit OrvPluginInfo(const OrvPluginMetaData &metaData);
    OrvPluginInfo(const OrvPluginInfo &other);
    OrvPluginInfo &operator=(const OrvPluginInfo &other);
    ~OrvPluginInfo();

    static OrvPluginInfo fromMetaData(const OrvPluginMetaData &metaData);
    static QList<OrvPluginInfo> fromMetaData(const QVector<OrvPluginMetaData> &list);
    /// A plugin info over the desktop file at @p path (invalid when it cannot be read).
    static OrvPluginInfo fromDesktopFile(const QString &path);
    /// @p config is accepted for the older signature; enabled states are read elsewhere.
    static QList<OrvPluginInfo> fromServices(const OrvService::List &services, const OrvConfigGroup &config);

    bool isValid() const;
    QString pluginName() const;
    QString name() const;
    QString comment() const;
    QString icon() const;
    QString libraryPath() const;
    QString entryPath() const;
    QStringList serviceTypes() const;
    bool isPluginEnabledByDefault() const;
    OrvService::Ptr service() const;
    OrvPluginMetaData toMetaData() const;

private:
    QSharedDataPointer<OrvPluginInfoPrivate> d;
};

#endif
