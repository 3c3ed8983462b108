#ifndef TERN5_MANAGERFIXTURE_H
#define TERN5_MANAGERFIXTURE_H

// Managers over test runners, each with a configuration file of its own, and the queries tests run
// through a manager or through one runner.
//
//     ManagerFixture m_managers;                       // a member of the test object
//     QVERIFY(m_managers.isValid());                   // in initTestCase()
//     auto manager = m_managers.newManager({ delayRunnerData(QStringLiteral("delay")) });
//     QVERIFY(queryAndWait(*manager, QStringLiteral("abc")));
//
// The files live in a temporary folder of the fixture's, so managers made one after the other
// never share settings; the state file (history, launch counts) is the shared one of the test's
// data folder unless the manager is asked to keep it in its configuration file.

#include <abstractrunner.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvpluginmetadata.h>
#include <runnercontext.h>
#include <runnermanager.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

class ManagerFixture
{
public:
    enum StateLocation {
        // The data folder's state file, as a front end's manager keeps it.
        SharedStateFile,
        // The manager's own configuration file, in a group not marked as moved to the state file.
        OwnConfigFile,
    };

    bool isValid() const { return m_dir.isValid(); }

    // A name for a file in the fixture's folder that no earlier call gave: "<stem><n>".
    QString newConfigFile(const QString &stem = QStringLiteral("managerrc"))
    {
        return m_dir.filePath(stem + QString::number(++m_files));
    }

    // A manager over a new configuration file with @p runners loaded, in order.
    std::unique_ptr<Lumora::RunnerManager> newManager(const QList<OrvPluginMetaData> &runners)
    {
        return newManager(newConfigFile(), runners);
    }

    // A manager over @p file (used as it stands) with @p runners loaded, in order.
    static std::unique_ptr<Lumora::RunnerManager> newManager(
        const QString &file, const QList<OrvPluginMetaData> &runners, StateLocation state = SharedStateFile)
    {
        if (state == OwnConfigFile) {
            OrvConfig config(file, OrvConfig::SimpleConfig);
            config.group("LumoraRunnerManager").writeEntry("migrated", false);
            config.sync();
        }
        auto manager = std::make_unique<Lumora::RunnerManager>(file);
        for (const OrvPluginMetaData &data : runners) {
            manager->loadRunner(data);
        }
        return manager;
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Launches @p query (for @p runnerId alone, when given) and waits for the manager's queryFinished;
// false when it did not come within @p timeout ms. The matches are then manager.matches().
inline bool queryAndWait(Lumora::RunnerManager &manager, const QString &query,
    const QString &runnerId = QString(), int timeout = 20000)
{
    QSignalSpy finished(&manager, &Lumora::RunnerManager::queryFinished);
    manager.launchQuery(query, runnerId);
    return QTest::qWaitFor([&] { return !finished.isEmpty(); }, timeout);
}

// queryAndWait(), then the manager's matches best first (in the match ordering, ties in the order
// they came); none when the query did not finish within @p timeout ms.
inline QList<Lumora::QueryMatch> queryBestFirst(Lumora::RunnerManager &manager, const QString &query,
    const QString &runnerId = QString(), int timeout = 30000)
{
    if (!queryAndWait(manager, query, runnerId, timeout)) {
        return {};
    }
    QList<Lumora::QueryMatch> matches = manager.matches();
    std::stable_sort(matches.begin(), matches.end(),
        [](const Lumora::QueryMatch &a, const Lumora::QueryMatch &b) { return b < a; });
    return matches;
}

// One query through @p runner on this thread, as a job would run it: the matches it added.
inline QList<Lumora::QueryMatch> matchOnce(Lumora::AbstractRunner &runner, const QString &query)
{
    Lumora::RunnerContext context;
    context.setQuery(query);
    runner.match(context);
    return context.matches();
}

#endif
