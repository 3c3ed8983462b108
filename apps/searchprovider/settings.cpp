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
    const OrvSharedConfig::Ptr file = OrvSharedConfig::openConfig(QStringLiteral("tern5-search-providerrc"));
    const OrvConfigGroup group(file, "SearchProvider");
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
    settings.offerApplications = group.readEntry("OfferApplications", false);

    const OrvConfigGroup plugins(file, "Plugins");
    const QStringList keys = plugins.keyList();
    const QLatin1String suffix("Enabled");
    for (const QString &key : keys) {
        if (key.size() > suffix.size() && key.endsWith(suffix) && !plugins.readEntry(key, true)) {
            settings.disabledRunners.append(key.chopped(suffix.size()));
        }
    }
    return settings;
}

} // namespace Provider
