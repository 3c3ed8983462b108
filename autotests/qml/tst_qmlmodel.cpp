// Runs the QML tests in qml/ (tst_*.qml) in a real QML engine that imports the build tree's
// org.lumora.runnermodel module and discovers the build tree's runner plugins, with folders of its
// own for configuration and data.

#include "testenv.h"

#include <QByteArray>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <cstdlib>

class Setup : public QObject
{
    Q_OBJECT

public:
    // Runs before the application object exists, so the plugin path is read at its construction.
    Setup()
    {
        if (!m_home.isValid()) {
            qFatal("Cannot create a temporary folder");
        }
        tern5IsolateFolders(m_home);
        qputenv("QT_PLUGIN_PATH", QByteArray(TERN5_SAMPLE_PLUGIN_DIR));
    }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral(TERN5_BUILD_QML_DIR));
    }

private:
    QTemporaryDir m_home;
};

QUICK_TEST_MAIN_WITH_SETUP(qmlmodel, Setup)

#include "tst_qmlmodel.moc"
