/*
 * Holds the fixed table of session actions and finds entries in it, either by id or by what the
 * user typed. A query is normalized and compared with each action's words, giving at most one hit
 * per action. Hits come back in table order and not sorted by score, so a caller that wants the
 * best one has to compare relevance. Nothing here carries out an action.
 */
#include "sessionaction.h"

#include <QRegularExpression>

const QVector<SessionActionInfo> &sessionActions()
{
    // Built on the first call and never changed afterwards, so references and pointers into it
    // stay valid while the program runs.
    static const QVector<SessionActionInfo> actions {
        { SessionAction::Lock, QStringLiteral("lock"), QStringLiteral("Lock the screen"),
            QStringLiteral("Locks the session; your password unlocks it"),
            QStringLiteral("system-lock-screen"), QStringLiteral("lock the screen"),
            { QStringLiteral("lock the screen"), QStringLiteral("lock"), QStringLiteral("lock screen"),
                QStringLiteral("lockscreen"), QStringLiteral("screen lock") } },
        { SessionAction::Logout, QStringLiteral("logout"), QStringLiteral("Log out"),
            QStringLiteral("Ends the session and closes every application"), QStringLiteral("system-log-out"),
            QStringLiteral("log out"),
            { QStringLiteral("log out"), QStringLiteral("logout"), QStringLiteral("log off"),
                QStringLiteral("logoff"), QStringLiteral("sign out"), QStringLiteral("end session") } },
        { SessionAction::Suspend, QStringLiteral("suspend"), QStringLiteral("Suspend"),
            QStringLiteral("Puts the computer to sleep; the session stays open"),
            QStringLiteral("system-suspend"), QStringLiteral("suspend"),
            { QStringLiteral("suspend"), QStringLiteral("sleep"), QStringLiteral("suspend to ram") } },
        { SessionAction::Hibernate, QStringLiteral("hibernate"), QStringLiteral("Hibernate"),
            QStringLiteral("Saves the session to disk and turns the computer off"),
            QStringLiteral("system-suspend-hibernate"), QStringLiteral("hibernate"),
            { QStringLiteral("hibernate"), QStringLiteral("hibernation"),
                QStringLiteral("suspend to disk") } },
        { SessionAction::Reboot, QStringLiteral("reboot"), QStringLiteral("Restart"),
            QStringLiteral("Ends the session and restarts the computer"), QStringLiteral("system-reboot"),
            QStringLiteral("restart"), { QStringLiteral("restart"), QStringLiteral("reboot") } },
        { SessionAction::PowerOff, QStringLiteral("poweroff"), QStringLiteral("Shut down"),
            QStringLiteral("Ends the session and turns the computer off"), QStringLiteral("system-shutdown"),
            QStringLiteral("shut down"),
            { QStringLiteral("shut down"), QStringLiteral("shutdown"), QStringLiteral("power off"),
                QStringLiteral("poweroff"), QStringLiteral("turn off"), QStringLiteral("halt") } },
    };
    return actions;
}

// Returns a pointer into the static table, which the caller must not delete, or null for an
// unknown id. The comparison is case-sensitive.
const SessionActionInfo *sessionActionById(const QString &id)
{
    for (const SessionActionInfo &info : sessionActions()) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

QVector<SessionActionHit> findSessionActions(const QString &query)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Runs of blanks become one space before the ends are trimmed, so "  Shut   DOWN " turns into
    // "shut down".
    QString q = query.toLower().replace(blanks, QStringLiteral(" ")).trimmed();
    // One question mark at the end is dropped and the blank before it trimmed, so "lock ?" finds
    // the same as "lock".
    if (q.endsWith(QLatin1Char('?'))) {
        q.chop(1);
        q = q.trimmed();
    }
    QVector<SessionActionHit> hits;
    if (q.isEmpty()) {
        return hits;
    }
    for (const SessionActionInfo &info : sessionActions()) {
        bool exact = false;
        qreal best = 0;
        // The query is in lower case with single spaces by now, so a word added to the table has
        // to be written that way to be found.
        for (const QString &word : info.words) {
            if (word == q) {
                exact = true;
                break;
            }
            // Prefixes count from three letters on, so one or two typed letters do not bring up
            // actions such as a shutdown.
            if (q.size() >= 3 && word.startsWith(q)) {
                // The score grows with the share of the word typed. "shut" gets about 0.68 from
                // "shut down" and 0.7 from "shutdown", and the higher one is kept. It stays below
                // 0.9, because a prefix as long as the word is an exact match.
                best = qMax(best, 0.5 + 0.4 * qreal(q.size()) / qreal(word.size()));
            }
        }
        // An exact hit does not rule out the others: "suspend" gives Suspend 1.0 and also
        // Hibernate about 0.69, through "suspend to disk".
        if (exact) {
            hits.append({ info.action, true, 1.0 });
        } else if (best > 0) {
            hits.append({ info.action, false, best });
        }
    }
    return hits;
}
