#ifndef TERN5_SEARCHPROVIDER_RESULTMETA_H
#define TERN5_SEARCHPROVIDER_RESULTMETA_H

// What a shell shows of one match: the record GetResultMetas answers with, and the wire types of
// its icon.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QVariantMap>

class QAction;

namespace Lumora {
class QueryMatch;
}

namespace Provider {

/**
 * A serialized icon, the (sv) pair that shells turn back into an icon: ("themed", <as names>) for
 * icons of the icon theme, ("file", <s URI>) for an image file.
 */
struct SerializedIcon
{
    QString kind;
    QDBusVariant value;
};

/**
 * An icon as pixels, (iiibiiay): width, height, bytes per row, whether there is alpha, bits per
 * sample, samples per pixel, then the rows, RGBA with 8 bits a sample.
 */
struct IconPixels
{
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument &operator<<(QDBusArgument &argument, const SerializedIcon &icon);
const QDBusArgument &operator>>(const QDBusArgument &argument, SerializedIcon &icon);
QDBusArgument &operator<<(QDBusArgument &argument, const IconPixels &pixels);
const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixels &pixels);

/// Registers the types above and the list of metas with Qt D-Bus; call before the first call comes.
void registerMetaTypes();

/// Longest "name" and "description" sent; longer texts are cut, ending in "…".
constexpr int maxDisplayLength = 1000;
/// Longest "clipboardText" sent; a longer text is not offered at all rather than copied in part.
constexpr int maxClipboardLength = 65536;
/// Edge of the square an icon without a theme name or file is drawn at.
constexpr int iconPixelSize = 64;

/**
 * @p text as the bus can carry it and a shell can show it: NUL characters dropped, unpaired
 * surrogates replaced by U+FFFD (either would make the reply fail to go out), and cut to
 * @p maxLength characters, the last of them an ellipsis, never inside a surrogate pair.
 */
QString busText(const QString &text, int maxLength);

/**
 * The text a shell puts on the clipboard when the match is activated: for an informational match
 * the value it stands for (its data as text, else its text), for a match with an action of the id
 * "copy" its text; empty otherwise, and when the text is longer than maxClipboardLength.
 */
QString clipboardText(const Lumora::QueryMatch &match, const QList<QAction *> &actions);

/**
 * The meta of @p match under @p id: "id", "name" (the text), "description" (the subtext, when there
 * is one), the icon and "clipboardText" (when clipboardText() gives one). The icon is the match's
 * icon name, else its icon's theme name, else the runner's icon name, as "icon" (a SerializedIcon:
 * "file" for an absolute path, "themed" otherwise); an icon with no name at all is drawn and sent
 * as "icon-data" (IconPixels). Needs a QGuiApplication for drawing.
 */
QVariantMap resultMeta(const QString &id, const Lumora::QueryMatch &match, const QList<QAction *> &actions);

} // namespace Provider

Q_DECLARE_METATYPE(Provider::SerializedIcon)
Q_DECLARE_METATYPE(Provider::IconPixels)

#endif
