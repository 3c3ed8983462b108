/*
 * Joins a file name onto the path of a valid package.
 */
#include "package.h"

namespace Lumora {

QString Package::filePath(const QString &fileName) const
{
    if (!isValid() || fileName.isEmpty()) {
        return QString();
    }
    return m_path + QLatin1Char('/') + fileName;
}

} // namespace Lumora
