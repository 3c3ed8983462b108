#include "orvfileutils.h"

#include <QDir>
#include <QSet>

#include <algorithm>

namespace OrvFileUtils {

QStringList findAllUniqueFiles(const QStringList &dirs, const QStringList &nameFilters)
{
    QStringList result;
    QSet<QString> seenNames;
    for (const QString &dirPath : dirs) {
        // QDir treats an empty path as the working folder, which nobody listing data folders means.
        if (dirPath.isEmpty()) {
            continue;
        }
        const QDir dir(dirPath);
        // QDir matches name filters without regard to case unless told otherwise; file names here
        // are case-sensitive. Sorting is ours, so that the order does not depend on QDir's rules.
        QStringList names = dir.entryList(nameFilters, QDir::Files | QDir::CaseSensitive, QDir::Unsorted);
        std::sort(names.begin(), names.end());
        for (const QString &name : qAsConst(names)) {
            if (seenNames.contains(name)) {
                continue;
            }
            seenNames.insert(name);
            result.append(dir.filePath(name));
        }
    }
    return result;
}

} // namespace OrvFileUtils
