#ifndef FINDRA_TERMINAL_H
#define FINDRA_TERMINAL_H

// What findra needs of a terminal, without curses: text widths, raw input mode, keys decoded from
// the bytes a terminal sends, and the signals that must leave the terminal as it was found.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <termios.h>

class QSocketNotifier;

namespace Findra {

/// Columns that @p text takes on a terminal (wide characters count two, combining marks none).
int displayWidth(const QString &text);
/// @p text cut to at most @p width columns, ending in "…" when something was cut. 0 means no limit.
QString elide(const QString &text, int width);
/// The end of @p text that fits @p width columns, after a "…" (in those columns) when something was
/// cut; in time linear in the text, whatever its length.
QString elideStart(const QString &text, int width);
/// @p text padded with spaces to @p width columns (never cut).
QString padded(const QString &text, int width);
/// Control characters (line breaks, tabs, escape) replaced by spaces, so that a text is one line.
QString oneLine(const QString &text);

/// Size of the terminal on @p fd; 80 x 24 when it cannot be told.
int terminalColumns(int fd);
int terminalRows(int fd);

/// Writes all of @p bytes to the file descriptor; false when it cannot be written.
bool writeBytes(int fd, const QByteArray &bytes);
/// Writes @p text to the file descriptor in the locale's encoding, all of it.
bool writeText(int fd, const QString &text);

/**
 * Raw input on standard input while it lives: no line editing, no echo, and no signal keys, so that
 * Ctrl-C arrives as a byte. Output processing stays on. The settings found at start are restored by
 * restore(), by the destructor, at exit, and (through SignalWatcher) on SIGINT, SIGTERM and SIGHUP.
 */
class RawMode
{
public:
    RawMode();
    ~RawMode();
    RawMode(const RawMode &) = delete;
    RawMode &operator=(const RawMode &) = delete;

    /// False when standard input is not a terminal.
    bool isActive() const;
    /// Applies raw mode again, after the process was stopped and continued.
    void reapply();
    void restore();

    /// Restores the terminal if a RawMode is active; safe in a signal handler.
    static void restoreFromSignal();
};

/**
 * Turns SIGINT, SIGTERM, SIGHUP, SIGWINCH and SIGCONT into a Qt signal on the main thread (through a
 * pipe the handler writes to). A second SIGINT, SIGTERM or SIGHUP before the first was handled
 * restores the terminal and ends the process at once, so a stuck program can still be left.
 */
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void signalled(int signalNumber);

private:
    void readPipe();
    QSocketNotifier *m_notifier = nullptr;
};

/**
 * Sends what is written to standard error (file descriptor 2) to a log file while it lives, when
 * standard error is a terminal: the messages of libraries, runners and the programs they start
 * (which inherit it) would otherwise land on a screen that is drawn in place. The programs started
 * meanwhile keep writing to the file after it is put back.
 *
 * The file is "findra/interactive-<pid>.log" in XDG_RUNTIME_DIR, or in the cache folder when there
 * is no runtime folder. When it cannot be made, standard error is left as it is.
 */
class StandardErrorLog
{
public:
    StandardErrorLog();
    ~StandardErrorLog();
    StandardErrorLog(const StandardErrorLog &) = delete;
    StandardErrorLog &operator=(const StandardErrorLog &) = delete;

    /// True while standard error goes to the file.
    bool isActive() const;
    /**
     * Puts standard error back. Returns the file's name when something was written to it; an empty
     * file is removed and an empty string returned.
     */
    QString restore();

    /// The terminal standard error was taken from, while a log is active; -1 otherwise. Safe in a
    /// signal handler.
    static int terminalFd();

private:
    QString m_fileName;
    int m_savedFd = -1;
};

/**
 * Keeps Qt's log messages off the screen while it lives. With a StandardErrorLog active they go to
 * its file at once; without, they are held back, so that a warning from a runner's thread cannot
 * land in the middle of a screen that is being redrawn, and go to standard error when flush() is
 * called or the buffer goes. A fatal message restores the terminal and is printed on it at once.
 */
class MessageBuffer
{
public:
    MessageBuffer();
    ~MessageBuffer();
    MessageBuffer(const MessageBuffer &) = delete;
    MessageBuffer &operator=(const MessageBuffer &) = delete;

    /// Stops holding messages back and prints those held.
    void flush();

private:
    bool m_installed = false;
};

/// One key press, decoded.
struct Key
{
    enum Kind {
        Text, // text holds what was typed
        Enter,
        Tab,
        BackTab,
        Backspace,
        Delete,
        Escape,
        Up,
        Down,
        Left,
        Right,
        Home,
        End,
        PageUp,
        PageDown,
        Interrupt, // Ctrl-C
        EndOfFile, // Ctrl-D
        KillLine, // Ctrl-U
        KillWord, // Ctrl-W
        KillToEnd, // Ctrl-K
        Redraw, // Ctrl-L
        Unknown,
    };
    Kind kind = Unknown;
    QString text;
};

/**
 * Decodes what a terminal sends: UTF-8 text, control keys, and the CSI ("ESC [ ... final") and SS3
 * ("ESC O x") sequences of the cursor and editing keys. Input may arrive split anywhere; incomplete
 * sequences wait for the next feed(). A lone ESC at the end of the input is held until either more
 * bytes come or the caller, after a short quiet time, calls flushEscape().
 */
class KeyDecoder
{
public:
    QVector<Key> feed(const QByteArray &bytes);
    /// True when a lone ESC is being held.
    bool hasPendingEscape() const;
    /// The held ESC as an Escape key (or nothing when none is held).
    QVector<Key> flushEscape();

private:
    QVector<Key> decode(bool final);
    QByteArray m_pending;
};

} // namespace Findra

#endif
