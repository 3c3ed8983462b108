// Many threads add matches through copies of one context while its owner resets it and other
// threads read; the live record must come out consistent.

#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QSharedPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace Lumora;

class FlagRunner : public AbstractRunner
{
public:
    FlagRunner(const QString &id, bool unique, bool weak)
        : AbstractRunner(OrvPluginMetaData(
            QJsonObject { { QStringLiteral("OrvPlugin"), QJsonObject { { QStringLiteral("Id"), id } } },
                { QStringLiteral("X-Lumora-Runner-Unique-Results"), unique },
                { QStringLiteral("X-Lumora-Runner-Weak-Results"), weak } },
            id + QStringLiteral(".so")))
    {
    }
};

// The copy that workers currently add through; replaced by the owner after every reset, the way
// the manager gives each new query's jobs their own copies.
class CurrentCopy
{
public:
    void set(const QSharedPointer<RunnerContext> &copy)
    {
        QMutexLocker locker(&m_mutex);
        m_copy = copy;
    }
    QSharedPointer<RunnerContext> get()
    {
        QMutexLocker locker(&m_mutex);
        return m_copy;
    }

private:
    QMutex m_mutex;
    QSharedPointer<RunnerContext> m_copy;
};

class ContextConcurrencyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addResetAndRead();
};

void ContextConcurrencyTest::addResetAndRead()
{
    FlagRunner uniqueRunner(QStringLiteral("unique"), true, false);
    FlagRunner weakResults(QStringLiteral("weak"), true, true);
    FlagRunner otherUnique(QStringLiteral("other"), true, false);
    FlagRunner plainRunner(QStringLiteral("plain"), false, false);
    const QList<AbstractRunner *> runners { &uniqueRunner, &weakResults, &otherUnique, &plainRunner };

    RunnerContext owner;
    owner.setQuery(QStringLiteral("q0"));
    // Launch counts for some ids, so that additions also boost (and detach) matches.
    for (int i = 0; i < 20; i += 3) {
        QueryMatch counted(&uniqueRunner);
        counted.setId(QStringLiteral("m%1").arg(i));
        owner.run(counted);
    }

    CurrentCopy current;
    // Copies are made on the owner's thread, as the manager makes them for its jobs.
    current.set(QSharedPointer<RunnerContext>(new RunnerContext(owner)));

    std::atomic<bool> stop { false };
    std::atomic<int> added { 0 };
    std::atomic<int> reads { 0 };
    std::atomic<int> wrongTypes { 0 };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            int n = 0;
            while (!stop.load()) {
                const QSharedPointer<RunnerContext> copy = current.get();
                QList<QueryMatch> batch;
                for (int i = 0; i < 5; ++i, ++n) {
                    QueryMatch m(runners.at((t + i) % runners.size()));
                    m.setId(QStringLiteral("m%1").arg((n * 7 + t) % 20));
                    m.setText(QStringLiteral("t%1").arg(n));
                    m.setRelevance(0.1 * (i + 1));
                    batch.append(m);
                }
                if (copy->addMatches(batch)) {
                    added.fetch_add(1);
                }
                copy->addMatch(batch.first());
            }
        }));
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back(QThread::create([&] {
            while (!stop.load()) {
                const QSharedPointer<RunnerContext> copy = current.get();
                const QList<QueryMatch> seen = copy->matches();
                // Touch every field a front end reads; the sanitizers judge the reads.
                qreal sum = 0;
                for (const QueryMatch &m : seen) {
                    sum += m.relevance() + m.text().size() + m.id().size();
                }
                reads.fetch_add(sum >= 0 ? 1 : 0);
                copy->match(QStringLiteral("m3"));
                copy->isValid();
                // The type is worked out by whichever thread asks first; every reader sees it.
                const RunnerContext::Type type = copy->type();
                if (copy->query() == QLatin1String("/") && type != RunnerContext::Directory) {
                    wrongTypes.fetch_add(1);
                }
                copy->mimeType();
            }
        }));
    }
    for (auto &thread : threads) {
        thread->start();
    }
    auto joinAll = qScopeGuard([&] {
        stop.store(true);
        for (auto &thread : threads) {
            thread->wait();
        }
    });

    // The owner resets repeatedly, as new queries arrive, and hands out fresh copies.
    for (int round = 1; round <= 300; ++round) {
        owner.setQuery(round % 3 == 0 ? QStringLiteral("/") : QStringLiteral("q%1").arg(round));
        current.set(QSharedPointer<RunnerContext>(new RunnerContext(owner)));
        if (round % 50 == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(!owner.matches().isEmpty(), 30000);
        }
    }
    // Let the workers fill the final live record for a while, then stop them.
    const int before = added.load();
    QTRY_VERIFY_WITH_TIMEOUT(added.load() > before + 200, 30000);
    joinAll.dismiss();
    stop.store(true);
    for (auto &thread : threads) {
        thread->wait();
    }
    current.set({});

    const QList<QueryMatch> matches = owner.matches();
    QVERIFY(!matches.isEmpty());
    QSet<QString> uniqueIds;
    int plain = 0;
    for (const QueryMatch &m : matches) {
        QVERIFY(m.isValid());
        if (m.runner() == &plainRunner) {
            ++plain;
            continue;
        }
        QVERIFY2(!uniqueIds.contains(m.id()), qPrintable(QStringLiteral("id listed twice: ") + m.id()));
        uniqueIds.insert(m.id());
    }
    QVERIFY(plain > 0);
    QVERIFY(reads.load() > 0);
    QCOMPARE(wrongTypes.load(), 0);
    // Every boosted match carries its launch count's raise; unboosted ones keep relevances of the batch.
    for (const QueryMatch &m : matches) {
        if (m.id() == QLatin1String("m3") && m.runner() != &plainRunner) {
            QVERIFY(m.relevance() > 0.1);
        }
    }
}

QTEST_GUILESS_MAIN(ContextConcurrencyTest)

#include "tst_contextconcurrency.moc"
