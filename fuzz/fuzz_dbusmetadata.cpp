// Desktop files that declare a remote runner: Lumora::parseMetaDataFromDesktopFile() and a DBusRunner
// made from its result, as the manager does for every file in the "findra/dbusplugins" folders.
//
// Input: the desktop file. What the record holds is compared with what the desktop group reads, and the
// runner made from it must take over the syntaxes, the minimum letter count and the match expression.
// The service names never end in "*" unless the input says so; such a runner asks the (absent) session
// bus for names, which must fail quietly.

#include "fuzzcommon.h"

#include "dbusrunner_p.h"

#include <orvdesktopfile.h>
#include <orvpluginmetadata.h>
#include <runnersyntax.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

namespace {

void checkCopied(const OrvConfigGroup &group, const QJsonObject &object, const char *key, const QString &to)
{
    if (!group.hasKey(key)) {
        return;
    }
    FUZZ_CHECK(object.value(to).toString() == group.readEntry(key, QString()),
        QString::fromLatin1(key) + QStringLiteral(": ") + Fuzz::show(object.value(to).toString()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    static Fuzz::AppArgs args;
    static QCoreApplication app(args.argc, args.argv);
    // Translated names take part: "Name[de]" must win over "Name".
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = Fuzz::scratchDir() + QStringLiteral("/runner.desktop");
    Fuzz::writeFile(path, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    const OrvPluginMetaData metaData = Lumora::parseMetaDataFromDesktopFile(path);
    FUZZ_CHECK(metaData.isValid(), path);
    FUZZ_CHECK(metaData.fileName() == path, metaData.fileName());

    const OrvDesktopFile file(path);
    const OrvConfigGroup group = file.desktopGroup();
    const QJsonObject raw = metaData.rawData();
    const QJsonObject plugin = raw.value(QStringLiteral("OrvPlugin")).toObject();
    checkCopied(group, plugin, "Name", QStringLiteral("Name"));
    checkCopied(group, plugin, "Icon", QStringLiteral("Icon"));
    checkCopied(group, plugin, "X-Orvane-PluginInfo-Name", QStringLiteral("Id"));
    // "Comment" is the newer key and wins over "Description".
    checkCopied(
        group, plugin, group.hasKey("Comment") ? "Comment" : "Description", QStringLiteral("Description"));
    checkCopied(group, raw, "X-Lumora-DBusRunner-Service", QStringLiteral("X-Lumora-DBusRunner-Service"));
    checkCopied(group, raw, "X-Lumora-DBusRunner-Path", QStringLiteral("X-Lumora-DBusRunner-Path"));
    checkCopied(group, raw, "X-Lumora-API", QStringLiteral("X-Lumora-API"));
    checkCopied(group, raw, "X-Lumora-Runner-Match-Regex", QStringLiteral("X-Lumora-Runner-Match-Regex"));
    if (group.hasKey("Name")) {
        FUZZ_CHECK(metaData.name() == group.readEntry("Name", QString()), Fuzz::show(metaData.name()));
    }
    (void)metaData.pluginId();
    (void)metaData.description();
    (void)metaData.iconName();
    (void)metaData.isEnabledByDefault();

    QStringList syntaxes;
    for (const QJsonValue &value : raw.value(QStringLiteral("X-Lumora-Runner-Syntaxes")).toArray()) {
        syntaxes.append(value.toString());
    }
    FUZZ_CHECK(syntaxes == group.readEntry("X-Lumora-Runner-Syntaxes", QStringList()), Fuzz::show(syntaxes));

    DBusRunner runner(nullptr, metaData, QVariantList());
    const int minLetters = group.hasKey("X-Lumora-Runner-Min-Letter-Count")
        ? group.readEntry("X-Lumora-Runner-Min-Letter-Count", QVariant(0)).toInt()
        : 0;
    FUZZ_CHECK(runner.minLetterCount() == minLetters, QString::number(runner.minLetterCount()));
    const QString pattern = group.readEntry("X-Lumora-Runner-Match-Regex", QString());
    const bool regexWanted = group.hasKey("X-Lumora-Runner-Match-Regex") && !pattern.isEmpty()
        && QRegularExpression(pattern).isValid();
    FUZZ_CHECK(runner.hasMatchRegex() == regexWanted, Fuzz::show(pattern));
    // A runner without a service or path gives up before it reads its syntaxes.
    const bool complete = !group.readEntry("X-Lumora-DBusRunner-Service", QString()).isEmpty()
        && !group.readEntry("X-Lumora-DBusRunner-Path", QString()).isEmpty();
    if (complete) {
        FUZZ_CHECK(runner.syntaxes().size() == syntaxes.size(),
            QString::number(runner.syntaxes().size()) + QStringLiteral(" != ")
                + QString::number(syntaxes.size()));
    }
    for (const Lumora::RunnerSyntax &syntax : runner.syntaxes()) {
        (void)syntax.exampleQueriesWithTermDescription();
        (void)syntax.description();
    }
    (void)runner.id();
    (void)runner.name();
    (void)runner.categories();
    return 0;
}
