#ifndef LUMORA_QUERYMATCH_P_H
#define LUMORA_QUERYMATCH_P_H

#include "querymatch.h"

#include <QIcon>
#include <QPointer>
#include <QSharedData>

namespace Lumora {

class QueryMatchPrivate : public QSharedData
{
public:
    explicit QueryMatchPrivate(AbstractRunner *r);
    QueryMatchPrivate(const QueryMatchPrivate &other);
    ~QueryMatchPrivate();
    QueryMatchPrivate &operator=(const QueryMatchPrivate &) = delete;

    // Sets the id from @p newId and the runner.
    void composeId(const QString &newId);

    // No lock: a record is written only through a handle that holds it alone (every setter detaches
    // first), so a record that several handles share, on whatever threads, is never written.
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
