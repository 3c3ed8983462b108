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
    /// Resets when a query was set, then stores and classifies @p term.
    void setQuery(const QString &term);
    QString query() const;
    Type type() const;
    /// MIME type of the folder or file the query names, empty otherwise.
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
     * Adds matches, merging unique and weak results and raising relevance by launch counts.
     * Safe from any thread; emits matchesChanged() on the owner from the calling thread.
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

    /// Counts a launch of @p match and hands it to its runner, on the calling thread.
    void run(const QueryMatch &match);

    /// Writes the launch-count table to "LaunchCounts" of @p config and syncs it.
    void save(OrvConfigGroup &config);
    /// Merges the launch counts stored in @p config into this context's table.
    void restore(const OrvConfigGroup &config);

Q_SIGNALS:
    void matchesChanged();

private:
    friend class RunnerManager;
    friend class RunnerManagerPrivate;
    bool shouldIgnoreCurrentMatchForHistory() const;
    QString requestedQueryString() const;
    int requestedCursorPosition() const;

    QExplicitlySharedDataPointer<RunnerContextPrivate> d;
};

} // namespace Lumora

Q_DECLARE_OPERATORS_FOR_FLAGS(Lumora::RunnerContext::Types)

#endif
