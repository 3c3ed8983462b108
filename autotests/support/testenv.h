#ifndef TERN5_TESTENV_H
#define TERN5_TESTENV_H

// A test main that gives the test its own configuration, data and cache folders, so that tests
// running in parallel never share a settings or state file:
//
//     TERN5_ISOLATED_TEST_MAIN(MyTest)                          // a QCoreApplication
//     TERN5_ISOLATED_TEST_MAIN_WITH(MyTest, QGuiApplication)    // any application class

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// Points the configuration and data folders into @p home; call before the application object exists.
inline void tern5IsolateFolders(const QTemporaryDir &home)
{
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", home.filePath(QStringLiteral("etc")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("usr/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
}

// The same folders for a child process started with the returned environment.
inline QProcessEnvironment tern5IsolatedEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("etc")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("usr/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    return env;
}

// The body of an isolated test main: folders of its own, then the application object of class
// Application (QCoreApplication, QGuiApplication, ...), then the test object.
template<typename Application, typename TestObject> int tern5IsolatedTestMain(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(home);
    Application app(argc, argv);
    TestObject tc;
    return QTest::qExec(&tc, argc, argv);
}

#define TERN5_ISOLATED_TEST_MAIN_WITH(TestObject, Application)                                               \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return tern5IsolatedTestMain<Application, TestObject>(argc, argv);                                   \
    }

#define TERN5_ISOLATED_TEST_MAIN(TestObject) TERN5_ISOLATED_TEST_MAIN_WITH(TestObject, QCoreApplication)

#endif
