#ifndef LUMORA_PACKAGE_H
#define LUMORA_PACKAGE_H

#include "tern5platform_export.h"

#include <QString>

namespace Lumora {

/**
 * A desktop-shell package: a folder of files laid out after a package structure. Kept for older
 * runners that ask for their package; without a structure it is empty and invalid.
 */
class TERN5PLATFORM_EXPORT Package
{
public:
    Package() = default;
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    /// Path of @p fileName inside the package, empty for an invalid package.
    QString filePath(const QString &fileName) const;

private:
    QString m_path;
};

} // namespace Lumora

#endif
