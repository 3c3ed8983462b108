#include "sampleremote.h"

#include <QCoreApplication>

#include <cstdio>

// sampleremote [--match-delay=MSEC] BUSNAME [ANYTHING]
// A second argument, whatever its text, turns on reporting of the Config and Teardown calls.
// --match-delay makes every Match take that long before it answers; the service does nothing else
// meanwhile, as a slow single-threaded service would.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString delayOption = QStringLiteral("--match-delay=");
    int matchDelay = 0;
    if (args.size() > 1 && args.at(1).startsWith(delayOption)) {
        bool ok = false;
        matchDelay = args.takeAt(1).mid(delayOption.size()).toInt(&ok);
        if (!ok || matchDelay < 0) {
            matchDelay = -1;
        }
    }
    if (args.size() < 2 || args.at(1).isEmpty() || matchDelay < 0) {
        std::fprintf(stderr, "Usage: %s [--match-delay=MSEC] BUSNAME [show-lifecycle-calls]\n",
            qPrintable(args.value(0, QStringLiteral("sampleremote"))));
        return 1;
    }
    SampleRemote remote(args.at(1), args.size() == 3);
    remote.setMatchDelay(matchDelay);
    return app.exec();
}
