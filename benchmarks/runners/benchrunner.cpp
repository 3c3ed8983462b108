// A runner that adds ten matches at once (or a flood of them), for timing the machinery around runners.

#include "benchrunner.h"

#include <orvpluginfactory.h>

#include <QThread>

#include <atomic>
#include <chrono>

// Adds a batch of matches whose size and delay depend on the id of the runner, and keeps the time
// of the first batch in one atomic shared by all instances in the process. match() records a time
// only while that value is zero, so it has to be cleared before each new measurement.
static std::atomic<qint64> s_firstAdded { 0 };

qint64 BenchRunner::firstAdded()
{
    return s_firstAdded.load();
}

void BenchRunner::clearFirstAdded()
{
    s_firstAdded.store(0);
}

BenchRunner::BenchRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
}

QList<Lumora::QueryMatch> BenchRunner::makeMatches(
    Lumora::AbstractRunner *runner, const QString &query, int count)
{
    QList<Lumora::QueryMatch> matches;
    matches.reserve(count);
    for (int i = 0; i < count; ++i) {
        Lumora::QueryMatch m(runner);
        m.setId(QString::number(i));
        m.setText(query);
        // Relevance cycles through ten steps: match 13 gets 0.1 * 3 = 0.3, the same as match 3.
        m.setRelevance(0.1 * (i % 10));
        matches.append(m);
    }
    return matches;
}

void BenchRunner::match(Lumora::RunnerContext &context)
{
    if (id().endsWith(QLatin1String("slow"))) {
        QThread::msleep(400);
    }
    context.addMatches(
        makeMatches(this, context.query(), id().endsWith(QLatin1String("flood")) ? 100000 : 10));
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // The exchange succeeds only while zero is stored, so when runners finish on several threads
    // one time is kept and later ones change nothing.
    qint64 none = 0;
    s_firstAdded.compare_exchange_strong(none, now);
}

ORV_PLUGIN_CLASS_WITH_JSON(BenchRunner, "benchrunner.json")

#include "benchrunner.moc"
