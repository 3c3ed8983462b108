#include "sampleremote.h"

#include <QCoreApplication>

#include <cstdio>

// sampleremote BUSNAME [ANYTHING]
// A second argument, whatever its text, turns on reporting of the Config and Teardown calls.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.at(1).isEmpty()) {
        std::fprintf(stderr, "Usage: %s BUSNAME [show-lifecycle-calls]\n",
            qPrintable(args.value(0, QStringLiteral("sampleremote"))));
        return 1;
    }
    SampleRemote remote(args.at(1), args.size() == 3);
    return app.exec();
}
