/*
 * Serves desktop entry reads from one config object that the constructor creates and every method
 * shares. Each read builds a new group on that object and asks it for one key, so parsing, locale
 * choice and unescaping are left to the config classes. The groups share ownership of the object
 * and can outlive the OrvDesktopFile.
 */
#include "orvdesktopfile.h"
#include "orvconfig_p.h"

namespace {

const QLatin1String s_desktopEntry("Desktop Entry");
// The trailing space belongs to the prefix: action "New" gives the group "Desktop Action New".
const QLatin1String s_actionPrefix("Desktop Action ");

} // namespace

class OrvDesktopFilePrivate
{
public:
    QString fileName;
    // Its registryKey stays empty, so openConfig() never returns it and two OrvDesktopFiles of one
    // path hold separate objects.
    OrvSharedConfig::Ptr config;
};

OrvDesktopFile::OrvDesktopFile(const QString &fileName)
    : d(new OrvDesktopFilePrivate)
{
    d->fileName = fileName;
    // Shared (though never registered) so that groups handed out keep the file object alive.
    d->config = OrvSharedConfig::Ptr(new OrvSharedConfig(*new OrvConfigPrivate(fileName,
        OrvConfig::SimpleConfig, QStandardPaths::GenericDataLocation, OrvConfigFormat::DesktopEntry)));
}

OrvDesktopFile::~OrvDesktopFile() = default;

OrvConfigGroup OrvDesktopFile::desktopGroup() const
{
    return OrvConfigGroup(d->config, QString(s_desktopEntry));
}

OrvConfigGroup OrvDesktopFile::actionGroup(const QString &action) const
{
    return OrvConfigGroup(d->config, s_actionPrefix + action);
}

bool OrvDesktopFile::hasActionGroup(const QString &action) const
{
    return d->config->hasGroup(s_actionPrefix + action);
}

OrvSharedConfig::Ptr OrvDesktopFile::config() const
{
    return d->config;
}

QString OrvDesktopFile::fileName() const
{
    return d->fileName;
}

QString OrvDesktopFile::readName() const
{
    return desktopGroup().readEntry("Name", QString());
}

QString OrvDesktopFile::readComment() const
{
    return desktopGroup().readEntry("Comment", QString());
}

QString OrvDesktopFile::readGenericName() const
{
    return desktopGroup().readEntry("GenericName", QString());
}

QString OrvDesktopFile::readIcon() const
{
    return desktopGroup().readEntry("Icon", QString());
}

QString OrvDesktopFile::readType() const
{
    return desktopGroup().readEntry("Type", QString());
}

QString OrvDesktopFile::readUrl() const
{
    return desktopGroup().readEntry("URL", QString());
}

// "new;edit;" gives "new" and "edit", each usable as the argument of actionGroup().
QStringList OrvDesktopFile::readActions() const
{
    return desktopGroup().readEntry("Actions", QStringList());
}

bool OrvDesktopFile::noDisplay() const
{
    // A missing key reads as false.
    return desktopGroup().readEntry("NoDisplay", false);
}

bool OrvDesktopFile::isDesktopFile(const QString &path)
{
    // The comparison is case-sensitive, so "a.DESKTOP" gives false.
    return path.endsWith(QLatin1String(".desktop"));
}
