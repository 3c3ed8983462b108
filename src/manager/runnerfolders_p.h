#ifndef LUMORA_RUNNERFOLDERS_P_H
#define LUMORA_RUNNERFOLDERS_P_H

#include <QString>
#include <QStringList>

namespace Lumora {

/*
 * Where runner plugins are looked for: each folder below is a plugin folder, runners live in its
 * "tern5/findra" sub-folder, and the first plugin of an id found wins.
 *
 *   1. QT_PLUGIN_PATH's entries, as Qt has them
 *   2. the user's plugin folder, $XDG_DATA_HOME/tern5/plugins
 *   3. the plugin folder of the prefix this library is installed in, found from where the library
 *      file is, so a prefix moved elsewhere still works; or, for the library of a build tree and a
 *      front end built there (findra, the launcher, the search-provider service), that tree's
 *      plugin folder
 *   4. Qt's own plugin folder, and the rest of Qt's library paths
 *
 * Folders that do not exist are left out. Every front end sees the same list, because discovery
 * adds the missing folders to QCoreApplication::libraryPaths() itself rather than each program.
 */

// The user's own plugin folder (2), whether it exists or not.
QString userRunnerPluginFolder();

// The folders of 2 and 3 that exist, canonical, in that order.
QStringList ownRunnerPluginFolders();

// Inserts the folders of ownRunnerPluginFolders() that QCoreApplication::libraryPaths() lacks just
// before Qt's plugin folder (at the end when that is not among them). Called before every
// discovery: cheap when nothing is missing, and a folder created since the last call is taken in.
void addRunnerPluginFolders();

} // namespace Lumora

#endif
