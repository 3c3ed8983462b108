#include "runnerfolders_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>

#include <dlfcn.h>

namespace Lumora {

namespace {

// The folder of the file this code was loaded from: the library itself, wherever its prefix is now.
QString libraryFolder()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&libraryFolder), &info) == 0 || !info.dli_fname) {
        return QString();
    }
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
}

QString canonicalFolder(const QString &path)
{
    return QFileInfo(path).isDir() ? QDir(path).canonicalPath() : QString();
}

// Whether the running program is one of the build tree's front ends, in its apps/ folder.
bool isBuildTreeFrontEnd()
{
    const QString buildApps = QDir(QStringLiteral(TERN5_BUILD_APPS_DIR)).canonicalPath();
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return !buildApps.isEmpty() && program.startsWith(buildApps + QLatin1Char('/'));
}

// The plugin folder of the prefix, reached from the library folder by the path between them at
// install time. The library of a build tree has none: there the tree's front ends take the tree's
// plugin folder. The tree's tests and benchmarks link the same library but choose their runners
// themselves, so they get no folder here.
QString libraryPluginFolder()
{
    const QString here = libraryFolder();
    if (here.isEmpty()) {
        return QString();
    }
    const QString buildLibraryFolder = QDir(QStringLiteral(TERN5_BUILD_LIBRARY_DIR)).canonicalPath();
    if (!buildLibraryFolder.isEmpty() && here == buildLibraryFolder) {
        return isBuildTreeFrontEnd() ? canonicalFolder(QStringLiteral(TERN5_BUILD_PLUGIN_DIR)) : QString();
    }
    return canonicalFolder(here + QLatin1Char('/') + QStringLiteral(TERN5_PLUGIN_DIR_FROM_LIBDIR));
}

} // namespace

QString userRunnerPluginFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tern5/plugins");
}

QStringList ownRunnerPluginFolders()
{
    QStringList folders;
    for (const QString &folder : { canonicalFolder(userRunnerPluginFolder()), libraryPluginFolder() }) {
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders.append(folder);
        }
    }
    return folders;
}

void addRunnerPluginFolders()
{
    QStringList paths = QCoreApplication::libraryPaths();
    // Qt keeps its paths canonical, so a folder given in another spelling is still found here.
    const QString qtFolder = QDir(QLibraryInfo::location(QLibraryInfo::PluginsPath)).canonicalPath();
    int at = qtFolder.isEmpty() ? -1 : int(paths.indexOf(qtFolder));
    if (at < 0) {
        at = int(paths.size());
    }
    bool changed = false;
    const QStringList own = ownRunnerPluginFolders();
    for (const QString &folder : own) {
        if (!paths.contains(folder)) {
            paths.insert(at++, folder);
            changed = true;
        }
    }
    if (changed) {
        QCoreApplication::setLibraryPaths(paths);
    }
}

} // namespace Lumora
