#ifndef LUMORA_QUERYMATCH_P_H
#define LUMORA_QUERYMATCH_P_H

#include "querymatch.h"

#include <QIcon>
#include <QPointer>
#include <QReadWriteLock>
#include <QSharedData>

namespace Lumora {

class QueryMatchPrivate : public QSharedData
{
public:
    explicit QueryMatchPrivate(AbstractRunner *r);
    // Takes the source's lock for reading while copying; the lock itself is never copied.
    QueryMatchPrivate(const QueryMatchPrivate &other);
    ~QueryMatchPrivate();
    QueryMatchPrivate &operator=(const QueryMatchPrivate &) = delete;

    // Composes the id; the caller holds the write lock.
    void setIdLocked(const QString &newId);

    // Guards the fields read and written from several threads. Not recursive: nothing re-enters it
    // (setData composes the id with the lock already held through setIdLocked, and comparing a
    // record with itself locks it once), and a non-recursive lock costs no allocation per match.
    mutable QReadWriteLock lock;
    QPointer<AbstractRunner> runner;
    QueryMatch::Type type = QueryMatch::ExactMatch;
    QString matchCategory;
    QString id;
    QString text;
    QString subtext;
    QVector<TextRange> matchedRanges; // normalized
    QVector<TextRange> subtextMatchedRanges; // normalized
    QString mimeType;
    QList<QUrl> urls;
    QIcon icon;
    QString iconName;
    QVariant data;
    qreal relevance = 0.7;
    QAction *selAction = nullptr;
    bool enabled = true;
    bool idSetByData = false;
    QList<QAction *> actions;
    bool multiLine = false;
};

} // namespace Lumora

#endif
