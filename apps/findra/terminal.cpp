#include "terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Findra {

namespace {

int codePointWidth(uint codePoint)
{
    const int width = ::wcwidth(static_cast<wchar_t>(codePoint));
    // Unknown to the C library (or the C locale): one column is the safest guess for printable text.
    return width < 0 ? 1 : width;
}

} // namespace

int displayWidth(const QString &text)
{
    int width = 0;
    const QVector<uint> codePoints = text.toUcs4();
    for (uint codePoint : codePoints) {
        width += codePointWidth(codePoint);
    }
    return width;
}

QString elide(const QString &text, int width)
{
    if (width <= 0 || displayWidth(text) <= width) {
        return text;
    }
    const QString ellipsis = QStringLiteral("…");
    const int room = width - displayWidth(ellipsis);
    QString result;
    int used = 0;
    const QVector<uint> codePoints = text.toUcs4();
    for (uint codePoint : codePoints) {
        const int w = codePointWidth(codePoint);
        if (used + w > room) {
            break;
        }
        used += w;
        result += QString::fromUcs4(&codePoint, 1);
    }
    return room >= 0 ? result + ellipsis : QString();
}

QString elideStart(const QString &text, int width)
{
    if (width <= 0 || displayWidth(text) <= width) {
        return text;
    }
    const QString ellipsis = QStringLiteral("…");
    const int room = width - displayWidth(ellipsis);
    const QVector<uint> codePoints = text.toUcs4();
    int first = int(codePoints.size());
    int used = 0;
    while (first > 0) {
        const int w = codePointWidth(codePoints.at(first - 1));
        if (used + w > room) {
            break;
        }
        used += w;
        --first;
    }
    return ellipsis + QString::fromUcs4(codePoints.constData() + first, int(codePoints.size()) - first);
}

QString padded(const QString &text, int width)
{
    const int missing = width - displayWidth(text);
    return missing > 0 ? text + QString(missing, QLatin1Char(' ')) : text;
}

QString oneLine(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = QLatin1Char(' ');
        }
    }
    return result;
}

int terminalColumns(int fd)
{
    winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int terminalRows(int fd)
{
    winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
        return size.ws_row;
    }
    return 24;
}

bool writeText(int fd, const QString &text)
{
    return writeBytes(fd, text.toLocal8Bit());
}

bool writeBytes(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// --- Raw mode ------------------------------------------------------------------------------------

namespace {

// The settings to go back to. Read by signal handlers and the exit handler, so plain globals
// guarded by an atomic flag rather than members.
termios s_savedTermios;
std::atomic<bool> s_rawActive { false };

void restoreAtExit()
{
    RawMode::restoreFromSignal();
}

} // namespace

RawMode::RawMode()
{
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &s_savedTermios) != 0) {
        return;
    }
    static const bool exitHandlerInstalled = (std::atexit(restoreAtExit) == 0);
    Q_UNUSED(exitHandlerInstalled)
    reapply();
}

RawMode::~RawMode()
{
    restore();
}

bool RawMode::isActive() const
{
    return s_rawActive.load();
}

void RawMode::reapply()
{
    if (!::isatty(STDIN_FILENO)) {
        return;
    }
    termios raw = s_savedTermios;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN, not TCSAFLUSH: what was typed before the screen came up is still wanted.
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) {
        s_rawActive.store(true);
    }
}

void RawMode::restore()
{
    restoreFromSignal();
}

void RawMode::restoreFromSignal()
{
    if (s_rawActive.exchange(false)) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_savedTermios);
    }
}

// --- Signals -------------------------------------------------------------------------------------

namespace {

int s_signalPipe[2] = { -1, -1 };
// Per fatal signal: set once the first delivery is on its way to the event loop.
volatile std::sig_atomic_t s_pendingQuit = 0;

void handleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const bool quitting = signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP;
    if (quitting && s_pendingQuit) {
        // The event loop did not get to the first one: leave now, terminal first.
        RawMode::restoreFromSignal();
        ::_exit(128 + signalNumber);
    }
    if (quitting) {
        s_pendingQuit = 1;
    }
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (::write(s_signalPipe[1], &byte, 1) < 0) {
        // Nothing can be done about a full pipe inside a handler; the byte already there will do.
    }
    errno = savedErrno;
}

const int s_watchedSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT };

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (s_signalPipe[0] < 0) {
        if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
    }
    m_notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);

    struct sigaction action
    {
    };
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : s_watchedSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

SignalWatcher::~SignalWatcher()
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : s_watchedSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void SignalWatcher::readPipe()
{
    unsigned char bytes[64];
    ssize_t count;
    while ((count = ::read(s_signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            Q_EMIT signalled(bytes[i]);
        }
    }
}

// --- Standard error ------------------------------------------------------------------------------

namespace {

// The terminal's standard error while it goes to a log file.
std::atomic<int> s_terminalErrorFd { -1 };

QString messageLogFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return runtime + QStringLiteral("/findra");
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/findra");
}

} // namespace

StandardErrorLog::StandardErrorLog()
{
    if (!::isatty(STDERR_FILENO) || s_terminalErrorFd.load() >= 0) {
        return;
    }
    const QString folder = messageLogFolder();
    if (!QDir().mkpath(folder)) {
        return;
    }
    const QString fileName = folder + QStringLiteral("/interactive-%1.log").arg(::getpid());
    // The messages are the user's own business: readable by them alone.
    const int logFd = ::open(
        QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) {
        return;
    }
    const int savedFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    std::fflush(stderr);
    // dup2 clears close-on-exec: the programs we start write to the file too.
    if (savedFd < 0 || ::dup2(logFd, STDERR_FILENO) < 0) {
        if (savedFd >= 0) {
            ::close(savedFd);
        }
        ::close(logFd);
        ::unlink(QFile::encodeName(fileName).constData());
        return;
    }
    ::close(logFd);
    m_fileName = fileName;
    m_savedFd = savedFd;
    s_terminalErrorFd.store(savedFd);
}

StandardErrorLog::~StandardErrorLog()
{
    restore();
}

bool StandardErrorLog::isActive() const
{
    return m_savedFd >= 0;
}

QString StandardErrorLog::restore()
{
    if (m_savedFd < 0) {
        return QString();
    }
    std::fflush(stderr);
    struct stat status
    {
    };
    const bool written = ::fstat(STDERR_FILENO, &status) == 0 && status.st_size > 0;
    s_terminalErrorFd.store(-1);
    ::dup2(m_savedFd, STDERR_FILENO);
    ::close(m_savedFd);
    m_savedFd = -1;
    if (!written) {
        QFile::remove(m_fileName);
        return QString();
    }
    return m_fileName;
}

int StandardErrorLog::terminalFd()
{
    return s_terminalErrorFd.load();
}

// --- Log messages --------------------------------------------------------------------------------

namespace {

QMutex s_messageMutex;
QStringList s_heldMessages;
QtMessageHandler s_previousHandler = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    const int terminalFd = StandardErrorLog::terminalFd();
    if (type == QtFatalMsg) {
        RawMode::restoreFromSignal();
        writeText(terminalFd >= 0 ? terminalFd : STDERR_FILENO,
            QStringLiteral("\r\x1b[J") + line + QLatin1Char('\n'));
        std::abort();
    }
    if (terminalFd >= 0) {
        // Standard error is a file now: in order with everything else written there.
        writeText(STDERR_FILENO, line + QLatin1Char('\n'));
        return;
    }
    const QMutexLocker locker(&s_messageMutex);
    // Enough to explain what went wrong; a runner that logs in a loop is not kept in memory whole.
    if (s_heldMessages.size() < 200) {
        s_heldMessages.append(line);
    }
}

} // namespace

MessageBuffer::MessageBuffer()
{
    s_previousHandler = qInstallMessageHandler(holdMessage);
    m_installed = true;
}

MessageBuffer::~MessageBuffer()
{
    flush();
}

void MessageBuffer::flush()
{
    if (!m_installed) {
        return;
    }
    m_installed = false;
    qInstallMessageHandler(s_previousHandler);
    QStringList held;
    {
        const QMutexLocker locker(&s_messageMutex);
        held.swap(s_heldMessages);
    }
    for (const QString &line : qAsConst(held)) {
        writeText(STDERR_FILENO, line + QLatin1Char('\n'));
    }
}

// --- Keys ----------------------------------------------------------------------------------------

namespace {

void appendKey(QVector<Key> &keys, Key::Kind kind)
{
    keys.append(Key { kind, QString() });
}

// Text typed in one go (a paste, or fast typing) becomes one key, so that it costs one query.
void appendText(QVector<Key> &keys, const QString &text)
{
    if (!keys.isEmpty() && keys.last().kind == Key::Text) {
        keys.last().text += text;
    } else {
        keys.append(Key { Key::Text, text });
    }
}

Key::Kind controlKey(char c)
{
    switch (c) {
    case '\r':
    case '\n':
        return Key::Enter;
    case '\t':
        return Key::Tab;
    case 0x7f:
    case 0x08:
        return Key::Backspace;
    case 0x03:
        return Key::Interrupt;
    case 0x04:
        return Key::EndOfFile;
    case 0x15:
        return Key::KillLine;
    case 0x17:
        return Key::KillWord;
    case 0x0b:
        return Key::KillToEnd;
    case 0x0c:
        return Key::Redraw;
    case 0x01:
        return Key::Home;
    case 0x05:
        return Key::End;
    case 0x02:
        return Key::Left;
    case 0x06:
        return Key::Right;
    case 0x10:
        return Key::Up;
    case 0x0e:
        return Key::Down;
    default:
        return Key::Unknown;
    }
}

Key::Kind cursorKey(char final)
{
    switch (final) {
    case 'A':
        return Key::Up;
    case 'B':
        return Key::Down;
    case 'C':
        return Key::Right;
    case 'D':
        return Key::Left;
    case 'H':
        return Key::Home;
    case 'F':
        return Key::End;
    case 'Z':
        return Key::BackTab;
    case 'M':
        return Key::Enter; // keypad Enter in application mode
    default:
        return Key::Unknown;
    }
}

// "ESC [ n ~" keys; modifiers after a ';' do not change which key it is.
Key::Kind tildeKey(const QByteArray &parameters)
{
    switch (parameters.split(';').value(0).toInt()) {
    case 1:
    case 7:
        return Key::Home;
    case 4:
    case 8:
        return Key::End;
    case 3:
        return Key::Delete;
    case 5:
        return Key::PageUp;
    case 6:
        return Key::PageDown;
    default:
        return Key::Unknown;
    }
}

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
int utf8Length(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return 2;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return 4;
    }
    return 0;
}

} // namespace

QVector<Key> KeyDecoder::feed(const QByteArray &bytes)
{
    m_pending += bytes;
    return decode(false);
}

bool KeyDecoder::hasPendingEscape() const
{
    return m_pending == "\x1b";
}

QVector<Key> KeyDecoder::flushEscape()
{
    return decode(true);
}

/*
 * One pass over the pending bytes. With final false, a sequence cut off at the end stays pending;
 * with final true (nothing more is coming soon) it is taken as far as it goes: a lone ESC is the
 * Escape key, a cut CSI sequence is dropped, a cut UTF-8 character becomes U+FFFD.
 */
QVector<Key> KeyDecoder::decode(bool final)
{
    QVector<Key> keys;
    const QByteArray &in = m_pending;
    int i = 0;
    const int size = in.size();
    while (i < size) {
        const char c = in.at(i);
        if (c == '\x1b') {
            if (i + 1 >= size) {
                if (!final) {
                    break;
                }
                appendKey(keys, Key::Escape);
                ++i;
                continue;
            }
            const char next = in.at(i + 1);
            if (next == '[') {
                int j = i + 2;
                while (j < size && static_cast<unsigned char>(in.at(j)) >= 0x20
                    && static_cast<unsigned char>(in.at(j)) <= 0x3f) {
                    ++j;
                }
                if (j >= size) {
                    if (!final) {
                        break;
                    }
                    appendKey(keys, Key::Unknown);
                    i = size;
                    continue;
                }
                const char last = in.at(j);
                const QByteArray parameters = in.mid(i + 2, j - i - 2);
                appendKey(keys, last == '~' ? tildeKey(parameters) : cursorKey(last));
                i = j + 1;
                continue;
            }
            if (next == 'O') {
                if (i + 2 >= size) {
                    if (!final) {
                        break;
                    }
                    appendKey(keys, Key::Unknown);
                    i = size;
                    continue;
                }
                appendKey(keys, cursorKey(in.at(i + 2)));
                i += 3;
                continue;
            }
            // ESC and another key: Escape, then that key on its own.
            appendKey(keys, Key::Escape);
            ++i;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            appendKey(keys, controlKey(c));
            ++i;
            continue;
        }
        const int length = utf8Length(byte);
        if (length == 0) {
            appendText(keys, QString(QChar::ReplacementCharacter));
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < size && j < i + length && (static_cast<unsigned char>(in.at(j)) & 0xc0) == 0x80) {
            ++j;
        }
        if (j < i + length) {
            if (j >= size && !final) {
                break; // the rest of the character is still on its way
            }
            appendText(keys, QString(QChar::ReplacementCharacter));
            i = j;
            continue;
        }
        appendText(keys, QString::fromUtf8(in.constData() + i, length));
        i = j;
    }
    m_pending.remove(0, i);
    return keys;
}

} // namespace Findra
