#ifndef FINDRA_RUNNERFOLDERS_H
#define FINDRA_RUNNERFOLDERS_H

#include <QString>

namespace Findra {

/// The user's own plugin folder, one of the library paths: runner plugins go into its sub-folder
/// "tern5/findra", as under every library path.
QString userPluginFolder();

/**
 * Adds the folders runners are looked for in beyond Qt's: the plugin folder of the prefix the program
 * is installed in, @p fromProgram relative to the program's own folder (the path between them does
 * not depend on the prefix, so runners are found wherever the prefix is), and the user's own folder;
 * both before Qt's plugin folder, so that they win over a runner of the same id there. Folders that
 * do not exist are left out. findra and the search-provider service call it alike, so that both see
 * the same runners.
 */
void addRunnerFolders(const QString &fromProgram);

} // namespace Findra

#endif
