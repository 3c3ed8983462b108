#ifndef LUMORA_SEARCHPROVIDERRUNNER_P_H
#define LUMORA_SEARCHPROVIDERRUNNER_P_H

#include "abstractrunner.h"
#include "tern5runner_export.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QAction;

namespace Lumora {
namespace SearchProviders {
class ProviderGroup;
class ProviderState;
struct ProviderResult;
}
}

/*
 * A runner that stands in for one search provider of the other desktop's protocol: an application
 * that answers searches over D-Bus with the interface org.gnome.Shell.SearchProvider2, declared by a
 * key file (searchproviderdiscovery_p.h). A sibling of DBusRunner, which speaks our own protocol.
 *
 * A query becomes terms (the text split at white space) and two calls:
 *
 *   1. GetInitialResultSet(terms) -> ids, or GetSubsearchResultSet(previous ids, terms) -> ids when
 *      the terms refine those of the last answered query of the match session (refines());
 *   2. GetResultMetas(the ids shown, shownOf()) -> one map per id, paired by place
 *      (searchprovidermetas_p.h), each of which becomes a match: "name" its text, "description" its
 *      subtext, the icon its icon (the application's icon when it has none), "clipboardText" a copy
 *      action. The provider's order is kept through the relevance: 0.7 for its first result, 0.01
 *      less for each next one. The match's id is the result's; the meta's own id is kept to run it.
 *
 * Running a match calls ActivateResult(meta's id, terms, timestamp); its action "Search in <application>"
 * calls LaunchSearch(terms, timestamp); the copy action puts the text on the clipboard and calls
 * nothing. The timestamp is 0, "now": the library has no input event time to give.
 *
 * Calls start the provider by D-Bus activation, unless its key file says AutoStart=false: such a
 * provider is asked only while it runs. They do not wait for a worker: the first job of a query
 * sends the calls of every provider of the same manager that takes the query, all at once, from the
 * dispatcher's thread, which also chains the second call to the first (searchproviderdispatcher_p.h);
 * each job then waits only for its own provider's answer, and no longer than finishTimeout(), so that
 * one slow provider does not hold the end of the query (the front ends' "done") for everyone. An
 * answer that comes after that is added to the query's matches when it arrives, as long as the query
 * is current: a provider that is just slow, or is being started, is still shown. Each call is bounded
 * by callTimeout(): a provider that has not answered by then is left behind for the query (a warning
 * says so), and a later answer is dropped; so is everything once the query is superseded, and a
 * provider whose runner left its manager gets no further call. Every value of a reply is checked
 * before it is read; a reply of any other shape gives a warning and no matches. Result sets of more
 * than maxResultSetSize ids are cut to that many, with a warning, and are not refined.
 *
 * Metadata read besides the base class's keys (written by the discovery):
 *   "X-Lumora-SearchProvider-BusName", "X-Lumora-SearchProvider-ObjectPath"   where the provider is
 *   "X-Lumora-SearchProvider-AutoStart"     false: no call starts the provider
 *   "X-Lumora-SearchProvider-AutoRestart"   false: once the provider has answered, calls no longer
 *                                           start it, so that one that exited stays down
 * Settings, in the runner's group of "findrarc" ("[Runners][<id>]"):
 *   "MaxResults"     results shown per query, 1 to 100, default defaultMaxResults; of as many
 *                    results and more, that many ordinary ones and that many "special:" ones
 *   "CallTimeout"    milliseconds one call may take, 1 to 60000, default defaultCallTimeout
 *   "FinishTimeout"  milliseconds the end of a query waits for the provider, 0 to 60000, default
 *                    defaultFinishTimeout
 */
class TERN5RUNNER_EXPORT SearchProviderRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    static constexpr int defaultMaxResults = 5;
    static constexpr int defaultCallTimeout = 2000;
    // A provider that runs answers both calls in well under 100 ms; four of them started together by
    // activation answered within 0.3 s here. Past half a second the busy indicator of a front end
    // would keep turning for one provider while the others' results are long shown. A later answer
    // is still added (up to CallTimeout).
    static constexpr int defaultFinishTimeout = 500;
    static constexpr int maxResultSetSize = 1000;

    SearchProviderRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    ~SearchProviderRunner() override;

    // On a job thread, possibly concurrently with itself: starts the query's calls unless another
    // job has, and returns once the provider has answered both, a call failed or passed its bound,
    // or the context went stale.
    void match(Lumora::RunnerContext &context) override;
    // Any thread, while the runner lives: adds the matches of @p result, the metas the provider sent
    // for the query of @p context with @p terms. Called by this runner's job, or by another
    // provider's job that waits while this one's result is in.
    void addResult(Lumora::RunnerContext &context, const Lumora::SearchProviders::ProviderResult &result,
        const QStringList &terms);
    // Sends ActivateResult or LaunchSearch and returns at once; the copy action copies.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override;
    // Reads the settings. Manager's thread.
    void reloadConfiguration() override;
    // The copy action for a match with clipboard text, and the search action.
    QList<QAction *> actionsForMatch(const Lumora::QueryMatch &match) override;

    int maxResults() const;
    int callTimeout() const;
    int finishTimeout() const;
    // Set by the manager for a runner that is off and loaded only for queries of its own (single-runner
    // mode): the other providers' jobs never call it for other queries.
    void setOwnQueriesOnly(bool ownOnly);
    QString busName() const { return m_busName; }
    QString objectPath() const { return m_path; }

    // The terms of a query: its words, split at white space (Unicode's, U+00A0 included).
    static QStringList termsOf(const QString &query);
    // The ids of a result set that are shown, at most @p maximum of each kind: all of them when
    // there are no more than @p maximum, otherwise the first @p maximum ordinary ids followed by the
    // first @p maximum whose id starts with "special:" (a provider's "search the web" entries).
    static QStringList shownOf(const QStringList &ids, int maximum);
    // Whether results for @p terms can be found among those for @p previous: no fewer terms, and each
    // of the previous ones a prefix of the term at the same place ("fo" -> "foo", "foo" -> "foo bar").
    static bool refines(const QStringList &previous, const QStringList &terms);

public Q_SLOTS:
    // The match session ended: the next query starts afresh.
    void teardown();

private:
    // Sends @p method without waiting for an answer.
    void send(const QString &method, const QVariantList &arguments);
    // Copies the filters the manager applies before it gives this runner a job to the state that the
    // other providers' jobs read. The runner's thread.
    void publishFilters();

    QString m_busName;
    QString m_path;
    QString m_applicationIcon;
    // Set at the end of a construction whose metadata names a usable bus name and path.
    bool m_usable = false;
    // Made in the constructor, on the runner's thread, and never changed.
    QAction *m_copyAction = nullptr;
    QAction *m_searchAction = nullptr;
    // Shared with the calls in flight, which must not reach the runner; made in the constructor.
    std::shared_ptr<Lumora::SearchProviders::ProviderState> m_state;
    // The providers of the same manager; none when the runner is not usable. Set in the constructor.
    std::shared_ptr<Lumora::SearchProviders::ProviderGroup> m_group;
};

#endif
