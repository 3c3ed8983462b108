// The QML result model over a real manager: the sample runner plugin and the reference service,
// declared by a desktop file, on a private session bus. Every model is watched by Qt's model tester.

#include "runnermodel.h"
#include "testenv.h"

#include <querymatch.h>

#include <QAbstractItemModelTester>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <taskmill/queue.h>

#include <memory>

using Lumora::QueryMatch;

// Drives RunnerModel through its query property, its run calls and its matchesChanged slot, and
// checks the rows, roles and signals that come back. initTestCase starts a single service process
// and writes the desktop file naming it before any model exists, so every later query can reach
// both runners. Lines the service prints gather in m_serviceLines, which runOutsideTheRows clears
// before each group of calls and then compares whole. Queries are asynchronous: typeAndWait covers
// their start and end, and cleanup lets the shared job queue drain between tests.
Q_DECLARE_METATYPE(QList<QueryMatch>)

namespace {
const QString serviceName = QStringLiteral("org.tern5.test.model");

// The values are sorted, so a comparison does not depend on how the matches are ranked. The price
// is that two columns cannot be paired row by row: each role is sorted on its own.
QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.data(model.index(row, 0), role).toString());
    }
    values.sort();
    return values;
}

// Each id doubles as the text, and the runner is null. An id listed twice gives two separate
// matches, which matters to insertionOrReset.
QList<QueryMatch> makeMatches(const QStringList &ids)
{
    QList<QueryMatch> matches;
    for (const QString &id : ids) {
        QueryMatch match(nullptr);
        match.setId(id);
        match.setText(id);
        matches.append(match);
    }
    return matches;
}

// A model with the tester attached for its whole life.
struct TestedModel
{
    RunnerModel model;
    // Declared after the model, so it is constructed later and destroyed earlier: the tester never
    // holds a model that is already gone.
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::QtTest };
};
} // namespace

class RunnerModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void rowsFromBothKinds();
    void writesWithin10msLaunchOnce();
    void sameQueryLaunchesNothing();
    void insertionOrReset_data();
    void insertionOrReset();
    void runOutsideTheRows();
    void runnersAsASet();
    void matchWithoutRunner();
    void qmlImport();

private:
    // Types @p text and waits until the query has finished.
    static bool typeAndWait(RunnerModel &model, const QString &text);

    std::unique_ptr<QProcess> m_service;
    // Whole lines in order of arrival, without the line end. They are added only while the event
    // loop runs.
    QStringList m_serviceLines;
};

void RunnerModelTest::initTestCase()
{
    qRegisterMetaType<QList<QueryMatch>>();
    // Must come before the first query, since the sample runner plugin is looked up in the library
    // paths.
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_SAMPLE_PLUGIN_DIR));
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    m_service = std::make_unique<QProcess>();
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before the start so that no output is missed. canReadLine() leaves an incomplete
    // line in the process's buffer until its end arrives, so an entry is never half a line.
    connect(m_service.get(), &QProcess::readyReadStandardOutput, this, [this] {
        while (m_service->canReadLine()) {
            m_serviceLines.append(QString::fromUtf8(m_service->readLine()).trimmed());
        }
    });
    m_service->start(QStringLiteral(SAMPLEREMOTE_PATH), { serviceName });
    QVERIFY(m_service->waitForStarted(10000));
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A started process does not yet own its bus name; without this wait the first query could
    // come before the service can answer.
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(serviceName).value(), 30000);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findra/dbusplugins");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/modelremote.desktop"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The plugin name here is what the RunnerId role gives for the service's rows, and Name is
    // what RunnerName gives. The file is closed, and so flushed, when it goes out of scope at the
    // end of this function.
    file.write("[Desktop Entry]\nName=Model remote\nX-Orvane-PluginInfo-Name=modelremote\n"
               "X-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\nX-Lumora-DBusRunner-Service="
        + serviceName.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
}

void RunnerModelTest::cleanupTestCase()
{
    m_service->terminate();
    if (!m_service->waitForFinished(10000)) {
        m_service->kill();
        m_service->waitForFinished(10000);
    }
}

void RunnerModelTest::cleanup()
{
    // The queue is shared by the whole process, so jobs of one test's model could otherwise still
    // be running when the next test begins.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 60000);
}

bool RunnerModelTest::typeAndWait(RunnerModel &model, const QString &text)
{
    // Created before the write so that neither change is missed. Checking isRunning() alone would
    // not do: it is still false just after the write, before the timer has launched anything. The
    // query text is compared too, so the end of an earlier query is not taken for this one.
    QSignalSpy running(&model, &RunnerModel::runningChanged);
    model.setProperty("query", text);
    // Launched on the timer: running goes true, then false when the manager reports the end.
    return QTest::qWaitFor(
        [&] { return running.count() >= 2 && !model.isRunning() && model.currentQuery() == text; }, 30000);
}

void RunnerModelTest::rowsFromBothKinds()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    // Two rows, "foo" and "bar", come from the sample runner and one, "Match 1", from the service.
    QTRY_COMPARE_WITH_TIMEOUT(model.count(), 3, 30000);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(column(model, Qt::DisplayRole), (QStringList { "Match 1", "bar", "foo" }));
    QCOMPARE(column(model, RunnerModel::RunnerId),
        (QStringList { "modelremote", "samplerunner", "samplerunner" }));
    QCOMPARE(column(model, RunnerModel::RunnerName),
        (QStringList { "DBus runner test", "DBus runner test", "Model remote" }));

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.value(Qt::DisplayRole), QByteArray("display"));
    QCOMPARE(names.value(RunnerModel::Type), QByteArray("type"));
    // Qt::UserRole is 256, so the two numbers checked here are UserRole + 1 and UserRole + 11.
    // They pin the enum's values: a role inserted between them would shift the second.
    QCOMPARE(int(RunnerModel::Type), 257);
    QCOMPARE(names.value(RunnerModel::SubText), QByteArray("description"));
    QCOMPARE(names.value(RunnerModel::Actions), QByteArray("actions"));
    QCOMPARE(int(RunnerModel::Actions), 267);
    // Out of range and unknown roles give nothing.
    QVERIFY(!model.data(model.index(0, 0), Qt::UserRole + 100).isValid());
    // With three rows the last valid row is 2, so row 3 is the first one outside.
    QVERIFY(!model.data(model.index(3, 0), Qt::DisplayRole).isValid());
}

void RunnerModelTest::writesWithin10msLaunchOnce()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    // Stands for launches, not writes: the three writes below must give a single signal, for the
    // last text.
    QSignalSpy launched(&model, &RunnerModel::queryChanged);
    // Three writes without the event loop running in between: well within the timer's 10 ms.
    model.setProperty("query", QStringLiteral("f"));
    model.setProperty("query", QStringLiteral("fo"));
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    QCOMPARE(launched.count(), 1);
    QCOMPARE(model.currentQuery(), QStringLiteral("foo"));
}

void RunnerModelTest::sameQueryLaunchesNothing()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    // Both spies are created after the first query has ended, so they count only what the repeated
    // write causes.
    QSignalSpy launched(&model, &RunnerModel::queryChanged);
    QSignalSpy running(&model, &RunnerModel::runningChanged);
    model.setProperty("query", QStringLiteral("foo"));
    // Proving that nothing happens takes a wait well past the timer.
    QTest::qWait(200);
    QCOMPARE(launched.count(), 0);
    QCOMPARE(running.count(), 0);
}

void RunnerModelTest::insertionOrReset_data()
{
    // Rows are inserted only when the old list is an unchanged beginning of a longer new one.
    // Everything else is a reset, including a list delivered again unchanged.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("inserted");
    QTest::newRow("extended by two") << QStringList { "a", "b" } << QStringList { "a", "b", "c", "d" }
                                     << true;
    QTest::newRow("from empty") << QStringList {} << QStringList { "a" } << true;
    QTest::newRow("first row changed") << QStringList { "a", "b" } << QStringList { "x", "b", "c" } << false;
    QTest::newRow("fewer rows") << QStringList { "a", "b" } << QStringList { "a" } << false;
    QTest::newRow("same rows") << QStringList { "a", "b" } << QStringList { "a", "b" } << false;
}

void RunnerModelTest::insertionOrReset()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, inserted);
    TestedModel tested;
    RunnerModel &model = tested.model;
    // The manager's signal is the only way in; its slot is fed directly to choose the lists exactly.
    // Matches are equal only as the same handle, so every id maps to one match for the whole case.
    QHash<QString, QueryMatch> byId;
    const QList<QueryMatch> all = makeMatches(before + after);
    for (const QueryMatch &match : all) {
        // A later insert replaces an earlier one with the same key. For "extended by two",
        // makeMatches gives six matches for a, b, a, b, c, d and four remain, so both deliveries
        // share the same "a" and "b".
        byId.insert(match.text(), match);
    }
    auto deliver = [&](const QStringList &ids) {
        QList<QueryMatch> list;
        for (const QString &id : ids) {
            list.append(byId.value(id));
        }
        // Calls the slot by name and returns false if no method fits the name and argument type,
        // hence the QVERIFY around each delivery. Model and test share a thread, so the slot runs
        // before this returns and the spies can be read at once.
        return QMetaObject::invokeMethod(&model, "matchesChanged", Q_ARG(QList<Lumora::QueryMatch>, list));
    };
    QVERIFY(deliver(before));
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&model, &RunnerModel::countChanged);
    QVERIFY(deliver(after));
    // One signal is expected even for "same rows", where the count stays at 2.
    QCOMPARE(counts.count(), 1);
    QCOMPARE(model.count(), after.size());
    if (inserted) {
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        // The arguments of rowsInserted are parent, first and last. Growing from 2 to 4 rows gives
        // first 2 and last 3; from empty to one row, both are 0.
        QCOMPARE(inserts.first().at(1).toInt(), before.size());
        QCOMPARE(inserts.first().at(2).toInt(), after.size() - 1);
    } else {
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(resets.count(), 1);
    }
    QStringList ids = column(model, RunnerModel::Label);
    QStringList expected = after;
    expected.sort();
    QCOMPARE(ids, expected);
}

void RunnerModelTest::runOutsideTheRows()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    QTRY_COMPARE_WITH_TIMEOUT(model.count(), 3, 30000);
    // The ranking is not assumed, so the service's row is searched for by its runner id.
    int remoteRow = -1;
    for (int row = 0; row < model.count(); ++row) {
        if (model.data(model.index(row, 0), RunnerModel::RunnerId).toString()
            == QLatin1String("modelremote")) {
            remoteRow = row;
        }
    }
    QVERIFY(remoteRow >= 0);
    // Drops what the service printed while matching; the comparison below allows exactly one line.
    m_serviceLines.clear();
    // The first two calls lie just outside the valid rows on either side and must do nothing. Only
    // the third may reach the service.
    model.run(-1);
    model.run(model.count());
    model.run(remoteRow);
    QTRY_VERIFY_WITH_TIMEOUT(m_serviceLines.contains(QStringLiteral("Running:id1:")), 20000);
    QCOMPARE(m_serviceLines, QStringList { QStringLiteral("Running:id1:") });

    // The same with one of the row's actions, once the service's actions are in.
    const QModelIndex remote = model.index(remoteRow, 0);
    // The service offers one action, so 0 is the only valid action index below, with 1 and -1 just
    // outside it. Running action 0 before the actions have arrived would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(model.data(remote, RunnerModel::Actions).toList().size(), 1, 20000);
    m_serviceLines.clear();
    model.runAction(-1, 0);
    model.runAction(remoteRow, 1);
    model.runAction(remoteRow, -1);
    model.runAction(remoteRow, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_serviceLines.contains(QStringLiteral("Running:id1:action1")), 20000);
    QCOMPARE(m_serviceLines, QStringList { QStringLiteral("Running:id1:action1") });
}

void RunnerModelTest::runnersAsASet()
{
    // The same rules must hold on a fresh model and on one that has already run a query.
    for (bool withManager : { false, true }) {
        TestedModel tested;
        RunnerModel &model = tested.model;
        if (withManager) {
            QVERIFY(typeAndWait(model, QStringLiteral("foo")));
        }
        QSignalSpy changed(&model, &RunnerModel::runnersChanged);
        model.setRunners({ QStringLiteral("samplerunner"), QStringLiteral("modelremote") });
        QCOMPARE(changed.count(), 1);
        // The same two runners in another order, one of them twice: as a set nothing changed, so
        // the signal count stays at 1.
        model.setRunners(
            { QStringLiteral("modelremote"), QStringLiteral("samplerunner"), QStringLiteral("modelremote") });
        QCOMPARE(changed.count(), 1);
        model.setRunners({ QStringLiteral("modelremote") });
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model.runners(), QStringList { QStringLiteral("modelremote") });
    }
}

void RunnerModelTest::matchWithoutRunner()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(QMetaObject::invokeMethod(&model, "matchesChanged",
        Q_ARG(QList<Lumora::QueryMatch>, makeMatches({ QStringLiteral("alone") }))));
    const QModelIndex index = model.index(0, 0);
    // With a null runner these roles still give a string, an empty one, and the action list is
    // empty.
    QCOMPARE(model.data(index, RunnerModel::RunnerId), QVariant(QString()));
    QCOMPARE(model.data(index, RunnerModel::RunnerName), QVariant(QString()));
    QCOMPARE(model.data(index, RunnerModel::Actions).toList().size(), 0);
}

void RunnerModelTest::qmlImport()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TERN5_BUILD_QML_DIR));
    QQmlComponent component(&engine);
    // Has to be set up before setData(), which triggers the warning. It also makes the test fail
    // if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("Using deprecated import org\\.lumora\\.runnermodel, please port "
                                          "to org\\.tern5\\.findra\\.models$")));
    // The import happens while the component is compiled.
    component.setData(
        "import QtQml 2.15\nimport org.lumora.runnermodel 2.0\nRunnerModel { query: \"foo\" }\n", QUrl());
    // create() returns null when the QML did not compile, and the caller owns the object
    // otherwise.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->metaObject()->className(), "RunnerModel");
    // Looked up by the names as strings, which are known only once something has registered them
    // under exactly that spelling.
    QVERIFY(QMetaType::type("QueryMatch*") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QueryMatch") != QMetaType::UnknownType);
    // The module stays usable for further components of the engine.
    QQmlComponent second(&engine);
    second.setData("import org.lumora.runnermodel 2.0\nRunnerModel { }\n", QUrl());
    std::unique_ptr<QObject> another(second.create());
    QVERIFY(another);
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    // Done before the application object and any model exist, so that nothing looks up the user's
    // real folders first. As home is declared first, it is removed only after the test and the
    // application are destroyed.
    tern5IsolateFolders(home);
    QGuiApplication app(argc, argv);
    RunnerModelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runnermodel.moc"
