#ifndef LUMORA_RUNNERELIGIBILITY_P_H
#define LUMORA_RUNNERELIGIBILITY_P_H

#include "runnercontext.h"

#include <QRegularExpression>
#include <QString>

namespace Lumora {

class AbstractRunner;

/*
 * Whether a runner takes a query: the one rule, used when a query starts, when a runner resumes
 * matching, by jobs on their workers and by the search-provider dispatcher.
 *
 * A copy of what the rule reads from the runner, made on the manager's thread, so that workers never
 * read a runner's settings while they change. The rule has two halves: what costs nothing (the launch
 * half, on the manager's thread) and what may cost (the runner's expression, the query's type, which
 * looks at the file system), tried on a worker. The single runner of a query is asked whatever its
 * filters say, its ignored types apart.
 */
struct RunnerEligibility
{
    // Manager's thread. @p ownQueriesOnly: the runner is off but kept for the queries asked of it
    // alone (single-runner mode).
    static RunnerEligibility of(const AbstractRunner *runner, bool ownQueriesOnly);

    // Not suspended; then, unless the query is the runner's own, not off and enough letters.
    bool admitsLaunch(const QString &query, bool singleRunnerQuery) const;
    // Any thread: the expression (not for the runner's own queries; queries longer than
    // AbstractRunner::maxExpressionQueryLength never pass it), then the ignored types. The time the
    // expression took goes to @p expressionMsec when given.
    bool admitsContext(const RunnerContext &context, qint64 *expressionMsec = nullptr) const;
    // Both halves, for one who holds the context (any thread).
    bool admits(const RunnerContext &context) const;

    bool suspended = false;
    bool ownQueriesOnly = false;
    int minLetterCount = 0;
    RunnerContext::Types ignoredTypes;
    QRegularExpression matchRegex;
};

} // namespace Lumora

#endif
