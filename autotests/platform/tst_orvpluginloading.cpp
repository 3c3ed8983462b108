/*
 * Checks how plugin records are found and how factories and objects are made from them, using
 * libraries in two folder trees and two static plugins. A typical test searches a folder for
 * records, picks one by id and hands it to OrvPluginFactory, then compares the result with the
 * warnings caught meanwhile. Searching must leave libraries unloaded, while instantiating loads
 * them into the process that all tests share, so the order of the test functions matters. Library
 * paths are shared state too and are set afresh before each test.
 */
#include "warningcapture.h"
#include <orvpluginfactory.h>
#include <orvpluginmetadata.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPluginLoader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// Built as a static library without self-registration: this program registers it.
ORV_IMPORT_STATIC_PLUGIN(imported_factory, "orvstatictest", "importedname")

char *toString(const OrvPluginMetaData &data)
{
    // Compact JSON keeps the whole record on one line of the failure message.
    const QByteArray json = QJsonDocument(data.rawData()).toJson(QJsonDocument::Compact);
    // QTest frees this text with delete[], so it has to be a copy made with new[], as qstrdup
    // makes. The QByteArray itself is a temporary that ends with this statement.
    return qstrdup(
        QByteArray("OrvPluginMetaData(" + data.fileName().toUtf8() + ", " + json + ')').constData());
}

namespace {

// The build has to define both macros as string literals, since QStringLiteral accepts nothing
// else.
const QString path1 = QStringLiteral(ORV_TEST_PLUGIN_PATH1);
const QString path2 = QStringLiteral(ORV_TEST_PLUGIN_PATH2);
// A relative folder, looked up under the library paths.
const QString testPlugins = QStringLiteral("tern5/testplugins");
// Built from the constants above, which have to stay above: objects in one source file are
// initialised in the order of their declaration.
const QString dir1 = path1 + QLatin1Char('/') + testPlugins;
const QString dir2 = path2 + QLatin1Char('/') + testPlugins;

// Keeps the order of the records, so comparing the result also checks the order in which a search
// returns them.
QStringList fileNames(const QVector<OrvPluginMetaData> &plugins)
{
    QStringList names;
    for (const OrvPluginMetaData &data : plugins) {
        names.append(data.fileName());
    }
    return names;
}

// Loads the file with a plain QPluginLoader to get the reason Qt gives for a failure. That text
// varies with the platform, so loadFailures_data() builds its expected messages from it instead of
// spelling them out.
QString loaderError(const QString &fileName)
{
    QPluginLoader loader(fileName);
    loader.load();
    return loader.errorString();
}

} // namespace

// QTest runs private slots in the order of their declaration. The checks that files of dir1 are
// not loaded stand before instantiate(), which loads goodplugin.so and idplugin.so from there. The
// goodplugin.so in dir2 must stay unloaded until concurrentInstantiation(), so a new test that
// instantiates that copy belongs after it.
class OrvPluginLoadingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode points the standard locations at separate test folders, away from the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each test function and each data row, so a test may change the library paths
    // without putting them back, as folders() and staticPlugins() do.
    void init() { QCoreApplication::setLibraryPaths({ path1, path2 }); }

    // Runs first, before any test function has loaded a plugin.
    void findPluginsSkipsBadFiles()
    {
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        const QVector<OrvPluginMetaData> plugins = OrvPluginMetaData::findPlugins(testPlugins);

        // dir2 holds a goodplugin.so too, but the copy under the first library path hides it. A
        // mismatch here leaves the function, which keeps at(0) and at(1) below within range.
        QCOMPARE(fileNames(plugins),
            QStringList({ dir1 + QStringLiteral("/goodplugin.so"), dir1 + QStringLiteral("/idplugin.so") }));
        const QString iidWarning = QStringLiteral(
            "its interface id is \"org.tern5.SomethingElse\", not \"org.tern5.OrvPluginFactory\"");
        // Each rejected file gives one warning with its own reason, in the order of the file
        // names.
        QCOMPARE(capture.warnings(),
            QStringList({
                QStringLiteral("Skipping %1/emptymeta.so: it has no metadata").arg(dir1),
                QStringLiteral("Skipping %1/libfoo.so: not a plugin").arg(dir1),
                QStringLiteral("Skipping %1/notaplugin.so: not a plugin").arg(dir1),
                QStringLiteral("Skipping %1/otheriid.so: %2").arg(dir1, iidWarning),
            }));

        for (const OrvPluginMetaData &data : plugins) {
            QVERIFY(!data.isStaticPlugin());
            QCOMPARE(data.metaDataFileName(), data.fileName());
            // Loaders for the same file share the state of its library, so a fresh one shows
            // whether the search has loaded it.
            QVERIFY2(!QPluginLoader(data.fileName()).isLoaded(), qPrintable(data.fileName()));
        }
        const OrvPluginMetaData &good = plugins.at(0);
        // goodplugin.so sets no id of its own, so its id is the base name of the file.
        QCOMPARE(good.pluginId(), QStringLiteral("goodplugin"));
        QCOMPARE(good.name(), QStringLiteral("Good plugin"));
        QCOMPARE(good.iconName(), QStringLiteral("system-search"));
        QCOMPARE(good.serviceTypes(), QStringList { QStringLiteral("Tern5/Test") });
        QVERIFY(good.isEnabledByDefault());
        QCOMPARE(good.value(QStringLiteral("X-Count"), 0), 42);
        QCOMPARE(good.value(QStringLiteral("X-Flag"), false), true);
        // The opposite case: idplugin.so sets an id that differs from its file name, so later
        // tests can tell a lookup by id from one by name.
        QCOMPARE(plugins.at(1).pluginId(), QStringLiteral("explicit-id"));
    }

    // What a file holds is read once and kept while the file stays as it is: a file written over,
    // even to the same name, is read again.
    void replacedFileIsReadAgain()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(testPlugins);
        QVERIFY(QDir().mkpath(folder));
        const QString swap = folder + QStringLiteral("/swap.so");
        // The folder is absolute, so this searches the temporary folder alone, whatever library
        // paths are set.
        const auto idsNow = [&] {
            QStringList result;
            const QVector<OrvPluginMetaData> plugins = OrvPluginMetaData::findPlugins(folder);
            for (const OrvPluginMetaData &data : plugins) {
                result.append(data.pluginId());
            }
            return result;
        };
        // The one names its id; the other takes the file's name.
        QVERIFY(QFile::copy(dir1 + QStringLiteral("/idplugin.so"), swap));
        QCOMPARE(idsNow(), QStringList { QStringLiteral("explicit-id") });
        // Nothing has touched the file since the last search, so what was kept must give the same
        // answer.
        QCOMPARE(idsNow(), QStringList { QStringLiteral("explicit-id") });
        // Written over in place, as an install does.
        QFile source(dir1 + QStringLiteral("/goodplugin.so"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QFile target(swap);
        // QFile::copy refuses to replace an existing file, so the new bytes go in through a second
        // QFile on the same path.
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(target.write(source.readAll()) > 0);
        // Closing flushes what is still buffered, so the search below meets a complete library.
        target.close();
        // The new contents have no id and fall back to the base name of swap.so. Contents kept
        // from before would still give "explicit-id".
        QCOMPARE(idsNow(), QStringList { QStringLiteral("swap") });
    }

    void firstPathWins_data()
    {
        QTest::addColumn<QStringList>("libraryPaths");
        QTest::addColumn<QString>("winner");

        QTest::newRow("first path first") << QStringList { path1, path2 } << dir1;
        QTest::newRow("second path first") << QStringList { path2, path1 } << dir2;
    }

    void firstPathWins()
    {
        QFETCH(QStringList, libraryPaths);
        QFETCH(QString, winner);

        // Overrides the order that init() has set for this row.
        QCoreApplication::setLibraryPaths(libraryPaths);
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        // Both folders hold a goodplugin.so, so the filter leaves one id for which the order of
        // the paths decides. With { path2, path1 } the single record has to come from dir2.
        const QVector<OrvPluginMetaData> plugins = OrvPluginMetaData::findPlugins(testPlugins,
            [](const OrvPluginMetaData &data) { return data.pluginId() == QLatin1String("goodplugin"); });
        QCOMPARE(fileNames(plugins), QStringList { winner + QStringLiteral("/goodplugin.so") });
    }

    void filter()
    {
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        const auto ids = [](const QVector<OrvPluginMetaData> &plugins) {
            QStringList result;
            for (const OrvPluginMetaData &data : plugins) {
                result.append(data.pluginId());
            }
            return result;
        };
        // The filter sees complete records, so it can select by any metadata, here by service
        // type. idplugin.so passes the search but not this filter.
        QCOMPARE(ids(OrvPluginMetaData::findPlugins(testPlugins,
                     [](const OrvPluginMetaData &data) {
                         return data.serviceTypes().contains(QLatin1String("Tern5/Test"));
                     })),
            QStringList { QStringLiteral("goodplugin") });
        QCOMPARE(
            ids(OrvPluginMetaData::findPlugins(testPlugins, [](const OrvPluginMetaData &) { return false; })),
            QStringList());
        // Rejecting the winner does not bring back the copy it shadows.
        QCOMPARE(ids(OrvPluginMetaData::findPlugins(testPlugins,
                     [](const OrvPluginMetaData &data) { return data.fileName().startsWith(dir2); })),
            QStringList());
    }

    void folders()
    {
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        QCOMPARE(OrvPluginMetaData::findPluginById(testPlugins, QStringLiteral("explicit-id")).fileName(),
            dir1 + QStringLiteral("/idplugin.so"));
        // "idplugin" is the base name of the file, but an explicit id takes its place, so the name
        // finds nothing and an invalid record comes back.
        QVERIFY(!OrvPluginMetaData::findPluginById(testPlugins, QStringLiteral("idplugin")).isValid());
        QVERIFY(OrvPluginMetaData::findPlugins(QStringLiteral("tern5/nosuchfolder")).isEmpty());
        // Sub-folders are not searched.
        QVERIFY(OrvPluginMetaData::findPlugins(QStringLiteral("tern5")).isEmpty());

        // An absolute folder is searched without the library paths.
        QCoreApplication::setLibraryPaths({});
        QCOMPARE(fileNames(OrvPluginMetaData::findPlugins(dir2)),
            QStringList { dir2 + QStringLiteral("/goodplugin.so") });
        // A relative folder has nowhere to be looked up once the library paths are empty.
        QVERIFY(OrvPluginMetaData::findPlugins(testPlugins).isEmpty());
    }

    void metaDataFromLibrary()
    {
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        const QString file = dir1 + QStringLiteral("/idplugin.so");
        const OrvPluginMetaData fromFile(file);
        QCOMPARE(capture.warnings(), QStringList());
        // Reading one file directly and finding it through a search must give equal records.
        QCOMPARE(fromFile, OrvPluginMetaData::findPluginById(testPlugins, QStringLiteral("explicit-id")));
        QCOMPARE(fromFile.metaDataFileName(), file);

        const QPluginLoader loader(file);
        QCOMPARE(OrvPluginMetaData(loader), fromFile);
        // Building the record reads the metadata without loading the library. This holds as long
        // as no earlier test has instantiated idplugin.so.
        QVERIFY(!loader.isLoaded());

        const QString textFile = dir1 + QStringLiteral("/libfoo.so");
        // A second capture starts here, so the expected list below covers the reading of the text
        // file alone. Its message differs from the "Skipping" one of a folder search.
        const WarningCapture textFileCapture("tern5.platform", WarningCapture::Swallow);
        QVERIFY(!OrvPluginMetaData(textFile).isValid());
        QCOMPARE(
            textFileCapture.warnings(), QStringList { QStringLiteral("%1 is not a plugin").arg(textFile) });
    }

    void staticPlugins()
    {
        const QVector<OrvPluginMetaData> plugins
            = OrvPluginMetaData::findPlugins(QStringLiteral("orvstatictest"));
        QStringList names = fileNames(plugins);
        // Sorted first, so that the test does not depend on the order in which static plugins were
        // registered.
        std::sort(names.begin(), names.end());
        QCOMPARE(names,
            QStringList({ QStringLiteral("orvstatictest/importedname"),
                QStringLiteral("orvstatictest/selfregistered") }));
        for (const OrvPluginMetaData &data : plugins) {
            QVERIFY(data.isStaticPlugin());
            QCOMPARE(data.metaDataFileName(), data.fileName());
            // No "Id" in their JSON: the registered name is the id.
            QCOMPARE(data.pluginId(), data.fileName().section(QLatin1Char('/'), 1));
            QVERIFY(data.name().endsWith(QLatin1String("static plugin")));
        }

        // "orvstatic" is a mere prefix of the registered folder name, and a prefix must not match.
        QVERIFY(OrvPluginMetaData::findPlugins(QStringLiteral("orvstatic")).isEmpty());
        QCoreApplication::setLibraryPaths({});
        // Static plugins are found without any library path.
        QCOMPARE(OrvPluginMetaData::findPlugins(QStringLiteral("orvstatictest")).size(), 2);

        // A name can be registered once.
        OrvPluginMetaData::registerStaticPlugin(QStringLiteral("orvstatictest"),
            QStringLiteral("importedname"), qt_static_plugin_imported_factory());
        QCOMPARE(OrvPluginMetaData::findPlugins(QStringLiteral("orvstatictest")).size(), 2);
    }

    void instantiate_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("className");
        // False for a class whose constructor takes just parent and arguments: it is given no
        // record, so its "receivedId" stays empty.
        QTest::addColumn<bool>("getsRecord");

        QTest::newRow("library") << testPlugins << "goodplugin"
                                 << "GoodPluginObject" << true;
        QTest::newRow("library, (parent, args) constructor") << testPlugins << "explicit-id"
                                                             << "LegacyPluginObject" << false;
        QTest::newRow("static, self-registered") << "orvstatictest"
                                                 << "selfregistered"
                                                 << "SelfRegisteredObject" << true;
        QTest::newRow("static, imported") << "orvstatictest"
                                          << "importedname"
                                          << "ImportedObject" << true;
    }

    void instantiate()
    {
        QFETCH(QString, folder);
        QFETCH(QString, id);
        QFETCH(QString, className);
        QFETCH(bool, getsRecord);

        // The lambda ends the first capture with the lookup, whose warnings about the bad files
        // are no concern here. The second capture then sees what instantiating reports, which must
        // be nothing.
        const OrvPluginMetaData data = [&] {
            const WarningCapture silence("tern5.platform", WarningCapture::Swallow);
            return OrvPluginMetaData::findPluginById(folder, id);
        }();
        QVERIFY(data.isValid());
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        QObject parent;
        // The second argument carries the record itself in a QVariant, so the test also covers
        // passing records as plugin arguments.
        const QVariantList args { data.metaDataFileName(), QVariant::fromValue(data) };
        const OrvPluginFactory::Result<QObject> result
            = OrvPluginFactory::instantiatePlugin<QObject>(data, &parent, args);
        QVERIFY2(result, qPrintable(result.errorText));
        // Success has an error reason of its own, next to an empty text.
        QCOMPARE(result.errorReason, OrvPluginFactory::NO_PLUGIN_ERROR);
        QCOMPARE(result.errorText, QString());
        QCOMPARE(QString::fromLatin1(result.plugin->metaObject()->className()), className);
        QCOMPARE(result.plugin->parent(), &parent);
        QCOMPARE(result.plugin->property("receivedArgs").toList(), args);
        QCOMPARE(result.plugin->property("receivedId").toString(), getsRecord ? id : QString());
        QCOMPARE(capture.warnings(), QStringList());
    }

    void wrongClass()
    {
        const OrvPluginMetaData data = [] {
            const WarningCapture silence("tern5.platform", WarningCapture::Swallow);
            return OrvPluginMetaData::findPluginById(testPlugins, QStringLiteral("goodplugin"));
        }();
        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        QObject parent;
        // The factory makes a GoodPluginObject, which is not a QTimer, so the request fails
        // although the library loads.
        const OrvPluginFactory::Result<QTimer> result
            = OrvPluginFactory::instantiatePlugin<QTimer>(data, &parent);
        QVERIFY(!result);
        QCOMPARE(result.errorReason, OrvPluginFactory::INVALID_FACTORY_INSTANTIATION);
        const QString text = QStringLiteral("OrvPluginFactory could not create a QTimer instance from ")
            + dir1 + QStringLiteral("/goodplugin.so");
        // One text is expected in three places: both error strings of the result and the single
        // warning.
        QCOMPARE(result.errorText, text);
        QCOMPARE(result.errorString, text);
        // The object that was built is gone again.
        QCOMPARE(parent.children(), QObjectList());
        QCOMPARE(capture.warnings(), QStringList { text });
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<OrvPluginFactory::ResultErrorReason>("reason");
        QTest::addColumn<QString>("text");

        // Two files that are no plugins and one that does not exist share a reason. Their texts
        // differ in the part after the path, which comes from Qt.
        for (const char *name : { "notaplugin.so", "libfoo.so", "missing.so" }) {
            const QString file = dir1 + QLatin1Char('/') + QLatin1String(name);
            QTest::newRow(name)
                << file << OrvPluginFactory::INVALID_PLUGIN
                << QStringLiteral("Could not load plugin from %1: %2").arg(file, loaderError(file));
        }
        // This one is a real plugin with another interface id, so the failure concerns the factory
        // and not the loading.
        const QString otherIid = dir1 + QStringLiteral("/otheriid.so");
        QTest::newRow("otheriid.so")
            << otherIid << OrvPluginFactory::INVALID_FACTORY
            << QStringLiteral("The plugin %1 does not provide an OrvPluginFactory").arg(otherIid);
    }

    void loadFailures()
    {
        QFETCH(QString, file);
        QFETCH(OrvPluginFactory::ResultErrorReason, reason);
        QFETCH(QString, text);

        const WarningCapture capture("tern5.platform", WarningCapture::Swallow);
        // Built by hand, the record is valid without the file being read, so the failure arises in
        // instantiatePlugin(). The key just keeps the JSON from being empty.
        const OrvPluginMetaData data(QJsonObject { { QStringLiteral("X-Key"), 1 } }, file);
        QObject parent;
        const OrvPluginFactory::Result<QObject> result
            = OrvPluginFactory::instantiatePlugin<QObject>(data, &parent);
        QVERIFY(!result);
        QCOMPARE(result.errorReason, reason);
        QCOMPARE(result.errorText, text);
        QCOMPARE(result.errorString, text);
        QCOMPARE(capture.warnings(), QStringList { text });
        QCOMPARE(parent.children(), QObjectList());
    }

    // Creation goes by the record's file: a factory whose library carries no metadata still works, and a
    // class with only a (QObject *parent) constructor is built with it.
    void loadWithoutEmbeddedMetaData()
    {
        // A folder search skips emptymeta.so, so the record is put together by hand.
        const OrvPluginMetaData data(
            QJsonObject { { QStringLiteral("X-Key"), 1 } }, dir1 + QStringLiteral("/emptymeta.so"));
        QObject parent;
        const OrvPluginFactory::Result<QObject> result
            = OrvPluginFactory::instantiatePlugin<QObject>(data, &parent);
        QVERIFY2(result, qPrintable(result.errorText));
        QCOMPARE(result.plugin->metaObject()->className(), "EmptyMetaObject");
        QCOMPARE(result.plugin->parent(), &parent);
    }

    // Several threads load one plugin for the first time at once: one factory, every object built.
    void concurrentInstantiation()
    {
        // Other tests load the copy in dir1, so this one takes the copy in dir2. The check below
        // makes sure that its first load really happens in the threads.
        const OrvPluginMetaData data(dir2 + QStringLiteral("/goodplugin.so"));
        QVERIFY(data.isValid());
        QVERIFY(!QPluginLoader(data.fileName()).isLoaded());

        constexpr int threadCount = 8;
        constexpr int rounds = 10;
        std::atomic<int> created { 0 };
        // One slot for each thread and round, 80 in all, sized before the threads start. Thread 3
        // in round 4 writes slot 3 * 10 + 4 = 34, so no two threads share a slot and no lock is
        // needed.
        QVector<OrvPluginFactory *> factories(threadCount * rounds, nullptr);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < threadCount; ++i) {
            // i is captured by value, because the loop goes on changing it while the thread lives.
            threads.emplace_back(QThread::create([&, i] {
                for (int round = 0; round < rounds; ++round) {
                    factories[i * rounds + round] = OrvPluginFactory::loadFactory(data).plugin;
                    // No parent is given: a QObject and its parent must live in the same thread.
                    // The argument is the thread's number, so a mix-up between threads would show.
                    const auto result = OrvPluginFactory::instantiatePlugin<QObject>(data, nullptr, { i });
                    if (result && result.plugin->property("receivedArgs").toList() == QVariantList { i }) {
                        ++created;
                    }
                    // Without a parent the object is this thread's to delete; after a failure the
                    // pointer is null and nothing happens.
                    delete result.plugin;
                }
            }));
        }
        // Started in a loop of their own, once all threads exist, to bring the first loads close
        // together.
        for (const auto &thread : threads) {
            thread->start();
        }
        // The results are read after all threads have ended, so the plain pointers in factories
        // need no further guard.
        for (const auto &thread : threads) {
            QVERIFY(thread->wait(60000));
        }
        QCOMPARE(created.load(), threadCount * rounds);
        OrvPluginFactory *factory = factories.first();
        QVERIFY(factory);
        // With the first entry known not to be null, 80 equal entries mean that every round got
        // the same factory.
        QCOMPARE(std::count(factories.cbegin(), factories.cend(), factory), qsizetype(factories.size()));
        QCOMPARE(factory->metaData(), data);

        // create<T>() on the factory itself uses the factory's own record.
        QObject parent;
        QObject *object = factory->create<QObject>(&parent, { 7 });
        QVERIFY(object);
        QCOMPARE(object->parent(), &parent);
        QCOMPARE(object->property("receivedId").toString(), QStringLiteral("goodplugin"));
        // A failed create() must leave nothing behind: the parent still has the one child made
        // above.
        QCOMPARE(factory->create<QTimer>(&parent), nullptr);
        QCOMPARE(parent.children().size(), 1);
    }
};

QTEST_GUILESS_MAIN(OrvPluginLoadingTest)

#include "tst_orvpluginloading.moc"
