#include "sessionservices.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVector>

const QString SessionServices::loginService = QStringLiteral("org.freedesktop.login1");
const QString SessionServices::screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString SessionServices::sessionManagerService = QStringLiteral("org.gnome.SessionManager");

namespace {

const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString loginSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The login manager's method for each machine action; its question is "Can" + the name.
QString loginMethod(SessionAction action)
{
    switch (action) {
    case SessionAction::Suspend:
        return QStringLiteral("Suspend");
    case SessionAction::Hibernate:
        return QStringLiteral("Hibernate");
    case SessionAction::Reboot:
        return QStringLiteral("Reboot");
    case SessionAction::PowerOff:
        return QStringLiteral("PowerOff");
    case SessionAction::Lock:
    case SessionAction::Logout:
        break;
    }
    return QString();
}

const SessionAction machineActions[]
    = { SessionAction::Suspend, SessionAction::Hibernate, SessionAction::Reboot, SessionAction::PowerOff };

QDBusPendingCall hasOwner(QDBusConnection &bus, const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    message << name;
    return bus.asyncCall(message);
}

bool replyIsTrue(QDBusPendingCall call)
{
    call.waitForFinished();
    const QDBusPendingReply<bool> reply = call;
    return reply.isValid() && reply.value();
}

// The session the user is in: the one the login manager told the session about, else the caller's.
QString sessionId()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    return id.isEmpty() ? QStringLiteral("auto") : id;
}

} // namespace

bool SessionAvailability::offers(SessionAction action) const
{
    switch (action) {
    case SessionAction::Lock:
        return screenSaver || loginManager;
    case SessionAction::Logout:
        return sessionManager || loginManager;
    case SessionAction::Suspend:
    case SessionAction::Hibernate:
    case SessionAction::Reboot:
    case SessionAction::PowerOff:
        break;
    }
    const QString answer = answers.value(action);
    return loginManager && (answer == QLatin1String("yes") || answer == QLatin1String("challenge"));
}

SessionServices::SessionServices(QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_systemBus(std::move(systemBus))
    , m_sessionBus(std::move(sessionBus))
{
}

void SessionServices::setMaxAge(int msec)
{
    QMutexLocker locker(&m_mutex);
    m_maxAge = msec;
}

void SessionServices::setCallTimeout(int msec)
{
    QMutexLocker locker(&m_mutex);
    m_callTimeout = msec;
}

SessionAvailability SessionServices::availability()
{
    const auto fresh = [this] { return m_valid && m_age.isValid() && m_age.elapsed() < m_maxAge; };
    {
        QMutexLocker locker(&m_mutex);
        if (fresh()) {
            return m_known;
        }
    }
    QMutexLocker asking(&m_askMutex);
    {
        // Another thread may have asked while this one waited for its turn.
        QMutexLocker locker(&m_mutex);
        if (fresh()) {
            return m_known;
        }
    }
    const SessionAvailability answers = ask();
    QMutexLocker locker(&m_mutex);
    m_known = answers;
    m_valid = true;
    m_age.start();
    ++m_rounds;
    return answers;
}

SessionAvailability SessionServices::lastKnown() const
{
    QMutexLocker locker(&m_mutex);
    return m_known;
}

void SessionServices::invalidate()
{
    QMutexLocker locker(&m_mutex);
    m_valid = false;
}

int SessionServices::rounds() const
{
    QMutexLocker locker(&m_mutex);
    return m_rounds;
}

SessionAvailability SessionServices::ask()
{
    int timeout;
    {
        QMutexLocker locker(&m_mutex);
        timeout = m_callTimeout;
    }
    // All questions go out at once; the replies are then collected, so a silent service costs one
    // time-out, not one per question.
    SessionAvailability result;
    QDBusPendingCall login = hasOwner(m_systemBus, loginService);
    QDBusPendingCall screenSaver = hasOwner(m_sessionBus, screenSaverService);
    QDBusPendingCall sessionManager = hasOwner(m_sessionBus, sessionManagerService);
    result.loginManager = replyIsTrue(login);
    result.screenSaver = replyIsTrue(screenSaver);
    result.sessionManager = replyIsTrue(sessionManager);
    if (!result.loginManager) {
        // Never start the login manager by asking it: only one that runs is asked.
        return result;
    }
    QVector<QPair<SessionAction, QDBusPendingCall>> questions;
    for (SessionAction action : machineActions) {
        const QDBusMessage message = QDBusMessage::createMethodCall(
            loginService, loginPath, loginManagerInterface, QStringLiteral("Can") + loginMethod(action));
        questions.append({ action, m_systemBus.asyncCall(message, timeout) });
    }
    for (auto &question : questions) {
        question.second.waitForFinished();
        const QDBusPendingReply<QString> reply = question.second;
        if (reply.isValid()) {
            result.answers.insert(question.first, reply.value());
        }
    }
    return result;
}

QDBusPendingCall SessionServices::perform(SessionAction action, const SessionAvailability &known)
{
    QDBusMessage message;
    QDBusConnection *bus = &m_systemBus;
    switch (action) {
    case SessionAction::Lock:
        if (known.screenSaver) {
            message = QDBusMessage::createMethodCall(screenSaverService, QStringLiteral("/ScreenSaver"),
                screenSaverService, QStringLiteral("Lock"));
            bus = &m_sessionBus;
        } else if (sessionId() == QLatin1String("auto")) {
            message = QDBusMessage::createMethodCall(loginService,
                QStringLiteral("/org/freedesktop/login1/session/auto"), loginSessionInterface,
                QStringLiteral("Lock"));
        } else {
            message = QDBusMessage::createMethodCall(
                loginService, loginPath, loginManagerInterface, QStringLiteral("LockSession"));
            message << sessionId();
        }
        break;
    case SessionAction::Logout:
        if (known.sessionManager) {
            message = QDBusMessage::createMethodCall(sessionManagerService,
                QStringLiteral("/org/gnome/SessionManager"), sessionManagerService, QStringLiteral("Logout"));
            // 1: without the session manager's own confirmation; the user has confirmed already.
            message << uint(1);
            bus = &m_sessionBus;
        } else if (sessionId() == QLatin1String("auto")) {
            message = QDBusMessage::createMethodCall(loginService,
                QStringLiteral("/org/freedesktop/login1/session/auto"), loginSessionInterface,
                QStringLiteral("Terminate"));
        } else {
            message = QDBusMessage::createMethodCall(
                loginService, loginPath, loginManagerInterface, QStringLiteral("TerminateSession"));
            message << sessionId();
        }
        break;
    case SessionAction::Suspend:
    case SessionAction::Hibernate:
    case SessionAction::Reboot:
    case SessionAction::PowerOff:
        message = QDBusMessage::createMethodCall(
            loginService, loginPath, loginManagerInterface, loginMethod(action));
        // Interactive: the login manager may ask for a password where its policy wants one.
        message << true;
        break;
    }
    if (!known.offers(action)) {
        return QDBusPendingCall::fromError(QDBusError(
            QDBusError::ServiceUnknown, QStringLiteral("no service can %1").arg(message.member())));
    }
    // No reply is waited for here: a password dialog of the login manager may take its time.
    return bus->asyncCall(message, 120000);
}
