#include "orvplugininfo.h"

#include "orvconfiggroup.h"
#include "orvpluginmetadata.h"

#include <QJsonArray>
#include <QJsonObject>

class OrvPluginInfoPrivate : public QSharedData
{
public:
    OrvPluginMetaData metaData;
    OrvService::Ptr service;
    QString entryPath;
    QString libraryPath;
};

// Keys that the "OrvPlugin" object takes; all others stay at the top level.
static const char *const s_pluginKeys[] = { "Name", "Comment", "Icon", "X-Orvane-PluginInfo-Name",
    "X-Orvane-PluginInfo-EnabledByDefault", "X-Orvane-ServiceTypes", "ServiceTypes", "Type" };
static const char *const s_listKeys[] = { "X-Lumora-Runner-Syntaxes", "X-Lumora-Runner-Syntax-Descriptions" };

static QJsonArray toArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &s : list) {
        array.append(s);
    }
    return array;
}

OrvPluginInfo::OrvPluginInfo()
    : d(new OrvPluginInfoPrivate)
{
}

OrvPluginInfo::OrvPluginInfo(const OrvService::Ptr &service)
    : d(new OrvPluginInfoPrivate)
{
    if (!service || !service->isValid()) {
        return;
    }
    d->service = service;
    d->entryPath = service->entryPath();
    d->libraryPath = service->library();

    QJsonObject plugin;
    plugin.insert(QStringLiteral("Id"), service->pluginName());
    plugin.insert(QStringLiteral("Name"), service->name());
    plugin.insert(QStringLiteral("Description"), service->comment());
    plugin.insert(QStringLiteral("Icon"), service->icon());
    const QString enabled
        = service->property(QStringLiteral("X-Orvane-PluginInfo-EnabledByDefault")).toString();
    plugin.insert(
        QStringLiteral("EnabledByDefault"), enabled.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
    plugin.insert(QStringLiteral("ServiceTypes"), toArray(service->serviceTypes()));

    QJsonObject root;
    const QStringList names = service->propertyNames();
    for (const QString &name : names) {
        bool taken = false;
        for (const char *key : s_pluginKeys) {
            taken = taken || name == QLatin1String(key);
        }
        if (taken) {
            continue;
        }
        bool isList = false;
        for (const char *key : s_listKeys) {
            isList = isList || name == QLatin1String(key);
        }
        const QString value = service->property(name).toString();
        if (isList) {
            QStringList items = value.split(QLatin1Char(';'));
            if (!items.isEmpty() && items.last().isEmpty()) {
                items.removeLast();
            }
            root.insert(name, toArray(items));
        } else {
            root.insert(name, value);
        }
    }
    root.insert(QStringLiteral("OrvPlugin"), plugin);
    d->metaData
        = OrvPluginMetaData(root, d->libraryPath.isEmpty() ? d->entryPath : d->libraryPath, d->entryPath);
}

OrvPluginInfo::OrvPluginInfo(const OrvPluginMetaData &metaData)
    : d(new OrvPluginInfoPrivate)
{
    d->metaData = metaData;
    d->entryPath = metaData.metaDataFileName();
    d->libraryPath = metaData.fileName();
}

OrvPluginInfo::OrvPluginInfo(const OrvPluginInfo &other) = default;
OrvPluginInfo &OrvPluginInfo::operator=(const OrvPluginInfo &other) = default;
OrvPluginInfo::~OrvPluginInfo() = default;

OrvPluginInfo OrvPluginInfo::fromMetaData(const OrvPluginMetaData &metaData)
{
    return OrvPluginInfo(metaData);
}

QList<OrvPluginInfo> OrvPluginInfo::fromMetaData(const QVector<OrvPluginMetaData> &list)
{
    QList<OrvPluginInfo> result;
    result.reserve(list.size());
    for (const OrvPluginMetaData &md : list) {
        result.append(OrvPluginInfo(md));
    }
    return result;
}

OrvPluginInfo OrvPluginInfo::fromDesktopFile(const QString &path)
{
    return OrvPluginInfo(OrvService::Ptr(new OrvService(path)));
}

QList<OrvPluginInfo> OrvPluginInfo::fromServices(
    const OrvService::List &services, const OrvConfigGroup &config)
{
    Q_UNUSED(config)
    QList<OrvPluginInfo> result;
    result.reserve(services.size());
    for (const OrvService::Ptr &service : services) {
        result.append(OrvPluginInfo(service));
    }
    return result;
}

bool OrvPluginInfo::isValid() const
{
    return d->metaData.isValid();
}

QString OrvPluginInfo::pluginName() const
{
    return d->metaData.pluginId();
}

QString OrvPluginInfo::name() const
{
    return d->metaData.name();
}

QString OrvPluginInfo::comment() const
{
    return d->metaData.description();
}

QString OrvPluginInfo::icon() const
{
    return d->metaData.iconName();
}

QString OrvPluginInfo::libraryPath() const
{
    // Empty for a service without a library, whereas toMetaData().fileName() then gives the
    // desktop file.
    return d->libraryPath;
}

QString OrvPluginInfo::entryPath() const
{
    return d->entryPath;
}

QStringList OrvPluginInfo::serviceTypes() const
{
    return d->metaData.serviceTypes();
}

bool OrvPluginInfo::isPluginEnabledByDefault() const
{
    return d->metaData.isEnabledByDefault();
}

OrvService::Ptr OrvPluginInfo::service() const
{
    // Null when the object was made from a metadata record.
    return d->service;
}

OrvPluginMetaData OrvPluginInfo::toMetaData() const
{
    return d->metaData;
}
