#ifndef SESSIONACTION_H
#define SESSIONACTION_H

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QVector>

// What a user can ask of the session and the machine, and the words that find each.
enum class SessionAction {
    Lock,
    Logout,
    Suspend,
    Hibernate,
    Reboot,
    PowerOff,
};

inline uint qHash(SessionAction action, uint seed = 0)
{
    return ::qHash(int(action), seed);
}

struct SessionActionInfo
{
    SessionAction action;
    // Stable name: the match id, the settings' name for it.
    QString id;
    QString text;
    QString subtext;
    QString iconName;
    // Completes "Press Enter again to …".
    QString confirmText;
    // Lower-case words and phrases that name the action; the text is one of them.
    QStringList words;
};

// Every action, in the order the user sees them.
const QVector<SessionActionInfo> &sessionActions();
// The action with @p id, or null.
const SessionActionInfo *sessionActionById(const QString &id);

struct SessionActionHit
{
    SessionAction action;
    bool exact;
    qreal relevance;
};

/*
 * The actions @p query names. Case and repeated blanks do not matter, and one trailing "?" is
 * dropped (the confirming form of a query). A query equal to one of an action's words is an exact
 * hit (relevance 1); a query of at least three letters that begins one of its words is a possible
 * hit, the more relevant the more of the word it covers (0.5 to 0.9). Each action at most once, in
 * the catalogue's order.
 */
QVector<SessionActionHit> findSessionActions(const QString &query);

#endif
