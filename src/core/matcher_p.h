#ifndef LUMORA_MATCHER_P_H
#define LUMORA_MATCHER_P_H

#include "matcher.h"
#include "matchergrades_p.h"
#include "textfolding_p.h"

#include <QSharedData>

namespace Lumora {

class MatcherFieldPrivate : public QSharedData
{
public:
    QString text;
    qreal weight = 1.0;
    MatcherDetail::FoldedText folded;
};

class MatcherPrivate : public QSharedData
{
public:
    QString query;
    MatcherDetail::QueryWord phrase;
    QVector<MatcherDetail::QueryWord> words;

    // The grades of every field of @p source, into @p spans per field when given. A source has
    // count() fields to grade, each with view(k), weight(k) and index(k), its place among the
    // fields given.
    template<typename Source>
    Matcher::Result evaluate(const Source &source, bool fuzzy, QVector<MatcherDetail::Spans> *spans) const;

    static const MatcherDetail::FoldedText &folded(const Matcher::Field &field) { return field.d->folded; }
    static const MatcherFieldPrivate &data(const Matcher::Field &field) { return *field.d; }
};

} // namespace Lumora

#endif
