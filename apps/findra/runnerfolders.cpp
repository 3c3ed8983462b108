/*
 * Extends Qt's library paths by the user's and the prefix's plugin folders, comparing canonical
 * paths so that none is added twice.
 */
#include "runnerfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QStringList>

namespace Findra {

QString userPluginFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tern5/plugins");
}

void addRunnerFolders(const QString &fromProgram)
{
    const QString prefixFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/') + fromProgram;
    QStringList paths = QCoreApplication::libraryPaths();
    const QString qtFolder = QDir(QLibraryInfo::location(QLibraryInfo::PluginsPath)).canonicalPath();
    // -1 when Qt's folder does not exist or is not listed; the new folders then go at the end.
    int at = qtFolder.isEmpty() ? -1 : int(paths.indexOf(qtFolder));
    if (at < 0) {
        at = int(paths.size());
    }
    for (const QString &folder : { userPluginFolder(), prefixFolder }) {
        const QString canonical = QDir(folder).canonicalPath();
        if (!canonical.isEmpty() && !paths.contains(canonical)) {
            // With Qt's folder at index 1, the user's goes to 1, the prefix's to 2, and Qt's moves
            // to 3.
            paths.insert(at++, canonical);
        }
    }
    QCoreApplication::setLibraryPaths(paths);
}

} // namespace Findra
