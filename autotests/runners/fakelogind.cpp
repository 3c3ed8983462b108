// A login manager for the session actions tests, on a system bus of the test's own, and the session
// bus's screen saver and session manager. It prints "ready" once its names are taken, then one line
// for every call it gets: the method and its arguments.
//
//     fakelogind --system ADDRESS [--answer Suspend=yes ...]    the login manager on the bus at ADDRESS
//     fakelogind --session                                      the session's services
//
// It never connects to any system bus but the one it is given, and it ends when its standard input
// closes: the test that started it is gone.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

// Stands in for login and session services over D-Bus, logging requests instead of carrying them
// out. Main picks one of two modes, exports the matching objects, claims their bus names and then
// runs the event loop, which delivers incoming calls to the slots. The slots report through one
// flushed print helper, so a parent process can follow standard output line by line. The answers
// table is the only changing state: the command line seeds it, the control object edits it, and
// the Can queries read it.
static void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Standard output is normally block buffered on a pipe, so without the flush a waiting reader
    // would not see the line yet.
    std::fflush(stdout);
}

class LoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Keyed by the action without its "Can" prefix, such as "Suspend".
    QHash<QString, QString> answers;

public Q_SLOTS:
    // Slot names and argument types form the exported D-Bus interface, so renaming one changes
    // what callers must call.
    QString CanSuspend() { return answer(QStringLiteral("Suspend")); }
    QString CanHibernate() { return answer(QStringLiteral("Hibernate")); }
    QString CanReboot() { return answer(QStringLiteral("Reboot")); }
    QString CanPowerOff() { return answer(QStringLiteral("PowerOff")); }
    // The action slots don't consult the answers: Suspend(true) prints "Suspend true" even if
    // CanSuspend returns "na".
    void Suspend(bool interactive) { sayCall(QStringLiteral("Suspend"), interactive); }
    void Hibernate(bool interactive) { sayCall(QStringLiteral("Hibernate"), interactive); }
    void Reboot(bool interactive) { sayCall(QStringLiteral("Reboot"), interactive); }
    void PowerOff(bool interactive) { sayCall(QStringLiteral("PowerOff"), interactive); }
    void LockSession(const QString &id) { say(QStringLiteral("LockSession ") + id); }
    void TerminateSession(const QString &id) { say(QStringLiteral("TerminateSession ") + id); }

private:
    // With Suspend=yes stored, CanSuspend prints "CanSuspend" and returns "yes"; an action with no
    // entry returns "na".
    QString answer(const QString &what)
    {
        say(QStringLiteral("Can") + what);
        return answers.value(what, QStringLiteral("na"));
    }
    static void sayCall(const QString &method, bool interactive)
    {
        say(method + (interactive ? QStringLiteral(" true") : QStringLiteral(" false")));
    }
};

// Changes the answers while running.
class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tern5.test.FakeLogin")
public:
    explicit Control(LoginManager *manager)
        : m_manager(manager)
    {
    }
public Q_SLOTS:
    // Replaces any earlier answer for the same action, takes effect at the next Can query and
    // prints nothing.
    void SetAnswer(const QString &what, const QString &answer) { m_manager->answers.insert(what, answer); }

private:
    // Not owned; main declares the manager first, so it outlives this object.
    LoginManager *m_manager;
};

// The "Session." prefix keeps these lines distinct from the manager's LockSession and
// TerminateSession lines.
class AutoSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
public Q_SLOTS:
    void Lock() { say(QStringLiteral("Session.Lock")); }
    void Terminate() { say(QStringLiteral("Session.Terminate")); }
};

class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public Q_SLOTS:
    void Lock() { say(QStringLiteral("ScreenSaver.Lock")); }
};

class SessionManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public Q_SLOTS:
    void Logout(uint mode) { say(QStringLiteral("Logout %1").arg(mode)); }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const auto exported = QDBusConnection::ExportAllSlots;

    LoginManager manager;
    Control control(&manager);
    AutoSession session;
    ScreenSaver screenSaver;
    SessionManager sessionManager;

    const int system = args.indexOf(QStringLiteral("--system"));
    if (system >= 0 && system + 1 < args.size()) {
        // Stopping one short keeps at(i + 1) in range, so a trailing --answer with no value is
        // ignored.
        for (int i = 0; i + 1 < args.size(); ++i) {
            if (args.at(i) == QLatin1String("--answer")) {
                // "Suspend=yes" gives "Suspend" and "yes"; without an equals sign the stored
                // answer is an empty string, not "na".
                const QStringList pair = args.at(i + 1).split(QLatin1Char('='));
                manager.answers.insert(pair.value(0), pair.value(1));
            }
        }
        QDBusConnection bus
            = QDBusConnection::connectToBus(args.at(system + 1), QStringLiteral("fake-system"));
        // The service name comes last, so a client that sees it appear finds the objects already
        // registered.
        if (!bus.isConnected()
            || !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, exported)
            || !bus.registerObject(QStringLiteral("/org/tern5/test"), &control, exported)
            || !bus.registerObject(QStringLiteral("/org/freedesktop/login1/session/auto"), &session, exported)
            || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
            say(QStringLiteral("failed: ") + bus.lastError().message());
            return 1;
        }
    } else if (args.contains(QStringLiteral("--session"))) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerObject(QStringLiteral("/ScreenSaver"), &screenSaver, exported)
            || !bus.registerObject(QStringLiteral("/org/gnome/SessionManager"), &sessionManager, exported)
            || !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))
            || !bus.registerService(QStringLiteral("org.gnome.SessionManager"))) {
            say(QStringLiteral("failed: ") + bus.lastError().message());
            return 1;
        }
    } else {
        say(QStringLiteral("usage: fakelogind --system ADDRESS [--answer What=answer...] | --session"));
        return 2;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        // Input bytes are discarded; zero means end of file and a negative result an error, and
        // both end the program.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            // A descriptor at end of file stays readable, so the notifier would keep firing until
            // the loop stops.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "fakelogind.moc"
