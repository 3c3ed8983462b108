// The QML result model over a real manager: the sample runner plugin and the reference service,
// declared by a desktop file, on a private session bus. Every model is watched by Qt's model tester.

#include "runnermatchimageprovider.h"
#include "runnermodel.h"
#include "serviceprocess.h"
#include "testenv.h"
#include "warningcapture.h"

#include <abstractrunner.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvsharedconfig.h>
#include <querymatch.h>
#include <runnercontext.h>
#include <runnermanager.h>

#include <QAbstractItemModelTester>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <taskmill/queue.h>

#include <memory>

using Lumora::QueryMatch;

// Declares the list type to Qt's meta-object system at compile time; initTestCase() registers it
// by name at run time as well.
Q_DECLARE_METATYPE(QList<QueryMatch>)

namespace {
// The bus name ties two things together in initTestCase(): the service process is started under
// it, and the desktop file names it as the runner's service. Both must use the same text, or the
// remote runner would ask a service that is not there.
const QString serviceName = QStringLiteral("org.tern5.test.model");

// Collects one role over the rows and sorts the values, so a comparison holds whatever order the
// runners report in. The sort is by character code: "Match 1" comes before "bar". Each column is
// sorted for itself, so equal positions in two columns need not belong to one row; use rowLabels()
// where the order counts.
QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.data(model.index(row, 0), role).toString());
    }
    values.sort();
    return values;
}

// Makes runnerless matches whose text equals their id. Each call creates new handles, and a
// repeated id gives separate matches, so a caller that needs the same match in two lists has to
// keep one itself.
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
    // Must stay declared before the tester, which takes its address; the reverse order of
    // destruction then also removes the tester while the model is still alive.
    RunnerModel model;
    // In this mode a breach of the model contract, such as rows changing without the matching
    // begin and end signals, is reported as a failure of the running test.
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::QtTest };
};

// The model's own manager, a child of it.
Lumora::RunnerManager *managerOf(const RunnerModel &model)
{
    // Gives null when the model has no manager yet, and several callers use the result unchecked.
    // They first let a query launch, or have the model read its history.
    return model.findChild<Lumora::RunnerManager *>();
}

// Hands @p matches to the model as its manager's report would.
bool deliver(RunnerModel &model, const QList<QueryMatch> &matches)
{
    // Calls the slot by name, and in the model's own thread this runs directly, so the rows are up
    // to date on return. The argument type is matched as text, hence the full Lumora:: spelling.
    // False means that no such slot was found, so callers wrap the call in QVERIFY.
    return QMetaObject::invokeMethod(&model, "matchesChanged", Q_ARG(QList<Lumora::QueryMatch>, matches));
}

// The labels of the rows, in row order.
QStringList rowLabels(const QAbstractItemModel &model)
{
    // Not sorted, unlike column(): the ranking and grouping tests compare this order itself.
    QStringList labels;
    for (int row = 0; row < model.rowCount(); ++row) {
        labels.append(model.data(model.index(row, 0), RunnerModel::Label).toString());
    }
    return labels;
}

// Returns the first row of that runner, or -1 when it has none, which followsSettings() uses to
// see a disabled runner's rows disappear.
int rowWithRunner(const RunnerModel &model, const QString &runnerId)
{
    for (int row = 0; row < model.count(); ++row) {
        if (model.data(model.index(row, 0), RunnerModel::RunnerId).toString() == runnerId) {
            return row;
        }
    }
    return -1;
}

// The launch count the state file holds for @p matchId, 0 when it holds none.
int storedLaunchCount(const QString &matchId)
{
    OrvConfig state(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/findrastaterc"),
        OrvConfig::SimpleConfig);
    // An entry reads "COUNT ID". The id is everything after the first space, so ids that contain
    // spaces survive: "3 some id" splits into 3 and "some id".
    for (const QString &entry : state.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList())) {
        if (entry.section(QLatin1Char(' '), 1) == matchId) {
            return entry.section(QLatin1Char(' '), 0, 0).toInt();
        }
    }
    return 0;
}

// Joins the lists under every key of the History group, so callers need not know how the keys are
// chosen. The result suits a contains() check; its order follows the key list and it may hold
// duplicates.
QStringList storedHistory()
{
    OrvConfig state(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/findrastaterc"),
        OrvConfig::SimpleConfig);
    const OrvConfigGroup history = state.group("LumoraRunnerManager").group("History");
    QStringList queries;
    for (const QString &key : history.keyList()) {
        queries += history.readEntry(key, QStringList());
    }
    return queries;
}

// A runner whose matches, when run, ask for other text in the search field.
class RequestingRunner : public Lumora::AbstractRunner
{
public:
    // The metadata is built in memory with an empty file name, so the runner needs no plugin file
    // and no manager has to load it.
    RequestingRunner()
        : Lumora::AbstractRunner(
            OrvPluginMetaData(QJsonObject { { QStringLiteral("OrvPlugin"),
                                  QJsonObject { { QStringLiteral("Id"), QStringLiteral("requesting") },
                                      { QStringLiteral("Name"), QStringLiteral("Requesting") } } } },
                QString()))
    {
    }

    // "fail:REASON" fails with REASON; anything else asks for itself as the field's text.
    void run(const Lumora::RunnerContext &context, const QueryMatch &match) override
    {
        const QString data = match.data().toString();
        if (data.startsWith(QLatin1String("fail:"))) {
            // The prefix "fail:" is five characters long, so "fail:no terminal" reports "no
            // terminal".
            context.reportRunFailure(data.mid(5));
        } else {
            // The cursor position is fixed at 3, whatever the text; the "runner asks for text" row
            // of runAsksForFieldText_data() expects this number.
            context.requestQueryStringUpdate(data, 3);
        }
    }
};

// A runner that only gives matches an owner, with the id given.
class NamedRunner : public Lumora::AbstractRunner
{
public:
    // The id doubles as the display name. The run() behaviour is left to the base class, as the
    // tests that use this runner look at rows and do not run its matches.
    explicit NamedRunner(const QString &id)
        : Lumora::AbstractRunner(OrvPluginMetaData(
            QJsonObject { { QStringLiteral("OrvPlugin"),
                QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), id } } } },
            QString()))
    {
    }
};

// Matches from descriptions "id:relevance" or "id:relevance:type"; one match per distinct description for the
// whole test, so that a description repeated in a later list is the same match.
class MatchBank
{
public:
    // The whole description is the key, so "a:0.1" and "a:0.9" are two different matches that
    // share the id "a", which is how a test describes an updated match. "e:0.1:100" gives id and
    // text "e", relevance 0.1 and type 100; without a third part the type is 30, and without a
    // second the relevance is 0.
    QList<QueryMatch> get(const QStringList &descriptions)
    {
        QList<QueryMatch> matches;
        for (const QString &description : descriptions) {
            if (!m_matches.contains(description)) {
                const QStringList parts = description.split(QLatin1Char(':'));
                QueryMatch match(nullptr);
                match.setId(parts.at(0));
                match.setText(parts.at(0));
                match.setRelevance(parts.value(1).toDouble());
                match.setType(QueryMatch::Type(parts.value(2, QStringLiteral("30")).toInt()));
                m_matches.insert(description, match);
            }
            matches.append(m_matches.value(description));
        }
        return matches;
    }

private:
    // Keeps the first match made for a description; get() hands out copies of it, which compare
    // equal as the same handle.
    QHash<QString, QueryMatch> m_matches;
};

// Counts the structural signals of a model.
struct RowSignals
{
    // The spies listen from construction on, so create this after the initial rows have been
    // delivered, or those changes are counted too. A signal counts once however many adjacent rows
    // it covers.
    explicit RowSignals(QAbstractItemModel *model)
        : inserts(model, &QAbstractItemModel::rowsInserted)
        , removes(model, &QAbstractItemModel::rowsRemoved)
        , moves(model, &QAbstractItemModel::rowsMoved)
        , resets(model, &QAbstractItemModel::modelReset)
    {
    }
    QSignalSpy inserts;
    QSignalSpy removes;
    QSignalSpy moves;
    QSignalSpy resets;
};

// Plays the part of a QML Image: asks, waits for the response to finish and turns its texture
// factory into an image. The caller owns both the response and the factory, hence the smart
// pointers. Without a factory the result is a null image, whose size is 0 by 0; the "no icon" rows
// of icons_data() expect just that.
QImage requestImage(QQuickAsyncImageProvider *provider, const QString &id, const QSize &size)
{
    std::unique_ptr<QQuickImageResponse> response(provider->requestImageResponse(id, size));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    if (!finished.wait(10000)) {
        return QImage();
    }
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}
} // namespace

// QtTest runs the private slots in the order of their declaration, once per row where a _data slot
// exists, with cleanup() after each run. The tests share one service process, one state file and
// one set of configuration files. They therefore compare against values read beforehand, clear the
// service's output before they check it, and put back the settings they change.
class RunnerModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void rowsFromBothKinds();
    void writesWithin10msLaunchOnce();
    void sameQueryLaunchesNothing_data();
    void sameQueryLaunchesNothing();
    void sessionEnds_data();
    void sessionEnds();
    void runAsksForFieldText_data();
    void runAsksForFieldText();
    void runFailureReachesTheView();
    void queryWithRunners_data();
    void queryWithRunners();
    void switchSingleRunnerWhileEmpty();
    void bestFirst_data();
    void bestFirst();
    void bestFirstSwitch();
    void icons_data();
    void icons();
    void insertionOrReset_data();
    void insertionOrReset();
    void runOutsideTheRows();
    void runnersAsASet();
    void matchWithoutRunner();
    void rowsPerRunner();
    void groupsByRunner();
    void enterAction_data();
    void enterAction();
    void followsSettings();
    void runnerListForSettings();
    void historyAfterRun();
    void matchedRanges();
    void qmlImport();
    void successorModule();

private:
    // Types @p text and waits until the query has finished.
    static bool typeAndWait(RunnerModel &model, const QString &text);

    // Serves all tests. Its lines collect what the service prints, so a test that checks them
    // clears them first to drop the output of earlier queries.
    ServiceProcess m_service;
};

// Sets up what a manager looks for when it discovers runners: the sample plugin through the
// library path, and the remote runner through a desktop file. All of it has to be in place before
// the first test creates a model.
void RunnerModelTest::initTestCase()
{
    qRegisterMetaType<QList<QueryMatch>>();
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_SAMPLE_PLUGIN_DIR));
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    // Starts the service and waits for its name before any test can query it; a failure here ends
    // the whole test run instead of showing up as missing rows later.
    QVERIFY(m_service.startOnBus(QStringLiteral(SAMPLEREMOTE_PATH), { serviceName }, serviceName));

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findra/dbusplugins");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/modelremote.desktop"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // "modelremote" becomes the runner id that the tests look for, and "Model remote" its display
    // name. It is enabled by default, so no test has to switch it on. The contents reach the disk
    // when the local QFile is destroyed at the end of this function.
    file.write("[Desktop Entry]\nName=Model remote\nX-Orvane-PluginInfo-Name=modelremote\n"
               "X-Orvane-PluginInfo-EnabledByDefault=true\nX-Lumora-API=DBus\nX-Lumora-DBusRunner-Service="
        + serviceName.toUtf8() + "\nX-Lumora-DBusRunner-Path=/wren\n");
}

void RunnerModelTest::cleanupTestCase()
{
    m_service.stop();
}

void RunnerModelTest::cleanup()
{
    // The queue is shared by the whole process, so work begun for a model that has since been
    // destroyed can still be in it. Waiting for it to drain keeps that work from running into the
    // next test.
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 60000);
}

// The spy is connected before the text is written so that neither change of the flag is missed.
// The text must differ from the current query, trimmed: an equal one launches nothing, the flag
// does not change and the wait fails after 30 seconds.
bool RunnerModelTest::typeAndWait(RunnerModel &model, const QString &text)
{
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
    // Polled instead of read once, so rows that arrive after the running flag has dropped are
    // accepted too. Two rows come from the sample plugin and one from the service.
    QTRY_COMPARE_WITH_TIMEOUT(model.count(), 3, 30000);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(column(model, Qt::DisplayRole), (QStringList { "Match 1", "bar", "foo" }));
    // Sorted separately from the names below: "modelremote" is first here, while its name "Model
    // remote" comes last there. "DBus runner test" is the name of the sample plugin, not of the
    // service.
    QCOMPARE(column(model, RunnerModel::RunnerId),
        (QStringList { "modelremote", "samplerunner", "samplerunner" }));
    QCOMPARE(column(model, RunnerModel::RunnerName),
        (QStringList { "DBus runner test", "DBus runner test", "Model remote" }));

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.value(Qt::DisplayRole), QByteArray("display"));
    QCOMPARE(names.value(RunnerModel::Type), QByteArray("type"));
    // Pins the number itself, Qt::UserRole (256) plus 1, and Actions below as 256 plus 11.
    // Inserting a role among them would shift the values for any view that uses the numbers.
    QCOMPARE(int(RunnerModel::Type), 257);
    QCOMPARE(names.value(RunnerModel::SubText), QByteArray("description"));
    QCOMPARE(names.value(RunnerModel::Actions), QByteArray("actions"));
    QCOMPARE(int(RunnerModel::Actions), 267);
    // Out of range and unknown roles give nothing.
    QVERIFY(!model.data(model.index(0, 0), Qt::UserRole + 100).isValid());
    // With three rows the last is row 2, so index(3, 0) is an invalid index.
    QVERIFY(!model.data(model.index(3, 0), Qt::DisplayRole).isValid());
}

void RunnerModelTest::writesWithin10msLaunchOnce()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    // The signal marks a launched query, not a written one, which is why three writes are expected
    // to give a single emission.
    QSignalSpy launched(&model, &RunnerModel::queryChanged);
    // Three writes without the event loop running in between: well within the timer's 10 ms.
    model.setProperty("query", QStringLiteral("f"));
    // Each write replaces the pending text, so by the time the timer fires only "foo" is left to
    // launch.
    model.setProperty("query", QStringLiteral("fo"));
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    QCOMPARE(launched.count(), 1);
    QCOMPARE(model.currentQuery(), QStringLiteral("foo"));
}

void RunnerModelTest::sameQueryLaunchesNothing_data()
{
    QTest::addColumn<QString>("again");
    QTest::newRow("same text") << QStringLiteral("foo");
    // The manager trims: it would launch nothing and report nothing, so running must not go true.
    QTest::newRow("trailing space") << QStringLiteral("foo ");
    QTest::newRow("padded") << QStringLiteral("  foo\t");
}

void RunnerModelTest::sameQueryLaunchesNothing()
{
    QFETCH(QString, again);
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    // Both spies are created after the first query has ended, so its launch and its two changes of
    // the running flag are not counted.
    QSignalSpy launched(&model, &RunnerModel::queryChanged);
    QSignalSpy running(&model, &RunnerModel::runningChanged);
    // The launch timer is the model's one with 10 ms; once it has fired, the model has decided.
    QTimer *startTimer = nullptr;
    // The model does not expose its timer, so it is recognised by its interval. If the launch
    // delay is ever changed, this loop finds nothing and the check below stops the test; the 10
    // has to follow the new value.
    for (QTimer *timer : model.findChildren<QTimer *>()) {
        if (timer->interval() == 10) {
            startTimer = timer;
        }
    }
    QVERIFY(startTimer);
    QSignalSpy fired(startTimer, &QTimer::timeout);
    model.setProperty("query", again);
    // The wait returns after the timeout signal has been fully delivered, so the model's own
    // handler has run and the zero counts below are final, not just early.
    QVERIFY(fired.wait(10000));
    QCOMPARE(launched.count(), 0);
    QCOMPARE(running.count(), 0);
    QVERIFY(!model.isRunning());
}

void RunnerModelTest::sessionEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("query cleared") << QStringLiteral("clear");
    QTest::newRow("view closed") << QStringLiteral("endSession");
    QTest::newRow("model destroyed") << QStringLiteral("destroy");
}

// A match run from the view is counted and remembered, and once the session ends the runners are
// torn down and the count is in the state file.
void RunnerModelTest::sessionEnds()
{
    QFETCH(QString, how);
    // Held by pointer so that the "destroy" row can delete the model in the middle of the test.
    // After that the reference to the model is dead, and the checks at the end use just the spy,
    // the copied id and the state file.
    auto tested = std::make_unique<TestedModel>();
    RunnerModel &model = tested->model;
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    QTRY_COMPARE_WITH_TIMEOUT(model.count(), 3, 30000);
    const int row = rowWithRunner(model, QStringLiteral("samplerunner"));
    QVERIFY(row >= 0);
    const QString id = model.data(model.index(row, 0), RunnerModel::Id).toString();
    // The rows of this test run the same match and share the state file, so the count is compared
    // with its earlier value and not with 1.
    const int countBefore = storedLaunchCount(id);

    Lumora::AbstractRunner *runner = managerOf(model)->runner(QStringLiteral("samplerunner"));
    QVERIFY(runner);
    QSignalSpy teardown(runner, &Lumora::AbstractRunner::teardown);
    // True means that the match was run. The check of the history follows directly, without
    // waiting: the query is stored during the run, while the teardown must not happen until the
    // session ends.
    QVERIFY(model.run(row));
    QVERIFY(storedHistory().contains(QStringLiteral("foo")));
    QCOMPARE(teardown.count(), 0);

    if (how == QLatin1String("clear")) {
        model.setProperty("query", QString());
    } else if (how == QLatin1String("endSession")) {
        QVERIFY(QMetaObject::invokeMethod(&model, "endSession"));
    } else {
        tested.reset();
    }
    // Teardown is awaited because it need not happen inside the call that ends the session. The
    // spy keeps its records even if the runner is deleted with the model.
    QTRY_COMPARE_WITH_TIMEOUT(teardown.count(), 1, 30000);
    QCOMPARE(storedLaunchCount(id), countBefore + 1);
}

void RunnerModelTest::runAsksForFieldText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("requesting");
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("cursor");
    // The cursor goes behind the last character: "42" has two, so the position is 2.
    QTest::newRow("informational: its text")
        << int(QueryMatch::InformationalMatch) << false << QStringLiteral("42") << 2;
    QTest::newRow("runner asks for text")
        << int(QueryMatch::ExactMatch) << true << QStringLiteral("foo bar") << 3;
    // The null string marks the case in which no text is asked for; runAsksForFieldText() tests
    // for it with isNull(), and the -1 is not looked at.
    QTest::newRow("plain match") << int(QueryMatch::ExactMatch) << false << QString() << -1;
}

void RunnerModelTest::runAsksForFieldText()
{
    QFETCH(int, type);
    QFETCH(bool, requesting);
    QFETCH(QString, term);
    QFETCH(int, cursor);
    TestedModel tested;
    RunnerModel &model = tested.model;
    // Starts a session first, so that run() finds a manager and a current query. The delivery
    // below then replaces the rows, which makes the match row 0.
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    RequestingRunner runner;
    QueryMatch match(requesting ? &runner : nullptr);
    match.setId(QStringLiteral("asking"));
    match.setType(QueryMatch::Type(type));
    // The match has no text set, so the "42" expected for the informational row must come from its
    // data.
    match.setData(requesting ? QStringLiteral("foo bar") : QStringLiteral("42"));
    QVERIFY(deliver(model, { match }));

    QSignalSpy setSearchTerm(&model, &RunnerModel::setSearchTerm);
    const bool done = model.run(0);
    if (term.isNull()) {
        QVERIFY(setSearchTerm.isEmpty());
        return;
    }
    // Asking for other field text counts as not run, so a launcher that closes after a successful
    // run stays open for the new text.
    QVERIFY(!done);
    QCOMPARE(setSearchTerm.count(), 1);
    QCOMPARE(setSearchTerm.first().at(0).toString(), term);
    QCOMPARE(setSearchTerm.first().at(1).toInt(), cursor);
}

// A failed run reaches the view with its reason and counts as not run, so a launcher stays open.
void RunnerModelTest::runFailureReachesTheView()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    RequestingRunner runner;
    QueryMatch match(&runner);
    match.setId(QStringLiteral("failing"));
    match.setText(QStringLiteral("Failing"));
    match.setData(QStringLiteral("fail:no terminal"));
    QVERIFY(deliver(model, { match }));

    // Both signals are watched because run() returns false for a failure and for a text request
    // alike; the signals tell the two apart.
    QSignalSpy failed(&model, &RunnerModel::runFailed);
    QSignalSpy setSearchTerm(&model, &RunnerModel::setSearchTerm);
    QVERIFY(!model.run(0));
    QCOMPARE(failed.count(), 1);
    // The first argument is the text of the match and the second the reason given by the runner,
    // with the "fail:" prefix removed by RequestingRunner::run().
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Failing"));
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("no terminal"));
    QVERIFY(setSearchTerm.isEmpty());
    // The next run of another row is not taken for a failure.
    match.setData(QStringLiteral("foo bar"));
    match.setId(QStringLiteral("asking"));
    QVERIFY(deliver(model, { match }));
    // The result is not checked, since a request for field text returns false as well. What counts
    // is that the reason of the earlier failure is not reported again.
    model.run(0);
    QCOMPARE(failed.count(), 1);
}

void RunnerModelTest::queryWithRunners_data()
{
    QTest::addColumn<bool>("runnersFirst");
    QTest::newRow("runners, then query") << true;
    QTest::newRow("query, then runners") << false;
}

// Both written before the first timer tick, as a QML declaration does: the text is searched.
void RunnerModelTest::queryWithRunners()
{
    QFETCH(bool, runnersFirst);
    TestedModel tested;
    RunnerModel &model = tested.model;
    // Connected before either write, so the wait below sees the one launch that covers both of
    // them, in either order.
    QSignalSpy launched(&model, &RunnerModel::queryChanged);
    if (runnersFirst) {
        model.setRunners({ QStringLiteral("samplerunner") });
    }
    model.setProperty("query", QStringLiteral("foo"));
    if (!runnersFirst) {
        model.setRunners({ QStringLiteral("samplerunner") });
    }
    QVERIFY(launched.wait(10000));
    QCOMPARE(model.currentQuery(), QStringLiteral("foo"));
    QCOMPARE(managerOf(model)->singleModeRunnerId(), QStringLiteral("samplerunner"));
    // The full query gives three rows; with the sample runner alone the service's row is missing,
    // so two are left.
    QTRY_COMPARE_WITH_TIMEOUT(model.count(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isRunning(), 30000);
}

// No query is written here at all: choosing a single runner is enough to launch one with empty
// text. A second choice must launch again although the text has not changed.
void RunnerModelTest::switchSingleRunnerWhileEmpty()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QSignalSpy launched(&model, &RunnerModel::queryChanged);
    model.setRunners({ QStringLiteral("samplerunner") });
    QVERIFY(launched.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!model.isRunning(), 30000);
    // Cleared once the first runner's query has ended, so a "Matching:" line found later comes
    // from the query of the second runner.
    m_service.lines.clear();
    model.setRunners({ QStringLiteral("modelremote") });
    QVERIFY(launched.wait(10000));
    QCOMPARE(managerOf(model)->singleModeRunnerId(), QStringLiteral("modelremote"));
    // The service itself is asked, with the empty text.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.lines.contains(QStringLiteral("Matching:")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isRunning(), 30000);
}

void RunnerModelTest::bestFirst_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QVector<int>>("signalCounts"); // inserts, removes, moves

    using Counts = QVector<int>;
    QTest::newRow("better enters above the selection")
        << QStringList { "a:0.1" } << QStringList { "a:0.1", "b:0.5" } << QStringList { "b", "a" } << "a" << 1
        << Counts { 1, 0, 0 };
    QTest::newRow("worse goes below") << QStringList { "b:0.5" } << QStringList { "b:0.5", "a:0.1" }
                                      << QStringList { "b", "a" } << "b" << 0 << Counts { 1, 0, 0 };
    // Type ranks first: "e" with type 100 goes above "p", whose type is the default 30, although
    // its relevance is 0.1 against 0.9.
    QTest::newRow("type before relevance") << QStringList { "p:0.9" } << QStringList { "p:0.9", "e:0.1:100" }
                                           << QStringList { "e", "p" } << "p" << 1 << Counts { 1, 0, 0 };
    // With equal type and relevance the labels decide, so "b" is inserted between the two present
    // rows and the selected "c" shifts from row 1 to row 2.
    QTest::newRow("equal rank: A to Z")
        << QStringList { "c:0.5", "a:0.5" } << QStringList { "c:0.5", "a:0.5", "b:0.5" }
        << QStringList { "a", "b", "c" } << "c" << 2 << Counts { 1, 0, 0 };
    // "a:0.9" is another match with the same id as "a:0.1". It has to be recognised as the same
    // row and moved; a removal and an insertion would lose the selection.
    QTest::newRow("updated match moves up")
        << QStringList { "a:0.1", "b:0.5" } << QStringList { "a:0.9", "b:0.5" } << QStringList { "a", "b" }
        << "a" << 0 << Counts { 0, 0, 1 };
    QTest::newRow("one goes") << QStringList { "a:0.1", "b:0.5", "c:0.3" } << QStringList { "a:0.1", "c:0.3" }
                              << QStringList { "c", "a" } << "a" << 1 << Counts { 0, 1, 0 };
    // When the selected row goes, the index becomes -1; no neighbour is selected in its place.
    QTest::newRow("selected goes") << QStringList { "a:0.1", "b:0.5" } << QStringList { "b:0.5" }
                                   << QStringList { "b" } << "a" << -1 << Counts { 0, 1, 0 };
    // Ranked, the rows go from c, b, a to d, b, e. The two that leave lie on either side of "b",
    // as do the two that come, so there are two removals and two insertions, and "b" keeps row 1.
    QTest::newRow("next query, one match stays")
        << QStringList { "a:0.1", "b:0.5", "c:0.7" } << QStringList { "d:0.9", "b:0.5", "e:0.2" }
        << QStringList { "d", "b", "e" } << "b" << 1 << Counts { 2, 2, 0 };
}

void RunnerModelTest::bestFirst()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, rows);
    QFETCH(QString, selected);
    QFETCH(int, selectedRow);
    QFETCH(QVector<int>, signalCounts);
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(!model.isBestFirst());
    model.setBestFirst(true);
    MatchBank bank;
    QVERIFY(deliver(model, bank.get(before)));
    // Selects by label, since the row depends on the ranking. The check that follows proves that
    // the label was found.
    model.setCurrentIndex(rowLabels(model).indexOf(selected));
    QCOMPARE(model.data(model.index(model.currentIndex(), 0), RunnerModel::Label).toString(), selected);

    // Created after the first delivery, so just the step from "before" to "after" is counted.
    RowSignals changes(&model);
    QSignalSpy counts(&model, &RunnerModel::countChanged);
    QVERIFY(deliver(model, bank.get(after)));
    QCOMPARE(rowLabels(model), rows);
    QCOMPARE(model.currentIndex(), selectedRow);
    QCOMPARE(changes.resets.count(), 0);
    QCOMPARE((QVector<int> {
                 int(changes.inserts.count()), int(changes.removes.count()), int(changes.moves.count()) }),
        signalCounts);
    // One report gives one countChanged, even when the number of rows stays the same, as it does
    // for "updated match moves up".
    QCOMPARE(counts.count(), 1);
    if (selectedRow >= 0) {
        QCOMPARE(model.data(model.index(selectedRow, 0), RunnerModel::Label).toString(), selected);
    }
}

// Turning ranking on and off reorders the rows in place, keeping the selection.
void RunnerModelTest::bestFirstSwitch()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    MatchBank bank;
    QVERIFY(deliver(model, bank.get({ "a:0.1", "b:0.5", "c:0.3" })));
    model.setCurrentIndex(0);
    QSignalSpy changed(&model, &RunnerModel::bestFirstChanged);
    RowSignals changes(&model);
    model.setBestFirst(true);
    QCOMPARE(changed.count(), 1);
    // Relevance 0.5, 0.3 and 0.1 give b, c, a, so the selected "a" goes from row 0 to row 2.
    QCOMPARE(rowLabels(model), (QStringList { "b", "c", "a" }));
    QCOMPARE(model.currentIndex(), 2);
    model.setBestFirst(false);
    // Turning ranking off brings back the order in which the matches were reported, so the model
    // has to keep that order while it shows another.
    QCOMPARE(rowLabels(model), (QStringList { "a", "b", "c" }));
    QCOMPARE(model.currentIndex(), 0);
    QCOMPARE(changes.resets.count(), 0);
    // The sum is zero only when both counts are, so the reordering consists of moves alone.
    QCOMPARE(changes.inserts.count() + changes.removes.count(), 0);
    // And the rows that arrive next are ranked too.
    model.setBestFirst(true);
    QVERIFY(deliver(model, bank.get({ "a:0.1", "b:0.5", "c:0.3", "d:0.4" })));
    QCOMPARE(rowLabels(model), (QStringList { "b", "d", "c", "a" }));
    QCOMPARE(model.currentIndex(), 3);
}

void RunnerModelTest::icons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    // "@<row>" stands for the URL the IconSource role gives for that row.
    QTest::newRow("scaled up") << QStringLiteral("@0") << QSize(64, 64) << QSize(64, 64);
    QTest::newRow("scaled down") << QStringLiteral("@0") << QSize(8, 8) << QSize(8, 8);
    // A side of 0 leaves that side open; for the square icon it follows the width of 48.
    QTest::newRow("width only") << QStringLiteral("@0") << QSize(48, 0) << QSize(48, 48);
    // The size in the URL serves views that set no sourceSize; the invalid QSize() stands for such
    // a request.
    QTest::newRow("size in the URL") << QStringLiteral("@0?size=24") << QSize() << QSize(24, 24);
    QTest::newRow("own size") << QStringLiteral("@0") << QSize() << QSize(16, 16);
    QTest::newRow("by row") << QStringLiteral("row/0") << QSize(20, 20) << QSize(20, 20);
    QTest::newRow("id that needs escaping") << QStringLiteral("@2") << QSize(20, 20) << QSize(20, 20);
    const int side = RunnerMatchImageProvider::maxImageSide;
    QTest::newRow("huge sourceSize") << QStringLiteral("@0") << QSize(30000, 30000) << QSize(side, side);
    QTest::newRow("huge size in the URL") << QStringLiteral("@0?size=23170") << QSize() << QSize(side, side);
    // The limit is applied to the requested box in proportion: 40000 by 20000 becomes side by side
    // / 2, and the square icon fills a square of side / 2 in it.
    QTest::newRow("huge and narrow") << QStringLiteral("@0") << QSize(40000, 20000)
                                     << QSize(side / 2, side / 2);
    QTest::newRow("no icon") << QStringLiteral("@1") << QSize(20, 20) << QSize(0, 0);
    QTest::newRow("no such match") << QStringLiteral("nothing") << QSize(20, 20) << QSize(0, 0);
    QTest::newRow("no such row") << QStringLiteral("row/7") << QSize(20, 20) << QSize(0, 0);
}

void RunnerModelTest::icons()
{
    QFETCH(QString, path);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    TestedModel tested;
    RunnerModel &model = tested.model;
    // A single 16 by 16 pixmap, so "own size" has one possible answer and every larger result has
    // to be scaled up from it.
    QPixmap red(16, 16);
    red.fill(Qt::red);
    QueryMatch pix(nullptr);
    pix.setId(QStringLiteral("pix"));
    pix.setIcon(QIcon(red));
    pix.setIconName(QStringLiteral("edit-find"));
    QueryMatch escaped(nullptr);
    // Both "/" and "?" have a meaning in a URL. Unescaped, the id would be split at the slash, and
    // "c" would be taken for the query part.
    escaped.setId(QStringLiteral("a/b?c"));
    escaped.setIcon(QIcon(red));
    QueryMatch bare(nullptr);
    bare.setId(QStringLiteral("bare"));
    // The order is what the "@<row>" paths refer to: 0 has an icon, 1 has none, and 2 has the id
    // that needs escaping.
    QVERIFY(deliver(model, { pix, bare, escaped }));
    QCOMPARE(model.data(model.index(0, 0), RunnerModel::IconName).toString(), QStringLiteral("edit-find"));
    QCOMPARE(model.roleNames().value(RunnerModel::IconSource), QByteArray("iconSource"));

    // What an Image hands the provider: the URL without "image://runnermatch/".
    const auto imageId = [&model](int row) {
        const QUrl source = model.data(model.index(row, 0), RunnerModel::IconSource).toUrl();
        return source.scheme() == QLatin1String("image") && source.host() == QLatin1String("runnermatch")
            ? source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1)
            : QString();
    };
    // The first path segment names the model, so the cases that give a path of their own, such as
    // "row/0", have to be prefixed with it.
    const QString modelKey = imageId(0).section(QLatin1Char('/'), 0, 0);
    QVERIFY(!modelKey.isEmpty());
    // "@0?size=24" becomes the id of row 0 followed by "?size=24". One digit is read for the row,
    // so this notation reaches rows 0 to 9.
    const QString id = path.startsWith(QLatin1Char('@')) ? imageId(path.mid(1, 1).toInt()) + path.mid(2)
                                                         : modelKey + QLatin1Char('/') + path;

    RunnerMatchImageProvider provider;
    const QImage image = requestImage(&provider, id, requested);
    QCOMPARE(image.size(), expected);
    // The pixel in the middle shows that the icon itself was drawn and not just an image of the
    // right size. An empty image has no pixel to look at.
    if (!expected.isEmpty()) {
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red));
    }
}

void RunnerModelTest::insertionOrReset_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("inserted");
    QTest::newRow("extended by two") << QStringList { "a", "b" } << QStringList { "a", "b", "c", "d" }
                                     << true;
    QTest::newRow("from empty") << QStringList {} << QStringList { "a" } << true;
    QTest::newRow("first row changed") << QStringList { "a", "b" } << QStringList { "x", "b", "c" } << false;
    QTest::newRow("fewer rows") << QStringList { "a", "b" } << QStringList { "a" } << false;
    // An unchanged list is reset as well: insertion is kept for lists that begin with all the old
    // rows and have more behind them.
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
    // Ids that occur in both lists are made twice here. The insert() below replaces the first
    // match by the later one, so one handle per id remains and both deliveries use it.
    const QList<QueryMatch> all = makeMatches(before + after);
    for (const QueryMatch &match : all) {
        byId.insert(match.text(), match);
    }
    // Hides the deliver() of the namespace above: this one takes ids and looks up the shared
    // matches.
    auto deliver = [&](const QStringList &ids) {
        QList<QueryMatch> list;
        for (const QString &id : ids) {
            list.append(byId.value(id));
        }
        return QMetaObject::invokeMethod(&model, "matchesChanged", Q_ARG(QList<Lumora::QueryMatch>, list));
    };
    QVERIFY(deliver(before));
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&model, &RunnerModel::countChanged);
    QVERIFY(deliver(after));
    QCOMPARE(counts.count(), 1);
    QCOMPARE(model.count(), after.size());
    if (inserted) {
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserts.count(), 1);
        // rowsInserted carries the parent, the first and the last new row. Going from two rows to
        // four gives first 2 and last 3.
        QCOMPARE(inserts.first().at(1).toInt(), before.size());
        QCOMPARE(inserts.first().at(2).toInt(), after.size() - 1);
    } else {
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(resets.count(), 1);
    }
    // Sorted on both sides, so this checks which rows are there and not their order.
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
    int remoteRow = -1;
    for (int row = 0; row < model.count(); ++row) {
        if (model.data(model.index(row, 0), RunnerModel::RunnerId).toString()
            == QLatin1String("modelremote")) {
            remoteRow = row;
        }
    }
    QVERIFY(remoteRow >= 0);
    // Removes what the service printed while matching, so the exact comparison below sees nothing
    // but runs.
    m_service.lines.clear();
    // The two calls outside the rows come before the valid one. Had either reached the service,
    // its line would stand in the output too, and the exact list comparison would fail.
    model.run(-1);
    model.run(model.count());
    model.run(remoteRow);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.lines.contains(QStringLiteral("Running:id1:")), 20000);
    QCOMPARE(m_service.lines, QStringList { QStringLiteral("Running:id1:") });

    // The same with one of the row's actions, once the service's actions are in.
    const QModelIndex remote = model.index(remoteRow, 0);
    // The actions come later than the rows, so they are awaited. The row has one, which makes
    // index 0 valid and both 1 and -1 out of range.
    QTRY_COMPARE_WITH_TIMEOUT(model.data(remote, RunnerModel::Actions).toList().size(), 1, 20000);
    m_service.lines.clear();
    model.runAction(-1, 0);
    model.runAction(remoteRow, 1);
    model.runAction(remoteRow, -1);
    model.runAction(remoteRow, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.lines.contains(QStringLiteral("Running:id1:action1")), 20000);
    QCOMPARE(m_service.lines, QStringList { QStringLiteral("Running:id1:action1") });
}

void RunnerModelTest::runnersAsASet()
{
    // Runs once on a new model and once after a query has finished, because the comparison with
    // the present runners must hold in both states.
    for (bool withManager : { false, true }) {
        TestedModel tested;
        RunnerModel &model = tested.model;
        if (withManager) {
            QVERIFY(typeAndWait(model, QStringLiteral("foo")));
        }
        QSignalSpy changed(&model, &RunnerModel::runnersChanged);
        model.setRunners({ QStringLiteral("samplerunner"), QStringLiteral("modelremote") });
        QCOMPARE(changed.count(), 1);
        // The same two runners in another order and with one repeated: as a set nothing has
        // changed, so the signal count stays at 1.
        model.setRunners(
            { QStringLiteral("modelremote"), QStringLiteral("samplerunner"), QStringLiteral("modelremote") });
        QCOMPARE(changed.count(), 1);
        model.setRunners({ QStringLiteral("modelremote") });
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model.runners(), QStringList { QStringLiteral("modelremote") });
    }
}

// Each runner shows its best few rows, the rest counted on its last one, until the view asks for
// them; matches of no runner and a single runner's query are never cut.
// Each runner's rows together, best first, groups in the order of their best rows; the limit per
// runner still applies, and turning grouping on moves rows instead of resetting the view.
void RunnerModelTest::groupsByRunner()
{
    // The runners are declared before the model, so they are destroyed after it and the matches it
    // holds do not outlive their owners.
    NamedRunner a(QStringLiteral("a"));
    NamedRunner b(QStringLiteral("b"));
    NamedRunner c(QStringLiteral("c"));
    QList<QueryMatch> reported;
    const auto add = [&reported](Lumora::AbstractRunner *runner, const QString &id, qreal relevance) {
        QueryMatch match(runner);
        match.setId(id);
        match.setText(id);
        match.setRelevance(relevance);
        reported.append(match);
    };
    add(&c, QStringLiteral("c1"), 0.6);
    add(&b, QStringLiteral("b2"), 0.5);
    add(&a, QStringLiteral("a2"), 0.7);
    add(&b, QStringLiteral("b1"), 0.8);
    add(&a, QStringLiteral("a1"), 0.9);

    TestedModel tested;
    RunnerModel &model = tested.model;
    // A limit of 0 shows all rows; without it the configured limit per runner could affect the
    // order checked here.
    model.setRowsPerRunner(0);
    QVERIFY(deliver(model, reported));
    model.setCurrentIndex(4); // a1, reported last
    RowSignals rowSignals(&model);
    QSignalSpy groupedChanged(&model, &RunnerModel::groupByRunnerChanged);
    model.setGroupByRunner(true);
    QCOMPARE(groupedChanged.count(), 1);
    // The best rows are 0.9 for a, 0.8 for b and 0.6 for c. Groups stay whole, so a2 with 0.7
    // stands above b1 with 0.8. Best-first order has not been switched on: grouping ranks the rows
    // by itself.
    QCOMPARE(rowLabels(model), QStringList({ "a1", "a2", "b1", "b2", "c1" }));
    QCOMPARE(rowSignals.resets.count(), 0);
    QCOMPARE(model.currentIndex(), 0);

    // A better match of the last group takes its whole group to the top.
    add(&c, QStringLiteral("c0"), 0.95);
    // The list holds the five earlier matches and c0 behind them; c0 has 0.95, above a1 with 0.9,
    // so c1 moves up along with it.
    QVERIFY(deliver(model, reported));
    QCOMPARE(rowLabels(model), QStringList({ "c0", "c1", "a1", "a2", "b1", "b2" }));
    QCOMPARE(rowSignals.resets.count(), 0);

    model.setRowsPerRunner(1);
    QCOMPARE(rowLabels(model), QStringList({ "c0", "a1", "b1" }));
    // Row 1 is a1, the one row left of runner a, so it carries the count for the hidden a2.
    QCOMPARE(model.data(model.index(1, 0), RunnerModel::HiddenCount).toInt(), 1);
}

void RunnerModelTest::enterAction_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("copied");

    const int informational = QueryMatch::InformationalMatch;
    const int exact = QueryMatch::ExactMatch;
    // Builds the map form of the data, in which a match states its own wish for the Enter key. The
    // text to copy is left out unless given, so that the fallback to the label is tested as well.
    const auto map = [](const QString &action, const QVariant &text = QVariant()) {
        QVariantMap data { { QStringLiteral("enterAction"), action } };
        if (text.isValid()) {
            data.insert(QStringLiteral("copyText"), text);
        }
        return QVariant(data);
    };
    QTest::newRow("an answer is copied") << informational << QVariant(QStringLiteral("5")) << "copy"
                                         << "label";
    // The data here is the plain string "copy", not a map with an enterAction, so it must not be
    // taken for a wish.
    QTest::newRow("anything else runs") << exact << QVariant(QStringLiteral("copy")) << "run"
                                        << "label";
    QTest::newRow("the data asks to run an answer") << informational << map(QStringLiteral("run")) << "run"
                                                    << "label";
    QTest::newRow("the data asks to copy, with its own text")
        << exact << map(QStringLiteral("copy"), QStringLiteral("#ff0000")) << "copy"
        << "#ff0000";
    // An unknown action falls back to what the type gives, which is "copy" for an informational
    // match.
    QTest::newRow("an unknown wish changes nothing") << informational << map(QStringLiteral("open")) << "copy"
                                                     << "label";
}

void RunnerModelTest::enterAction()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    QFETCH(QString, action);
    QFETCH(QString, copied);

    QueryMatch match(nullptr);
    match.setId(QStringLiteral("m"));
    match.setText(QStringLiteral("label"));
    match.setType(QueryMatch::Type(type));
    match.setData(data);
    TestedModel tested;
    QVERIFY(deliver(tested.model, { match }));
    const QModelIndex row = tested.model.index(0, 0);
    QCOMPARE(tested.model.data(row, RunnerModel::EnterAction).toString(), action);
    QCOMPARE(tested.model.data(row, RunnerModel::CopyText).toString(), copied);
    const QHash<int, QByteArray> names = tested.model.roleNames();
    QCOMPARE(names.value(RunnerModel::EnterAction), QByteArray("enterAction"));
    QCOMPARE(names.value(RunnerModel::CopyText), QByteArray("copyText"));
}

// What one model (a settings window) writes, another (the launcher) follows at once: the rows per
// runner, unless the view set its own, and the runners turned off and on again, its query asked again.
void RunnerModelTest::followsSettings()
{
    TestedModel tested;
    RunnerModel &shown = tested.model;
    RunnerModel viewOwn;
    // Set by the view itself, this limit has priority over the stored one; the check for 4 further
    // down relies on it.
    viewOwn.setRowsPerRunner(4);
    RunnerModel settings;
    QVERIFY(typeAndWait(shown, QStringLiteral("foo")));
    QVERIFY(typeAndWait(viewOwn, QStringLiteral("foo")));
    QCOMPARE(shown.rowsPerRunner(), RunnerModel::defaultRowsPerRunner);

    QSignalSpy limitChanged(&shown, &RunnerModel::rowsPerRunnerChanged);
    QVERIFY(settings.setGeneralSetting(QStringLiteral("RowsPerRunner"), 1));
    // Polled, because the change reaches the other model through the event loop and not within the
    // call above.
    QTRY_COMPARE_WITH_TIMEOUT(shown.rowsPerRunner(), 1, 10000);
    QCOMPARE(limitChanged.count(), 1);
    QCOMPARE(viewOwn.rowsPerRunner(), 4);
    // The second argument is the fallback. It differs from the stored 1, so getting 1 shows that
    // the value was read.
    QCOMPARE(settings.generalSetting(QStringLiteral("RowsPerRunner"), 5).toInt(), 1);
    // A stored 0 is a value of its own, no limit, and must not be treated like a missing entry.
    QVERIFY(settings.setGeneralSetting(QStringLiteral("RowsPerRunner"), 0));
    QTRY_COMPARE_WITH_TIMEOUT(shown.rowsPerRunner(), 0, 10000);

    QVERIFY(rowWithRunner(shown, QStringLiteral("samplerunner")) >= 0);
    QVERIFY(settings.setRunnerEnabled(QStringLiteral("samplerunner"), false));
    // Waits for the rows to go and for the repeated query to end, so that switching the runner on
    // again does not meet a query still running.
    QTRY_VERIFY_WITH_TIMEOUT(
        rowWithRunner(shown, QStringLiteral("samplerunner")) < 0 && !shown.isRunning(), 30000);
    QCOMPARE(shown.currentQuery(), QStringLiteral("foo"));
    QVERIFY(settings.setRunnerEnabled(QStringLiteral("samplerunner"), true));
    QTRY_VERIFY_WITH_TIMEOUT(rowWithRunner(shown, QStringLiteral("samplerunner")) >= 0, 30000);

    // Written while no session runs: the next query reads it.
    shown.endSession();
    QVERIFY(settings.setGeneralSetting(QStringLiteral("RowsPerRunner"), 2));
    // "fo" and not "foo", so the text differs from the last query and is certain to launch, which
    // typeAndWait() needs.
    QVERIFY(typeAndWait(shown, QStringLiteral("fo")));
    QCOMPARE(shown.rowsPerRunner(), 2);

    // Takes the setting out of the shared configuration again, since later models would otherwise
    // start with a limit of 2 instead of the default.
    OrvConfigGroup general(OrvSharedConfig::openConfig(QStringLiteral("findrarc")), "General");
    general.deleteEntry("RowsPerRunner");
    QVERIFY(general.sync());
}

// Every installed runner for the settings window: its switch as stored, the queries it shows as
// examples and the settings it has in its group.
void RunnerModelTest::runnerListForSettings()
{
    RunnerModel model;
    // Asks the model for the list on every call, so each lookup sees the switches and settings as
    // they are at that moment. An unknown id gives an empty map.
    const auto entry = [&model](const QString &id) {
        const QVariantList list = model.runnerList();
        for (const QVariant &item : list) {
            if (item.toMap().value(QStringLiteral("id")).toString() == id) {
                return item.toMap();
            }
        }
        return QVariantMap();
    };
    QVariantMap sample = entry(QStringLiteral("samplerunner"));
    QVERIFY(!sample.isEmpty());
    QCOMPARE(sample.value(QStringLiteral("enabled")).toBool(), true);
    QVERIFY(!sample.value(QStringLiteral("name")).toString().isEmpty());
    QCOMPARE(entry(QStringLiteral("modelremote")).value(QStringLiteral("name")).toString(),
        QStringLiteral("Model remote"));

    QVERIFY(model.setRunnerEnabled(QStringLiteral("modelremote"), false));
    QCOMPARE(entry(QStringLiteral("modelremote")).value(QStringLiteral("enabled")).toBool(), false);
    // Switched on again, because the tests that follow expect rows from this runner.
    QVERIFY(model.setRunnerEnabled(QStringLiteral("modelremote"), true));

    QVERIFY(model.setRunnerSetting(
        QStringLiteral("samplerunner"), QStringLiteral("Greeting"), QStringLiteral("hi")));
    const QVariantList settingsList
        = entry(QStringLiteral("samplerunner")).value(QStringLiteral("settings")).toList();
    QCOMPARE(settingsList.size(), 1);
    QCOMPARE(
        settingsList.first().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("Greeting"));
    QCOMPARE(settingsList.first().toMap().value(QStringLiteral("value")).toString(), QStringLiteral("hi"));
    // Reads the file through a configuration object of the test's own, which shows where the value
    // is stored: in the runner's group inside "Runners".
    OrvConfig file(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/findrarc"),
        OrvConfig::SimpleConfig);
    QCOMPARE(
        file.group("Runners").group("samplerunner").readEntry("Greeting", QString()), QStringLiteral("hi"));

    // A remote runner's syntaxes come from its desktop file.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findra/dbusplugins");
    QFile desktopFile(folder + QStringLiteral("/declaring.desktop"));
    QVERIFY(desktopFile.open(QIODevice::WriteOnly));
    desktopFile.write(
        "[Desktop Entry]\nName=Declaring\nX-Orvane-PluginInfo-Name=declaring\nX-Lumora-API=DBus\n"
        "X-Lumora-DBusRunner-Service=org.tern5.test.nobody\nX-Lumora-DBusRunner-Path=/none\n"
        "X-Lumora-Runner-Syntaxes=unit :q:;convert :q:;\n"
        "X-Lumora-Runner-Syntax-Descriptions=Converts units;Converts anything;\n"
        "X-Tern5-Runner-Settings=Precision=2,Verbose=false\n");
    // Closed first, so the whole text is on the disk when the next line makes the model read the
    // folder.
    desktopFile.close();
    const QVariantMap declaring = entry(QStringLiteral("declaring"));
    // The entry is already copied into a map, so the file can go at once; left in place, it would
    // add a runner to every later test.
    QFile::remove(desktopFile.fileName());
    // This desktop file has no EnabledByDefault key, unlike the one from initTestCase(), so the
    // runner starts switched off.
    QCOMPARE(declaring.value(QStringLiteral("enabled")).toBool(), false);
    const QVariantList syntaxes = declaring.value(QStringLiteral("syntaxes")).toList();
    QCOMPARE(syntaxes.size(), 2);
    // Syntaxes and descriptions are two lists separated by semicolons and paired by position, so
    // index 1 joins "convert :q:" with "Converts anything". The placeholder ":q:" is passed on as
    // it is.
    QCOMPARE(syntaxes.at(1).toMap().value(QStringLiteral("exampleQueries")).toStringList(),
        QStringList { QStringLiteral("convert :q:") });
    QCOMPARE(syntaxes.at(1).toMap().value(QStringLiteral("description")).toString(),
        QStringLiteral("Converts anything"));
}

// The history the view shows is the manager's, read again after each run.
void RunnerModelTest::historyAfterRun()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    model.refreshHistory();
    // Earlier runs of "foo" out of the way, so that this run changes the history.
    for (int i; (i = model.history().indexOf(QStringLiteral("foo"))) >= 0;) {
        managerOf(model)->removeFromHistory(i);
        model.refreshHistory();
    }
    const QStringList before = model.history();
    // Created after the removals above, which change the history too; from here on just the one
    // run may change it.
    QSignalSpy historyChanged(&model, &RunnerModel::historyChanged);
    QVERIFY(typeAndWait(model, QStringLiteral("foo")));
    const int row = rowWithRunner(model, QStringLiteral("samplerunner"));
    QVERIFY(row >= 0);
    model.run(row);
    QCOMPARE(historyChanged.count(), 1);
    // The newest query comes first and the older ones follow unchanged. value(0) gives an empty
    // string for an empty history, so a failure is reported instead of reading past the end.
    QCOMPARE(model.history().value(0), QStringLiteral("foo"));
    QCOMPARE(model.history().mid(1), before);
}

void RunnerModelTest::rowsPerRunner()
{
    OrvConfigGroup general(OrvSharedConfig::openConfig(QStringLiteral("findrarc")), "General");
    // A model takes the limit from the configuration when it is constructed, so each of the two
    // blocks creates a new one after the entry has changed.
    general.writeEntry("RowsPerRunner", 3);
    {
        RunnerModel fromSetting;
        QCOMPARE(fromSetting.rowsPerRunner(), 3);
    }
    general.deleteEntry("RowsPerRunner");
    {
        RunnerModel byDefault;
        QCOMPARE(byDefault.rowsPerRunner(), RunnerModel::defaultRowsPerRunner);
    }

    NamedRunner a(QStringLiteral("a"));
    NamedRunner b(QStringLiteral("b"));
    QList<QueryMatch> reported;
    const auto add = [&reported](Lumora::AbstractRunner *runner, const QString &id, qreal relevance) {
        QueryMatch match(runner);
        match.setId(id);
        match.setText(id);
        match.setRelevance(relevance);
        reported.append(match);
    };
    // Runner a reports 0.9, 0.2, 0.5 and 0.3, so with a limit of two a1 and a3 stay, and a2 and a4
    // are hidden.
    add(&a, QStringLiteral("a1"), 0.9);
    add(&a, QStringLiteral("a2"), 0.2);
    add(&b, QStringLiteral("b1"), 0.1);
    add(&a, QStringLiteral("a3"), 0.5);
    add(nullptr, QStringLiteral("x1"), 0.1);
    add(&a, QStringLiteral("a4"), 0.3);
    add(nullptr, QStringLiteral("x2"), 0.1);
    add(nullptr, QStringLiteral("x3"), 0.1);

    TestedModel tested;
    RunnerModel &model = tested.model;
    QSignalSpy limitChanged(&model, &RunnerModel::rowsPerRunnerChanged);
    model.setRowsPerRunner(2);
    QCOMPARE(limitChanged.count(), 1);
    QVERIFY(deliver(model, reported));
    // a's best two (a1, a3) where they were reported; b and the runnerless ones whole.
    QCOMPARE(rowLabels(model), QStringList({ "a1", "b1", "a3", "x1", "x2", "x3" }));
    const auto hidden = [&model] {
        QVector<int> counts;
        for (int row = 0; row < model.rowCount(); ++row) {
            counts.append(model.data(model.index(row, 0), RunnerModel::HiddenCount).toInt());
        }
        return counts;
    };
    // The 2 stands for a2 and a4. It is on a3, the last row shown of runner a, at index 2; the
    // rows of other owners count nothing.
    QCOMPARE(hidden(), QVector<int>({ 0, 0, 2, 0, 0, 0 }));

    model.setBestFirst(true);
    QCOMPARE(rowLabels(model).mid(0, 2), QStringList({ "a1", "a3" }));
    QCOMPARE(model.count(), 6);
    model.setBestFirst(false);

    // Lifts the limit for this one runner. The hidden rows return to the places where they were
    // reported, not to the end.
    model.showAllRows(QStringLiteral("a"));
    QCOMPARE(rowLabels(model), QStringList({ "a1", "a2", "b1", "a3", "x1", "a4", "x2", "x3" }));
    QCOMPARE(hidden(), QVector<int>(8, 0));

    // The view closed: the next search is cut again.
    model.endSession();
    QVERIFY(deliver(model, reported));
    QCOMPARE(model.count(), 6);

    // A changed limit applies to the rows already present, without a new report: all eight with 0,
    // six again with 2.
    model.setRowsPerRunner(0);
    QCOMPARE(model.count(), 8);
    model.setRowsPerRunner(2);
    QCOMPARE(model.count(), 6);

    // The user chose the runner: all of it.
    model.setRunners({ QStringLiteral("a") });
    // The delivery goes past the manager, so the rows of b and the runnerless ones appear too. All
    // eight show that the limit of two no longer applies once a single runner is chosen.
    QVERIFY(deliver(model, reported));
    QCOMPARE(model.count(), 8);
}

void RunnerModelTest::matchWithoutRunner()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QVERIFY(QMetaObject::invokeMethod(&model, "matchesChanged",
        Q_ARG(QList<Lumora::QueryMatch>, makeMatches({ QStringLiteral("alone") }))));
    const QModelIndex index = model.index(0, 0);
    // The value must be an empty string and not an invalid QVariant, so that QML gets a string
    // instead of undefined.
    QCOMPARE(model.data(index, RunnerModel::RunnerId), QVariant(QString()));
    QCOMPARE(model.data(index, RunnerModel::RunnerName), QVariant(QString()));
    QCOMPARE(model.data(index, RunnerModel::Actions).toList().size(), 0);
}

// The ranges as QML reads them: {start, length} maps, for the label and the description apart,
// an empty list for a match without any.
void RunnerModelTest::matchedRanges()
{
    TestedModel tested;
    RunnerModel &model = tested.model;
    QueryMatch ranged(nullptr);
    ranged.setId(QStringLiteral("ranged"));
    ranged.setText(QStringLiteral("Text Editor"));
    ranged.setSubtext(QStringLiteral("Edit files"));
    // Given out of order on purpose of the check below, which expects them sorted by start. In
    // "Text Editor", {5, 6} covers "Editor" and {0, 1} covers the "T".
    ranged.setMatchedRanges({ { 5, 6 }, { 0, 1 } });
    ranged.setSubtextMatchedRanges({ { 0, 4 } });
    QueryMatch plain(nullptr);
    plain.setId(QStringLiteral("plain"));
    plain.setText(QStringLiteral("plain"));
    QVERIFY(deliver(model, { ranged, plain }));

    const auto range = [](int start, int length) {
        return QVariant(
            QVariantMap { { QStringLiteral("start"), start }, { QStringLiteral("length"), length } });
    };
    const QModelIndex first = model.index(0, 0);
    QCOMPARE(
        model.data(first, RunnerModel::MatchedRanges).toList(), (QVariantList { range(0, 1), range(5, 6) }));
    QCOMPARE(model.data(first, RunnerModel::SubtextMatchedRanges).toList(), QVariantList { range(0, 4) });
    const QModelIndex second = model.index(1, 0);
    // Without ranges the role still gives a list, so QML can loop over it without first testing
    // for undefined.
    QCOMPARE(model.data(second, RunnerModel::MatchedRanges).userType(), int(QMetaType::QVariantList));
    QVERIFY(model.data(second, RunnerModel::MatchedRanges).toList().isEmpty());
    QVERIFY(model.data(second, RunnerModel::SubtextMatchedRanges).toList().isEmpty());
    QCOMPARE(model.roleNames().value(RunnerModel::MatchedRanges), QByteArray("matchedRanges"));
    QCOMPARE(model.roleNames().value(RunnerModel::SubtextMatchedRanges), QByteArray("subtextMatchedRanges"));
}

void RunnerModelTest::qmlImport()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TERN5_BUILD_QML_DIR));
    QQmlComponent component(&engine);
    // Has to be set up before the import. QtTest also fails the test when an announced message
    // does not appear, so this line requires the warning and does not merely hide it.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("Using deprecated import org\\.lumora\\.runnermodel, please port "
                                          "to org\\.tern5\\.findra\\.models$")));
    // The import happens while the component is compiled.
    component.setData(
        "import QtQml 2.15\nimport org.lumora.runnermodel 2.0\nRunnerModel { query: \"foo\" }\n", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->metaObject()->className(), "RunnerModel");
    // This module keeps the rows in the order they arrive.
    QCOMPARE(object->property("bestFirst").toBool(), false);
    // Both the pointer and the value form must be known under these exact names, since the lookup
    // goes by text.
    QVERIFY(QMetaType::type("QueryMatch*") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QueryMatch") != QMetaType::UnknownType);
    // The module stays usable for further components of the engine.
    QQmlComponent second(&engine);
    second.setData("import org.lumora.runnermodel 2.0\nRunnerModel { }\n", QUrl());
    std::unique_ptr<QObject> another(second.create());
    QVERIFY(another);
}

// The successor module: the same types, no warning, rows best first; its type description lists
// what the model offers QML.
void RunnerModelTest::successorModule()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TERN5_BUILD_QML_DIR));
    QStringList warnings;
    QQmlComponent component(&engine);
    std::unique_ptr<QObject> object;
    {
        // Captures just the compiling and creating of the component. The warnings are copied out
        // before the block ends, because the capture is gone afterwards.
        const WarningCapture capture;
        component.setData("import QtQuick 2.15\nimport org.tern5.findra.models 2.0\n"
                          "Item { property RunnerModel model: RunnerModel { }\n"
                          "  property Image image: Image { sourceSize: Qt.size(40, 40) } }\n",
            QUrl());
        object.reset(component.create());
        warnings = capture.warnings();
    }
    QVERIFY2(object, qPrintable(component.errorString()));
    QVERIFY2(warnings.filter(QStringLiteral("deprecated")).isEmpty(),
        qPrintable(warnings.join(QLatin1Char('\n'))));
    // The cast succeeds only if the type that the module registers is the very class this test is
    // linked with; the calls below depend on that.
    auto *model = qobject_cast<RunnerModel *>(object->property("model").value<QObject *>());
    QVERIFY(model);
    QVERIFY(model->isBestFirst());

    // A plain Image shows a row's icon through the provider the import installed.
    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    QueryMatch match(nullptr);
    match.setId(QStringLiteral("blue"));
    match.setIcon(QIcon(blue));
    QVERIFY(deliver(*model, { match }));
    QObject *image = object->property("image").value<QObject *>();
    QVERIFY(image);
    image->setProperty("source", model->data(model->index(0, 0), RunnerModel::IconSource));
    QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, 10000);
    // The icon is 16 pixels wide, so 40 shows that the image's sourceSize reached the provider and
    // the icon was scaled to it.
    QCOMPARE(image->property("implicitWidth").toReal(), 40.0);

    QFile types(QStringLiteral(TERN5_BUILD_QML_DIR "/org/tern5/findra/models/plugins.qmltypes"));
    QVERIFY(types.open(QIODevice::ReadOnly));
    const QString description = QString::fromUtf8(types.readAll());
    const QMetaObject &meta = RunnerModel::staticMetaObject;
    // Starts at the offset, so that the properties inherited from the base classes are left out;
    // the type description need not repeat them here.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QString entry
            = QStringLiteral("Property { name: \"%1\"").arg(QLatin1String(meta.property(i).name()));
        QVERIFY2(description.contains(entry), qPrintable(entry));
    }
    QSet<int> notifiers;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        // A property without a notify signal gives -1, which matches no method index in the loop
        // below.
        notifiers.insert(meta.property(i).notifySignalIndex());
    }
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Change signals of properties are implied by the properties.
        if (method.access() == QMetaMethod::Public && !notifiers.contains(i)) {
            const QString entry = QStringLiteral("name: \"%1\"").arg(QLatin1String(method.name()));
            QVERIFY2(description.contains(entry), qPrintable(entry));
        }
    }
}

// The icon tests create QPixmap objects, which need a QGuiApplication; a plain QCoreApplication
// would not do.
TERN5_ISOLATED_TEST_MAIN_WITH(RunnerModelTest, QGuiApplication)

#include "tst_runnermodel.moc"
