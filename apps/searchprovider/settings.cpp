#include "settings.h"

#include <orvconfiggroup.h>
#include <orvsharedconfig.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace Provider {

namespace {

// The launcher installed with this service: in the program folder of the same prefix, found from
// where this program is, as the prefix may have moved; else the one on the PATH.
QString installedLauncher()
{
    const QFileInfo beside(QCoreApplication::applicationDirPath()
        + QStringLiteral("/" TERN5_SEARCHPROVIDER_BINDIR_FROM_HERE "/tern5-launcher"));
    if (beside.isFile() && beside.isExecutable()) {
        return beside.canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("tern5-launcher"));
}

} // namespace

Settings Settings::read()
{
    const OrvConfigGroup group(OrvSharedConfig::openConfig(), "SearchProvider");
    Settings settings;
    const int resultTimeout = group.readEntry("ResultTimeout", defaultResultTimeout);
    if (resultTimeout >= 0 && resultTimeout <= maxResultTimeout) {
        settings.resultTimeout = resultTimeout;
    }
    const int idleTimeout = group.readEntry("IdleTimeout", defaultIdleTimeout);
    if (idleTimeout >= 0) {
        settings.idleTimeout = idleTimeout;
    }
    settings.launcher = group.readEntry("Launcher", QString());
    if (settings.launcher.isEmpty()) {
        settings.launcher = installedLauncher();
    }
    return settings;
}

} // namespace Provider
