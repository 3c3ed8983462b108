// Child process of the configuration tests.
//
//   orvconfighelper crash <file>
//       Rewrites <file> with one generation after the other (configgenerations.h), forever; prints each
//       generation number once its sync has returned.
//   orvconfighelper keys <file> <prefix> <count>
//       Prints "ready", waits for a line on standard input, then writes <prefix>0 ... in group "Keys" and
//       in its sub-group "Nested", syncing after each key.
//   orvconfighelper notify <file> <key> <value> <group> [<sub-group> ...]
//       Writes one entry with Notify into the nested group and syncs.
//   orvconfighelper notifymany <file> <count> <group>
//       Writes <count> entries "key<n>" (each name padded with "x" to 20 characters) with Notify into the
//       group and syncs once.
//
// Exit code 0 on success, 1 when a sync failed, 2 on bad arguments.

#include "configgenerations.h"
#include "manykeys.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int crash(const QString &path)
{
    OrvConfig config(path, OrvConfig::SimpleConfig);
    int generation = config.group("Meta").readEntry("generation", 0);
    forever
    {
        ++generation;
        ConfigGenerations::write(config, generation);
        if (!config.sync()) {
            return 1;
        }
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}

int keys(const QString &path, const QString &prefix, int count)
{
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    OrvConfig config(path, OrvConfig::SimpleConfig);
    OrvConfigGroup group = config.group("Keys");
    OrvConfigGroup nested = group.group("Nested");
    for (int i = 0; i < count; ++i) {
        group.writeEntry(prefix + QString::number(i), i);
        nested.writeEntry(prefix + QString::number(i), QStringList { prefix, QString::number(i) });
        group.writeEntry("last", prefix);
        if (!config.sync()) {
            return 1;
        }
    }
    return 0;
}

int notify(const QString &path, const QString &key, const QString &value, const QStringList &groups)
{
    OrvConfig config(path, OrvConfig::SimpleConfig);
    OrvConfigGroup group = config.group(groups.constFirst());
    for (int i = 1; i < groups.size(); ++i) {
        group = group.group(groups.at(i));
    }
    group.writeEntry(key, value, OrvConfigBase::Notify);
    return config.sync() ? 0 : 1;
}

int notifyMany(const QString &path, int count, const QString &groupName)
{
    OrvConfig config(path, OrvConfig::SimpleConfig);
    OrvConfigGroup group = config.group(groupName);
    for (int i = 0; i < count; ++i) {
        group.writeEntry(ManyKeys::key(i), i, OrvConfigBase::Notify);
    }
    return config.sync() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("crash") && args.size() == 2) {
        return crash(args.at(1));
    }
    if (mode == QLatin1String("keys") && args.size() == 4) {
        return keys(args.at(1), args.at(2), args.at(3).toInt());
    }
    if (mode == QLatin1String("notify") && args.size() >= 5) {
        return notify(args.at(1), args.at(2), args.at(3), args.mid(4));
    }
    if (mode == QLatin1String("notifymany") && args.size() == 4) {
        return notifyMany(args.at(1), args.at(2).toInt(), args.at(3));
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
