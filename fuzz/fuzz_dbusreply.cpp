// What the remote runner client makes of the replies a service sends: DBusRunner::matchesFromReply() for
// a Match reply, DBusRunner::applyConfig() for a Config reply, and through them decodeImage().
//
// The input drives a generator that writes D-Bus values of any shape with QDBusArgument: basic values,
// structures, arrays, maps and variants nested a few levels, with the right a(sssida{sv}) shape half of
// the time, property maps whose keys are those the client reads (and others) holding values of the
// right type or of any other, "icon-data" images with random headers, configuration maps with the keys
// the client knows. Such a written argument cannot be read back as it stands, and the client only ever
// sees what came out of a message, so every value makes a round trip: a method call over a
// peer-to-peer connection to an echo object (a QDBusServer on its own thread, set up once per process)
// that returns its arguments, and the reply's first argument goes to the client code.
//
// While writing, the generator notes what it wrote, so the checks are exact: a reply of another shape
// gives no match; otherwise each record with an id, a finite relevance and a known type gives one match
// in order, with its texts, type, relevance, URLs, category, subtext, actions data, multi-line flag and
// icon taken from properties of the right type only. Exactly those records, fields unchanged, come out
// of the protocol's one decoder (Lumora::decodeRemoteMatches() of dbusutils_p.h, which the client reads
// replies with) and of Qt D-Bus reading the reply as RemoteMatches (whose operator uses the same
// reader); neither reads anything from a reply of another shape. For a configuration, a valid
// MatchRegex string becomes the match expression, an int32 MinLetterCount the minimum (a string one is
// ignored), trigger words take over both, and an a(sss) Actions list gives exactly those actions.

#include "fuzzcommon.h"

#include "dbusrunner_p.h"

#include <orvpluginmetadata.h>
#include <querymatch.h>

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <optional>

namespace {

const QString s_service = QStringLiteral("org.tern5.fuzz.remote");
const QString s_echoPath = QStringLiteral("/echo");
const QString s_echoInterface = QStringLiteral("org.tern5.fuzz.Echo");

// ---------------------------------------------------------------------------------------------------
// The peer: a server on its own thread whose echo object sends every call's arguments back.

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

// The first argument of the echo of @p value, as a client reading a reply sees it; invalid when the
// value could not be sent.
QVariant roundTrip(Fuzz::PeerPair &peers, const QDBusArgument &value)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(QString(), s_echoPath, s_echoInterface, QStringLiteral("Echo"));
    call << QVariant::fromValue(value);
    const QDBusMessage reply = peers.client().call(call, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (qEnvironmentVariableIsSet("TERN5_FUZZ_VERBOSE")) {
            std::fprintf(stderr, "echo failed: %s %s\n", qPrintable(reply.errorName()),
                qPrintable(reply.errorMessage()));
        }
        return QVariant();
    }
    return reply.arguments().value(0);
}

Fuzz::PeerPair *s_peers = nullptr;

// ---------------------------------------------------------------------------------------------------
// The generator.

// What was written into a variant: its signature, and for the values the client may use, the value.
struct Written
{
    QString signature;
    QVariant model;
};

struct ExpectedImage
{
    bool present = false;
    RemoteImage header;
};

struct Record
{
    QString id;
    QString text;
    QString iconName;
    int type = 0;
    double relevance = 0;
    QMap<QString, Written> properties; // the last entry of each key, as a map reader keeps it
};

const QStringList s_paths { QStringLiteral("/"), QStringLiteral("/a"), QStringLiteral("/org/tern5/x_1") };
const QStringList s_signatures { QStringLiteral("s"), QStringLiteral("a{sv}"), QStringLiteral("(iiibiiay)"),
    QStringLiteral("aav") };
// Noted for a key sent more than once in a configuration map: Qt reads such a map as a multi-map, so
// which value wins is the reader's business, not something to check.
const QString s_duplicate = QStringLiteral("<duplicate>");
const int s_matchTypes[] = { 0, 10, 30, 50, 70, 100 };

class Generator
{
public:
    explicit Generator(Fuzz::Input &input)
        : in(input)
    {
    }

    QString text()
    {
        // Short texts mostly; a known word now and then, so that keys and values meet.
        static const QStringList words { QStringLiteral("urls"), QStringLiteral("file:///tmp/a b"),
            QStringLiteral("x"), QStringLiteral("https://example.org/?q=1#f"), QString() };
        if (in.byte() < 32) {
            return words.at(int(in.pick(unsigned(words.size()))));
        }
        return in.text(24);
    }

    QStringList textList()
    {
        QStringList list;
        for (unsigned n = in.pick(5); n > 0; --n) {
            list.append(text());
        }
        return list;
    }

    // Writes exactly one complete value of a shape chosen by the input into arg.
    QVariant any(QDBusArgument &arg, int depth)
    {
        --budget;
        // A value of a shape from 12 up adds at most 13 characters to the signature, a structure 2 and
        // its fields. Kept within the D-Bus limit of 255: libdbus reads past its buffers on a longer one,
        // and the bus never delivers such a message.
        const bool nested = depth < 6 && budget > 0 && room >= 15;
        const unsigned shape = in.pick(nested ? 25 : 12);
        room -= shape < 12 ? 1 : shape == 13 ? 2 : 13;
        switch (shape) {
        case 0:
            arg << uchar(in.byte());
            return QVariant();
        case 1: {
            const bool value = in.boolean();
            arg << value;
            return value;
        }
        case 2:
            arg << short(in.u16());
            return QVariant();
        case 3:
            arg << ushort(in.u16());
            return QVariant();
        case 4: {
            const int value = in.i32();
            arg << value;
            return value;
        }
        case 5:
            arg << uint(in.u32());
            return QVariant();
        case 6:
            arg << qlonglong(in.u64());
            return QVariant();
        case 7:
            arg << qulonglong(in.u64());
            return QVariant();
        case 8:
            arg << in.f64();
            return QVariant();
        case 9: {
            const QString value = text();
            arg << value;
            return value;
        }
        case 10:
            arg << QDBusObjectPath(s_paths.at(int(in.pick(unsigned(s_paths.size())))));
            return QVariant();
        case 11:
            arg << QDBusSignature(s_signatures.at(int(in.pick(unsigned(s_signatures.size())))));
            return QVariant();
        case 12:
            arg << QDBusVariant(QVariant::fromValue(variantContent(depth + 1).argument));
            return QVariant();
        case 13: {
            arg.beginStructure();
            for (unsigned n = 1 + in.pick(4); n > 0 && room > 0; --n) {
                any(arg, depth + 1);
            }
            arg.endStructure();
            return QVariant();
        }
        case 14: {
            const QStringList value = textList();
            arg << value;
            return value;
        }
        case 15:
            arg << in.bytes(32);
            return QVariant();
        case 16:
            arg.beginArray(QMetaType::Int);
            for (unsigned n = in.pick(5); n > 0; --n) {
                arg << int(in.i32());
            }
            arg.endArray();
            return QVariant();
        case 17:
            arg.beginArray(qMetaTypeId<QDBusVariant>());
            for (unsigned n = in.pick(4); n > 0 && budget > 0; --n) {
                arg << QDBusVariant(QVariant::fromValue(variantContent(depth + 1).argument));
            }
            arg.endArray();
            return QVariant();
        case 18:
            properties(arg, depth + 1);
            return QVariant();
        case 19:
            arg.beginMap(QMetaType::Int, QMetaType::QString);
            for (unsigned n = in.pick(4); n > 0; --n) {
                arg.beginMapEntry();
                arg << int(in.i32()) << text();
                arg.endMapEntry();
            }
            arg.endMap();
            return QVariant();
        case 20:
            return QVariant::fromValue(actions(arg));
        case 21:
            return QVariant::fromValue(image(arg));
        case 22:
            arg.beginArray(qMetaTypeId<RemoteImage>());
            for (unsigned n = in.pick(3); n > 0; --n) {
                image(arg);
            }
            arg.endArray();
            return QVariant();
        case 23: {
            Record record;
            match(arg, depth + 1, &record);
            return QVariant();
        }
        default:
            matches(arg, depth + 1, nullptr);
            return QVariant();
        }
    }

    struct Content
    {
        QDBusArgument argument;
        Written written;
    };

    // A value to put in a variant, written on its own.
    Content variantContent(int depth)
    {
        Content content;
        // A variant's value has a signature of its own.
        const int outerRoom = room;
        room = s_signatureRoom;
        content.written.model = any(content.argument, depth);
        room = outerRoom;
        content.written.signature = content.argument.currentSignature();
        // A variant must hold exactly one value; libdbus misbehaves on an empty one.
        FUZZ_CHECK(!content.written.signature.isEmpty(), QStringLiteral("the generator wrote nothing"));
        return content;
    }

    RemoteActions actions(QDBusArgument &arg)
    {
        RemoteActions list;
        for (unsigned n = in.pick(4); n > 0; --n) {
            list.append(RemoteAction { text(), text(), text() });
        }
        arg << list;
        return list;
    }

    // An (iiibiiay) structure; the header is in range half of the time.
    RemoteImage image(QDBusArgument &arg)
    {
        RemoteImage image;
        if (in.boolean()) {
            image.width = 1 + int(in.pick(8));
            image.height = 1 + int(in.pick(8));
            image.channels = in.boolean() ? 4 : 3;
            image.rowStride = image.width * image.channels + int(in.pick(3));
            image.bitsPerSample = 8;
            image.hasAlpha = image.channels == 4;
        } else {
            image.width = in.i32();
            image.height = in.i32();
            image.rowStride = in.i32();
            image.hasAlpha = in.boolean();
            image.bitsPerSample = in.i32();
            image.channels = in.i32();
        }
        image.data = in.bytes(200);
        arg << image;
        return image;
    }

    // An a{sv} map; keys and values as the client may meet them. Notes the last value of each key.
    void properties(
        QDBusArgument &arg, int depth, QMap<QString, Written> *notes = nullptr, bool config = false)
    {
        static const QStringList matchKeys { QStringLiteral("urls"), QStringLiteral("category"),
            QStringLiteral("subtext"), QStringLiteral("actions"), QStringLiteral("multiline"),
            QStringLiteral("icon-data") };
        static const QStringList configKeys { QStringLiteral("MatchRegex"), QStringLiteral("MinLetterCount"),
            QStringLiteral("TriggerWords"), QStringLiteral("Actions") };
        const QStringList &keys = config ? configKeys : matchKeys;
        arg.beginMap(QMetaType::QString, qMetaTypeId<QDBusVariant>());
        for (unsigned n = in.pick(8); n > 0 && budget > 0; --n) {
            const unsigned which = in.pick(unsigned(keys.size()) + 1);
            const QString key = which < unsigned(keys.size()) ? keys.at(int(which)) : text();
            Content content;
            if (in.boolean()) {
                content.written.model = rightValue(content.argument, key);
                content.written.signature = content.argument.currentSignature();
            } else {
                content = variantContent(depth + 1);
            }
            arg.beginMapEntry();
            arg << key << QDBusVariant(QVariant::fromValue(content.argument));
            arg.endMapEntry();
            if (notes) {
                if (config && notes->contains(key)) {
                    content.written = Written { s_duplicate, QVariant() };
                }
                notes->insert(key, content.written);
            }
        }
        arg.endMap();
    }

    // A value of the type the client expects under key.
    QVariant rightValue(QDBusArgument &arg, const QString &key)
    {
        if (key == QLatin1String("urls") || key == QLatin1String("actions")
            || key == QLatin1String("TriggerWords")) {
            const QStringList value = textList();
            arg << value;
            return value;
        }
        if (key == QLatin1String("multiline")) {
            const bool value = in.boolean();
            arg << value;
            return value;
        }
        if (key == QLatin1String("icon-data")) {
            return QVariant::fromValue(image(arg));
        }
        if (key == QLatin1String("MinLetterCount")) {
            const int value = int(in.pick(40)) - 4;
            arg << value;
            return value;
        }
        if (key == QLatin1String("Actions")) {
            return QVariant::fromValue(actions(arg));
        }
        if (key == QLatin1String("MatchRegex")) {
            static const QStringList patterns { QStringLiteral("^x"), QStringLiteral("(unclosed"),
                QStringLiteral("a|b"), QString() };
            const QString value
                = in.boolean() ? patterns.at(int(in.pick(unsigned(patterns.size())))) : text();
            arg << value;
            return value;
        }
        const QString value = text();
        arg << value;
        return value;
    }

    // One (sssida{sv}) record.
    void match(QDBusArgument &arg, int depth, Record *record)
    {
        record->id = text();
        record->text = text();
        record->iconName = text();
        record->type = in.boolean() ? s_matchTypes[in.pick(6)] : in.i32();
        switch (in.pick(4)) {
        case 0:
            record->relevance = in.f64();
            break;
        default:
            record->relevance = in.pick(101) / 100.0;
            break;
        }
        arg.beginStructure();
        arg << record->id << record->text << record->iconName << record->type << record->relevance;
        properties(arg, depth, &record->properties);
        arg.endStructure();
    }

    // An a(sssida{sv}) array.
    void matches(QDBusArgument &arg, int depth, QList<Record> *records)
    {
        arg.beginArray(qMetaTypeId<RemoteMatch>());
        for (unsigned n = in.pick(6); n > 0 && budget > 0; --n) {
            Record record;
            match(arg, depth, &record);
            if (records) {
                records->append(record);
            }
        }
        arg.endArray();
    }

    Fuzz::Input &in;
    int budget = 200;
    // Signature characters left for the value being written (see any()).
    static constexpr int s_signatureRoom = 250;
    int room = s_signatureRoom;
};

// ---------------------------------------------------------------------------------------------------
// The checks.

bool usableImage(const RemoteImage &image)
{
    if (image.width < 1 || image.width > 2047 || image.height < 1 || image.height > 2047
        || image.rowStride <= 0 || image.bitsPerSample != 8 || (image.channels != 3 && image.channels != 4)) {
        return false;
    }
    return true;
}

bool isKnownType(int type)
{
    return std::find(std::begin(s_matchTypes), std::end(s_matchTypes), type) != std::end(s_matchTypes);
}

const Written *property(const Record &record, const char *key, const char *signature)
{
    const auto it = record.properties.constFind(QString::fromLatin1(key));
    return it != record.properties.cend() && it->signature == QLatin1String(signature) ? &*it : nullptr;
}

void checkMatches(DBusRunner &runner, const QVariant &reply, const std::optional<QList<Record>> &records)
{
    const QList<Lumora::QueryMatch> matches = runner.matchesFromReply(s_service, reply);
    bool shaped = false;
    const RemoteMatches decoded
        = Lumora::decodeRemoteMatches(reply, s_service, Lumora::remoteProtocolCategory(), &shaped);
    if (!records) {
        FUZZ_CHECK(matches.isEmpty(), QStringLiteral("matches from a reply of another shape"));
        FUZZ_CHECK(
            !shaped && decoded.isEmpty(), QStringLiteral("records decoded from a reply of another shape"));
        return;
    }
    FUZZ_CHECK(shaped, QStringLiteral("the decoder refused a reply of the right shape"));
    QList<Record> kept;
    for (const Record &record : *records) {
        if (!record.id.isEmpty() && std::isfinite(record.relevance) && isKnownType(record.type)) {
            kept.append(record);
        }
    }
    FUZZ_CHECK(matches.size() == kept.size(),
        QStringLiteral("%1 matches from %2 usable records").arg(matches.size()).arg(kept.size()));
    // The one decoder and Qt D-Bus's own reading refuse exactly what the client drops, and keep the
    // records' fields as they were sent.
    const RemoteMatches viaQt = qdbus_cast<RemoteMatches>(reply);
    for (const RemoteMatches *list : { &decoded, &viaQt }) {
        const QString which = list == &decoded ? QStringLiteral("decoder: ") : QStringLiteral("qdbus_cast: ");
        FUZZ_CHECK(list->size() == kept.size(),
            which + QStringLiteral("%1 records from %2 usable ones").arg(list->size()).arg(kept.size()));
        for (int i = 0; i < kept.size(); ++i) {
            const Record &record = kept.at(i);
            const RemoteMatch &remote = list->at(i);
            const QString where = which + Fuzz::show(record.id) + QStringLiteral(": ");
            FUZZ_CHECK(
                remote.id == record.id && remote.text == record.text && remote.iconName == record.iconName,
                where + Fuzz::show(remote.id));
            FUZZ_CHECK(int(remote.type) == record.type, where + QString::number(int(remote.type)));
            FUZZ_CHECK(remote.relevance == record.relevance, where + QString::number(remote.relevance));
            FUZZ_CHECK(remote.properties.keys() == record.properties.keys(),
                where + Fuzz::show(remote.properties.keys()));
        }
    }
    for (int i = 0; i < kept.size(); ++i) {
        const Record &record = kept.at(i);
        const Lumora::QueryMatch &match = matches.at(i);
        const QString where = QStringLiteral("match ") + Fuzz::show(record.id) + QStringLiteral(": ");
        FUZZ_CHECK(match.id() == record.id, where + Fuzz::show(match.id()));
        FUZZ_CHECK(match.runner() == &runner, where + QStringLiteral("runner"));
        FUZZ_CHECK(match.text() == record.text, where + Fuzz::show(match.text()));
        FUZZ_CHECK(match.type() == record.type, where + QString::number(match.type()));
        FUZZ_CHECK(
            match.relevance() == std::max(record.relevance, 0.0), where + QString::number(match.relevance()));

        const Written *urls = property(record, "urls", "as");
        const int urlCount = urls ? urls->model.toStringList().size() : 0;
        FUZZ_CHECK(
            match.urls().size() == urlCount, where + QStringLiteral("%1 urls").arg(match.urls().size()));
        const Written *category = property(record, "category", "s");
        const QString categoryText = category ? category->model.toString() : QString();
        FUZZ_CHECK(match.matchCategory() == (categoryText.isEmpty() ? runner.name() : categoryText),
            where + Fuzz::show(match.matchCategory()));
        const Written *subtext = property(record, "subtext", "s");
        FUZZ_CHECK(match.subtext() == (subtext ? subtext->model.toString() : QString()),
            where + Fuzz::show(match.subtext()));
        const Written *actions = property(record, "actions", "as");
        const QVariantList data = match.data().toList();
        FUZZ_CHECK(data.value(0).toString() == s_service && data.size() == (actions ? 2 : 1)
                && (!actions || data.value(1).toStringList() == actions->model.toStringList()),
            where + QStringLiteral("data"));
        const Written *multiline = property(record, "multiline", "b");
        FUZZ_CHECK(match.isMultiLine() == (multiline && multiline->model.toBool()),
            where + QStringLiteral("multiline"));
        const Written *icon = property(record, "icon-data", "(iiibiiay)");
        const bool decoded = icon && usableImage(icon->model.value<RemoteImage>());
        FUZZ_CHECK(match.iconName() == (decoded ? QString() : record.iconName),
            where + Fuzz::show(match.iconName()));
        FUZZ_CHECK(match.icon().isNull() == !decoded, where + QStringLiteral("icon"));
    }
}

void verifyConfig(DBusRunner &runner, const QVariant &reply, const QMap<QString, Written> &notes)
{
    FUZZ_CHECK(reply.userType() == qMetaTypeId<QDBusArgument>()
            && reply.value<QDBusArgument>().currentSignature() == QLatin1String("a{sv}"),
        QStringLiteral("the configuration map did not come back as a{sv}"));
    const QVariantMap config = qdbus_cast<QVariantMap>(reply);
    const QString patternBefore = runner.matchRegex().pattern();
    const int minimumBefore = runner.minLetterCount();
    runner.applyConfig(s_service, config);

    const QString pattern = runner.matchRegex().pattern();
    const auto triggerWords = notes.constFind(QStringLiteral("TriggerWords"));
    const Written *words = triggerWords != notes.cend() && triggerWords->signature == QLatin1String("as")
        ? &*triggerWords
        : nullptr;
    if (triggerWords != notes.cend() && triggerWords->signature == s_duplicate) {
        // Which of the lists was applied is open, so neither the expression nor the minimum is known.
    } else if (words) {
        const QStringList list = words->model.toStringList();
        FUZZ_CHECK(runner.matchRegex().isValid(), Fuzz::show(pattern));
        // Empty words follow a rule of their own (a separator only, and none right after the anchor),
        // which the syntax target checks; here only lists without them are.
        if (std::none_of(list.cbegin(), list.cend(), [](const QString &w) { return w.isEmpty(); })) {
            for (const QString &word : list) {
                FUZZ_CHECK(runner.matchRegex().match(word).hasMatch(),
                    Fuzz::show(word) + QStringLiteral(" vs ") + Fuzz::show(pattern));
            }
            int shortest = 0;
            for (const QString &word : list) {
                shortest = shortest == 0 ? word.size() : std::min(shortest, int(word.size()));
            }
            FUZZ_CHECK(runner.minLetterCount() == shortest, QString::number(runner.minLetterCount()));
        }
    } else {
        const auto regex = notes.constFind(QStringLiteral("MatchRegex"));
        QString expectedPattern = patternBefore;
        if (regex != notes.cend() && regex->signature == QLatin1String("s")
            && QRegularExpression(regex->model.toString()).isValid()) {
            expectedPattern = regex->model.toString();
        }
        if (regex == notes.cend() || regex->signature == QLatin1String("s")) {
            FUZZ_CHECK(pattern == expectedPattern,
                Fuzz::show(pattern) + QStringLiteral(" != ") + Fuzz::show(expectedPattern));
        }
        const auto minimum = notes.constFind(QStringLiteral("MinLetterCount"));
        if (minimum == notes.cend() || minimum->signature == QLatin1String("s")) {
            FUZZ_CHECK(runner.minLetterCount() == minimumBefore, QString::number(runner.minLetterCount()));
        } else if (minimum->signature == QLatin1String("i")) {
            FUZZ_CHECK(
                runner.minLetterCount() == minimum->model.toInt(), QString::number(runner.minLetterCount()));
        }
    }

    Lumora::QueryMatch probe(&runner);
    probe.setData(QVariantList { s_service });
    const QList<QAction *> actions = runner.actionsForMatch(probe);
    const auto written = notes.constFind(QStringLiteral("Actions"));
    if (written != notes.cend() && written->signature == s_duplicate) {
        return;
    }
    RemoteActions expected;
    if (written != notes.cend() && written->signature == QLatin1String("a(sss)")) {
        expected = written->model.value<RemoteActions>();
    }
    FUZZ_CHECK(actions.size() == expected.size(),
        QStringLiteral("%1 actions, %2 sent").arg(actions.size()).arg(expected.size()));
    for (int i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(actions.at(i)->data().toString() == expected.at(i).id
                && actions.at(i)->text() == expected.at(i).text,
            Fuzz::show(actions.at(i)->data().toString()) + QStringLiteral(" / ")
                + Fuzz::show(actions.at(i)->text()));
    }
}

OrvPluginMetaData runnerData()
{
    return OrvPluginMetaData(
        QJsonObject { { QStringLiteral("OrvPlugin"),
                          QJsonObject { { QStringLiteral("Id"), QStringLiteral("remote") },
                              { QStringLiteral("Name"), QStringLiteral("Remote") } } },
            { QStringLiteral("X-Lumora-DBusRunner-Service"), s_service },
            { QStringLiteral("X-Lumora-DBusRunner-Path"), QStringLiteral("/runner") },
            { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } },
        QStringLiteral("remote.json"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    static Fuzz::AppArgs args;
    static QGuiApplication app(args.argc, args.argv);
    Lumora::registerRemoteRunnerTypes();
    // Never destroyed: the connections must outlive every static that uses them at exit.
    s_peers = new Fuzz::PeerPair;
    s_peers->start<Echo>(s_echoPath, QStringLiteral("fuzz-peer"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    Generator generator(input);
    DBusRunner runner(nullptr, runnerData(), QVariantList());

    // The Match reply.
    QDBusArgument reply;
    std::optional<QList<Record>> records;
    if (input.boolean()) {
        records.emplace();
        generator.matches(reply, 0, &*records);
    } else {
        generator.any(reply, 0);
        if (reply.currentSignature() == QLatin1String("a(sssida{sv})")) {
            // The generic writer made the right shape by chance; its records were not noted.
            return 0;
        }
    }
    const QVariant received = roundTrip(*s_peers, reply);
    if (received.isValid()) {
        checkMatches(runner, received, records);
    }

    // The Config reply.
    generator.budget = 200;
    generator.room = Generator::s_signatureRoom;
    QDBusArgument config;
    QMap<QString, Written> notes;
    generator.properties(config, 0, &notes, true);
    const QVariant configReceived = roundTrip(*s_peers, config);
    if (configReceived.isValid()) {
        verifyConfig(runner, configReceived, notes);
    }
    return 0;
}
