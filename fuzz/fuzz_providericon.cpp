// The icons a search provider's result metas carry, read as the client reads a GetResultMetas reply:
// Lumora::SearchProviders::readResultMetas() (searchprovidermetas_p.h), then the icon engines a match
// gets from what it found (ThemedIconEngine for theme names, ImageIconEngine for an image).
//
// The input writes one reply of up to four metas, each a map with an id, a name and any of:
//   "icon"       a variant: a string (a theme name, an absolute path, a file: URI, ". GThemedIcon a b"),
//                or a (sv) tuple of kind "themed" (as), "file" (s), "bytes" (ay) or "emblemed"
//                ((va(va{sv})) around another icon), a payload of another type now and then, an
//                unknown kind, variants wrapped in variants;
//   "gicon"      a string, as above;
//   "icon-data"  pixels (iiibiiay): width, height, row stride, alpha, bits per sample, channels, bytes;
//                or a value of another shape.
// Theme names come from two pools, usable and unusable ones (empty, with "/", a space, a control
// character, over 255 characters), or from the input. Files and image bytes are a small image made
// once (PNG, BMP, XPM), with bytes of it changed or cut by the input, or the input's bytes; a file
// icon may also name a folder, a FIFO, a link, a missing file.
//
// Every value goes to a D-Bus peer and back first (Fuzz::PeerPair), since the client only ever reads
// values that came out of a message.
//
// Checks: a reply of as many metas as ids asked for is read; the metas kept are those with a string
// id and a string name, at their places; a themed icon built from pool names only gives exactly its
// usable names, in order, each once; theme names are never empty, never hold "/", a space or a control
// character, never repeat; an image is at most 2047 pixels each way; pixels that are the only icon
// give what DBusRunner::decodeImage() makes of them; and the icon engines answer for every icon.

#include "fuzzcommon.h"

#include "dbusrunner_p.h"
#include "dbusutils_p.h"
#include "imageiconengine_p.h"
#include "searchprovidericon_p.h"
#include "searchprovidermetas_p.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QUrl>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace SearchProviders = Lumora::SearchProviders;

namespace {

Q_LOGGING_CATEGORY(FUZZ_PROVIDER, "tern5.fuzz.provider", QtWarningMsg)

const QString s_path = QStringLiteral("/echo");
const QString s_sender = QStringLiteral("org.tern5.fuzz.Provider");

// Answers every call with its arguments.
class Echo : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        connection.send(message.createReply(message.arguments()));
        return true;
    }
};

Fuzz::PeerPair *s_peers = nullptr;

const QStringList s_usableNames { QStringLiteral("folder"), QStringLiteral("org.tern5.Notes-symbolic"),
    QStringLiteral("x"), QStringLiteral("näme") };
const QStringList s_unusableNames { QString(), QStringLiteral("a/b"), QStringLiteral("two words"),
    QStringLiteral("tab\tname"), QStringLiteral("ctl\x01"), QString(256, QLatin1Char('n')) };

// Small images in the formats a provider may send, made once.
QList<QByteArray> s_images;
// Files a file icon may name, in the scratch folder.
QString s_imageFile;
QString s_folder;
QString s_fifo;
QString s_link;
QString s_missing;

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    FUZZ_CHECK(
        writer.write(image), QString::fromLatin1(format) + QStringLiteral(": ") + writer.errorString());
    return bytes;
}

// An emblem of an emblemed icon, (va{sv}): the client skips them.
struct Emblem
{
    QDBusVariant icon;
    QVariantMap options;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Emblem &emblem)
{
    argument.beginStructure();
    argument << emblem.icon << emblem.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Emblem &emblem)
{
    argument.beginStructure();
    argument >> emblem.icon >> emblem.options;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(Emblem)

namespace {

// What an input's icon was written from, as far as the checks need to know.
struct Model
{
    // The icon was a themed one of pool names only: its usable names, in order, each once.
    bool poolThemed = false;
    QStringList usable;
};

class Writer
{
public:
    explicit Writer(Fuzz::Input &in)
        : m_in(in)
    {
    }

    QString themeName(bool *fromPool, bool *usable)
    {
        switch (m_in.pick(3)) {
        case 0:
            *fromPool = true;
            *usable = true;
            return s_usableNames.at(int(m_in.pick(unsigned(s_usableNames.size()))));
        case 1:
            *fromPool = true;
            *usable = false;
            return s_unusableNames.at(int(m_in.pick(unsigned(s_unusableNames.size()))));
        default:
            *fromPool = false;
            *usable = false;
            return text();
        }
    }

    QStringList themeNames(Model *model)
    {
        QStringList names;
        bool allFromPool = true;
        for (unsigned n = m_in.pick(5); n > 0; --n) {
            bool fromPool = false;
            bool usable = false;
            const QString name = themeName(&fromPool, &usable);
            names.append(name);
            allFromPool = allFromPool && fromPool;
            if (usable && !model->usable.contains(name)) {
                model->usable.append(name);
            }
        }
        model->poolThemed = allFromPool;
        return names;
    }

    // Bytes of an image file: one of the images, changed here and there or cut, or the input's.
    QByteArray imageBytes()
    {
        if (m_in.pick(4) == 0) {
            return m_in.bytes(200);
        }
        QByteArray bytes = s_images.at(int(m_in.pick(unsigned(s_images.size()))));
        for (unsigned n = m_in.pick(4); n > 0 && !bytes.isEmpty(); --n) {
            bytes[int(m_in.u16() % bytes.size())] = char(m_in.byte());
        }
        if (m_in.pick(4) == 0) {
            bytes.truncate(int(m_in.u16() % (bytes.size() + 1)));
        }
        return bytes;
    }

    // A file a file icon may name, as a path or a URI.
    QString fileLocation()
    {
        QString path;
        switch (m_in.pick(6)) {
        case 0:
            Fuzz::writeFile(s_imageFile, imageBytes());
            path = s_imageFile;
            break;
        case 1:
            path = s_folder;
            break;
        case 2:
            path = s_fifo;
            break;
        case 3:
            Fuzz::writeFile(s_imageFile, imageBytes());
            path = s_link;
            break;
        case 4:
            path = s_missing;
            break;
        default:
            return text();
        }
        switch (m_in.pick(3)) {
        case 0:
            return path;
        case 1:
            return QUrl::fromLocalFile(path).toString();
        default:
            return QStringLiteral("http://example.org") + path;
        }
    }

    // An icon as a string, as "gicon" or a string "icon" holds it.
    QString iconString(Model *model)
    {
        switch (m_in.pick(4)) {
        case 0: {
            bool fromPool = false;
            bool usable = false;
            const QString name = themeName(&fromPool, &usable);
            model->poolThemed = fromPool && usable;
            if (model->poolThemed) {
                model->usable = QStringList { name };
            }
            return name;
        }
        case 1:
            return fileLocation();
        case 2: {
            // Names in the string form cannot hold spaces: only the space-free pool names are kept.
            Model names;
            QStringList list = themeNames(&names);
            list.removeAll(QString());
            return QStringLiteral(". GThemedIcon ") + list.join(QLatin1Char(' '));
        }
        default:
            return text();
        }
    }

    // A serialized icon, as the "icon" property holds it.
    QVariant serializedIcon(Model *model, int depth)
    {
        const unsigned kind = m_in.pick(8);
        if (kind == 0) {
            return iconString(model);
        }
        QDBusArgument tuple;
        tuple.beginStructure();
        switch (kind) {
        case 1:
        case 2:
            tuple << QStringLiteral("themed");
            if (m_in.pick(8) == 0) {
                tuple << QDBusVariant(text());
            } else {
                tuple << QDBusVariant(themeNames(model));
            }
            break;
        case 3:
            tuple << QStringLiteral("file");
            tuple << QDBusVariant(m_in.pick(8) == 0 ? QVariant(int(m_in.i32())) : QVariant(fileLocation()));
            break;
        case 4:
            tuple << QStringLiteral("bytes");
            tuple << QDBusVariant(m_in.pick(8) == 0 ? QVariant(text()) : QVariant(imageBytes()));
            break;
        case 5:
            if (depth < 6) {
                tuple << QStringLiteral("emblemed");
                Model inner;
                QDBusArgument emblemed;
                emblemed.beginStructure();
                emblemed << QDBusVariant(serializedIcon(&inner, depth + 1));
                QList<Emblem> emblems;
                for (unsigned n = m_in.pick(3); n > 0; --n) {
                    emblems.append(Emblem { QDBusVariant(text()), QVariantMap() });
                }
                emblemed << emblems;
                emblemed.endStructure();
                tuple << QDBusVariant(QVariant::fromValue(emblemed));
                // The client reads tuples this deep and no deeper.
                if (depth < 3) {
                    *model = inner;
                }
                break;
            }
            Q_FALLTHROUGH();
        default:
            tuple << (kind == 6 ? QStringLiteral("themed") : text());
            tuple << QDBusVariant(QVariant(int(m_in.i32())));
            break;
        }
        tuple.endStructure();
        QVariant value = QVariant::fromValue(tuple);
        for (unsigned i = m_in.pick(8) == 0 ? m_in.pick(3) : 0; i > 0; --i) {
            value = QVariant::fromValue(QDBusVariant(value));
        }
        return value;
    }

    // The pixels of "icon-data", or a value of another shape; @p record set to what was written.
    QVariant pixels(RemoteImage *record, bool *wellFormed)
    {
        *wellFormed = m_in.pick(6) != 0;
        if (!*wellFormed) {
            return m_in.boolean() ? QVariant(text()) : QVariant(m_in.bytes(32));
        }
        static const int sides[] = { 1, 2, 3, 7, 16, 2047, 2048, 0, -1 };
        record->width = m_in.boolean() ? sides[m_in.pick(9)] : int(m_in.i32());
        record->height = m_in.boolean() ? sides[m_in.pick(9)] : int(m_in.i32());
        const int channels = m_in.pick(4) == 0 ? int(m_in.byte()) - 2 : (m_in.boolean() ? 4 : 3);
        // Sides and strides from the input may be anything: worked out wide, then cut to what a record holds.
        const qint64 rowBytes = qint64(record->width) * channels;
        const auto toInt = [](qint64 value) {
            return int(
                qBound<qint64>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
        };
        switch (m_in.pick(4)) {
        case 0:
            record->rowStride = int(m_in.i32());
            break;
        case 1:
            record->rowStride = toInt(rowBytes + m_in.pick(5));
            break;
        default:
            record->rowStride = toInt(rowBytes);
            break;
        }
        record->hasAlpha = m_in.boolean();
        record->bitsPerSample = m_in.pick(6) == 0 ? int(m_in.byte()) : 8;
        record->channels = channels;
        // Whole rows, some of them or none; the bytes repeat the input's.
        const QByteArray pattern = m_in.bytes(16);
        const qint64 full = qint64(record->rowStride) * qMax<qint64>(qint64(record->height) - 1, 0)
            + qMax<qint64>(rowBytes, 0);
        qint64 wanted = full;
        if (m_in.pick(3) == 0) {
            wanted = m_in.u32() % (qMax<qint64>(full, 0) + 8);
        }
        wanted = qBound<qint64>(0, wanted, 3 * 2047 * 4 * 8);
        QByteArray data(int(wanted), '\0');
        for (int i = 0; !pattern.isEmpty() && i < data.size(); ++i) {
            data[i] = pattern.at(i % pattern.size());
        }
        record->data = data;
        QDBusArgument argument;
        argument << *record;
        return QVariant::fromValue(argument);
    }

    QString text() { return m_in.text(40).remove(QChar(0)); }

private:
    Fuzz::Input &m_in;
};

struct WrittenMeta
{
    bool hasId = false;
    bool hasName = false;
    bool hasIcon = false;
    bool hasGicon = false;
    bool hasPixels = false;
    bool pixelsWellFormed = false;
    Model iconModel;
    RemoteImage pixels;
};

QString describe(const SearchProviders::Icon &icon)
{
    return Fuzz::show(icon.names)
        + QStringLiteral(" image %1x%2").arg(icon.image.width()).arg(icon.image.height());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    static Fuzz::AppArgs args;
    static QGuiApplication app(args.argc, args.argv);
    Lumora::registerRemoteRunnerTypes();
    qDBusRegisterMetaType<Emblem>();
    qDBusRegisterMetaType<QList<Emblem>>();
    // Never destroyed: its thread runs until the process ends.
    s_peers = new Fuzz::PeerPair;
    s_peers->start<Echo>(s_path, QStringLiteral("fuzz-provider"));

    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 200));
    image.setPixelColor(1, 1, Qt::red);
    s_images = { encoded(image, "png"), encoded(image, "bmp"), encoded(image, "xpm") };

    const QString scratch = Fuzz::scratchDir();
    s_imageFile = scratch + QStringLiteral("/icon.img");
    s_folder = scratch + QStringLiteral("/icons");
    s_fifo = scratch + QStringLiteral("/icon.fifo");
    s_link = scratch + QStringLiteral("/icon.link");
    s_missing = scratch + QStringLiteral("/no-such-icon.png");
    QDir().mkpath(s_folder);
    Fuzz::writeFile(s_imageFile, s_images.first());
    FUZZ_CHECK(::mkfifo(QFile::encodeName(s_fifo).constData(), 0600) == 0, s_fifo);
    FUZZ_CHECK(
        ::symlink(QFile::encodeName(s_imageFile).constData(), QFile::encodeName(s_link).constData()) == 0,
        s_link);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    Writer writer(in);

    const int count = int(in.pick(4)) + 1;
    QStringList requested;
    for (int i = 0; i < count; ++i) {
        requested.append(QStringLiteral("result-%1").arg(i));
    }
    // Now and then one meta more or less than the ids asked for.
    const unsigned countChange = in.pick(16);
    const int written = countChange == 0 ? count - 1 : countChange == 1 ? count + 1 : count;

    QList<WrittenMeta> metas;
    QDBusArgument reply;
    reply.beginArray(qMetaTypeId<QVariantMap>());
    for (int i = 0; i < written; ++i) {
        WrittenMeta meta;
        reply.beginMap(QMetaType::QString, qMetaTypeId<QDBusVariant>());
        auto entry = [&reply](const QString &key, const QVariant &value) {
            reply.beginMapEntry();
            reply << key << QDBusVariant(value);
            reply.endMapEntry();
        };
        const unsigned fields = in.byte();
        meta.hasId = (fields & 1) == 0;
        if (meta.hasId) {
            const QString id = writer.text();
            meta.hasId = !id.isEmpty();
            entry(QStringLiteral("id"), id);
        } else if (fields & 0x40) {
            entry(QStringLiteral("id"), int(in.i32()));
        }
        meta.hasName = (fields & 2) == 0;
        entry(QStringLiteral("name"), meta.hasName ? QVariant(writer.text()) : QVariant(in.boolean()));
        if (fields & 4) {
            meta.hasIcon = true;
            entry(QStringLiteral("icon"), writer.serializedIcon(&meta.iconModel, 0));
        }
        if (fields & 8) {
            meta.hasGicon = true;
            Model ignored;
            entry(QStringLiteral("gicon"), writer.iconString(&ignored));
        }
        if (fields & 16) {
            meta.hasPixels = true;
            entry(QStringLiteral("icon-data"), writer.pixels(&meta.pixels, &meta.pixelsWellFormed));
        }
        if (fields & 32) {
            entry(QStringLiteral("description"), writer.text());
        }
        reply.endMap();
        metas.append(meta);
    }
    reply.endArray();

    QDBusMessage call = QDBusMessage::createMethodCall(
        QString(), s_path, QStringLiteral("org.tern5.Echo"), QStringLiteral("GetResultMetas"));
    call << QVariant::fromValue(reply);
    const QDBusMessage answer = s_peers->client().call(call, QDBus::Block, 30000);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        return 0; // more than a message can carry
    }
    const std::optional<QList<SearchProviders::ResultMeta>> read
        = SearchProviders::readResultMetas(answer.arguments().value(0), requested, s_sender, FUZZ_PROVIDER());
    FUZZ_CHECK(read.has_value() == (written == count),
        QStringLiteral("%1 metas for %2 ids").arg(written).arg(count));
    if (!read) {
        return 0;
    }

    int at = 0;
    for (int place = 0; place < metas.size(); ++place) {
        const WrittenMeta &meta = metas.at(place);
        if (!meta.hasId || !meta.hasName) {
            continue;
        }
        FUZZ_CHECK(at < read->size(), QStringLiteral("meta %1 missing").arg(place));
        const SearchProviders::ResultMeta &got = read->at(at++);
        FUZZ_CHECK(got.resultId == requested.at(place), got.resultId);
        const SearchProviders::Icon &icon = got.icon;

        QStringList seen;
        for (const QString &name : icon.names) {
            FUZZ_CHECK(
                !name.isEmpty() && name.size() <= 255 && !name.contains(QLatin1Char('/')), Fuzz::show(name));
            for (const QChar c : name) {
                FUZZ_CHECK(!c.isSpace() && c.category() != QChar::Other_Control, Fuzz::show(name));
            }
            FUZZ_CHECK(!seen.contains(name), Fuzz::show(icon.names));
            seen.append(name);
        }
        if (!icon.image.isNull()) {
            FUZZ_CHECK(icon.image.width() <= SearchProviders::maxImageSide
                    && icon.image.height() <= SearchProviders::maxImageSide,
                describe(icon));
        }
        if (meta.hasIcon && meta.iconModel.poolThemed && !meta.iconModel.usable.isEmpty()) {
            FUZZ_CHECK(icon.names == meta.iconModel.usable && icon.image.isNull(),
                describe(icon) + QStringLiteral(" for ") + Fuzz::show(meta.iconModel.usable));
        }
        if (!meta.hasIcon && !meta.hasGicon && meta.hasPixels) {
            const QImage expected = meta.pixelsWellFormed ? DBusRunner::decodeImage(meta.pixels) : QImage();
            FUZZ_CHECK(icon.names.isEmpty() && icon.image == expected, describe(icon));
        }
        if (!meta.hasIcon && !meta.hasGicon && !meta.hasPixels) {
            FUZZ_CHECK(icon.isNull(), describe(icon));
        }

        // What a match of the result gets, asked what front ends ask.
        if (!icon.image.isNull()) {
            const QIcon shown(new Lumora::ImageIconEngine(icon.image));
            FUZZ_CHECK(!shown.isNull(), describe(icon));
            shown.pixmap(16);
        } else if (!icon.names.isEmpty()) {
            const QIcon shown(new SearchProviders::ThemedIconEngine(icon.names));
            const QString name = shown.name();
            FUZZ_CHECK(shown.isNull() ? name == icon.names.constFirst() : icon.names.contains(name),
                name + QStringLiteral(" of ") + Fuzz::show(icon.names));
            shown.pixmap(16);
        }
    }
    FUZZ_CHECK(at == read->size(), QStringLiteral("%1 metas read, %2 expected").arg(read->size()).arg(at));
    return 0;
}
