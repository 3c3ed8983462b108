// A front end that never stops: it types queries, runs the match of each, and ends every session,
// which writes the launch counts and the history. The test kills it at random moments.
//
// After every completed session it prints "session <n>" with the launch count it expects on disk
// for each query, so the test can tell what at least must have survived.

#include "delayrunner.h"

#include <querymatch.h>
#include <runnermanager.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Lumora::RunnerManager manager(QStringLiteral("statekillrc"));
    manager.loadRunner(delayRunnerData(QStringLiteral("delayrunner")));
    const QStringList queries { QStringLiteral("fooDelay1"), QStringLiteral("fooDelay2"),
        QStringLiteral("fooDelay3") };
    for (int session = 1;; ++session) {
        const QString query = queries.at(session % queries.size());
        QEventLoop loop;
        const auto connection
            = QObject::connect(&manager, &Lumora::RunnerManager::queryFinished, &loop, &QEventLoop::quit);
        manager.launchQuery(query);
        loop.exec();
        QObject::disconnect(connection);
        const QList<Lumora::QueryMatch> matches = manager.matches();
        if (matches.isEmpty()) {
            std::fprintf(stderr, "no match for %s\n", qPrintable(query));
            return 1;
        }
        manager.runMatch(matches.first());
        manager.matchSessionComplete();
        // A fresh query next time: the same text twice in a row would start nothing.
        manager.reset();
        std::printf("session %d\n", session);
        std::fflush(stdout);
    }
}
