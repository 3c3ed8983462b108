/*
 * Stores one query form's example queries and description, and fills in the placeholder for the
 * typed term. Both public constructors pass their examples through addExampleQuery(), which stores
 * finished text; the description stays raw and is filled in each time it is read.
 */
#include "runnersyntax.h"

#include <orvi18n.h>

namespace Lumora {

class RunnerSyntaxPrivate
{
public:
    RunnerSyntaxPrivate(const QString &s, const QString &d)
        : description(d)
    {
        exampleQueries.append(s);
    }

    static const QString &placeholder()
    {
        static const QString q = QStringLiteral(":q:");
        return q;
    }

    // Takes its text by value because QString::replace() edits in place: "define :q:" comes back
    // as "define <search term>", and the caller's string is untouched.
    QString substitute(QString text) const
    {
        return text.replace(placeholder(), QLatin1Char('<') + termDescription + QLatin1Char('>'));
    }

    QStringList exampleQueries;
    QString description;
    QString termDescription = orvi18n("search term");
};

RunnerSyntax::RunnerSyntax(const QString &exampleQuery, const QString &description)
    : RunnerSyntax(QStringList { exampleQuery }, description)
{
}

// These examples get the default term description, as no setter can have run yet. For another
// term, call setSearchTermDescription() first, then addExampleQuery().
RunnerSyntax::RunnerSyntax(const QStringList &exampleQueries, const QString &description)
    : d(new RunnerSyntaxPrivate(QString(), description))
{
    // The private constructor put one entry in the list, which would otherwise precede the
    // caller's queries.
    d->exampleQueries.clear();
    for (const QString &query : exampleQueries) {
        addExampleQuery(query);
    }
}

RunnerSyntax::RunnerSyntax(const RunnerSyntax &other)
    : d(new RunnerSyntaxPrivate(*other.d))
{
}

RunnerSyntax &RunnerSyntax::operator=(const RunnerSyntax &rhs)
{
    if (this != &rhs) {
        *d = *rhs.d;
    }
    return *this;
}

RunnerSyntax::~RunnerSyntax() = default;

void RunnerSyntax::addExampleQuery(const QString &exampleQuery)
{
    d->exampleQueries.append(d->substitute(exampleQuery));
}

QStringList RunnerSyntax::exampleQueries() const
{
    return d->exampleQueries;
}

// The second substitution changes a query only if the term description itself contained the
// placeholder.
QStringList RunnerSyntax::exampleQueriesWithTermDescription() const
{
    QStringList queries;
    queries.reserve(d->exampleQueries.size());
    for (const QString &query : qAsConst(d->exampleQueries)) {
        queries.append(d->substitute(query));
    }
    return queries;
}

void RunnerSyntax::setDescription(const QString &description)
{
    d->description = description;
}

QString RunnerSyntax::description() const
{
    return d->substitute(d->description);
}

void RunnerSyntax::setSearchTermDescription(const QString &description)
{
    d->termDescription = description;
}

QString RunnerSyntax::searchTermDescription() const
{
    return d->termDescription;
}

} // namespace Lumora
