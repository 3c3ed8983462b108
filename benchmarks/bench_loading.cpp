// Loading runners.
//
// 1. Discovering and loading 200 real plugin libraries (copies of the sample runner) through the
//    manager, against QPluginLoader::metaData() plus instance() over 200 other copies of the same
//    file, so that both sides load libraries for the first time.
// 2. reloadConfiguration() with the 200 runners loaded and nothing changed: no runner is created
//    again; the time is printed.

#include <abstractrunner.h>
#include <runnermanager.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPluginLoader>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("none")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    const QString root = QStringLiteral(TERN5_BENCH_PLUGIN_ROOT);

    // Baseline: what Qt itself does for each file.
    const QDir baselineDir(root + QStringLiteral("/baseline/tern5/findra"));
    const QStringList files = baselineDir.entryList({ QStringLiteral("*.so") }, QDir::Files);
    QElapsedTimer timer;
    timer.start();
    int instances = 0;
    for (const QString &file : files) {
        QPluginLoader loader(baselineDir.filePath(file));
        if (!loader.metaData().isEmpty() && loader.instance()) {
            ++instances;
        }
    }
    const double baselineMs = timer.nsecsElapsed() / 1e6;

    // The manager: discovery in the plugin folder, enable checks, factory, runner objects, init().
    QCoreApplication::setLibraryPaths({ root + QStringLiteral("/manager") });
    Lumora::RunnerManager manager(home.filePath(QStringLiteral("benchrc")));
    timer.restart();
    manager.runner(QStringLiteral("benchsample0"));
    const double managerMs = timer.nsecsElapsed() / 1e6;
    const QList<Lumora::AbstractRunner *> loaded = manager.runners();

    std::printf("loading: %d plugins: manager %.1f ms (%d runners), baseline QPluginLoader %.1f ms (%d "
                "instances), ratio %.2f (target <= 3.00)\n",
        int(files.size()), managerMs, int(loaded.size()), baselineMs, instances, managerMs / baselineMs);

    timer.restart();
    manager.reloadConfiguration();
    const double reloadMs = timer.nsecsElapsed() / 1e6;
    const QList<Lumora::AbstractRunner *> after = manager.runners();
    const bool same = QSet<Lumora::AbstractRunner *>(loaded.cbegin(), loaded.cend())
        == QSet<Lumora::AbstractRunner *>(after.cbegin(), after.cend());
    std::printf("reload: %d runners, nothing changed: %.1f ms, runners kept: %s\n", int(after.size()),
        reloadMs, same ? "all" : "NO");
    return same && loaded.size() == files.size() ? 0 : 1;
}
