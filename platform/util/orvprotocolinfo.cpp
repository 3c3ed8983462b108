/*
 * Answers from a hash table that the first call fills and later calls only read.
 */
#include "orvprotocolinfo.h"

#include <QHash>

namespace OrvProtocolInfo {

QString protocolClass(const QString &scheme)
{
    // Initialising a local static is thread-safe, so simultaneous first calls wait for one
    // finished table.
    static const QHash<QString, QString> classes = [] {
        QHash<QString, QString> table;
        const QString local = QStringLiteral(":local");
        const QString internet = QStringLiteral(":internet");
        for (const char *s : { "file", "man", "info", "help", "trash", "desktop", "applications", "settings",
                 "recentlyused" }) {
            table.insert(QLatin1String(s), local);
        }
        for (const char *s :
            { "http", "https", "ftp", "sftp", "smb", "fish", "webdav", "webdavs", "nfs", "mailto" }) {
            table.insert(QLatin1String(s), internet);
        }
        return table;
    }();
    // The keys are lower case, so "HTTP" must be lowered to be found.
    return classes.value(scheme.toLower());
}

} // namespace OrvProtocolInfo
