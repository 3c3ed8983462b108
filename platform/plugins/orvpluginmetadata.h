#ifndef ORVPLUGINMETADATA_H
#define ORVPLUGINMETADATA_H

#include "tern5platform_export.h"

#include <QJsonObject>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtPlugin>

#include <functional>

class QDebug;
class QPluginLoader;
class OrvPluginMetaDataPrivate;

/*
 * The metadata record of a plugin: a JSON object plus the file it describes.
 *
 * The plugin's identity lives in the "OrvPlugin" object ("Id", "Name", "Description", "Icon",
 * "EnabledByDefault", "ServiceTypes"); everything else a plugin wants to say goes at the top level and is
 * read with value(). Records are cheap to copy (implicitly shared) and may be passed between threads.
 *
 * Plugin ids: "OrvPlugin"/"Id" when it is a non-empty string. Otherwise the name the plugin was registered
 * under for a static plugin, and QFileInfo::completeBaseName() of fileName() for everything else. A "lib"
 * prefix is kept ("libfoo.so" has the id "libfoo"), so that an id is always what a user sees in the folder;
 * tern5_add_plugin() builds plugins without that prefix.
 *
 * Translations: name() and description() take the best of "Name[<locale>]" (and "Description[...]")
 * inside "OrvPlugin" for the user's languages, picked as in Desktop Entry files (see OrvDesktopFile:
 * LC_ALL, LC_MESSAGES, LANG and the LANGUAGE list, lang_COUNTRY@MODIFIER before lang_COUNTRY, lang@MODIFIER
 * and lang), and fall back to the untranslated key.
 */
class TERN5PLATFORM_EXPORT OrvPluginMetaData
{
public:
    // An invalid record.
    OrvPluginMetaData();
    OrvPluginMetaData(const QJsonObject &json, const QString &fileName);
    OrvPluginMetaData(const QJsonObject &json, const QString &fileName, const QString &metaDataFile);
    // A ".json" file is read as the metadata object itself (fileName() and metaDataFileName() are that
    // file). Any other file is taken as a plugin library whose embedded "MetaData" object is read without
    // loading the library. An unreadable file gives an invalid record and a warning.
    explicit OrvPluginMetaData(const QString &file);
    // The embedded metadata of the loader's library; the library is not loaded.
    explicit OrvPluginMetaData(const QPluginLoader &loader);
    OrvPluginMetaData(const OrvPluginMetaData &other);
    OrvPluginMetaData &operator=(const OrvPluginMetaData &other);
    ~OrvPluginMetaData();

    // False when the JSON object is empty.
    bool isValid() const;
    bool isStaticPlugin() const;

    QString pluginId() const;
    QString name() const;
    QString description() const;
    QString iconName() const;
    QStringList serviceTypes() const;
    // "OrvPlugin"/"EnabledByDefault" with the conversions of value(key, bool); false when absent.
    bool isEnabledByDefault() const;

    // The plugin library; for a static plugin "<namespace>/<name>".
    QString fileName() const;
    // The file the metadata was read from: the plugin library itself when it is embedded.
    QString metaDataFileName() const;
    QJsonObject rawData() const;

    // Top-level entries, converted. Absent keys and JSON null give the default.
    // String: strings as they are, booleans as "true"/"false", numbers in their shortest form; arrays and
    // objects give the default.
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Keeps value(key, "text") away from the bool overload; the default is UTF-8.
    QString value(const QString &key, const char *defaultValue) const;
    // JSON booleans; numbers (non-zero is true); strings "true"/"false", "yes"/"no", "1"/"0", any case and
    // surrounding white space. Anything else gives the default.
    bool value(const QString &key, bool defaultValue) const;
    // Integral JSON numbers within the range of int; strings holding a decimal integer ("42", " -7 ");
    // booleans as 1 and 0. Anything else gives the default.
    int value(const QString &key, int defaultValue) const;
    // An array gives its elements converted as value(key, QString) does, skipping those that do not
    // convert; a single string gives a one-element list (an empty string an empty list).
    QStringList value(const QString &key, const QStringList &defaultValue) const;

    // Same file name and same JSON object.
    bool operator==(const OrvPluginMetaData &other) const;
    bool operator!=(const OrvPluginMetaData &other) const { return !(*this == other); }

    /*
     * Every plugin in <path>/<directory> for each path of QCoreApplication::libraryPaths(), in that order,
     * followed by the static plugins registered under the namespace `directory`, for which `filter` (when
     * set) returns true. An absolute `directory` is searched on its own, without the library paths.
     *
     * Only the folder itself is searched, not its sub-folders. Files are taken in name order and only those
     * QLibrary::isLibrary() accepts; "*.json" files are never plugins. The metadata is read without loading
     * any library. A file that is not a plugin, has no metadata, or was built for another interface id is
     * skipped with a warning. When two plugins have the same id, the first one found wins: earlier library
     * paths shadow later ones, and plugins on disk shadow static plugins.
     */
    static QVector<OrvPluginMetaData> findPlugins(
        const QString &directory, std::function<bool(const OrvPluginMetaData &)> filter = {});
    // The record findPlugins(directory) lists with that id, or an invalid record.
    static OrvPluginMetaData findPluginById(const QString &directory, const QString &pluginId);

    /*
     * Makes a plugin linked into the program visible to findPlugins(pluginNamespace) under the file name
     * "<pluginNamespace>/<name>". `plugin` is what moc generates for a plugin class compiled with
     * QT_STATICPLUGIN (qt_static_plugin_<class>()). ORV_IMPORT_STATIC_PLUGIN in orvpluginfactory.h calls
     * this at program start. A second registration of the same file name is ignored. Thread-safe.
     */
    static void registerStaticPlugin(
        const QString &pluginNamespace, const QString &name, QStaticPlugin plugin);

private:
    QSharedDataPointer<OrvPluginMetaDataPrivate> d;
};

Q_DECLARE_METATYPE(OrvPluginMetaData)
Q_DECLARE_TYPEINFO(OrvPluginMetaData, Q_MOVABLE_TYPE);

TERN5PLATFORM_EXPORT QDebug operator<<(QDebug debug, const OrvPluginMetaData &data);

#endif
