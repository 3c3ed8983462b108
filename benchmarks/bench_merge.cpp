// Merge throughput and memory of the runner context.
//
// Throughput: RunnerContext::addMatches with 100,000 matches from unique-results runners, half of
// the ids repeated, 10% of the ids with launch counts. The baseline does the same bookkeeping with
// a plain QList + QHash of the same handles: launch-count lookup and boost, uniqueness by id, append.
//
// Memory: bytes per stored match at 1,000,000 matches with 16-character texts, beside the sum of
// the sizes of the fields a match carries.

#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QJsonObject>
#include <QPointer>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace Lumora;

class UniqueRunner : public AbstractRunner
{
public:
    explicit UniqueRunner(const QString &id)
        : AbstractRunner(OrvPluginMetaData(
            QJsonObject { { QStringLiteral("OrvPlugin"), QJsonObject { { QStringLiteral("Id"), id } } },
                { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } },
            id + QStringLiteral(".so")))
    {
    }
};

static const int s_matchCount = 100000;

struct Input
{
    QList<QueryMatch> matches;
    QStringList countEntries;
    QHash<QString, int> counts;
};

static Input makeInput(const QList<UniqueRunner *> &runners)
{
    Input input;
    input.matches.reserve(s_matchCount);
    // Half of the matches repeat an id seen before.
    const int distinct = s_matchCount / 2;
    for (int i = 0; i < s_matchCount; ++i) {
        const int idNumber = i < distinct ? i : (i * 7919) % distinct;
        QueryMatch m(runners.at(i % runners.size()));
        m.setId(QStringLiteral("match-%1").arg(idNumber));
        m.setText(QStringLiteral("text %1").arg(i));
        m.setRelevance(0.5);
        input.matches.append(m);
    }
    for (int id = 0; id < distinct; id += 10) {
        const int count = 1 + id % 7;
        input.counts.insert(QStringLiteral("match-%1").arg(id), count);
        input.countEntries.append(QString::number(count) + QStringLiteral(" match-") + QString::number(id));
    }
    return input;
}

// The same bookkeeping as the context, without locks, stale checks or signals.
static int baselineMerge(const Input &input)
{
    QList<QueryMatch> stored;
    QHash<QString, QueryMatch> unique;
    for (const QueryMatch &match : input.matches) {
        QueryMatch m = match;
        const int count = input.counts.value(m.id(), 0);
        if (count != 0) {
            m.setRelevance(m.relevance() + 0.5 * (1 - std::exp(-count * 0.3)));
        }
        const QString id = m.id();
        if (!unique.contains(id)) {
            unique.insert(id, m);
            stored.append(m);
        }
    }
    return stored.size();
}

// The context keeps its launch counts across resets, so the table is filled once by running
// matches, and every round times one addMatches() on a freshly reset context.
static void countLaunches(RunnerContext &context, const Input &input, UniqueRunner *runner)
{
    for (auto it = input.counts.cbegin(); it != input.counts.cend(); ++it) {
        QueryMatch m(runner);
        m.setId(it.key());
        for (int i = 0; i < it.value(); ++i) {
            context.run(m);
        }
    }
}

static int contextMerge(RunnerContext &context, const Input &input)
{
    context.setQuery(QStringLiteral("bench"));
    context.addMatches(input.matches);
    const int kept = context.matches().size();
    context.reset();
    return kept;
}

// Heap bytes in use, from the allocator's own accounting.
static size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

static void measureMemory(UniqueRunner *runner)
{
    const int count = 1000000;
    const size_t before = heapInUse();
    {
        RunnerContext context;
        context.setQuery(QStringLiteral("memory"));
        {
            QList<QueryMatch> batch;
            batch.reserve(count);
            for (int i = 0; i < count; ++i) {
                QueryMatch m(runner);
                // 16 characters, distinct per match; the id too, so that none is merged away.
                const QString text = QStringLiteral("t%1").arg(i, 15, 10, QLatin1Char('0'));
                m.setText(text);
                m.setId(text);
                batch.append(m);
            }
            context.addMatches(batch);
        }
        const size_t after = heapInUse();
        const double perMatch = (double(after) - double(before)) / count;
        // What a match carries, field by field: the record's fields, the list slot that holds the
        // handle, and the text's own buffer (header + 16 UTF-16 code units + terminator).
        const size_t fields = sizeof(QAtomicInt)
            + sizeof(void *) /* lock pointer */ + sizeof(QPointer<QObject>) + sizeof(QueryMatch::Type)
            + 6 * sizeof(QString) /* category, id, text, subtext, mime, icon name */
            + sizeof(QList<QUrl>) + sizeof(QIcon) + sizeof(QVariant) + sizeof(qreal) + sizeof(QAction *)
            + 3 * sizeof(bool) + sizeof(QList<QAction *>) + sizeof(void *) /* list slot */
            + 2 * (sizeof(QArrayData) + 17 * sizeof(ushort)) /* text and id buffers */;
        std::printf(
            "memory: %d matches stored, %.1f bytes per match (heap), fields sum %zu bytes, ratio %.2f\n",
            context.matches().size(), perMatch, fields, perMatch / fields);
    }
}

template<typename F> static double bestOf(int rounds, F f, int *result)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        *result = f();
        best = std::min(best, double(timer.nsecsElapsed()));
    }
    return best;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<UniqueRunner *> runners;
    for (int i = 0; i < 4; ++i) {
        runners.append(new UniqueRunner(QStringLiteral("runner%1").arg(i)));
    }
    const Input input = makeInput(runners);

    int baselineKept = 0;
    int contextKept = 0;
    const double baselineNs = bestOf(
        7, [&] { return baselineMerge(input); }, &baselineKept);
    RunnerContext context;
    countLaunches(context, input, runners.first());
    const double contextNs = bestOf(
        7, [&] { return contextMerge(context, input); }, &contextKept);
    std::printf("merge: %d matches, %d kept (baseline kept %d)\n", s_matchCount, contextKept, baselineKept);
    std::printf("merge: context  %.1f ns/match\n", contextNs / s_matchCount);
    std::printf("merge: baseline %.1f ns/match (QList + QHash)\n", baselineNs / s_matchCount);
    std::printf("merge: ratio %.2f (target <= 2.00)\n", contextNs / baselineNs);

    const bool sameResult = contextKept == baselineKept;
    measureMemory(runners.first());
    qDeleteAll(runners);
    return sameResult ? 0 : 1;
}
