// What the activities consumer takes from the service's answers (platform/activities/
// orvactivitiesreply_p.h): readCurrentActivityReply() for CurrentActivity, readActivitiesReply() for
// ListActivities.
//
// The input picks how the answer comes about: a reply with up to three arguments of assorted shapes
// (text, text list, numbers, paths, signatures, variants, byte arrays, variant lists and maps, the
// right shape more often than not), an error reply with one of a few names, or a message made here
// without a bus (an invalid one, a signal, a reply never sent). Replies and errors are real: a method
// call goes over a peer-to-peer connection to an echo object (a QDBusServer on its own thread, set up
// once per process) that answers with the call's arguments, or with an error when asked to.
//
// Checks: for a reply or an error, both readers decide as Qt's typed QDBusPendingReply<QString> and
// <QStringList> do for the same message (error or not, the same error, the same value); any other
// message is an error; and a reply whose first argument was written as a text (a text list) gives
// exactly that text (list).

#include "fuzzcommon.h"

#include <orvactivitiesreply_p.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServer>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSemaphore>
#include <QThread>

#include <optional>

namespace {

const QString s_path = QStringLiteral("/Activities");
const QString s_interface = QStringLiteral("org.tern5.Activities");
const QStringList s_errorNames { QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
    QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
    QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"),
    QStringLiteral("org.tern5.Activities.Error") };

// Answers "Fail" with the error its arguments name, anything else with the call's arguments.
class Echo : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("Fail")) {
            const QList<QVariant> arguments = message.arguments();
            connection.send(
                message.createErrorReply(arguments.value(0).toString(), arguments.value(1).toString()));
        } else {
            connection.send(message.createReply(message.arguments()));
        }
        return true;
    }
};

Fuzz::PeerPair *s_peers = nullptr;

// D-Bus strings end at a NUL; leave it out so that what arrives is what was written.
QString text(Fuzz::Input &in)
{
    return in.text(24).remove(QChar(0));
}

QStringList textList(Fuzz::Input &in)
{
    QStringList list;
    for (unsigned n = in.pick(5); n > 0; --n) {
        list.append(text(in));
    }
    return list;
}

enum Shape { Text, TextList, Other };

// One argument of a shape chosen by the input.
QVariant argument(Fuzz::Input &in, Shape *shape)
{
    *shape = Other;
    switch (in.pick(14)) {
    case 0:
    case 1:
        *shape = Text;
        return text(in);
    case 2:
    case 3:
        *shape = TextList;
        return textList(in);
    case 4:
        return int(in.i32());
    case 5:
        return in.boolean();
    case 6:
        return in.f64();
    case 7:
        return QVariant::fromValue(
            QDBusObjectPath(in.boolean() ? QStringLiteral("/") : QStringLiteral("/a/b_1")));
    case 8:
        return QVariant::fromValue(QDBusSignature(in.boolean() ? QStringLiteral("s") : QStringLiteral("as")));
    case 9:
        return QVariant::fromValue(QDBusVariant(text(in)));
    case 10:
        return QVariant::fromValue(QDBusVariant(textList(in)));
    case 11:
        return in.bytes(16);
    case 12: {
        QVariantList list;
        for (unsigned n = in.pick(4); n > 0; --n) {
            list.append(in.boolean() ? QVariant(text(in)) : QVariant(int(in.i32())));
        }
        return list;
    }
    default: {
        QVariantMap map;
        for (unsigned n = in.pick(4); n > 0; --n) {
            map.insert(text(in), text(in));
        }
        return map;
    }
    }
}

QString describe(const QDBusMessage &message)
{
    QString out;
    QDebug(&out) << message;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    static Fuzz::AppArgs args;
    static QCoreApplication app(args.argc, args.argv);
    // Never destroyed: its thread runs until the process ends.
    s_peers = new Fuzz::PeerPair;
    s_peers->start<Echo>(s_path, QStringLiteral("fuzz-activities"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const unsigned kind = in.pick(8);
    QDBusMessage message;
    Shape firstShape = Other;
    QVariant first;
    if (kind < 5) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(QString(), s_path, s_interface, QStringLiteral("Echo"));
        const unsigned count = in.pick(4);
        for (unsigned i = 0; i < count; ++i) {
            Shape shape;
            const QVariant value = argument(in, &shape);
            if (i == 0) {
                firstShape = shape;
                first = value;
            }
            call << value;
        }
        message = s_peers->client().call(call, QDBus::Block, 30000);
        FUZZ_CHECK(message.type() == QDBusMessage::ReplyMessage, describe(message));
    } else if (kind == 5) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(QString(), s_path, s_interface, QStringLiteral("Fail"));
        call << s_errorNames.at(int(in.pick(unsigned(s_errorNames.size())))) << text(in);
        message = s_peers->client().call(call, QDBus::Block, 30000);
        FUZZ_CHECK(message.type() == QDBusMessage::ErrorMessage, describe(message));
    } else if (kind == 6) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QString(), s_path, s_interface, QStringLiteral("CurrentActivity"));
        Shape shape;
        message = call.createReply(argument(in, &shape));
    } else {
        switch (in.pick(3)) {
        case 0:
            message = QDBusMessage();
            break;
        case 1:
            message = QDBusMessage::createSignal(s_path, s_interface, QStringLiteral("ActivitiesChanged"));
            message << textList(in);
            break;
        default:
            message = QDBusMessage::createError(
                s_errorNames.at(int(in.pick(unsigned(s_errorNames.size())))), text(in));
            break;
        }
    }

    QString id;
    QDBusError idError;
    const bool idRead = OrvActivities::readCurrentActivityReply(message, &id, &idError);
    // Qt's typed reply is the model for answers only; the consumer never sees anything else.
    const bool answer
        = message.type() == QDBusMessage::ReplyMessage || message.type() == QDBusMessage::ErrorMessage;
    const QDBusPendingReply<QString> qtId = message;
    FUZZ_CHECK(answer ? idRead == !qtId.isError() : !idRead, describe(message));
    if (idRead) {
        FUZZ_CHECK(id == qtId.value(), describe(message));
        FUZZ_CHECK(!idError.isValid(), describe(message));
    } else if (answer) {
        FUZZ_CHECK(idError.type() == qtId.error().type() && idError.name() == qtId.error().name(),
            describe(message) + QStringLiteral(": ") + idError.name() + QStringLiteral(" vs ")
                + qtId.error().name());
    } else {
        FUZZ_CHECK(idError.isValid(), describe(message));
    }

    QStringList ids;
    QDBusError idsError;
    const bool idsRead = OrvActivities::readActivitiesReply(message, &ids, &idsError);
    const QDBusPendingReply<QStringList> qtIds = message;
    FUZZ_CHECK(answer ? idsRead == !qtIds.isError() : !idsRead, describe(message));
    if (idsRead) {
        FUZZ_CHECK(ids == qtIds.value(), describe(message));
    } else if (answer) {
        FUZZ_CHECK(idsError.type() == qtIds.error().type() && idsError.name() == qtIds.error().name(),
            describe(message) + QStringLiteral(": ") + idsError.name() + QStringLiteral(" vs ")
                + qtIds.error().name());
    } else {
        FUZZ_CHECK(idsError.isValid(), describe(message));
    }

    // A reply that went over the connection starts with what was written first.
    if (kind < 5 && firstShape == Text) {
        FUZZ_CHECK(idRead && !idsRead && id == first.toString(), describe(message));
    }
    if (kind < 5 && firstShape == TextList) {
        FUZZ_CHECK(idsRead && !idRead && ids == first.toStringList(), describe(message));
    }
    return 0;
}
