// What a program that links the runner library pays before it does anything of its own: it loads
// the Qt libraries the library's public API needs (widgets for QAction, the GUI module for QIcon,
// D-Bus), and nothing else. bench_applications_peer times it beside findra and the desktop's own
// search.

#include <QAction>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char **)
{
    // Never taken: the calls only keep the libraries linked, as findra's use of them does.
    if (argc > 100) {
        QAction action(nullptr);
        return QDBusConnection::sessionBus().isConnected() ? 1 : 0;
    }
    std::puts("loaded");
    return 0;
}
