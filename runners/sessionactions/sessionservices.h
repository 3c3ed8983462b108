#ifndef SESSIONSERVICES_H
#define SESSIONSERVICES_H

#include "sessionaction.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

// The services the actions go through, and what they said they can do.
struct SessionAvailability
{
    // The login manager on the system bus.
    bool loginManager = false;
    // The session's screen saver and session manager on the session bus.
    bool screenSaver = false;
    bool sessionManager = false;
    // The login manager's answer to Can<Action> ("yes", "no", "challenge", "na"); empty when it
    // was not asked or did not answer.
    QHash<SessionAction, QString> answers;

    // Lock and log out need only a service to ask; the machine's actions need the login manager to
    // answer "yes" or "challenge" (it will ask for a password).
    bool offers(SessionAction action) const;
};

/*
 * Asks the login manager (org.freedesktop.login1 on the system bus) and the session's own services
 * what can be done, and does it.
 *
 * The answers are kept: availability() asks again only once they are older than the maximum age or
 * after invalidate() (a service came or went). It blocks on D-Bus replies, so it is for worker
 * threads only; several threads asking at once share one round of questions. perform() never waits.
 */
class SessionServices
{
public:
    static const QString loginService;
    static const QString screenSaverService;
    static const QString sessionManagerService;

    explicit SessionServices(QDBusConnection systemBus = QDBusConnection::systemBus(),
        QDBusConnection sessionBus = QDBusConnection::sessionBus());

    void setMaxAge(int msec);
    void setCallTimeout(int msec);

    // Worker threads only: the kept answers, or new ones when they are stale.
    SessionAvailability availability();
    // The answers last received, without asking (empty before the first round).
    SessionAvailability lastKnown() const;
    // Forgets the kept answers; the next availability() asks again.
    void invalidate();
    // How many rounds of questions were asked.
    int rounds() const;

    /*
     * Sends the request for @p action to the service @p known names for it: lock through the screen
     * saver, else the login manager; log out through the session manager, else the login manager
     * ends the session; the rest through the login manager, interactively. The session is the one in
     * XDG_SESSION_ID, or the caller's own ("auto"). Returns the pending reply (an error reply when
     * no service can do it).
     */
    QDBusPendingCall perform(SessionAction action, const SessionAvailability &known);

private:
    SessionAvailability ask();

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    // Held by the one thread asking, so that the others wait for its answers instead of asking too.
    QMutex m_askMutex;
    // m_mutex guards the kept answers, their age and the settings.
    mutable QMutex m_mutex;
    SessionAvailability m_known;
    QElapsedTimer m_age;
    bool m_valid = false;
    int m_rounds = 0;
    int m_maxAge = 60000;
    int m_callTimeout = 5000;
};

#endif
