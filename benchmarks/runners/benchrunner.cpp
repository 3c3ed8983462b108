// A runner that adds ten matches at once, for timing the machinery around runners.

#include "benchrunner.h"

#include <orvpluginfactory.h>

BenchRunner::BenchRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
}

QList<Lumora::QueryMatch> BenchRunner::makeMatches(Lumora::AbstractRunner *runner, const QString &query)
{
    QList<Lumora::QueryMatch> matches;
    // Same number as the loop bound, so the appends do not reallocate the list.
    matches.reserve(10);
    for (int i = 0; i < 10; ++i) {
        Lumora::QueryMatch m(runner);
        // Ids "0" to "9" are distinct within a call but repeat for each query.
        m.setId(QString::number(i));
        m.setText(query);
        // Relevance climbs with i, from 0 to about 0.9, so the best match comes last.
        m.setRelevance(0.1 * i);
        matches.append(m);
    }
    return matches;
}

void BenchRunner::match(Lumora::RunnerContext &context)
{
    context.addMatches(makeMatches(this, context.query()));
}

ORV_PLUGIN_CLASS_WITH_JSON(BenchRunner, "benchrunner.json")

#include "benchrunner.moc"
