/*
 * Opens one Desktop Entry file as a shared configuration object and offers its usual entries by
 * name. The constructor reads the file, keeps the "Desktop Entry" group for the read functions
 * and, when asked, translates the outcome of reading into a ReadStatus. Action groups are made on
 * request from the same object.
 */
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
    : OrvDesktopFile(fileName, nullptr)
{
}

OrvDesktopFile::OrvDesktopFile(const QString &fileName, ReadStatus *status)
    : d(new OrvDesktopFilePrivate)
{
    // status may be null, as it is from the other constructor; the outcome is then not handed
    // back.
    d->fileName = fileName;
    // Shared (though never registered) so that groups handed out keep the file object alive.
    auto *config = new OrvConfigPrivate(fileName, OrvConfig::SimpleConfig,
        QStandardPaths::GenericDataLocation, OrvConfigFormat::DesktopEntry, status != nullptr);
    d->config = OrvSharedConfig::Ptr(new OrvSharedConfig(*config));
    d->desktopGroup = OrvConfigGroup(d->config, QString(s_desktopEntry));
    if (status) {
        // The state of the read is copied under the object's mutex, which is held to the end of
        // this block.
        QMutexLocker locker(&config->mutex);
        *status = ReadStatus();
        status->size = config->seen.size;
        status->modifiedNs = config->seen.modifiedNs;
        switch (config->readResult) {
        case OrvConfigFile::Read:
            status->result = ReadStatus::Read;
            break;
        case OrvConfigFile::Missing:
            status->result = ReadStatus::Missing;
            break;
        case OrvConfigFile::Failed:
            status->error = config->readError;
            // The kind of file is tested before its size, so a large thing that is not a regular
            // file counts as NotRegular. A size of -1 fails both tests and ends as Unreadable,
            // with the error text set above.
            if (config->seen.size >= 0 && !config->seen.regular) {
                status->result = ReadStatus::NotRegular;
            } else if (config->seen.size > MaxFileSize) {
                status->result = ReadStatus::TooLarge;
            } else {
                status->result = ReadStatus::Unreadable;
            }
            break;
        }
    }
}

OrvDesktopFile::~OrvDesktopFile() = default;

OrvConfigGroup OrvDesktopFile::desktopGroup() const
{
    return d->desktopGroup;
}

OrvConfigGroup OrvDesktopFile::actionGroup(const QString &action) const
{
    // The action "new" gives the group "Desktop Action new". The group is made whether or not the
    // file has it; hasActionGroup() tells.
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

// A missing entry gives the null default, as in the other text readers below.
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
    // Without the entry the file counts as one to be displayed.
    return d->desktopGroup.readEntry("NoDisplay", false);
}

bool OrvDesktopFile::isDesktopFile(const QString &path)
{
    // The comparison is case-sensitive: "a.DESKTOP" does not match.
    return path.endsWith(QLatin1String(".desktop"));
}
