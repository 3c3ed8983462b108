// One of several front ends sharing a state file: it runs RUNS matches of each of its own two ids
// ("<tag>-a" and "<tag>-b"), completing a session after every run, so that every run is written to
// the file while the other processes write theirs. Prints "done" at the end.

#include "delayrunner.h"

#include <querymatch.h>
#include <runnermanager.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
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
