#ifndef ORVPROTOCOLINFO_H
#define ORVPROTOCOLINFO_H

#include "tern5platform_export.h"

#include <QString>

namespace OrvProtocolInfo {

/**
 * The class of a URL scheme: ":local" for schemes whose resources are on this machine ("file",
 * "man", "info", "help", "trash", "desktop", "applications", "settings", "recentlyused"),
 * ":internet" for network protocols ("http", "https", "ftp", "sftp", "smb", "fish", "webdav",
 * "webdavs", "nfs", "mailto"), and an empty string for schemes nobody registered.
 * Comparison is case-insensitive, as URL schemes are.
 */
TERN5PLATFORM_EXPORT QString protocolClass(const QString &scheme);

} // namespace OrvProtocolInfo

#endif
