// The change notices OrvConfigWatcher receives from other processes: the signal ConfigChanged(a(asas)) on
// the session bus, which any peer on that bus may send with any content.
//
// The process starts a session bus of its own (dbus-daemon, once) and watches one file there. Each input
// becomes a notice sent from a second connection, as another process would send it, followed by a marker
// notice; once the watcher reports the marker, everything it reported before is what it made of the
// input. The input:
//   byte  kind % 8: 0-4 a notice of the records below; 5 the first record's group path alone (as);
//         6 an integer (i); 7 the records twice, as two arguments (a(asas)a(asas))
//   byte  number of records % 6, then per record:
//         byte depth % 5, and that many group names (Fuzz::Input::text, at most 12 bytes)
//         byte grow: from 0xf0 on, u16 n follows and the path gets n more copies of its last name
//         byte number of keys % 5, and that many key names
//         byte grow: from 0xf0 on, u16 n follows and n more keys "<last key><i>" are added
// The checks: a notice of another shape is reported to nobody; one over OrvConfigWatcher::MaxNoticeSize
// (each record, group name and key 1, plus each name's length) is reported to nobody either; any other is
// reported once per distinct group path, in a group of the watched file at exactly that path, with the
// union of its records' keys, sorted; and whatever came, the watcher handles it within 10 seconds.

#include "fuzzcommon.h"
#include "orvconfignotice_p.h"

#include <orvconfiggroup.h>
#include <orvconfigwatcher.h>
#include <orvsharedconfig.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <QMap>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Record = OrvConfigNotice::Record;

const QString s_interface = OrvConfigNotice::interfaceName;
const QString s_member = OrvConfigNotice::signalName;
const QString s_markerGroup = QStringLiteral("\x01tern5fuzz-marker");

pid_t s_busPid = -1;
QByteArray s_busAddress;

void stopBus()
{
    if (s_busPid > 0) {
        ::kill(s_busPid, SIGTERM);
        ::waitpid(s_busPid, nullptr, 0);
        s_busPid = -1;
    }
}

// A session bus of this process's own, gone with it.
void startBus()
{
    const QByteArray socket = QFile::encodeName(Fuzz::scratchDir() + QStringLiteral("/bus"));
    const QByteArray address = "--address=unix:path=" + socket;
    s_busPid = ::fork();
    if (s_busPid < 0) {
        Fuzz::fail(__FILE__, __LINE__, "fork", QString());
    }
    if (s_busPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its complaints (it may not raise its file limit) are no findings.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.constData(),
            static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::atexit(stopBus);
    const QDeadlineTimer deadline(20000);
    while (!QFile::exists(QFile::decodeName(socket))) {
        if (deadline.hasExpired() || ::waitpid(s_busPid, nullptr, WNOHANG) == s_busPid) {
            Fuzz::fail(__FILE__, __LINE__, "dbus-daemon did not start", QString());
        }
        QThread::msleep(5);
    }
    s_busAddress = "unix:path=" + socket;
    qputenv("DBUS_SESSION_BUS_ADDRESS", s_busAddress);
}

// The object path of a file's notices, made as docs/config-format.md says.
QString noticePath(const QString &filePath)
{
    QString path = QStringLiteral("/org/tern5/OrvConfigWatcher");
    for (const QString &part : filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/');
        for (const char c : part.toUtf8()) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                path += QLatin1Char(c);
            } else {
                path += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
            }
        }
    }
    return path;
}

struct Reported
{
    QStringList path;
    QByteArrayList names;
};

struct State
{
    OrvSharedConfig::Ptr config;
    OrvConfigWatcher::Ptr watcher;
    QDBusConnection sender { QString() };
    QVector<Reported> reported;
    int counter = 0;
};
State *s_state = nullptr;

// A name as the bus carries it: no NUL characters, which D-Bus strings cannot hold.
QString name(Fuzz::Input &in)
{
    QString text = in.text(12);
    text.replace(QChar(0), QLatin1Char('0'));
    return text;
}

QList<Record> readRecords(Fuzz::Input &in)
{
    QList<Record> records;
    const int count = in.byte() % 6;
    for (int r = 0; r < count; ++r) {
        Record record;
        const int depth = in.byte() % 5;
        for (int i = 0; i < depth; ++i) {
            record.group.append(name(in));
        }
        if (in.byte() >= 0xf0) {
            const int more = in.u16();
            const QString last = record.group.isEmpty() ? QString() : record.group.constLast();
            record.group.reserve(record.group.size() + more);
            for (int i = 0; i < more; ++i) {
                record.group.append(last);
            }
        }
        const int keys = in.byte() % 5;
        for (int i = 0; i < keys; ++i) {
            record.keys.append(name(in));
        }
        if (in.byte() >= 0xf0) {
            const int more = in.u16();
            const QString last = record.keys.isEmpty() ? QStringLiteral("k") : record.keys.constLast();
            for (int i = 0; i < more; ++i) {
                record.keys.append(last + QString::number(i));
            }
        }
        records.append(record);
    }
    return records;
}

qint64 sizeOf(const QList<Record> &records)
{
    qint64 size = 0;
    for (const Record &record : records) {
        ++size;
        for (const QStringList *names : { &record.group, &record.keys }) {
            for (const QString &n : *names) {
                size += 1 + n.size();
            }
        }
    }
    return size;
}

void send(const QList<QVariant> &arguments)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(noticePath(s_state->config->filePath()), s_interface, s_member);
    signal.setArguments(arguments);
    FUZZ_CHECK(s_state->sender.send(signal), s_state->sender.lastError().message());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    startBus();
    static Fuzz::AppArgs args;
    static QCoreApplication app(args.argc, args.argv);
    qDBusRegisterMetaType<Record>();
    qDBusRegisterMetaType<QList<Record>>();

    static State state;
    s_state = &state;
    FUZZ_CHECK(QDBusConnection::sessionBus().isConnected(), QString::fromUtf8(s_busAddress));
    state.config = OrvSharedConfig::openConfig(QStringLiteral("confignoticerc"));
    state.watcher = OrvConfigWatcher::create(state.config);
    QObject::connect(state.watcher.data(), &OrvConfigWatcher::configChanged,
        [](const OrvConfigGroup &group, const QByteArrayList &names) {
            FUZZ_CHECK(group.isValid(), QString());
            FUZZ_CHECK(group.config() == s_state->config.data(), QString());
            s_state->reported.append({ group.groupPath(), names });
        });
    state.sender = QDBusConnection::connectToBus(QString::fromUtf8(s_busAddress), QStringLiteral("sender"));
    FUZZ_CHECK(state.sender.isConnected(), state.sender.lastError().message());
    static QTimer ticker;
    ticker.start(100);
    // At exit everything goes before the bus does.
    std::atexit([] {
        s_state->watcher.reset();
        s_state->config.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const int kind = in.byte() % 8;
    const QList<Record> records = readRecords(in);
    s_state->reported.clear();

    bool wellFormed = false;
    switch (kind) {
    case 5:
        send({ QVariant(records.isEmpty() ? QStringList() : records.constFirst().group) });
        break;
    case 6:
        send({ QVariant(int(records.size())) });
        break;
    case 7:
        send({ QVariant::fromValue(records), QVariant::fromValue(records) });
        break;
    default:
        send({ QVariant::fromValue(records) });
        wellFormed = true;
        break;
    }
    const QString marker = QString::number(++s_state->counter);
    send({ QVariant::fromValue(QList<Record> { Record { { s_markerGroup }, { marker } } }) });

    // Messages of one sender arrive in order: once the marker is reported, so is the input.
    const QDeadlineTimer deadline(10000);
    const auto isMarker = [&](const Reported &r) {
        return r.path == QStringList { s_markerGroup } && r.names == QByteArrayList { marker.toUtf8() };
    };
    while (s_state->reported.isEmpty() || !isMarker(s_state->reported.constLast())) {
        FUZZ_CHECK(!deadline.hasExpired(),
            QStringLiteral("the notice was not handled within 10 s (%1 units)").arg(sizeOf(records)));
        // The ticker wakes this up now and then when nothing comes.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    s_state->reported.removeLast();

    QMap<QStringList, QSet<QString>> expected;
    if (wellFormed && sizeOf(records) <= OrvConfigWatcher::MaxNoticeSize) {
        for (const Record &record : records) {
            QSet<QString> &keys = expected[record.group];
            for (const QString &key : record.keys) {
                keys.insert(key);
            }
        }
    }
    FUZZ_CHECK(s_state->reported.size() == expected.size(),
        QStringLiteral("%1 groups reported, %2 expected (%3 units)")
            .arg(s_state->reported.size())
            .arg(expected.size())
            .arg(sizeOf(records)));
    QSet<QStringList> seen;
    for (const Reported &reported : qAsConst(s_state->reported)) {
        FUZZ_CHECK(expected.contains(reported.path), Fuzz::show(reported.path.mid(0, 8)));
        FUZZ_CHECK(!seen.contains(reported.path), Fuzz::show(reported.path.mid(0, 8)));
        seen.insert(reported.path);
        QStringList keys(expected.value(reported.path).cbegin(), expected.value(reported.path).cend());
        std::sort(keys.begin(), keys.end());
        QByteArrayList names;
        for (const QString &key : qAsConst(keys)) {
            names.append(key.toUtf8());
        }
        FUZZ_CHECK(reported.names == names, Fuzz::show(reported.path.mid(0, 8)));
    }
    return 0;
}
