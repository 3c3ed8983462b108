#ifndef TERN5_FUZZCOMMON_H
#define TERN5_FUZZCOMMON_H

// What every fuzz target shares: reading structured values out of the input bytes, a scratch folder
// made once per process, quiet Qt logging, the check that turns a broken property into a crash, and
// for the targets of D-Bus replies a pair of peers that carries values through a real message.
//
// The same sources are built twice: with libFuzzer's main (TERN5_FUZZ=ON) and, for the test suite, with
// replay_main.cpp, which feeds every file of a corpus folder to LLVMFuzzerTestOneInput. Nothing here may
// depend on which of the two calls it.

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace Fuzz {

// Prints what broke and aborts, so that libFuzzer saves the input and the replay test fails.
[[noreturn]] inline void fail(const char *file, int line, const char *condition, const QString &detail)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    if (!detail.isEmpty()) {
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    }
    std::fflush(stderr);
    std::abort();
}

// Text of a string for a failure message: quoted, with control and non-ASCII characters escaped.
inline QString show(const QString &text)
{
    QString out;
    QDebug(&out) << text;
    return out;
}

inline QString show(const QStringList &list)
{
    QString out;
    QDebug(&out) << list;
    return out;
}

/*
 * Structured values read from the front of the input. Once the bytes are used up every read returns
 * zero (or empty), so a short input is still a valid one and the fuzzer may cut inputs anywhere.
 */
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    // Multi-byte values are little-endian. Each read is a statement of its own: the order in which the
    // operands of one expression are evaluated differs between compilers, and the replay build (gcc)
    // must read an input as the fuzzing build (clang) did.
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    bool boolean() { return byte() & 1; }
    uint16_t u16()
    {
        const uint16_t low = byte();
        const uint16_t high = byte();
        return uint16_t(low | (high << 8));
    }
    uint32_t u32()
    {
        const uint32_t low = u16();
        const uint32_t high = u16();
        return low | (high << 16);
    }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64()
    {
        const uint64_t low = u32();
        const uint64_t high = u32();
        return low | (high << 32);
    }

    double f64()
    {
        const uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A value in [0, count); 0 for count 0.
    unsigned pick(unsigned count) { return count ? byte() % count : 0; }

    // Up to @p maxBytes bytes; the first byte read is the length.
    QByteArray bytes(int maxBytes)
    {
        const size_t length = byte() % (maxBytes + 1);
        const size_t wanted = std::min<size_t>(length, remaining());
        const QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), int(wanted));
        m_pos += wanted;
        return result;
    }

    // Length-prefixed UTF-8 text (invalid sequences become U+FFFD, as for any text from outside).
    QString text(int maxBytes = 64) { return QString::fromUtf8(bytes(maxBytes)); }

    QByteArray rest()
    {
        const QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), int(remaining()));
        m_pos = m_size;
        return result;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The input split into UTF-8 lines at "\n"; a line ending in "\r" keeps it.
inline QStringList lines(const uint8_t *data, size_t size)
{
    QStringList result;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    for (const QByteArray &line : bytes.split('\n')) {
        result.append(QString::fromUtf8(line));
    }
    return result;
}

// The process's scratch folder, made on first use: $TERN5_FUZZ_SCRATCH when set (a tmpfs keeps the
// file targets fast), the system's temporary folder otherwise. Removed at a normal exit.
inline QString scratchDir()
{
    static std::unique_ptr<QTemporaryDir> dir = [] {
        QString base = qEnvironmentVariable("TERN5_FUZZ_SCRATCH");
        if (base.isEmpty()) {
            base = QDir::tempPath();
        }
        QDir().mkpath(base);
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tern5fuzz-XXXXXX"));
        if (!made->isValid()) {
            fail(__FILE__, __LINE__, "scratch folder", made->errorString());
        }
        return made;
    }();
    return dir->path();
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        fail(__FILE__, __LINE__, "write scratch file", path + QStringLiteral(": ") + file.errorString());
    }
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

// Every input produces warnings on purpose; printing them would cost most of the time. Set
// TERN5_FUZZ_VERBOSE to see them.
inline void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const bool verbose = qEnvironmentVariableIsSet("TERN5_FUZZ_VERBOSE");
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", message.toUtf8().constData());
        std::abort();
    }
    if (verbose || type == QtCriticalMsg) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    }
}

/*
 * The settings each target needs before Qt starts: its own configuration and data folders (nothing
 * reads or writes the user's), no session bus (nothing may start one), quiet logging.
 */
inline void prepareEnvironment()
{
    const QString scratch = scratchDir();
    for (const char *name : { "config", "data", "cache", "etc", "share", "runtime" }) {
        QDir(scratch).mkpath(QString::fromLatin1(name));
    }
    QFile::setPermissions(
        scratch + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch + QStringLiteral("/runtime")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch + QStringLiteral("/cache")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(scratch + QStringLiteral("/etc")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(scratch + QStringLiteral("/share")));
    qputenv("DBUS_SESSION_BUS_ADDRESS",
        QByteArray("unix:path=") + QFile::encodeName(scratch + QStringLiteral("/no-bus")));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(messageHandler);
}

// Arguments for a QCoreApplication that outlives every input.
struct AppArgs
{
    int argc = 1;
    char name[16] = "tern5fuzz";
    char *argv[2] = { name, nullptr };
};

/*
 * The two ends of a peer-to-peer D-Bus connection, for targets that feed values to code reading
 * replies: what such code reads has come out of a message, which a value written with QDBusArgument
 * here has not, so every value goes to the server and back. The server runs on a thread of its own
 * and serves one object of class Object (a QDBusVirtualObject, made on that thread) at a path and
 * below; the client connection belongs to the thread that called start().
 *
 *     s_peers = new Fuzz::PeerPair;                 // never destroyed: its thread runs to the end
 *     s_peers->start<Echo>(QStringLiteral("/echo"), QStringLiteral("fuzz-echo"));
 *     const QDBusMessage reply = s_peers->client().call(call, QDBus::Block, 30000);
 */
class PeerPair
{
public:
    template<typename Object> void start(const QString &path, const QString &clientName)
    {
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
        QString address;
        QMetaObject::invokeMethod(
            m_context,
            [this, &address, path]() {
                m_object = new Object;
                m_server = new QDBusServer(QStringLiteral("unix:dir=") + scratchDir(), m_context);
                QObject::connect(m_server, &QDBusServer::newConnection, m_context,
                    [this, path](const QDBusConnection &connection) {
                        QDBusConnection accepted(connection);
                        accepted.registerVirtualObject(path, m_object, QDBusConnection::SubPath);
                        m_serverConnections.append(accepted);
                        m_connected.release();
                    });
                address = m_server->address();
            },
            Qt::BlockingQueuedConnection);
        if (address.isEmpty()) {
            fail(__FILE__, __LINE__, "D-Bus server", QStringLiteral("no address"));
        }
        m_client = QDBusConnection::connectToPeer(address, clientName);
        if (!m_client->isConnected()) {
            fail(__FILE__, __LINE__, "D-Bus peer connection", m_client->lastError().message());
        }
        if (!m_connected.tryAcquire(1, 30000)) {
            fail(__FILE__, __LINE__, "D-Bus peer connection",
                QStringLiteral("the server never saw the client"));
        }
    }

    QDBusConnection &client() { return *m_client; }

private:
    QThread m_thread;
    // These live on m_thread.
    QObject *m_context = nullptr;
    QDBusServer *m_server = nullptr;
    QDBusVirtualObject *m_object = nullptr;
    QList<QDBusConnection> m_serverConnections;
    QSemaphore m_connected;
    std::optional<QDBusConnection> m_client;
};

} // namespace Fuzz

// The initialisation most targets need: prepareEnvironment(), then an application object of class App
// (QCoreApplication or QGuiApplication) that lives as long as the process.
#define FUZZ_INITIALIZE_WITH_APPLICATION(App)                                                                \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                     \
    {                                                                                                        \
        ::Fuzz::prepareEnvironment();                                                                        \
        static ::Fuzz::AppArgs args;                                                                         \
        static App app(args.argc, args.argv);                                                                \
        return 0;                                                                                            \
    }

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ::Fuzz::fail(__FILE__, __LINE__, #condition, (detail));                                          \
        }                                                                                                    \
    } while (false)

#endif
