#include "orvpluginmetadata.h"

#include "orvconfigfile_p.h"
#include "orvlanguages_p.h"
#include "orvpluginmetadata_p.h"

#include "orvlogging_p.h"
#include "orvpluginfactory.h"
#include "orvprintable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLibrary>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QPluginLoader>
#include <QSet>

#include <cmath>

// The most a JSON metadata file may hold; metadata runs to a few kilobytes.
static const qint64 s_maxMetaDataFileSize = 1024 * 1024;
#include <limits>

namespace {

// Runners receive records through QVariant argument lists, which only works once the type has a name;
// with a comparator, argument lists holding records compare equal by value.
void registerMetaDataType()
{
    qRegisterMetaType<OrvPluginMetaData>("OrvPluginMetaData");
    QMetaType::registerEqualsComparator<OrvPluginMetaData>();
}
// Runs when the library is loaded, or before main() when it is linked statically, so the name and
// comparator exist before ordinary code puts a record into a QVariant.
Q_CONSTRUCTOR_FUNCTION(registerMetaDataType)

QLatin1String pluginObjectKey()
{
    return QLatin1String("OrvPlugin");
}

QLatin1String factoryIid()
{
    return QLatin1String(OrvPluginFactory_iid);
}

struct StaticPluginEntry
{
    QString pluginNamespace;
    QString name;
    QStaticPlugin plugin;
};

// The mutex guards entries. They are appended and not reordered, so the first registered of two
// static plugins with the same id wins in findPlugins().
struct StaticPluginRegistry
{
    QMutex mutex;
    QVector<StaticPluginEntry> entries;
};

// Created on first use, so that registrations made during static initialization find it whatever
// order the source files are initialized in.
Q_GLOBAL_STATIC(StaticPluginRegistry, staticPluginRegistry)

QString staticFileName(const QString &pluginNamespace, const QString &name)
{
    return pluginNamespace + QLatin1Char('/') + name;
}

// Returns false and leaves result untouched for null, undefined, arrays and objects, which lets
// callers tell a missing value from an empty string.
bool toText(const QJsonValue &value, QString *result)
{
    switch (value.type()) {
    case QJsonValue::String:
        *result = value.toString();
        return true;
    case QJsonValue::Bool:
        *result = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    // The shortest digits that still read back as the same double: 0.1 gives "0.1", 42 gives "42".
    case QJsonValue::Double:
        *result = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        return true;
    default:
        return false;
    }
}

// Success is the return value, because false is a legitimate result. The text "on" matches neither
// list, so the caller's default applies.
bool toBool(const QJsonValue &value, bool *result)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        *result = value.toBool();
        return true;
    case QJsonValue::Double:
        *result = value.toDouble() != 0;
        return true;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed();
        for (const char *yes : { "true", "yes", "1" }) {
            if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0) {
                *result = true;
                return true;
            }
        }
        for (const char *no : { "false", "no", "0" }) {
            if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0) {
                *result = false;
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

bool toInt(const QJsonValue &value, int *result)
{
    switch (value.type()) {
    // The range has to be checked before the cast, since converting an out-of-range double to int
    // is undefined behaviour. 2147483647 passes, 2147483648 does not; a double holds both limits
    // exactly.
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // JSON has only doubles; 42.5 or 1e12 are not integers we could return faithfully.
        if (!std::isfinite(number) || std::trunc(number) != number
            || number < double(std::numeric_limits<int>::min())
            || number > double(std::numeric_limits<int>::max())) {
            return false;
        }
        *result = int(number);
        return true;
    }
    case QJsonValue::Bool:
        *result = value.toBool() ? 1 : 0;
        return true;
    case QJsonValue::String: {
        bool ok = false;
        // The fixed base 10 reads "010" as 10 and rejects "0x1F". The text "42.0" is refused too,
        // although the JSON number 42.0 is accepted.
        const int number = value.toString().trimmed().toInt(&ok, 10);
        if (ok) {
            *result = number;
        }
        return ok;
    }
    default:
        return false;
    }
}

// An empty string or empty array counts as a successful conversion, so value() then returns an
// empty list and not the caller's default.
bool toList(const QJsonValue &value, QStringList *result)
{
    if (value.isString()) {
        const QString text = value.toString();
        *result = text.isEmpty() ? QStringList() : QStringList(text);
        return true;
    }
    if (!value.isArray()) {
        return false;
    }
    const QJsonArray array = value.toArray();
    result->clear();
    result->reserve(array.size());
    // [1, null, "a"] becomes "1", "a": dropped elements shift the rest, so indices need not match
    // the JSON array.
    for (const QJsonValue &element : array) {
        QString text;
        if (toText(element, &text)) {
            result->append(text);
        }
    }
    return true;
}

// The best translation of key for the user's languages, else key itself.
QString localizedValue(const QJsonObject &object, const QString &key)
{
    const QStringList languages = OrvLanguages::current();
    for (const QString &language : languages) {
        const QJsonValue translated = object.value(key + QLatin1Char('[') + language + QLatin1Char(']'));
        if (translated.isString()) {
            return translated.toString();
        }
    }
    return object.value(key).toString();
}

// Why a plugin file's embedded data does not describe one of our plugins; empty when it does.
QString rejectReason(const QJsonObject &pluginData)
{
    if (pluginData.isEmpty()) {
        return QStringLiteral("not a plugin");
    }
    const QString iid = pluginData.value(QLatin1String("IID")).toString();
    if (iid != factoryIid()) {
        return QStringLiteral("its interface id is \"%1\", not \"%2\"").arg(iid, factoryIid());
    }
    // toObject() yields an empty object for a missing or non-object value, so those are caught as
    // well, and records built after this check are valid.
    if (pluginData.value(QLatin1String("MetaData")).toObject().isEmpty()) {
        return QStringLiteral("it has no metadata");
    }
    return QString();
}

} // namespace

// Compares joined names instead of splitting fileName, since a namespace may itself contain
// slashes. The function pointer is returned uncalled, so no plugin code runs while the mutex is
// held.
QtPluginInstanceFunction orvStaticPluginInstance(const QString &fileName)
{
    StaticPluginRegistry *registry = staticPluginRegistry();
    QMutexLocker locker(&registry->mutex);
    for (const StaticPluginEntry &entry : qAsConst(registry->entries)) {
        if (staticFileName(entry.pluginNamespace, entry.name) == fileName) {
            return entry.plugin.instance;
        }
    }
    return nullptr;
}

// Every constructor allocates the private object, so the other methods use d without a null check.
OrvPluginMetaData::OrvPluginMetaData()
    : d(new OrvPluginMetaDataPrivate)
{
}

OrvPluginMetaData::OrvPluginMetaData(const QJsonObject &json, const QString &fileName)
    : OrvPluginMetaData(json, fileName, fileName)
{
}

OrvPluginMetaData::OrvPluginMetaData(
    const QJsonObject &json, const QString &fileName, const QString &metaDataFile)
    : d(new OrvPluginMetaDataPrivate)
{
    d->metaData = json;
    d->fileName = fileName;
    d->metaDataFileName = metaDataFile;
}

OrvPluginMetaData::OrvPluginMetaData(const QString &file)
    : d(new OrvPluginMetaDataPrivate)
{
    if (file.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        d->fileName = file;
        d->metaDataFileName = file;
        // Metadata is small; a file that is not a regular one, or that grows past the bound whatever
        // size it reports (a link into /proc), is not read.
        QByteArray data;
        QString readError;
        const OrvConfigFile::ReadResult result
            = OrvConfigFile::read(file, s_maxMetaDataFileSize, &data, &readError);
        if (result != OrvConfigFile::Read) {
            qCWarning(ORV_PLATFORM, "Could not read plugin metadata %s: %s",
                qUtf8Printable(orvPrintable(file)),
                qUtf8Printable(orvPrintable(result == OrvConfigFile::Missing
                        ? QStringLiteral("No such file or directory")
                        : readError)));
            return;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError) {
            qCWarning(ORV_PLATFORM, "Could not parse plugin metadata %s: %s at offset %d",
                qUtf8Printable(orvPrintable(file)), qUtf8Printable(error.errorString()), error.offset);
            return;
        }
        if (!document.isObject()) {
            qCWarning(
                ORV_PLATFORM, "Could not parse plugin metadata %s: not a JSON object", qUtf8Printable(file));
            return;
        }
        d->metaData = document.object();
        return;
    }

    const QPluginLoader loader(file);
    *this = OrvPluginMetaData(loader);
    if (d->fileName.isEmpty()) {
        // The loader found nothing under that name; keep the name so that errors can show it.
        d->fileName = file;
        d->metaDataFileName = file;
    }
}

OrvPluginMetaData::OrvPluginMetaData(const QPluginLoader &loader)
    : d(new OrvPluginMetaDataPrivate)
{
    d->fileName = loader.fileName();
    d->metaDataFileName = d->fileName;
    if (d->fileName.isEmpty()) {
        qCWarning(
            ORV_PLATFORM, "Could not find plugin: %s", qUtf8Printable(orvPrintable(loader.errorString())));
        return;
    }
    const QJsonObject pluginData = loader.metaData();
    if (pluginData.isEmpty()) {
        qCWarning(ORV_PLATFORM, "%s is not a plugin", qUtf8Printable(orvPrintable(d->fileName)));
        return;
    }
    d->metaData = pluginData.value(QLatin1String("MetaData")).toObject();
}

// Defined here because copying and destroying the shared pointer needs the complete private class.
// No move operations are generated, so std::move() copies and the source stays usable.
OrvPluginMetaData::OrvPluginMetaData(const OrvPluginMetaData &other) = default;
OrvPluginMetaData &OrvPluginMetaData::operator=(const OrvPluginMetaData &other) = default;
OrvPluginMetaData::~OrvPluginMetaData() = default;

bool OrvPluginMetaData::isValid() const
{
    return !d->metaData.isEmpty();
}

bool OrvPluginMetaData::isStaticPlugin() const
{
    return d->isStatic;
}

QString OrvPluginMetaData::pluginId() const
{
    const QString id = d->metaData.value(pluginObjectKey()).toObject().value(QLatin1String("Id")).toString();
    if (!id.isEmpty()) {
        return id;
    }
    // A static plugin's file name is not a path: "runners/calc.v2" has to give "calc.v2", whereas
    // completeBaseName() would cut it to "calc".
    if (d->isStatic) {
        return d->fileName.mid(d->fileName.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return QFileInfo(d->fileName).completeBaseName();
}

QString OrvPluginMetaData::name() const
{
    return localizedValue(d->metaData.value(pluginObjectKey()).toObject(), QStringLiteral("Name"));
}

QString OrvPluginMetaData::description() const
{
    return localizedValue(d->metaData.value(pluginObjectKey()).toObject(), QStringLiteral("Description"));
}

QString OrvPluginMetaData::iconName() const
{
    return d->metaData.value(pluginObjectKey()).toObject().value(QLatin1String("Icon")).toString();
}

QStringList OrvPluginMetaData::serviceTypes() const
{
    QStringList types;
    toList(d->metaData.value(pluginObjectKey()).toObject().value(QLatin1String("ServiceTypes")), &types);
    return types;
}

bool OrvPluginMetaData::isEnabledByDefault() const
{
    bool enabled = false;
    toBool(
        d->metaData.value(pluginObjectKey()).toObject().value(QLatin1String("EnabledByDefault")), &enabled);
    return enabled;
}

QString OrvPluginMetaData::fileName() const
{
    return d->fileName;
}

QString OrvPluginMetaData::metaDataFileName() const
{
    return d->metaDataFileName;
}

QJsonObject OrvPluginMetaData::rawData() const
{
    return d->metaData;
}

QString OrvPluginMetaData::value(const QString &key, const QString &defaultValue) const
{
    QString result;
    return toText(d->metaData.value(key), &result) ? result : defaultValue;
}

QString OrvPluginMetaData::value(const QString &key, const char *defaultValue) const
{
    return value(key, QString::fromUtf8(defaultValue));
}

bool OrvPluginMetaData::value(const QString &key, bool defaultValue) const
{
    bool result = false;
    return toBool(d->metaData.value(key), &result) ? result : defaultValue;
}

int OrvPluginMetaData::value(const QString &key, int defaultValue) const
{
    int result = 0;
    return toInt(d->metaData.value(key), &result) ? result : defaultValue;
}

QStringList OrvPluginMetaData::value(const QString &key, const QStringList &defaultValue) const
{
    QStringList result;
    return toList(d->metaData.value(key), &result) ? result : defaultValue;
}

bool OrvPluginMetaData::operator==(const OrvPluginMetaData &other) const
{
    // The metadata file name and the static flag do not count, so records that differ only there
    // compare equal.
    return d->fileName == other.d->fileName && d->metaData == other.d->metaData;
}

namespace {

/*
 * The data embedded in plugin files, read once per process for each version of a file: every list
 * of runners (a front end's, the manager's own) would otherwise read every plugin file again. A file
 * counts as the same while its size, modification and change times are; anything written to it or
 * renamed over it changes its change time.
 */
struct EmbeddedDataCache
{
    struct Entry
    {
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        QJsonObject data;
    };
    QMutex mutex;
    QHash<QString, Entry> entries;
};

Q_GLOBAL_STATIC(EmbeddedDataCache, embeddedDataCache)

QJsonObject embeddedMetaData(const QFileInfo &info)
{
    const QString path = info.absoluteFilePath();
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    const qint64 changed = info.metadataChangeTime().toMSecsSinceEpoch();
    EmbeddedDataCache *cache = embeddedDataCache();
    {
        QMutexLocker locker(&cache->mutex);
        const auto it = cache->entries.constFind(path);
        if (it != cache->entries.constEnd() && it->size == size && it->modified == modified
            && it->changed == changed) {
            return it->data;
        }
    }
    // metaData() reads the embedded data from the file; nothing is loaded or run.
    const QJsonObject data = QPluginLoader(path).metaData();
    QMutexLocker locker(&cache->mutex);
    cache->entries.insert(path, { size, modified, changed, data });
    return data;
}

} // namespace

QVector<OrvPluginMetaData> OrvPluginMetaData::findPlugins(
    const QString &directory, std::function<bool(const OrvPluginMetaData &)> filter)
{
    QVector<OrvPluginMetaData> result;
    QSet<QString> seenIds;
    // A shadowed plugin stays hidden even when the filter rejects the one shadowing it.
    const auto add = [&](const OrvPluginMetaData &data) {
        const QString id = data.pluginId();
        if (seenIds.contains(id)) {
            qCDebug(ORV_PLATFORM, "Skipping %s: the plugin id %s was found before",
                qUtf8Printable(orvPrintable(data.fileName())), qUtf8Printable(orvPrintable(id)));
            return;
        }
        seenIds.insert(id);
        if (!filter || filter(data)) {
            result.append(data);
        }
    };

    QStringList folders;
    if (QDir::isAbsolutePath(directory)) {
        folders.append(directory);
    } else {
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        for (const QString &path : libraryPaths) {
            folders.append(path + QLatin1Char('/') + directory);
        }
    }

    for (const QString &folder : qAsConst(folders)) {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &info : files) {
            if (info.suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0
                || !QLibrary::isLibrary(info.fileName())) {
                continue;
            }
            const QString path = info.absoluteFilePath();
            const QJsonObject pluginData = embeddedMetaData(info);
            const QString reason = rejectReason(pluginData);
            if (!reason.isEmpty()) {
                qCWarning(ORV_PLATFORM, "Skipping %s: %s", qUtf8Printable(orvPrintable(path)),
                    qUtf8Printable(orvPrintable(reason)));
                continue;
            }
            add(OrvPluginMetaData(pluginData.value(QLatin1String("MetaData")).toObject(), path));
        }
    }

    QVector<StaticPluginEntry> staticPlugins;
    {
        StaticPluginRegistry *registry = staticPluginRegistry();
        QMutexLocker locker(&registry->mutex);
        for (const StaticPluginEntry &entry : qAsConst(registry->entries)) {
            if (entry.pluginNamespace == directory) {
                staticPlugins.append(entry);
            }
        }
    }
    // Outside the lock: the filter is the caller's code and may well look up plugins itself.
    for (const StaticPluginEntry &entry : qAsConst(staticPlugins)) {
        const QString fileName = staticFileName(entry.pluginNamespace, entry.name);
        const QJsonObject pluginData = entry.plugin.metaData();
        const QString reason = rejectReason(pluginData);
        if (!reason.isEmpty()) {
            qCWarning(ORV_PLATFORM, "Skipping static plugin %s: %s", qUtf8Printable(orvPrintable(fileName)),
                qUtf8Printable(orvPrintable(reason)));
            continue;
        }
        OrvPluginMetaData data(pluginData.value(QLatin1String("MetaData")).toObject(), fileName);
        data.d->isStatic = true;
        add(data);
    }
    return result;
}

OrvPluginMetaData OrvPluginMetaData::findPluginById(const QString &directory, const QString &pluginId)
{
    // The filter runs after shadowing and ids are unique in the result, so there is at most one
    // match. The search does not stop there: each call scans all candidates.
    const QVector<OrvPluginMetaData> found = findPlugins(
        directory, [&pluginId](const OrvPluginMetaData &data) { return data.pluginId() == pluginId; });
    return found.isEmpty() ? OrvPluginMetaData() : found.constFirst();
}

void OrvPluginMetaData::registerStaticPlugin(
    const QString &pluginNamespace, const QString &name, QStaticPlugin plugin)
{
    StaticPluginRegistry *registry = staticPluginRegistry();
    QMutexLocker locker(&registry->mutex);
    // The first registration stays, even if the later one carries a different plugin.
    for (const StaticPluginEntry &entry : qAsConst(registry->entries)) {
        if (entry.pluginNamespace == pluginNamespace && entry.name == name) {
            return;
        }
    }
    registry->entries.append({ pluginNamespace, name, plugin });
}

QDebug operator<<(QDebug debug, const OrvPluginMetaData &data)
{
    // Restores the caller's spacing after nospace(), so output streamed after the record keeps its
    // format.
    const QDebugStateSaver saver(debug);
    debug.nospace() << "OrvPluginMetaData(" << data.pluginId() << ", " << data.fileName() << ')';
    return debug;
}
