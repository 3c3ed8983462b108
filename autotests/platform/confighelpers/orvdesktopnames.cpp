// Child process of tst_orvdesktoplanguages: prints, as one JSON object, how OrvDesktopFile reads the
// translated texts of the Desktop Entry files in the folders given, in the shape glibdesktopnames.py
// prints GLib's reading: {"<folder>/<file>": {"Name": "...", "GenericName": null, "Keywords": [...]}}.
// The languages come from the environment this runs in.

#include <orvdesktopfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QJsonObject result;
    const QStringList folders = app.arguments().mid(1);
    for (const QString &folder : folders) {
        const QStringList names = QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files);
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            const OrvDesktopFile file(path);
            const OrvConfigGroup group = file.desktopGroup();
            QJsonObject values;
            for (const char *key : { "Name", "GenericName", "Comment" }) {
                values.insert(QLatin1String(key),
                    group.hasKey(key) ? QJsonValue(group.readEntry(key, QString())) : QJsonValue());
            }
            values.insert(QStringLiteral("Keywords"),
                group.hasKey("Keywords")
                    ? QJsonValue(QJsonArray::fromStringList(group.readEntry("Keywords", QStringList())))
                    : QJsonValue());
            result.insert(path, values);
        }
    }
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
