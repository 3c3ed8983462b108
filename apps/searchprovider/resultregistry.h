#ifndef TERN5_SEARCHPROVIDER_RESULTREGISTRY_H
#define TERN5_SEARCHPROVIDER_RESULTREGISTRY_H

#include <querymatch.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace Provider {

/**
 * The ids a shell gets for matches, and the matches behind them.
 *
 * An id is made from what identifies a match, its runner's id and its own id, so it is the same for
 * the same match in every query and in every run of the service: a shell may ask for the metas or
 * the activation of an id after the service quit and was started again, and the id found anew by
 * the same query means the same match. Runners whose results are not unique may give two matches
 * of one query the same id; the second and later get "#2", "#3", ... in ranking order.
 *
 *     runner "calculator", match id "calculator_4"   ->  "calculator/calculator_4"
 *     runner "places", match id "file:///tmp/a b"    ->  "places/file:///tmp/a b"
 *     runner "notes", match id "Größe #1"            ->  "notes/Gr%C3%B6%C3%9Fe %231"
 *
 * Both parts are percent-encoded UTF-8 with printable ASCII kept, except "%" and "#" always and "/"
 * in the runner's id: so the id is plain ASCII whatever the runner puts into its ids, and no two
 * matches share one.
 *
 * The matches of the last keptResultSets result sets are remembered, so that metas and activation
 * work for the ids of a query that is no longer the current one.
 */
class ResultRegistry
{
public:
    /// Most ids in one result set: a shell shows a handful.
    static constexpr int maxResults = 100;
    static constexpr int keptResultSets = 16;

    /// The ids of the first maxResults of @p rankedMatches, best first, each match remembered under
    /// its id. Matches whose runner is gone are left out.
    QStringList remember(const QList<Lumora::QueryMatch> &rankedMatches);
    /// The match remembered under @p id, or an invalid match.
    Lumora::QueryMatch find(const QString &id) const;

    /// The id of @p match, the @p occurrence-th (from 1) with its runner and match id in one result set.
    static QString idOf(const Lumora::QueryMatch &match, int occurrence = 1);

private:
    struct Entry
    {
        Lumora::QueryMatch match;
        quint64 resultSet = 0;
    };
    QHash<QString, Entry> m_entries;
    quint64 m_resultSet = 0;
};

/// @p matches ranked best first (the reverse of the match ordering; ties keep their order).
QList<Lumora::QueryMatch> bestFirst(QList<Lumora::QueryMatch> matches);

} // namespace Provider

#endif
