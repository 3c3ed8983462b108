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
 * A shell keeps the meta of an id for as long as its search lasts (from the first letter until the
 * field is cleared), so an id must never name something that looks different later in that search:
 * the calculator's match "calculator_4" is "4" beside "2+2" and "4" beside "1+3". An id is made of
 * the match's runner id, its own id and a digest of the texts a shell shows of it (text and subtext):
 * one id for one thing shown. Being made only of the match, it is the same for the same result in
 * every query and every run of the service: a shell may ask for the metas or the activation of an
 * id after the service quit and was started again, and the same terms searched anew give the same
 * id. Runners whose results are not unique may give two matches of one query the same id; the
 * second and later get "#2", "#3", ... in ranking order.
 *
 *     runner "calculator", match id "calculator_4", "4" / "2+2"  ->  "calculator/calculator_4#c6e907da98d5"
 *     runner "places", match id "file:///tmp/a b"                ->  "places/file:///tmp/a b#..."
 *     runner "notes", match id "Größe #1"                        ->  "notes/Gr%C3%B6%C3%9Fe %231#..."
 *
 * Both names are percent-encoded UTF-8 with printable ASCII kept, except "%" and "#" always and "/"
 * in the runner's id: so the id is plain ASCII whatever the runner puts into its ids, the first "#"
 * starts the digest, and no two matches share one.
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

    /// The id of @p match, the @p occurrence-th (from 1) with that id in one result set.
    static QString idOf(const Lumora::QueryMatch &match, int occurrence = 1);
    /// Hexadecimal digits of the digest of the texts shown.
    static constexpr int digestLength = 12;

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
