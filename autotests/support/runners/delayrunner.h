#ifndef DELAYRUNNER_H
#define DELAYRUNNER_H

#include <abstractrunner.h>
#include <orvpluginmetadata.h>

#include <QJsonObject>

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSemaphore>

#include <atomic>

class DelayRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    DelayRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    void match(Lumora::RunnerContext &context) override;
    // "request" asks for new query text, "private" keeps the query out of the history, "fail:why"
    // reports that the run failed, for the reason "why".
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override;
    int runCount = 0;
    QAction *matchAction = nullptr;
    QStringList seenQueries() const;
    /// Milliseconds on `clock` when match() began for @p query, -1 if it never did.
    qint64 startTime(const QString &query) const;

    using AbstractRunner::setSpeed;

    static QSemaphore blocker;
    // Released by runners whose id starts with "signal" once their match is added.
    static QSemaphore added;
    static std::atomic<int> running;
    static std::atomic<int> maxRunning;
    // Started by the test; match() start times are read off it.
    static QElapsedTimer clock;
    int prepareCount = 0;
    int teardownCount = 0;

private:
    mutable QMutex mutex;
    QStringList queries;
    QHash<QString, qint64> startTimes;
};

// A record for the linked-in test runner under any id, with extra top-level keys.
inline OrvPluginMetaData delayRunnerData(const QString &id, const QJsonObject &extra = QJsonObject())
{
    QJsonObject json = extra;
    json.insert(QStringLiteral("OrvPlugin"),
        QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id },
            { QStringLiteral("EnabledByDefault"), true } });
    return OrvPluginMetaData(json, QStringLiteral("tern5test/delayrunner"));
}

#endif
