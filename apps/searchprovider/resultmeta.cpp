#include "resultmeta.h"

#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>

#include <QAction>
#include <QDBusMetaType>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QUrl>

#include <algorithm>

namespace Provider {

QDBusArgument &operator<<(QDBusArgument &argument, const SerializedIcon &icon)
{
    argument.beginStructure();
    argument << icon.kind << icon.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SerializedIcon &icon)
{
    argument.beginStructure();
    argument >> icon.kind >> icon.value;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixels &pixels)
{
    argument.beginStructure();
    argument << pixels.width << pixels.height << pixels.rowStride << pixels.hasAlpha << pixels.bitsPerSample
             << pixels.channels << pixels.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixels &pixels)
{
    argument.beginStructure();
    argument >> pixels.width >> pixels.height >> pixels.rowStride >> pixels.hasAlpha >> pixels.bitsPerSample
        >> pixels.channels >> pixels.data;
    argument.endStructure();
    return argument;
}

void registerMetaTypes()
{
    qDBusRegisterMetaType<SerializedIcon>();
    qDBusRegisterMetaType<IconPixels>();
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

QString busText(const QString &text, int maxLength)
{
    QString clean;
    clean.reserve(std::min(int(text.size()), maxLength));
    const int size = int(text.size());
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
        } else if (c.isSurrogate()) {
            clean += QChar(QChar::ReplacementCharacter);
        } else if (!c.isNull()) {
            clean += c;
        }
        if (clean.size() > maxLength) {
            break;
        }
    }
    if (clean.size() <= maxLength) {
        return clean;
    }
    int keep = maxLength - 1;
    if (keep > 0 && clean.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return clean.left(keep) + QChar(0x2026);
}

QString clipboardText(const Lumora::QueryMatch &match, const QList<QAction *> &actions)
{
    QString text;
    if (match.type() == Lumora::QueryMatch::InformationalMatch) {
        text = match.data().toString();
        if (text.isEmpty()) {
            text = match.text();
        }
    } else {
        for (const QAction *action : actions) {
            if (action && action->data().toString() == QLatin1String("copy")) {
                text = match.text();
                break;
            }
        }
    }
    if (text.size() > maxClipboardLength) {
        return QString();
    }
    return busText(text, maxClipboardLength);
}

namespace {

// The longest path a file system takes.
constexpr int maxIconNameLength = 4096;

QVariant themedIcon(const QString &name)
{
    return QVariant::fromValue(
        SerializedIcon { QStringLiteral("themed"), QDBusVariant(QStringList { name }) });
}

// A theme name, or an image file given by its absolute path (desktop files allow both in Icon=).
QVariant namedIcon(const QString &name)
{
    if (QDir::isAbsolutePath(name)) {
        return QVariant::fromValue(SerializedIcon {
            QStringLiteral("file"), QDBusVariant(QUrl::fromLocalFile(name).toString(QUrl::FullyEncoded)) });
    }
    return themedIcon(name);
}

QVariant iconPixels(const QIcon &icon)
{
    const QImage image
        = icon.pixmap(iconPixelSize, iconPixelSize).toImage().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) {
        return QVariant();
    }
    IconPixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    pixels.rowStride = int(image.bytesPerLine());
    pixels.data = QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes()));
    return QVariant::fromValue(pixels);
}

} // namespace

QVariantMap resultMeta(const QString &id, const Lumora::QueryMatch &match, const QList<QAction *> &actions)
{
    QVariantMap meta {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), busText(match.text(), maxDisplayLength) },
    };
    const QString description = busText(match.subtext(), maxDisplayLength);
    if (!description.isEmpty()) {
        meta.insert(QStringLiteral("description"), description);
    }

    QString iconName = match.iconName();
    QIcon icon;
    if (iconName.isEmpty()) {
        icon = match.icon();
        iconName = icon.name();
    }
    if (iconName.isEmpty() && icon.isNull() && match.runner()) {
        iconName = match.runner()->metadata(Lumora::AbstractRunner::RunnerReturnPluginMetaData).iconName();
    }
    // A name or path this long is no icon anyone has; cut, it would name another.
    iconName = iconName.size() > maxIconNameLength ? QString() : busText(iconName, maxIconNameLength);
    if (!iconName.isEmpty()) {
        meta.insert(QStringLiteral("icon"), namedIcon(iconName));
    } else if (!icon.isNull()) {
        const QVariant pixels = iconPixels(icon);
        if (pixels.isValid()) {
            meta.insert(QStringLiteral("icon-data"), pixels);
        }
    }

    const QString clipboard = clipboardText(match, actions);
    if (!clipboard.isEmpty()) {
        meta.insert(QStringLiteral("clipboardText"), clipboard);
    }
    return meta;
}

} // namespace Provider
