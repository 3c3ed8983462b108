// One of several front ends sharing a state file: it runs RUNS matches of each of its own two ids
// ("<tag>-a" and "<tag>-b"), completing a session after every run, so that every run is written to
// the file while the other processes write theirs. Prints "done" at the end.

#include "delayrunner.h"

#include <querymatch.h>
#include <runnermanager.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

// "history TERM [wait]": runs the match of one query TERM, so that TERM enters the history. With
// "wait", the manager reads the state first, prints "ready" and waits for a line on standard input
// before it runs the query, so that another process can write the file in between.
static int runHistory(const QString &term, bool wait)
{
    Lumora::RunnerManager manager(QStringLiteral("statewritersrc"));
    manager.loadRunner(delayRunnerData(QStringLiteral("delayrunner")));
    // Reads the state as it is now.
    manager.history();
    if (wait) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) {
            return 1;
        }
    }
    QEventLoop loop;
    QObject::connect(&manager, &Lumora::RunnerManager::queryFinished, &loop, &QEventLoop::quit);
    manager.launchQuery(term);
    loop.exec();
    if (manager.matches().isEmpty()) {
        std::fprintf(stderr, "no match for %s\n", qPrintable(term));
        return 1;
    }
    manager.runMatch(manager.matches().constFirst());
    manager.matchSessionComplete();
    std::printf("done\n");
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("history")) {
        return runHistory(args.at(2), args.size() > 3 && args.at(3) == QLatin1String("wait"));
    }
    bool ok = false;
    const int runs = args.size() == 3 ? args.at(2).toInt(&ok) : 0;
    if (!ok || runs <= 0) {
        std::fprintf(stderr, "usage: statewriter_child TAG RUNS\n");
        return 2;
    }
    const QString tag = args.at(1);

    Lumora::RunnerManager manager(QStringLiteral("statewritersrc"));
    manager.loadRunner(delayRunnerData(QStringLiteral("delayrunner")));
    if (manager.runners().size() != 1) {
        std::fprintf(stderr, "the runner did not load\n");
        return 1;
    }
    Lumora::AbstractRunner *runner = manager.runners().constFirst();
    const QStringList ids { tag + QStringLiteral("-a"), tag + QStringLiteral("-b") };
    for (int i = 0; i < runs; ++i) {
        for (const QString &id : ids) {
            Lumora::QueryMatch match(runner);
            match.setId(id);
            match.setText(id);
            manager.setupMatchSession();
            manager.runMatch(match);
            manager.matchSessionComplete();
        }
    }
    std::printf("done\n");
    return 0;
}
