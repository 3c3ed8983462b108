#ifndef ORVWARNINGLIMITER_P_H
#define ORVWARNINGLIMITER_P_H

#include "tern5platform_export.h"

#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QVector>

/*
 * Keeps a peer whose reply holds the same fault many times over from flooding the log: while a
 * limiter lives (the handling of one reply, one query), the first warning of each kind is logged in
 * full and the others are only counted; when it goes, one line per kind tells the count:
 * "… 99999 more like it from PEER (kind)". 100 000 bad items give two lines for each kind of fault.
 *
 *     OrvWarningLimiter limiter(FINDRA(), sender);   // this thread's current limiter from here
 *     for (...) {
 *         if (OrvWarningLimiter::admit(QStringLiteral("result meta without an id")))
 *             qCWarning(FINDRA) << "Dropping the result meta of" << id << "from" << sender;
 *     }
 *
 * admit() asks the innermost limiter alive on the calling thread, so that helpers deep in a decoder
 * need no extra argument; with none, every warning is admitted. A limiter belongs to the thread that
 * made it.
 */
class TERN5PLATFORM_EXPORT OrvWarningLimiter
{
public:
    OrvWarningLimiter(const QLoggingCategory &category, const QString &peer);
    ~OrvWarningLimiter();

    // True when this warning of kind is to be logged; false when it was counted instead.
    static bool admit(const QString &kind);
    // What was counted so far, per kind (for tests and callers that report it another way).
    QHash<QString, qint64> counted() const { return m_counted; }

private:
    Q_DISABLE_COPY(OrvWarningLimiter)
    const QLoggingCategory &m_category;
    const QString m_peer;
    OrvWarningLimiter *const m_outer;
    // Kinds in the order first seen, so that the count lines come in that order.
    QVector<QString> m_kinds;
    QHash<QString, qint64> m_counted;
};

#endif
