#ifndef LUMORA_RUNNERCONTEXT_H
#define LUMORA_RUNNERCONTEXT_H

#include "tern5runner_export.h"

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QObject>
#include <QStringList>

class OrvConfigGroup;

namespace Lumora {

class QueryMatch;
class AbstractRunner;
class RunnerContextPrivate;

/**
 * One query on its way through a match session: the text and its detected type, per-query flags and
 * the matches the runners deliver.
 *
 * Copies made with the sharing constructor share one record and see each other's changes; match
 * jobs hold such copies and add matches from worker threads. When the owner resets, the copies
 * still held by jobs are cut off: they report isValid() false and refuse further matches.
 * The context also counts launches per match id and raises the relevance of often-run matches.
 */
class TERN5RUNNER_EXPORT RunnerContext : public QObject
{
    Q_OBJECT

public:
    enum Type {
        None = 0,
        UnknownType = 1,
        Directory = 2,
        File = 4,
        NetworkLocation = 8,
        Executable = 16,
        ShellCommand = 32,
        Help = 64,
        FileSystem = Directory | File | Executable | ShellCommand,
    };
    Q_DECLARE_FLAGS(Types, Type)

    explicit RunnerContext(QObject *parent = nullptr);
    /// Shares @p other's record (read under that record's lock).
    explicit RunnerContext(RunnerContext &other, QObject *parent = nullptr);
    ~RunnerContext() override;

    /// Switches to @p other's record; the old one is freed by its last user.
    RunnerContext &operator=(const RunnerContext &other);

    /// Starts afresh for a new query; copies held by running jobs go stale. Owner's thread only.
    void reset();
    /// Resets when a query was set, then stores @p term; its type is worked out later (type()).
    void setQuery(const QString &term);
    QString query() const;
    /// Worked out once per query, on the thread of the first caller, which waits for it: it looks
    /// for files and programs. The manager's jobs ask on their workers; every copy sharing the
    /// record shares the answer.
    Type type() const;
    /// MIME type of the folder or file the query names, empty otherwise; found with type().
    QString mimeType() const;
    /// False once the owner has reset while this copy shared its record.
    bool isValid() const;

    void setEnabledCategories(const QStringList &categories);
    QStringList enabledCategories() const;

    void setSingleRunnerQueryMode(bool enabled);
    bool singleRunnerQueryMode() const;

    /// Called by a runner during run() to keep the current query out of the history.
    void ignoreCurrentMatchForHistory() const;
    /// Called by a runner during run() to ask the front end to show @p text.
    void requestQueryStringUpdate(const QString &text, int cursorPosition) const;
    /**
     * Called by a runner during run() when the match could not be run (the program is missing, a
     * service refused...). The launch is not counted, the query stays out of the history, and the
     * manager passes @p reason, a sentence for the user, on to the front end
     * (RunnerManager::runFailed()). The first non-empty reason of a run is kept. A run that does
     * not call this counts as done.
     */
    void reportRunFailure(const QString &reason) const;

    /**
     * Adds matches, merging unique and weak results and raising relevance by launch counts.
     * Safe from any thread; the owner's matchesChanged() follows on the owner's thread (at once
     * when called there, else posted: the notices of many additions may come as one).
     * @return false for an empty list or a stale context.
     */
    bool addMatches(const QList<QueryMatch> &matches);
    bool addMatch(const QueryMatch &match);
    bool removeMatch(const QString &matchId);
    bool removeMatches(const QStringList &matchIdList);
    bool removeMatches(AbstractRunner *runner);
    /// The matches in insertion order (unsorted).
    QList<QueryMatch> matches() const;
    /// The first match with @p id, or an invalid match.
    QueryMatch match(const QString &id) const;

    /// Hands @p match to its runner on the calling thread, then counts the launch unless the
    /// runner reported a failure (reportRunFailure()). A match without runner is only counted.
    void run(const QueryMatch &match);

    /**
     * Adds the launches counted since the last save to "LaunchCounts" of @p config, under the file's
     * lock so that counts other processes saved meanwhile are kept, and syncs it. The list holds the
     * most recently run ids first and at most 1,000 of them: older ones drop off its end.
     */
    void save(OrvConfigGroup &config);
    /// Merges the launch counts stored in @p config into this context's table: the first 1,000
    /// entries, the ones a save keeps.
    void restore(const OrvConfigGroup &config);

Q_SIGNALS:
    /// The matches changed. Always on this context's thread.
    void matchesChanged();

private:
    friend class RunnerContextPrivate;

    QExplicitlySharedDataPointer<RunnerContextPrivate> d;
};

} // namespace Lumora

Q_DECLARE_OPERATORS_FOR_FLAGS(Lumora::RunnerContext::Types)

#endif
