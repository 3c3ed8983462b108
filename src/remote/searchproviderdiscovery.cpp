#include "searchproviderdiscovery_p.h"

#include "dbusnames_p.h"
#include "findra_debug.h"

#include <orvconfiggroup.h>
#include <orvdesktopfile.h>
#include <orvfileutils.h>
#include <orvprintable.h>

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace Lumora {
namespace SearchProviders {

namespace {

const char groupName[] = "Shell Search Provider";

// Runner ids end up in settings keys ("<id>Enabled" in [Plugins]) and group names, where brackets,
// "=" and line breaks mean something: ids are kept to the characters of real file names.
bool isUsableId(const QString &id)
{
    if (id.isEmpty()) {
        return false;
    }
    for (const QChar c : id) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
            || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool intersects(const QStringList &a, const QStringList &b)
{
    for (const QString &item : a) {
        if (b.contains(item)) {
            return true;
        }
    }
    return false;
}

// Why the application of @p desktopFile is not shown here; empty when it is.
QString hiddenBecause(const OrvDesktopFile &file)
{
    const OrvConfigGroup group = file.desktopGroup();
    if (file.readType() != QLatin1String("Application")) {
        return QStringLiteral("it is no application");
    }
    if (group.readEntry("Hidden", false)) {
        return QStringLiteral("it is hidden");
    }
    if (file.noDisplay()) {
        return QStringLiteral("it is not displayed (NoDisplay)");
    }
    const QStringList desktops
        = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QStringList onlyShowIn = group.readEntry("OnlyShowIn", QStringList());
    if (!onlyShowIn.isEmpty() && !intersects(onlyShowIn, desktops)) {
        return QStringLiteral("it is shown only in other desktops (OnlyShowIn)");
    }
    if (intersects(group.readEntry("NotShowIn", QStringList()), desktops)) {
        return QStringLiteral("it is not shown in this desktop (NotShowIn)");
    }
    const QString tryExec = group.readEntry("TryExec", QString());
    if (!tryExec.isEmpty()) {
        const bool found = QFileInfo(tryExec).isAbsolute()
            ? QFileInfo(tryExec).isExecutable()
            : !QStandardPaths::findExecutable(tryExec).isEmpty();
        if (!found) {
            return QStringLiteral("its TryExec program %1 is missing").arg(tryExec);
        }
    }
    return QString();
}

// The desktop file @p name under @p folder, where each "-" of the name may also stand for a
// sub-folder: "acme-notes.desktop" is "acme-notes.desktop" or "acme/notes.desktop". Only folders that
// exist are followed, so the search stays as small as the tree. A folder reached again by another
// path (links such as "a -> .") with the same rest of the name failed there already: each pair of
// folder and rest is looked at once, so the search is linear in the name's length times the number of
// folders, never exponential in its dashes.
QString findUnder(const QString &folder, const QString &name, int from, QSet<QString> &visited)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(QString::number(from) + QLatin1Char(':') + canonical)) {
        return QString();
    }
    visited.insert(QString::number(from) + QLatin1Char(':') + canonical);
    const QString rest = name.mid(from);
    const QString direct = folder + QLatin1Char('/') + rest;
    if (QFileInfo(direct).isFile()) {
        return direct;
    }
    for (int dash = name.indexOf(QLatin1Char('-'), from); dash > from;
         dash = name.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString sub = folder + QLatin1Char('/') + name.mid(from, dash - from);
        if (QFileInfo(sub).isDir()) {
            const QString found = findUnder(sub, name, dash + 1, visited);
            if (!found.isEmpty()) {
                return found;
            }
        }
    }
    return QString();
}

QString findUnder(const QString &folder, const QString &name)
{
    QSet<QString> visited;
    return findUnder(folder, name, 0, visited);
}

} // namespace

QString keyFileFolder()
{
    return QStringLiteral("gnome-shell/search-providers");
}

QString findApplication(const QString &desktopId)
{
    if (!desktopId.endsWith(QLatin1String(".desktop")) || desktopId.contains(QLatin1Char('/'))
        || desktopId.startsWith(QLatin1Char('.'))) {
        return QString();
    }
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &folder : folders) {
        const QString found = findUnder(folder + QStringLiteral("/applications"), desktopId);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QString();
}

OrvPluginMetaData parseKeyFile(const QString &fileName, QString *problem)
{
    QString why;
    bool broken = false;
    auto fail = [&](const QString &reason, bool isBroken) {
        why = reason;
        broken = isBroken;
    };

    const QString base = QFileInfo(fileName).fileName();
    const QString id = base.endsWith(QLatin1String(".ini")) ? base.chopped(4) : base;
    // The key file is read with the Desktop Entry reader: same syntax, other group.
    const OrvDesktopFile file(fileName);
    const OrvConfigGroup group(file.config(), groupName);
    const QString version = group.readEntry("Version", QString()).trimmed();
    const QString busName = group.readEntry("BusName", QString()).trimmed();
    const QString objectPath = group.readEntry("ObjectPath", QString()).trimmed();
    const QString desktopId = group.readEntry("DesktopId", QString()).trimmed();
    QString application;

    if (!isUsableId(id)) {
        fail(QStringLiteral("its name gives no usable runner id"), true);
    } else if (!file.config()->hasGroup(groupName)) {
        // An empty file in the user's folder hides a provider of the same name; that is no fault.
        fail(QStringLiteral("it has no [Shell Search Provider] group"), false);
    } else if (version != QLatin1String("2")) {
        fail(QStringLiteral("it speaks version \"%1\", not 2").arg(version), false);
    } else if (!DBusNames::isValidBusName(busName) || busName.startsWith(QLatin1Char(':'))) {
        fail(QStringLiteral("BusName \"%1\" is not a valid well-known D-Bus name").arg(busName), true);
    } else if (busName == QLatin1String(ownProviderBusName)) {
        // Our own runners offered to shells: asking them here would list every match twice.
        fail(QStringLiteral("it is this framework's own provider"), false);
    } else if (!DBusNames::isValidObjectPath(objectPath)) {
        fail(QStringLiteral("ObjectPath \"%1\" is not a valid D-Bus object path").arg(objectPath), true);
    } else if (desktopId.isEmpty()) {
        fail(QStringLiteral("it names no DesktopId"), true);
    } else if ((application = findApplication(desktopId)).isEmpty()) {
        fail(QStringLiteral("its application %1 is not installed").arg(desktopId), false);
    }

    OrvDesktopFile app(application.isEmpty() ? QString() : application);
    if (why.isEmpty()) {
        const QString hidden = hiddenBecause(app);
        if (!hidden.isEmpty()) {
            fail(QStringLiteral("its application %1 is not shown: %2").arg(desktopId, hidden), false);
        } else if (app.readName().isEmpty()) {
            fail(QStringLiteral("its application %1 has no name").arg(desktopId), true);
        }
    }
    if (!why.isEmpty()) {
        if (problem) {
            *problem = why;
        }
        // The reason quotes the file's own values; printed as it stands, escaped where it must be.
        if (broken) {
            qCWarning(FINDRA).noquote()
                << "Skipping search provider" << orvPrintable(fileName) << ":" << orvPrintable(why);
        } else {
            qCDebug(FINDRA).noquote()
                << "Skipping search provider" << orvPrintable(fileName) << ":" << orvPrintable(why);
        }
        return OrvPluginMetaData();
    }

    const QString name = app.readName();
    QString description = app.readComment();
    if (description.isEmpty()) {
        description = QStringLiteral("Search results of %1").arg(name);
    }
    const QJsonObject plugin {
        { QStringLiteral("Id"), id },
        { QStringLiteral("Name"), name },
        { QStringLiteral("Icon"), app.readIcon() },
        { QStringLiteral("Description"), description },
        { QStringLiteral("EnabledByDefault"), !group.readEntry("DefaultDisabled", false) },
    };
    const QJsonObject root {
        { QStringLiteral("OrvPlugin"), plugin },
        { QStringLiteral("X-Lumora-API"), QLatin1String(api) },
        { QLatin1String(busNameKey), busName },
        { QLatin1String(objectPathKey), objectPath },
        { QLatin1String(desktopIdKey), desktopId },
        { QLatin1String(autoStartKey), group.readEntry("AutoStart", true) },
        { QLatin1String(autoRestartKey), group.readEntry("AutoRestart", true) },
    };
    return OrvPluginMetaData(root, fileName);
}

QVector<OrvPluginMetaData> installed()
{
    // Providers are reached over the session bus only; without one there is nothing to ask.
    if (!QDBusConnection::sessionBus().isConnected()) {
        return {};
    }
    const QStringList folders = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, keyFileFolder(), QStandardPaths::LocateDirectory);
    QStringList files = OrvFileUtils::findAllUniqueFiles(folders, { QStringLiteral("*.ini") });
    // In file-name order, whichever folder each came from.
    std::sort(files.begin(), files.end(),
        [](const QString &a, const QString &b) { return QFileInfo(a).fileName() < QFileInfo(b).fileName(); });
    QVector<OrvPluginMetaData> records;
    for (const QString &file : qAsConst(files)) {
        const OrvPluginMetaData record = parseKeyFile(file);
        if (record.isValid()) {
            records.append(record);
        }
    }
    return records;
}

} // namespace SearchProviders
} // namespace Lumora
