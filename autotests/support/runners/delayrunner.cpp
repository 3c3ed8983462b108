// A test runner: the query "fooDelayN" answers after N ms with one match; every query is recorded.
// "block" waits until the test releases it (the process-wide semaphore below); "drip" adds twenty
// matches 40 ms apart. Some runner ids change what a runner does with any query (see match()).

#include "delayrunner.h"

#include <orvpluginfactory.h>

#include <QIcon>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

QSemaphore DelayRunner::blocker;
QSemaphore DelayRunner::added;
std::atomic<int> DelayRunner::running { 0 };
std::atomic<int> DelayRunner::maxRunning { 0 };
QElapsedTimer DelayRunner::clock;

DelayRunner::DelayRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
    matchAction = addAction(QStringLiteral("open"), QIcon(), QStringLiteral("Open"));
    connect(this, &AbstractRunner::prepare, this, [this] { ++prepareCount; });
    connect(this, &AbstractRunner::teardown, this, [this] { ++teardownCount; });
}

void DelayRunner::match(Lumora::RunnerContext &context)
{
    const QString query = context.query();
    {
        QMutexLocker locker(&mutex);
        queries.append(query);
    }
    {
        QMutexLocker locker(&mutex);
        startTimes.insert(query, clock.elapsed());
    }
    // Runners named "hold..." wait for the test before they look at any query.
    if (id().startsWith(QLatin1String("hold"))) {
        blocker.acquire();
    }
    const int now = ++running;
    int seen = maxRunning.load();
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) { }
    static const QRegularExpression delay(QStringLiteral("^fooDelay(\\d+)$"));
    const QRegularExpressionMatch m = delay.match(query);
    if (m.hasMatch()) {
        QThread::msleep(m.captured(1).toULong());
        Lumora::QueryMatch match(this);
        match.setId(query);
        match.setText(query);
        context.addMatch(match);
    } else if (query == QLatin1String("withaction")) {
        // An action of this runner and a URL, for what the manager forwards to front ends.
        Lumora::QueryMatch match(this);
        match.setId(query);
        match.setText(query);
        match.setUrls({ QUrl(QStringLiteral("file:///tmp/withaction")) });
        match.setActions({ matchAction });
        context.addMatch(match);
    } else if (query.startsWith(QLatin1String("info:"))) {
        Lumora::QueryMatch match(this);
        match.setId(query);
        match.setText(query);
        match.setType(Lumora::QueryMatch::InformationalMatch);
        match.setData(query.mid(5));
        context.addMatch(match);
    } else if (query.startsWith(QLatin1String("fallback:"))) {
        // Runners named "fb..." answer with a row of type NoMatch (a fallback row, when their
        // metadata says so); others answer only "fallback:good", with an exact match.
        if (id().startsWith(QLatin1String("fb")) || query == QLatin1String("fallback:good")) {
            Lumora::QueryMatch match(this);
            match.setId(query);
            match.setText(query);
            match.setType(id().startsWith(QLatin1String("fb")) ? Lumora::QueryMatch::NoMatch
                                                               : Lumora::QueryMatch::ExactMatch);
            context.addMatch(match);
        }
    } else if (query == QLatin1String("drip")) {
        // Twenty matches, one every 40 ms, each added on its own.
        for (int i = 0; i < 20; ++i) {
            QThread::msleep(40);
            Lumora::QueryMatch match(this);
            match.setId(query + QString::number(i));
            match.setText(match.id());
            context.addMatch(match);
        }
    } else if (query.startsWith(QLatin1String("block"))) {
        blocker.acquire();
    } else if (!query.isEmpty()) {
        // Runners named "sleepy..." take a moment over every query.
        if (id().startsWith(QLatin1String("sleepy"))) {
            QThread::msleep(2);
        }
        Lumora::QueryMatch match(this);
        match.setId(query);
        match.setText(query);
        context.addMatch(match);
        if (id().startsWith(QLatin1String("signal"))) {
            added.release();
        }
    }
    --running;
}

void DelayRunner::run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match)
{
    ++runCount;
    if (match.text() == QLatin1String("request")) {
        context.requestQueryStringUpdate(QStringLiteral("foo"), 2);
    } else if (match.text() == QLatin1String("private")) {
        context.ignoreCurrentMatchForHistory();
    } else if (match.text().startsWith(QLatin1String("fail:"))) {
        context.reportRunFailure(match.text().mid(5));
    }
}

qint64 DelayRunner::startTime(const QString &query) const
{
    QMutexLocker locker(&mutex);
    return startTimes.value(query, -1);
}

QStringList DelayRunner::seenQueries() const
{
    QMutexLocker locker(&mutex);
    return queries;
}

ORV_PLUGIN_CLASS_WITH_JSON(DelayRunner, "delayrunner.json")

#include "delayrunner.moc"
