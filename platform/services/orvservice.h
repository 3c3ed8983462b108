#ifndef ORVSERVICE_H
#define ORVSERVICE_H

#include "tern5platform_export.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QSharedData>
#include <QStringList>
#include <QVariant>

#include <memory>

class OrvServicePrivate;

/**
 * A legacy service declaration: a desktop file in an "orvservices5" folder of the generic data
 * locations, naming its service types in "X-Orvane-ServiceTypes" (a ";" list) and, for plugins
 * with code, its library in "X-Orvane-Library".
 *
 * The storage id is the file's path relative to its "orvservices5" folder ("foo.desktop",
 * "sub/foo.desktop"). A file in the user's folder hides one with the same storage id in a system
 * folder.
 */
class TERN5PLATFORM_EXPORT OrvService : public QSharedData
{
public:
    typedef QExplicitlySharedDataPointer<OrvService> Ptr;
    typedef QList<Ptr> List;

    /// Reads the desktop file at @p entryPath; invalid when it cannot be read or has no name.
    OrvService(const QString &entryPath, const QString &storageId = QString());
    ~OrvService();
    OrvService(const OrvService &) = delete;
    OrvService &operator=(const OrvService &) = delete;

    bool isValid() const;
    QString entryPath() const;
    QString storageId() const;
    QString name() const;
    QString comment() const;
    QString icon() const;
    /// "X-Orvane-Library", empty for services without a plugin library.
    QString library() const;
    /// "X-Orvane-PluginInfo-Name", the plugin id.
    QString pluginName() const;
    QStringList serviceTypes() const;
    bool hasServiceType(const QString &serviceType) const;

    /// The raw text of a key of the desktop group (localised where the file has variants);
    /// an invalid variant when the key is absent.
    QVariant property(const QString &name) const;
    QStringList propertyNames() const;

    /// Looks a service up by storage id ("foo.desktop"; "foo" is tried with ".desktop" too).
    static Ptr serviceByStorageId(const QString &storageId);
    /// Every valid service of every "orvservices5" folder, user folder first, each storage id once.
    static List allServices();

private:
    const std::unique_ptr<OrvServicePrivate> d;
};

#endif
