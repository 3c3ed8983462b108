#ifndef LUMORA_SEARCHPROVIDERDISCOVERY_P_H
#define LUMORA_SEARCHPROVIDERDISCOVERY_P_H

#include "tern5runner_export.h"

#include <orvpluginmetadata.h>

#include <QString>
#include <QStringList>
#include <QVector>

/*
 * Search providers of the other desktop's protocol, found as runners.
 *
 * An application that answers searches over D-Bus installs a key file into a folder
 * "gnome-shell/search-providers" of the data folders:
 *
 *     [Shell Search Provider]
 *     DesktopId=org.example.Notes.desktop
 *     BusName=org.example.Notes.SearchProvider
 *     ObjectPath=/org/example/Notes/SearchProvider
 *     Version=2
 *     DefaultDisabled=false      (optional; true: off until the user turns it on)
 *     AutoStart=true             (optional; false: never started, asked only while it runs)
 *     AutoRestart=true           (optional; false: a provider that exited is not started again)
 *
 * Every usable file becomes the metadata record of one runner, whose id is the file's name without
 * ".ini" ("org.example.Notes.search-provider"), whose name, icon and description are the application's,
 * and which is enabled by default unless DefaultDisabled says otherwise. A file in the user's folder
 * hides a file of the same name further down, whatever it says; that is how a user turns a system
 * provider off for good.
 *
 * A file is left out (with a debug line) when its application is not installed or not shown (Hidden,
 * NoDisplay, OnlyShowIn or NotShowIn against XDG_CURRENT_DESKTOP, a TryExec program that is missing)
 * or it has no [Shell Search Provider] group (an empty file in the user's folder hides a provider) or
 * speaks a version other than 2; and with a warning when it is broken: a bus name or object path the
 * bus would refuse, no DesktopId, an id that cannot be a settings key.
 */
namespace Lumora {
namespace SearchProviders {

// The value of "X-Lumora-API" in the records made here; the manager makes a SearchProviderRunner for it.
inline constexpr char api[] = "SearchProvider2";
// The interface the providers export.
inline constexpr char providerInterface[] = "org.gnome.Shell.SearchProvider2";
// The bus name of our own provider (tern5-search-provider), which offers these very runners to
// shells and so is never one of them.
inline constexpr char ownProviderBusName[] = "org.tern5.SearchProvider";

// The record's own keys, at its top level.
inline constexpr char busNameKey[] = "X-Lumora-SearchProvider-BusName";
inline constexpr char objectPathKey[] = "X-Lumora-SearchProvider-ObjectPath";
inline constexpr char desktopIdKey[] = "X-Lumora-SearchProvider-DesktopId";
inline constexpr char autoStartKey[] = "X-Lumora-SearchProvider-AutoStart";
inline constexpr char autoRestartKey[] = "X-Lumora-SearchProvider-AutoRestart";

// The folder of the key files under each data folder.
TERN5RUNNER_EXPORT QString keyFileFolder();

// The records of every usable key file of the data folders, in file-name order; each file name once,
// the copy in the earliest folder (the user's) winning.
TERN5RUNNER_EXPORT QVector<OrvPluginMetaData> installed();

// The record of the key file @p fileName; an invalid record when it is not usable (see above), and
// then, when @p problem is given, why.
TERN5RUNNER_EXPORT OrvPluginMetaData parseKeyFile(const QString &fileName, QString *problem = nullptr);

// The installed desktop file of the application with the desktop file id @p desktopId
// ("org.example.Notes.desktop"; "acme-notes.desktop" is also found as "acme/notes.desktop"), the first
// among the data folders' "applications" folders; empty when there is none.
TERN5RUNNER_EXPORT QString findApplication(const QString &desktopId);

} // namespace SearchProviders
} // namespace Lumora

#endif
