#ifndef ORVCONFIGNOTICE_P_H
#define ORVCONFIGNOTICE_P_H

#include <QDBusArgument>
#include <QLatin1String>
#include <QMetaType>
#include <QStringList>

/*
 * The change notice of a configuration file on the session bus, as docs/config-format.md gives it:
 * the signal "ConfigChanged" of the interface below, sent from the file's object path, with one
 * argument "a(asas)", a record per changed group: the group's path (outermost first) and the keys
 * that changed in it. The watcher, its tests and its fuzz target speak it through this one header.
 */
namespace OrvConfigNotice {

inline const QLatin1String interfaceName("org.tern5.OrvConfigWatcher");
inline const QLatin1String signalName("ConfigChanged");
inline const QLatin1String signature("a(asas)");

struct Record
{
    QStringList group;
    QStringList keys;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const Record &record)
{
    argument.beginStructure();
    argument << record.group << record.keys;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, Record &record)
{
    argument.beginStructure();
    argument >> record.group >> record.keys;
    argument.endStructure();
    return argument;
}

} // namespace OrvConfigNotice

Q_DECLARE_METATYPE(OrvConfigNotice::Record)

#endif
