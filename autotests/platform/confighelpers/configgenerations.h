#ifndef CONFIGGENERATIONS_H
#define CONFIGGENERATIONS_H

// The file the crash test's writer rewrites again and again. Every entry carries the number of the
// generation that wrote it, so a reader can tell a complete generation from a torn or mixed one.

#include <orvconfig.h>
#include <orvconfiggroup.h>

namespace ConfigGenerations {

const int entryCount = 600;

inline QString key(int index)
{
    return QStringLiteral("k%1").arg(index, 4, 10, QLatin1Char('0'));
}

inline QString value(int generation, int index)
{
    // Escaped characters as well, so that a torn escape would show.
    return QStringLiteral("g%1 i%2 =;,[]\\ \n \u00fc ").arg(generation).arg(index)
        + QString(150, QLatin1Char('x'));
}

inline QStringList list(int generation)
{
    return { QString::number(generation), QString(), QStringLiteral("a,b") };
}

inline void write(OrvConfig &config, int generation)
{
    OrvConfigGroup data = config.group("Data");
    for (int i = 0; i < entryCount; ++i) {
        data.writeEntry(key(i), value(generation, i));
    }
    data.writeEntry("list", list(generation));
    config.group("Meta").writeEntry("generation", generation);
}

// Empty when the file holds exactly one complete generation (stored in *generation), else what is wrong.
inline QString verify(const QString &path, int *generation)
{
    const OrvConfig config(path, OrvConfig::SimpleConfig);
    *generation = config.group("Meta").readEntry("generation", -1);
    if (*generation < 0) {
        return QStringLiteral("no generation");
    }
    const OrvConfigGroup data = config.group("Data");
    if (data.keyList().size() != entryCount + 1) {
        return QStringLiteral("%1 entries").arg(data.keyList().size());
    }
    for (int i = 0; i < entryCount; ++i) {
        const QString found = data.readEntry(key(i), QString());
        if (found != value(*generation, i)) {
            return QStringLiteral("entry %1 of generation %2 is \"%3\"")
                .arg(i)
                .arg(*generation)
                .arg(found.left(20));
        }
    }
    if (data.readEntry("list", QStringList()) != list(*generation)) {
        return QStringLiteral("list of another generation");
    }
    return QString();
}

} // namespace ConfigGenerations

#endif
