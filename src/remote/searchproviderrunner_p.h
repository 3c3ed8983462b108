#ifndef LUMORA_SEARCHPROVIDERRUNNER_P_H
#define LUMORA_SEARCHPROVIDERRUNNER_P_H

#include "abstractrunner.h"
#include "tern5runner_export.h"

#include <QDBusMessage>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <optional>

class QAction;

/*
 * A runner that stands in for one search provider of the other desktop's protocol: an application
 * that answers searches over D-Bus with the interface org.gnome.Shell.SearchProvider2, declared by a
 * key file (searchproviderdiscovery_p.h). A sibling of DBusRunner, which speaks our own protocol.
 *
 * A query becomes terms (the text split at white space) and two calls:
 *
 *   1. GetInitialResultSet(terms) -> ids, or GetSubsearchResultSet(previous ids, terms) -> ids when
 *      the terms refine those of the last answered query of the match session (refines());
 *   2. GetResultMetas(the first maxResults() ids) -> one map per result (searchprovidermetas_p.h),
 *      each of which becomes a match: "name" its text, "description" its subtext, the icon its icon
 *      (the application's icon when it has none), "clipboardText" a copy action. The provider's
 *      order is kept through the relevance: 0.7 for its first result, 0.01 less for each next one.
 *
 * Running a match calls ActivateResult(id, terms, timestamp); its action "Search in <application>"
 * calls LaunchSearch(terms, timestamp); the copy action puts the text on the clipboard and calls
 * nothing. The timestamp is 0, "now": the library has no input event time to give.
 *
 * Calls start the provider by D-Bus activation. Each call is bounded by callTimeout(): a provider
 * that has not answered by then is left behind for the query (a warning says so), and its late
 * answer is dropped; so is everything once the query is superseded. Every value of a reply is
 * checked before it is read; a reply of any other shape gives a warning and no matches. Result sets
 * of more than maxResultSetSize ids are cut to that many, with a warning, and are not refined.
 *
 * Metadata read besides the base class's keys (written by the discovery):
 *   "X-Lumora-SearchProvider-BusName", "X-Lumora-SearchProvider-ObjectPath"   where the provider is
 *   "X-Lumora-SearchProvider-AutoRestart"   false: once the provider has answered, calls no longer
 *                                           start it, so that one that exited stays down
 * Settings, in the runner's group of "findrarc" ("[Runners][<id>]"):
 *   "MaxResults"   results shown per query, 1 to 100, default defaultMaxResults
 *   "CallTimeout"  milliseconds one call may take, 1 to 60000, default defaultCallTimeout
 */
class TERN5RUNNER_EXPORT SearchProviderRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    static constexpr int defaultMaxResults = 5;
    static constexpr int defaultCallTimeout = 2000;
    static constexpr int maxResultSetSize = 1000;

    SearchProviderRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    ~SearchProviderRunner() override;

    // On a job thread, possibly concurrently with itself: returns once the provider has answered
    // both calls, a call failed or passed its bound, or the context went stale.
    void match(Lumora::RunnerContext &context) override;
    // Sends ActivateResult or LaunchSearch and returns at once; the copy action copies.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override;
    // Reads the settings. Manager's thread.
    void reloadConfiguration() override;
    // The copy action for a match with clipboard text, and the search action.
    QList<QAction *> actionsForMatch(const Lumora::QueryMatch &match) override;

    int maxResults() const { return m_maxResults.load(); }
    int callTimeout() const { return m_callTimeout.load(); }
    QString busName() const { return m_busName; }
    QString objectPath() const { return m_path; }

    // The terms of a query: its words, split at white space.
    static QStringList termsOf(const QString &query);
    // Whether results for @p terms can be found among those for @p previous: no fewer terms, and each
    // of the previous ones a prefix of the term at the same place ("fo" -> "foo", "foo" -> "foo bar").
    static bool refines(const QStringList &previous, const QStringList &terms);

public Q_SLOTS:
    // The match session ended: the next query starts afresh.
    void teardown();

private:
    // Calls @p method with @p arguments and waits within the bound; the reply's first argument, or
    // nothing (after a warning, unless the query went stale) when the call failed or took too long.
    std::optional<QVariant> call(
        const QString &method, const QVariantList &arguments, const Lumora::RunnerContext &context);
    // Sends @p method without waiting for an answer.
    void send(const QString &method, const QVariantList &arguments);
    QDBusMessage methodCall(const QString &method, const QVariantList &arguments) const;

    QString m_busName;
    QString m_path;
    QString m_applicationIcon;
    bool m_autoRestart = true;
    // Set at the end of a construction whose metadata names a usable bus name and path.
    bool m_usable = false;
    // Set by the first answer: with m_autoRestart false, calls stop starting the provider then.
    std::atomic<bool> m_answered { false };
    std::atomic<int> m_maxResults { defaultMaxResults };
    std::atomic<int> m_callTimeout { defaultCallTimeout };
    // Made in the constructor, on the runner's thread, and never changed.
    QAction *m_copyAction = nullptr;
    QAction *m_searchAction = nullptr;

    // The mutex guards the last answered result set of the match session, which refined queries
    // start from. Jobs of one runner overlap; the newest query's answer wins, by sequence number.
    QMutex m_mutex;
    quint64 m_sequence = 0;
    struct ResultSet
    {
        quint64 sequence = 0;
        QStringList terms;
        QStringList ids;
        bool refinable = false;
    } m_previous;
};

#endif
