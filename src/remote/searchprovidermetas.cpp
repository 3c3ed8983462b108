/*
 * Turns the D-Bus replies of a search provider into checked values: the ids of a result set, then
 * the names, texts and icons of the results asked about. Icons arrive serialized, as text or as
 * raw pixels. The first two forms end in shared helpers for theme names, files and image bytes,
 * and a serialized icon may lead to another one inside it. A file is read into bytes first, so
 * that it passes the same size checks as bytes sent over the bus. A refused reply gives nullopt,
 * while a refused icon or image is merely null and its result stays.
 */
#include "searchprovidermetas_p.h"

#include "dbusrunner_p.h"
#include "dbusutils_p.h"

#include <orvfileutils.h>
#include <orvwarninglimiter_p.h>

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSet>
#include <QUrl>

namespace Lumora {
namespace SearchProviders {

namespace {

// Signatures are compared as exact text before anything is extracted, so a provider that adds a
// field or changes an integer's width is refused rather than half read.
const QLatin1String metasSignature("aa{sv}");
const QLatin1String serializedIconSignature("(sv)");
const QLatin1String imageSignature("(iiibiiay)");
// Serialized icons nest (an emblemed icon holds an icon, a variant may hold a variant); no real icon
// goes deeper than this.
constexpr int maxIconDepth = 4;

// Compares the exact type and converts nothing: QVariant would turn a number into a string on
// request. An invalid variant, as a lookup of a missing key gives, fails for the types asked about
// here.
bool holds(const QVariant &value, int type)
{
    return value.userType() == type;
}

// QtDBus hands over strings, string lists and byte arrays as their own types; structures and
// arrays of maps stay a QDBusArgument. This test is for the latter, holds() alone for the former.
bool isArgument(const QVariant &value, const QLatin1String &signature)
{
    return holds(value, qMetaTypeId<QDBusArgument>()) && remoteSignatureOf(value) == signature;
}

// A variant that holds a variant holds what that one holds.
QVariant unwrapped(QVariant value, int depth = maxIconDepth)
{
    // The bound keeps a provider from choosing the length of this loop. With the default of 4,
    // four wrappers are peeled off; a fifth stays on, and the value then fails the caller's type
    // test.
    while (depth-- > 0 && holds(value, qMetaTypeId<QDBusVariant>())) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// Theme names are file names without suffix: a slash, a control character or an overlong name is none.
bool isThemeName(const QString &name)
{
    // The length counts UTF-16 units, and 255 itself is accepted. An empty name is refused here
    // because the loop below would let it through.
    if (name.isEmpty() || name.size() > 255) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control || c.isSpace()) {
            return false;
        }
    }
    return true;
}

// Every usable name is kept: a theme that lacks the first may have a later one.
Icon themed(const QStringList &names, const QString &sender, const QLoggingCategory &category)
{
    Icon icon;
    // Order is preference, so it is kept, and repeats are dropped: "a-symbolic", "", "folder",
    // "folder" becomes "a-symbolic", "folder". Whether the theme has any of them is not checked
    // here.
    for (const QString &name : names) {
        if (isThemeName(name) && !icon.names.contains(name)) {
            icon.names.append(name);
        }
    }
    // Only names can have been filled in so far, so a null icon means that none was usable. One
    // bad name among good ones is dropped without a warning.
    if (icon.isNull()) {
        if (OrvWarningLimiter::admit(QStringLiteral("themed icon without a usable name"))) {
            qCWarning(category) << "Ignoring the themed icon of a result from" << sender
                                << "with no usable name:" << names;
        }
    }
    return icon;
}

// A file icon names a URI or, in the string form, an absolute path; only local files can be read.
Icon fromFile(const QString &location, const QString &sender, const QLoggingCategory &category)
{
    QString path = location;
    if (!location.startsWith(QLatin1Char('/'))) {
        const QUrl url(location, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) {
            if (OrvWarningLimiter::admit(QStringLiteral("file icon that is not a local file"))) {
                qCWarning(category) << "Ignoring the file icon of a result from" << sender << "at" << location
                                    << ": not a local file";
            }
            return Icon();
        }
        path = url.toLocalFile();
    }
    return Icon { QStringList(), imageFromFile(path, sender, category) };
}

// Recursive through emblemed icons. Each level passes on a smaller depth, so a chain starting at 4
// may hold four serialized structures; a fifth is refused, though a plain string is still accepted
// at depth 0.
Icon fromSerialized(const QVariant &input, const QString &sender, const QLoggingCategory &category, int depth)
{
    const QVariant value = unwrapped(input);
    // The string form is tried before the depth and signature checks, since it needs no further
    // nesting.
    if (holds(value, QMetaType::QString)) {
        return iconFromString(value.toString(), sender, category);
    }
    // Must come before the extraction below, which relies on the argument being exactly a string
    // and a variant. An icon nested too deeply is reported under the same warning as one of a
    // wrong signature.
    if (depth <= 0 || !isArgument(value, serializedIconSignature)) {
        if (OrvWarningLimiter::admit(QStringLiteral("icon of a wrong signature"))) {
            qCWarning(category) << "Ignoring the icon of a result from" << sender << "of signature"
                                << remoteSignatureOf(value);
        }
        return Icon();
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString kind;
    QDBusVariant payload;
    argument.beginStructure();
    argument >> kind >> payload;
    argument.endStructure();
    const QVariant inner = unwrapped(payload.variant());

    // Reports the signature of the payload, not of the whole icon, which has passed its check by
    // now. It returns the null icon so that each kind can refuse in one statement.
    auto wrongPayload = [&]() {
        if (OrvWarningLimiter::admit(QStringLiteral("icon of a wrong signature"))) {
            qCWarning(category) << "Ignoring the" << kind << "icon of a result from" << sender
                                << "of signature" << remoteSignatureOf(inner);
        }
        return Icon();
    };
    if (kind == QLatin1String("themed")) {
        // A themed payload has to be a list of names, even for one name; a single string is
        // refused.
        if (!holds(inner, QMetaType::QStringList)) {
            return wrongPayload();
        }
        return themed(inner.toStringList(), sender, category);
    }
    if (kind == QLatin1String("file")) {
        if (!holds(inner, QMetaType::QString)) {
            return wrongPayload();
        }
        return fromFile(inner.toString(), sender, category);
    }
    if (kind == QLatin1String("bytes")) {
        // QtDBus delivers an array of bytes as a QByteArray, so no QDBusArgument has to be
        // unpacked here.
        if (!holds(inner, QMetaType::QByteArray)) {
            return wrongPayload();
        }
        return Icon { QStringList(), imageFromBytes(inner.toByteArray(), sender, category) };
    }
    if (kind == QLatin1String("emblemed")) {
        // (v a(va{sv})): the icon and its emblems; the emblems are not shown.
        if (!isArgument(inner, QLatin1String("(va(va{sv}))"))) {
            return wrongPayload();
        }
        const QDBusArgument emblemed = inner.value<QDBusArgument>();
        QDBusVariant base;
        emblemed.beginStructure();
        // Only the base icon is extracted. The array of emblems that follows is left unread, and
        // nothing reads from this argument afterwards.
        emblemed >> base;
        emblemed.endStructure();
        // The smaller depth is what ends the recursion for icons nested in one another.
        return fromSerialized(base.variant(), sender, category, depth - 1);
    }
    if (OrvWarningLimiter::admit(QStringLiteral("icon of an unknown kind"))) {
        qCWarning(category) << "Ignoring the icon of a result from" << sender << "of the unknown kind"
                            << kind;
    }
    return Icon();
}

// The image @p reader can give, within the bounds; @p what names the source in warnings.
QImage readBounded(
    QImageReader &reader, const QString &what, const QString &sender, const QLoggingCategory &category)
{
    // Asked before decoding, so that an oversized image is refused before its pixels take up
    // memory. A side of exactly maxImageSide passes; a format whose reader cannot tell the size
    // gives an invalid one and is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > maxImageSide
        || size.height() > maxImageSide) {
        if (OrvWarningLimiter::admit(QStringLiteral("image too large"))) {
            qCWarning(category) << "Ignoring the icon of a result from" << sender << "(" << what
                                << "): no image of at most" << maxImageSide << "pixels each way, size" << size
                                << reader.errorString();
        }
        return QImage();
    }
    QImage image;
    // A valid size proves little about the rest: truncated or damaged pixel data shows up only
    // here. A fresh null image is returned, not what a failed read may have left behind.
    if (!reader.read(&image) || image.isNull()) {
        if (OrvWarningLimiter::admit(QStringLiteral("unreadable image"))) {
            qCWarning(category) << "Ignoring the icon of a result from" << sender << "(" << what
                                << "): the image cannot be read:" << reader.errorString();
        }
        return QImage();
    }
    return image;
}

} // namespace

// Callers can tell a malformed reply (nullopt) from a valid one without results (an empty list).
std::optional<QStringList> readResultIds(
    const QVariant &reply, const QString &sender, const QLoggingCategory &category)
{
    if (!holds(reply, QMetaType::QStringList)) {
        if (OrvWarningLimiter::admit(QStringLiteral("result set of a wrong signature"))) {
            qCWarning(category) << "Invalid result set from" << sender << "of signature"
                                << remoteSignatureOf(reply);
        }
        return std::nullopt;
    }
    const QStringList ids = reply.toStringList();
    QStringList result;
    result.reserve(ids.size());
    QSet<QString> seen;
    for (const QString &id : ids) {
        // The provider's order is kept and the first of equal ids wins: "a", "", "b", "a" gives
        // "a", "b". The set only makes the lookup quick for long replies.
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    }
    return result;
}

// Metas belong to the requested ids by position, so @p requested must be the list sent with the
// call, in the same order. A wrong count drops the whole reply; a single bad meta drops only
// itself, so the list returned may be shorter than @p requested.
std::optional<QList<ResultMeta>> readResultMetas(const QVariant &reply, const QStringList &requested,
    const QString &sender, const QLoggingCategory &category)
{
    if (!isArgument(reply, metasSignature)) {
        if (OrvWarningLimiter::admit(QStringLiteral("result metas of a wrong signature"))) {
            qCWarning(category) << "Invalid result metas from" << sender << "of signature"
                                << remoteSignatureOf(reply);
        }
        return std::nullopt;
    }
    // One reply with many bad metas gives one warning of each kind and a count.
    const OrvWarningLimiter limiter(category, sender);
    const QDBusArgument argument = reply.value<QDBusArgument>();
    QList<QVariantMap> maps;
    argument.beginArray();
    // Reads at most one map more than requested, enough to know that there are too many without
    // unpacking the rest. For 3 ids the loop stops at 4 maps, which is why the warning below says
    // "more than" instead of giving a count.
    while (!argument.atEnd() && maps.size() <= requested.size()) {
        maps.append(Lumora::readVariantMap(argument));
    }
    argument.endArray();
    // With a count that differs there is no telling which meta is missing or extra, and names
    // could end up on the wrong results.
    if (maps.size() != requested.size()) {
        if (maps.size() > requested.size()) {
            if (OrvWarningLimiter::admit(QStringLiteral("more metas than results"))) {
                qCWarning(category) << "Dropping the result metas from" << sender << ": more than"
                                    << requested.size() << "metas for" << requested.size() << "results";
            }
        } else {
            if (OrvWarningLimiter::admit(QStringLiteral("fewer metas than results"))) {
                qCWarning(category) << "Dropping the result metas from" << sender << ":" << maps.size()
                                    << "metas for" << requested.size() << "results";
            }
        }
        return std::nullopt;
    }

    QList<ResultMeta> metas;
    for (int place = 0; place < maps.size(); ++place) {
        const QVariantMap &entries = maps.at(place);
        ResultMeta meta;
        // The id asked for is kept beside the one the meta states below; the two are not compared
        // here.
        meta.resultId = requested.at(place);
        const QVariant id = entries.value(QStringLiteral("id"));
        // A missing key gives an invalid variant, so this one test covers an absent, a mistyped
        // and an empty id.
        if (!holds(id, QMetaType::QString) || id.toString().isEmpty()) {
            if (OrvWarningLimiter::admit(QStringLiteral("result meta without an id"))) {
                qCWarning(category) << "Dropping the result meta of" << meta.resultId << "from" << sender
                                    << ": it has no string id";
            }
            continue;
        }
        meta.id = id.toString();
        const QVariant name = entries.value(QStringLiteral("name"));
        // Unlike the id, the name may be empty; only a missing or mistyped one drops the meta.
        if (!holds(name, QMetaType::QString)) {
            if (OrvWarningLimiter::admit(QStringLiteral("result meta with a name of a wrong signature"))) {
                qCWarning(category) << "Dropping the result meta of" << meta.resultId << "from" << sender
                                    << "with a name of signature" << remoteSignatureOf(name);
            }
            continue;
        }
        meta.name = name.toString();

        // Optional strings of the wrong type are left out, as if the provider had not sent them.
        auto text = [&](const char *key) -> QString {
            const auto it = entries.constFind(QLatin1String(key));
            // Missing is normal for an optional key and stays silent, while a wrong type is warned
            // about. Both return the same empty string, so callers need not tell them apart.
            if (it == entries.cend()) {
                return QString();
            }
            if (!holds(*it, QMetaType::QString)) {
                if (OrvWarningLimiter::admit(QStringLiteral("property of a wrong signature"))) {
                    qCWarning(category) << "Ignoring" << key << "of result" << meta.resultId << "from"
                                        << sender << "of signature" << remoteSignatureOf(*it);
                }
                return QString();
            }
            return it->toString();
        };
        meta.description = text("description");
        meta.clipboardText = text("clipboardText");

        // Three sources in order: "icon", then "gicon", then "icon-data", each used only while the
        // icon is still null. Usable theme names count as found even if the theme turns out to
        // lack them, so they keep the later sources from being used.
        const auto icon = entries.constFind(QStringLiteral("icon"));
        if (icon != entries.cend()) {
            meta.icon = iconFromSerialized(*icon, sender, category);
        }
        if (meta.icon.isNull()) {
            const QString gicon = text("gicon");
            if (!gicon.isEmpty()) {
                meta.icon = iconFromString(gicon, sender, category);
            }
        }
        const auto pixels = entries.constFind(QStringLiteral("icon-data"));
        if (meta.icon.isNull() && pixels != entries.cend()) {
            // The order of the tests matters: the value can be looked into as an argument only
            // once it is known to hold one, and the pixels are extracted only after the full
            // signature matches.
            if (holds(*pixels, qMetaTypeId<QDBusArgument>())
                && pixels->value<QDBusArgument>().currentType() == QDBusArgument::StructureType
                && remoteSignatureOf(*pixels) == imageSignature) {
                RemoteImage image;
                pixels->value<QDBusArgument>() >> image;
                meta.icon.image = DBusRunner::decodeImage(image);
            } else {
                if (OrvWarningLimiter::admit(QStringLiteral("icon data of a wrong signature"))) {
                    qCWarning(category)
                        << "Invalid signature of icon-data property:" << remoteSignatureOf(*pixels);
                }
            }
        }
        // Reached without an icon too: a result is shown for its id and name, and a bad icon does
        // not cost it its place.
        metas.append(meta);
    }
    return metas;
}

Icon iconFromSerialized(const QVariant &value, const QString &sender, const QLoggingCategory &category)
{
    return fromSerialized(value, sender, category, maxIconDepth);
}

// The forms are told apart by their beginnings, and the order counts: paths contain slashes and
// the themed form contains spaces, so both would fail the plain theme name test at the end.
Icon iconFromString(const QString &text, const QString &sender, const QLoggingCategory &category)
{
    if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1String("file:"))) {
        return fromFile(text, sender, category);
    }
    const QLatin1String themedPrefix(". GThemedIcon ");
    // The text form of a themed icon with several names: ". GThemedIcon folder-open folder" gives
    // "folder-open" and "folder". Repeated spaces leave no empty names.
    if (text.startsWith(themedPrefix)) {
        return themed(
            text.mid(themedPrefix.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts), sender, category);
    }
    if (isThemeName(text)) {
        return Icon { QStringList { text }, QImage() };
    }
    // Only the first 100 characters are logged, as the text comes from the provider and may have
    // any length.
    if (OrvWarningLimiter::admit(QStringLiteral("icon given as unusable text"))) {
        qCWarning(category) << "Ignoring the icon of a result from" << sender << "given as" << text.left(100);
    }
    return Icon();
}

QImage imageFromBytes(const QByteArray &bytes, const QString &sender, const QLoggingCategory &category)
{
    // Files pass through here as well, so the bound on encoded size holds for both sources.
    // Exactly maxImageBytes is still accepted.
    if (bytes.isEmpty() || bytes.size() > maxImageBytes) {
        if (OrvWarningLimiter::admit(QStringLiteral("image data too large"))) {
            qCWarning(category) << "Ignoring the icon of a result from" << sender << "of" << bytes.size()
                                << "bytes; at most" << maxImageBytes << "are read";
        }
        return QImage();
    }
    // Declared before the reader, which reads from it through a pointer, so that it is destroyed
    // after it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readBounded(reader, QStringLiteral("image data"), sender, category);
}

QImage imageFromFile(const QString &path, const QString &sender, const QLoggingCategory &category)
{
    // Only a regular file is read, looked at once it is open: a FIFO or a device named by a provider,
    // or swapped in for the image after any look at the path, would block the worker.
    QByteArray bytes;
    QString why;
    // An empty file counts as unreadable here, so that the warning names its path instead of the
    // general one about image data.
    if (!OrvFileUtils::readUntrustedFile(path, maxImageBytes, &bytes, &why) || bytes.isEmpty()) {
        if (OrvWarningLimiter::admit(QStringLiteral("unreadable image file"))) {
            qCWarning(category) << "Ignoring the icon of a result from" << sender << "at" << path
                                << ": no readable image file of at most" << maxImageBytes << "bytes"
                                << (why.isEmpty() ? QString() : QStringLiteral("(") + why + QLatin1Char(')'));
        }
        return QImage();
    }
    return imageFromBytes(bytes, sender, category);
}

} // namespace SearchProviders
} // namespace Lumora
