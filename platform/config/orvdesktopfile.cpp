#include "orvdesktopfile.h"
#include "orvconfig_p.h"

namespace {

const QLatin1String s_desktopEntry("Desktop Entry");
const QLatin1String s_actionPrefix("Desktop Action ");

} // namespace

class OrvDesktopFilePrivate
{
public:
    QString fileName;
    OrvSharedConfig::Ptr config;
    // Made once: the read...() functions all look in it.
    OrvConfigGroup desktopGroup;
};

OrvDesktopFile::OrvDesktopFile(const QString &fileName)
    : d(new OrvDesktopFilePrivate)
{
    d->fileName = fileName;
    // Shared (though never registered) so that groups handed out keep the file object alive.
    d->config = OrvSharedConfig::Ptr(new OrvSharedConfig(*new OrvConfigPrivate(fileName,
        OrvConfig::SimpleConfig, QStandardPaths::GenericDataLocation, OrvConfigFormat::DesktopEntry)));
    d->desktopGroup = OrvConfigGroup(d->config, QString(s_desktopEntry));
}

OrvDesktopFile::~OrvDesktopFile() = default;

OrvConfigGroup OrvDesktopFile::desktopGroup() const
{
    return d->desktopGroup;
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
    return d->desktopGroup.readEntry("Name", QString());
}

QString OrvDesktopFile::readComment() const
{
    return d->desktopGroup.readEntry("Comment", QString());
}

QString OrvDesktopFile::readGenericName() const
{
    return d->desktopGroup.readEntry("GenericName", QString());
}

QString OrvDesktopFile::readIcon() const
{
    return d->desktopGroup.readEntry("Icon", QString());
}

QString OrvDesktopFile::readType() const
{
    return d->desktopGroup.readEntry("Type", QString());
}

QString OrvDesktopFile::readUrl() const
{
    return d->desktopGroup.readEntry("URL", QString());
}

QStringList OrvDesktopFile::readActions() const
{
    return d->desktopGroup.readEntry("Actions", QStringList());
}

bool OrvDesktopFile::noDisplay() const
{
    return d->desktopGroup.readEntry("NoDisplay", false);
}

bool OrvDesktopFile::isDesktopFile(const QString &path)
{
    return path.endsWith(QLatin1String(".desktop"));
}
