#ifndef LUMORA_RUNNERSYNTAX_H
#define LUMORA_RUNNERSYNTAX_H

#include "tern5runner_export.h"

#include <QStringList>

#include <memory>

namespace Lumora {

class RunnerSyntaxPrivate;

/**
 * One form of query a runner understands, for display: example queries and a description, in
 * which ":q:" stands for the part the user types. Where it is replaced, ":q:" becomes the
 * search-term description in angle brackets, "<search term>" by default.
 *
 * Example queries are substituted when they are added, so a later setSearchTermDescription()
 * changes description() but not the queries already stored.
 */
class TERN5RUNNER_EXPORT RunnerSyntax
{
public:
    RunnerSyntax(const QString &exampleQuery, const QString &description);
    RunnerSyntax(const QStringList &exampleQueries, const QString &description);
    RunnerSyntax(const RunnerSyntax &other);
    RunnerSyntax &operator=(const RunnerSyntax &rhs);
    ~RunnerSyntax();

    void addExampleQuery(const QString &exampleQuery);
    QStringList exampleQueries() const;
    QStringList exampleQueriesWithTermDescription() const;

    void setDescription(const QString &description);
    QString description() const;

    void setSearchTermDescription(const QString &description);
    QString searchTermDescription() const;

private:
    std::unique_ptr<RunnerSyntaxPrivate> d;
};

} // namespace Lumora

#endif
