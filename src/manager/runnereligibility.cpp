#include "runnereligibility_p.h"

#include "abstractrunner.h"

#include <QElapsedTimer>

namespace Lumora {

RunnerEligibility RunnerEligibility::of(const AbstractRunner *runner, bool ownQueriesOnly)
{
    RunnerEligibility rule;
    rule.suspended = runner->isMatchingSuspended();
    rule.ownQueriesOnly = ownQueriesOnly;
    rule.minLetterCount = runner->minLetterCount();
    rule.ignoredTypes = runner->ignoredTypes();
    if (runner->hasMatchRegex()) {
        rule.matchRegex = runner->matchRegex();
    }
    return rule;
}

bool RunnerEligibility::admitsLaunch(const QString &query, bool singleRunnerQuery) const
{
    if (suspended) {
        return false;
    }
    if (singleRunnerQuery) {
        return true;
    }
    return !ownQueriesOnly && minLetterCount <= query.length();
}

bool RunnerEligibility::admitsContext(const RunnerContext &context, qint64 *expressionMsec) const
{
    // The expression first: it costs no file-system look-up.
    if (!matchRegex.pattern().isEmpty() && !context.singleRunnerQueryMode()) {
        const QString query = context.query();
        // Some expressions take time that grows steeply with the text (a pasted page); they are not
        // tried on long queries at all.
        if (query.size() > AbstractRunner::maxExpressionQueryLength) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        const bool passes = matchRegex.match(query).hasMatch();
        if (expressionMsec) {
            *expressionMsec = clock.elapsed();
        }
        if (!passes) {
            return false;
        }
    }
    return !(ignoredTypes && (context.type() & ignoredTypes));
}

bool RunnerEligibility::admits(const RunnerContext &context) const
{
    return admitsLaunch(context.query(), context.singleRunnerQueryMode()) && admitsContext(context);
}

} // namespace Lumora
