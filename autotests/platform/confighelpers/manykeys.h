#ifndef MANYKEYS_H
#define MANYKEYS_H

// The key names that "orvconfighelper notifymany" writes: "key<n>" padded with "x" to 20 characters.

#include <QString>

namespace ManyKeys {

inline QString key(int index)
{
    return QStringLiteral("key%1").arg(index).leftJustified(20, QLatin1Char('x'));
}

} // namespace ManyKeys

#endif
