/*
 * Reads desktop files into in-memory key tables and finds them by walking the service folders in
 * priority order. The constructor does all the file reading, so the accessors answer from what it
 * stored and a later change on disk does not reach an existing object. Both static functions build
 * fresh objects at each call and keep no cache. In both, the first file found for a storage id
 * decides, even when it turns out invalid, so a broken user file hides a working system one.
 */
#include "orvservice.h"

#include "orvconfiggroup.h"
#include "orvdesktopfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

class OrvServicePrivate
{
public:
    QString entryPath;
    QString storageId;
    QHash<QString, QString> properties;
    // Kept beside the hash because QHash has no defined order; this list keeps the order of
    // keyList().
    QStringList propertyNames;
    QStringList serviceTypes;
    // Stays false on the constructor's early return, where the path and storage id are already
    // set.
    bool valid = false;
};

static const QString &servicesFolder()
{
    static const QString folder = QStringLiteral("orvservices5");
    return folder;
}

OrvService::OrvService(const QString &entryPath, const QString &storageId)
    : d(new OrvServicePrivate)
{
    d->entryPath = entryPath;
    // The fallback drops the directories: ".../sub/foo.desktop" without an explicit id becomes
    // "foo.desktop", not "sub/foo.desktop".
    d->storageId = storageId.isEmpty() ? QFileInfo(entryPath).fileName() : storageId;
    if (!QFileInfo(entryPath).isFile()) {
        return;
    }
    const OrvDesktopFile file(entryPath);
    const OrvConfigGroup group = file.desktopGroup();
    const QStringList keys = group.keyList();
    for (const QString &key : keys) {
        // Localised variants are resolved by the reader when the plain key is read.
        if (key.contains(QLatin1Char('['))) {
            continue;
        }
        d->propertyNames.append(key);
        d->properties.insert(key, group.readEntry(key, QString()));
    }
    // The two keys are merged, then blanks and repeats go: "A;B" and "B;C" give A, B, C.
    d->serviceTypes = group.readEntry(QStringLiteral("X-Orvane-ServiceTypes"), QStringList());
    d->serviceTypes += group.readEntry(QStringLiteral("ServiceTypes"), QStringList());
    d->serviceTypes.removeAll(QString());
    d->serviceTypes.removeDuplicates();
    // A missing Name and an empty one both read as an empty string here, so either makes the
    // service invalid.
    d->valid = !d->properties.value(QStringLiteral("Name")).isEmpty();
}

OrvService::~OrvService() = default;

bool OrvService::isValid() const
{
    return d->valid;
}

QString OrvService::entryPath() const
{
    return d->entryPath;
}

QString OrvService::storageId() const
{
    return d->storageId;
}

QString OrvService::name() const
{
    return d->properties.value(QStringLiteral("Name"));
}

QString OrvService::comment() const
{
    return d->properties.value(QStringLiteral("Comment"));
}

QString OrvService::icon() const
{
    return d->properties.value(QStringLiteral("Icon"));
}

QString OrvService::library() const
{
    return d->properties.value(QStringLiteral("X-Orvane-Library"));
}

QString OrvService::pluginName() const
{
    return d->properties.value(QStringLiteral("X-Orvane-PluginInfo-Name"));
}

QStringList OrvService::serviceTypes() const
{
    return d->serviceTypes;
}

bool OrvService::hasServiceType(const QString &serviceType) const
{
    return d->serviceTypes.contains(serviceType);
}

QVariant OrvService::property(const QString &name) const
{
    // The lookup goes through an iterator because value() would return an empty string for an
    // absent key, and "exist" in a constraint has to tell that from a key present with an empty
    // value.
    auto it = d->properties.constFind(name);
    return it == d->properties.constEnd() ? QVariant() : QVariant(it.value());
}

QStringList OrvService::propertyNames() const
{
    return d->propertyNames;
}

// Every "orvservices5" folder of the generic data locations, the user's first.
static QStringList serviceFolders()
{
    return QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, servicesFolder(), QStandardPaths::LocateDirectory);
}

OrvService::Ptr OrvService::serviceByStorageId(const QString &storageId)
{
    // Refusing ".." keeps the joined path from climbing out of the service folder. The test is
    // textual, so an id such as "a..b" is refused too.
    if (storageId.isEmpty() || storageId.contains(QLatin1String(".."))) {
        return Ptr();
    }
    QStringList candidates { storageId };
    if (!storageId.endsWith(QLatin1String(".desktop"))) {
        candidates.append(storageId + QLatin1String(".desktop"));
    }
    const QStringList folders = serviceFolders();
    // Folders form the outer loop, so both spellings are tried in the user's folder before a
    // system folder is looked at.
    for (const QString &folder : folders) {
        for (const QString &candidate : qAsConst(candidates)) {
            const QString path = folder + QLatin1Char('/') + candidate;
            if (QFileInfo(path).isFile()) {
                // The candidate that matched becomes the storage id, so a lookup of "foo" can
                // return a service whose id is "foo.desktop".
                Ptr service(new OrvService(path, candidate));
                return service->isValid() ? service : Ptr();
            }
        }
    }
    return Ptr();
}

OrvService::List OrvService::allServices()
{
    List result;
    QSet<QString> seen;
    const QStringList folders = serviceFolders();
    for (const QString &folder : folders) {
        const QDir dir(folder);
        QStringList found;
        QDirIterator it(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found.append(it.next());
        }
        // A stable order, whatever order the file system lists them in.
        found.sort();
        for (const QString &path : qAsConst(found)) {
            const QString storageId = dir.relativeFilePath(path);
            if (seen.contains(storageId)) {
                continue;
            }
            // Recorded before validity is known, so that an invalid file still hides later ones
            // with its id, in line with serviceByStorageId().
            seen.insert(storageId);
            Ptr service(new OrvService(path, storageId));
            if (service->isValid()) {
                result.append(service);
            }
        }
    }
    return result;
}
