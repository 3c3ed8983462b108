// AbstractRunner: defaults, identity and settings from the metadata record, the legacy
// constructors, the configuration group, speed adaptation, trigger words, the match expression,
// suspension and actions.

#include "testenv.h"
#include <abstractrunner.h>
#include <orvconfig.h>
#include <orvconfiggroup.h>
#include <orvplugininfo.h>
#include <orvpluginmetadata.h>
#include <orvservice.h>
#include <orvsharedconfig.h>
#include <package.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Lumora;

namespace {

// The result flags, letter count and expression are passed in topLevel, beside the "OrvPlugin"
// object and not inside it. That object is inserted last, so an "OrvPlugin" key in topLevel would
// be replaced. The id also gives the library name: "other" becomes "other.so".
OrvPluginMetaData metaData(
    const QJsonObject &topLevel = QJsonObject(), const QString &id = QStringLiteral("calculator"))
{
    QJsonObject json = topLevel;
    json.insert(QStringLiteral("OrvPlugin"),
        QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), QStringLiteral("Calculator") },
            { QStringLiteral("Description"), QStringLiteral("Does sums") },
            { QStringLiteral("Icon"), QStringLiteral("x-calculator") } });
    return OrvPluginMetaData(json, id + QStringLiteral(".so"));
}

// Makes the members listed in the using declarations callable from the tests, with one constructor
// for each way of building the base class. match() and reloadConfiguration() add no results; they
// count their calls, so a test can tell whether and how often the base class reached them.
class TestRunner : public AbstractRunner
{
public:
    explicit TestRunner(const OrvPluginMetaData &md, QObject *parent = nullptr)
        : AbstractRunner(md, parent)
    {
    }
    TestRunner(QObject *parent, const OrvPluginMetaData &md, const QVariantList &args)
        : AbstractRunner(parent, md, args)
    {
    }
    TestRunner(QObject *parent, const QVariantList &args)
        : AbstractRunner(parent, args)
    {
    }
    explicit TestRunner(const OrvService::Ptr &service)
        : AbstractRunner(service)
    {
    }
    TestRunner(QObject *parent, const QString &packagePath)
        : AbstractRunner(parent, packagePath)
    {
    }

    using AbstractRunner::actionsForMatch;
    using AbstractRunner::addAction;
    using AbstractRunner::clearActions;
    using AbstractRunner::config;
    using AbstractRunner::dataEngine;
    using AbstractRunner::init;
    using AbstractRunner::mimeDataForMatch;
    using AbstractRunner::removeAction;
    using AbstractRunner::setSpeed;

    // The time match() takes is what speed adaptation reacts to.
    void match(RunnerContext &context) override
    {
        Q_UNUSED(context)
        if (sleepMs > 0) {
            QThread::msleep(sleepMs);
        }
        ++matchCalls;
    }

    void reloadConfiguration() override { ++reloads; }

    int sleepMs = 0;
    int matchCalls = 0;
    int reloads = 0;
};

// The result flags are private; they show in how ids are composed and matches merged.
bool showsUniqueResults(AbstractRunner *runner)
{
    // A runner with unique results keeps an id as it was set, so "x" comes back unchanged. For
    // other runners id() returns something different from "x", and the comparison fails.
    QueryMatch m(runner);
    m.setId(QStringLiteral("x"));
    return m.id() == QLatin1String("x");
}

bool showsWeakResults(AbstractRunner *runner)
{
    // The rival has unique results that are not weak, and both matches ask for the id "same". If
    // the tested runner is unique and weak, the match added second displaces the first and the
    // list is just theirs. If it is unique but not weak, mine holds its place. The order of the
    // two addMatch() calls therefore matters, and so does the lifetime of the rival, which must
    // last until the lists are compared.
    TestRunner other(
        metaData({ { QStringLiteral("X-Lumora-Runner-Unique-Results"), true } }, QStringLiteral("other")));
    QueryMatch mine(runner);
    mine.setId(QStringLiteral("same"));
    QueryMatch theirs(&other);
    theirs.setId(QStringLiteral("same"));
    RunnerContext context;
    context.addMatch(mine);
    context.addMatch(theirs);
    return context.matches() == QList<QueryMatch> { theirs };
}

// One call of performMatch(): optionally force a speed, run the query with match() sleeping for
// sleepMs, then compare the speed that results. The first field is an int and not a Speed so that
// it can hold -1.
struct SpeedStep
{
    int setSpeedBefore; // -1: leave the speed alone
    QString query;
    int sleepMs;
    AbstractRunner::Speed expected;
};
using SpeedSteps = QVector<SpeedStep>;

// QVERIFY contains a plain return, so this helper has to return void, and a failed check leaves
// the helper but not its caller. The parent folders are made first because QFile does not create
// them. The file is closed when the function ends, so the contents can be read once it returns.
void writeFile(const QString &path, const QByteArray &contents)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Serves twice: unchanged as an installed service, and with the plugin name replaced as the
// metadata of a package. The letter count of 2 differs from the default of 0, so a test can see
// that the value was read from here.
const QByteArray s_serviceFile = "[Desktop Entry]\n"
                                 "Type=Service\n"
                                 "Name=Legacy Runner\n"
                                 "Comment=From a service file\n"
                                 "X-Orvane-PluginInfo-Name=legacyservice\n"
                                 "X-Orvane-ServiceTypes=Lumora/Runner\n"
                                 "X-Lumora-Runner-Min-Letter-Count=2\n";

} // namespace

// Lets a QVector<SpeedStep> travel through the test table as a QVariant, which addColumn() and
// QFETCH need. The macro specialises a template of Qt's and so has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(SpeedSteps)

class AbstractRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void defaults();
    void identity();
    void identityWithoutMetadata();
    void metadataKeys_data();
    void metadataKeys();
    void legacyConstructors();
    void configGroup();
    void speedAdaptation_data();
    void speedAdaptation();
    void triggerWords_data();
    void triggerWords();
    void matchRegex_data();
    void matchRegex();
    void suspendMatching();
    void actions();
    void actionsForMatch();
    void mimeDataForMatch();

private:
    QTemporaryDir m_packageDir;
    QTemporaryDir m_iconThemeDir;
};

void AbstractRunnerTest::initTestCase()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Confirms that the data folder is the one the environment names before the service file is
    // written into it.
    QVERIFY(dataHome.startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
    // The file name is also the storage id under which legacyConstructors() looks the service up,
    // so the two must change together.
    writeFile(dataHome + QStringLiteral("/orvservices5/tst-legacy.desktop"), s_serviceFile);

    // An icon theme that has the runner's icon, so that icon() can be told from a null icon.
    QVERIFY(m_iconThemeDir.isValid());
    writeFile(m_iconThemeDir.filePath(QStringLiteral("tst/index.theme")),
        "[Icon Theme]\nName=tst\nDirectories=16x16\n\n[16x16]\nSize=16\n");
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The folder has to match the "Directories=16x16" entry of the index, and QImage::save() does
    // not create it. The earlier writeFile() call made just "tst".
    QVERIFY(QDir().mkpath(m_iconThemeDir.filePath(QStringLiteral("tst/16x16"))));
    QVERIFY(image.save(m_iconThemeDir.filePath(QStringLiteral("tst/16x16/x-calculator.png"))));
    QIcon::setThemeSearchPaths({ m_iconThemeDir.path() });
    QIcon::setThemeName(QStringLiteral("tst"));
    // Tests the fixture itself: if the theme were not picked up, the run would stop here instead
    // of failing later in identity(), where it would look like a fault of the runner.
    QVERIFY(!QIcon::fromTheme(QStringLiteral("x-calculator")).isNull());

    QVERIFY(m_packageDir.isValid());
    // replace() changes the array it is called on, so it works on a copy and the constant stays as
    // it is. The package then reports "packaged" instead of "legacyservice", which tells the two
    // sources apart, while the letter count stays 2.
    writeFile(m_packageDir.filePath(QStringLiteral("metadata.desktop")),
        QByteArray(s_serviceFile).replace("legacyservice", "packaged"));
}

void AbstractRunnerTest::defaults()
{
    TestRunner runner(metaData());
    QCOMPARE(runner.speed(), AbstractRunner::NormalSpeed);
    QCOMPARE(runner.priority(), AbstractRunner::NormalPriority);
    QCOMPARE(runner.ignoredTypes(), RunnerContext::Types());
    QCOMPARE(runner.minLetterCount(), 0);
    QVERIFY(!runner.hasMatchRegex());
    QVERIFY(!runner.isMatchingSuspended());
    QVERIFY(!runner.hasRunOptions());
    QVERIFY(!showsUniqueResults(&runner));
    QVERIFY(!showsWeakResults(&runner));
    QVERIFY(runner.actions().isEmpty());
    QVERIFY(runner.syntaxes().isEmpty());
    QVERIFY(!runner.package().isValid());
    QCOMPARE(runner.dataEngine(QStringLiteral("time")), nullptr);

    // Constructors leave init() to the manager; init() reloads the configuration.
    QCOMPARE(runner.reloads, 0);
    runner.init();
    QCOMPARE(runner.reloads, 1);
}

void AbstractRunnerTest::identity()
{
    const OrvPluginMetaData md = metaData();
    TestRunner runner(md);
    // The record holds an id and a name, so the object name must not show in the values below.
    // identityWithoutMetadata() covers the opposite case.
    runner.setObjectName(QStringLiteral("ignored"));

    QCOMPARE(runner.id(), QStringLiteral("calculator"));
    QCOMPARE(runner.name(), QStringLiteral("Calculator"));
    QCOMPARE(runner.description(), QStringLiteral("Does sums"));
    QVERIFY(!runner.icon().isNull());
    QCOMPARE(runner.icon().name(), QStringLiteral("x-calculator"));
    QCOMPARE(runner.property("name").toString(), QStringLiteral("Calculator"));
    QCOMPARE(runner.categories(), QStringList { "Calculator" });
    // The category asked for is not in categories(), and the runner's own icon is still returned.
    QCOMPARE(runner.categoryIcon(QStringLiteral("anything")).name(), QStringLiteral("x-calculator"));

    QCOMPARE(runner.metadata(AbstractRunner::RunnerReturnPluginMetaData), md);
    QCOMPARE(runner.metadata().pluginName(), QStringLiteral("calculator"));

    // The form plugin factories call; its arguments are not used.
    TestRunner fromFactory(nullptr, md, QVariantList { QStringLiteral("unused") });
    QCOMPARE(fromFactory.metadata(AbstractRunner::RunnerReturnPluginMetaData), md);
}

void AbstractRunnerTest::identityWithoutMetadata()
{
    // The braces are needed: with round brackets the line would declare a function instead of
    // creating a runner.
    TestRunner runner { OrvPluginMetaData() };
    // The name is set after construction and still appears in id(), name() and description(), so
    // the fallback has to be read when they are called, not stored by the constructor.
    runner.setObjectName(QStringLiteral("X"));
    QCOMPARE(runner.id(), QStringLiteral("X"));
    QCOMPARE(runner.name(), QStringLiteral("X"));
    QCOMPARE(runner.description(), QStringLiteral("X"));
    QVERIFY(runner.icon().isNull());
    QCOMPARE(runner.categories(), QStringList { "X" });
    QVERIFY(!runner.metadata(AbstractRunner::RunnerReturnPluginMetaData).isValid());
}

void AbstractRunnerTest::metadataKeys_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<int>("minLetterCount");
    QTest::addColumn<bool>("hasMatchRegex");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<bool>("weak");

    const QString minKey = QStringLiteral("X-Lumora-Runner-Min-Letter-Count");
    const QString regexKey = QStringLiteral("X-Lumora-Runner-Match-Regex");
    const QString uniqueKey = QStringLiteral("X-Lumora-Runner-Unique-Results");
    const QString weakKey = QStringLiteral("X-Lumora-Runner-Weak-Results");

    QTest::newRow("no keys") << QJsonObject() << 0 << false << "" << false << false;
    QTest::newRow("min letter count") << QJsonObject { { minKey, 3 } } << 3 << false << "" << false << false;
    QTest::newRow("match regex") << QJsonObject { { regexKey, "^=" } } << 0 << true << "^=" << false << false;
    QTest::newRow("empty match regex")
        << QJsonObject { { regexKey, "" } } << 0 << false << "" << false << false;
    // A lone "(" does not compile as an expression. The pattern can still be read back, but
    // hasMatchRegex() must be false, so the flag depends on validity as well as on the text not
    // being empty.
    QTest::newRow("invalid match regex")
        << QJsonObject { { regexKey, "(" } } << 0 << false << "(" << false << false;
    QTest::newRow("unique") << QJsonObject { { uniqueKey, true } } << 0 << false << "" << true << false;
    // The weak flag is tested together with the unique one because showsWeakResults() needs both
    // matches to end up with the same id.
    QTest::newRow("unique and weak") << QJsonObject { { uniqueKey, true }, { weakKey, true } } << 0 << false
                                     << "" << true << true;
    QTest::newRow("all keys") << QJsonObject { { minKey, 2 }, { regexKey, "^[0-9]" }, { uniqueKey, true },
        { weakKey, false } } << 2
                              << true << "^[0-9]" << true << false;
}

void AbstractRunnerTest::metadataKeys()
{
    QFETCH(QJsonObject, keys);
    QFETCH(int, minLetterCount);
    QFETCH(bool, hasMatchRegex);
    QFETCH(QString, pattern);
    QFETCH(bool, unique);
    QFETCH(bool, weak);

    TestRunner runner(metaData(keys));
    QCOMPARE(runner.minLetterCount(), minLetterCount);
    QCOMPARE(runner.hasMatchRegex(), hasMatchRegex);
    QCOMPARE(runner.matchRegex().pattern(), pattern);
    QCOMPARE(showsUniqueResults(&runner), unique);
    QCOMPARE(showsWeakResults(&runner), weak);
}

void AbstractRunnerTest::legacyConstructors()
{
    // No arguments: no record, the object name stands in.
    TestRunner bare(nullptr, QVariantList());
    bare.setObjectName(QStringLiteral("legacy"));
    QCOMPARE(bare.id(), QStringLiteral("legacy"));
    QCOMPARE(bare.name(), QStringLiteral("legacy"));
    QCOMPARE(bare.description(), QStringLiteral("legacy"));

    // A storage id: the service record.
    TestRunner byStorageId(nullptr, QVariantList { QStringLiteral("tst-legacy.desktop") });
    QCOMPARE(byStorageId.id(), QStringLiteral("legacyservice"));
    QCOMPARE(byStorageId.name(), QStringLiteral("Legacy Runner"));
    QCOMPARE(byStorageId.minLetterCount(), 2);

    // A valid record as the second argument wins over the service.
    const OrvPluginMetaData md = metaData();
    // The service sets a letter count of 2 and the record sets none. The 0 expected below shows
    // that the record replaces the service entirely and that missing keys are not filled in from
    // it.
    TestRunner withRecord(
        nullptr, QVariantList { QStringLiteral("tst-legacy.desktop"), QVariant::fromValue(md) });
    QCOMPARE(withRecord.metadata(AbstractRunner::RunnerReturnPluginMetaData), md);
    QCOMPARE(withRecord.minLetterCount(), 0);

    // An invalid record does not.
    TestRunner invalidRecord(nullptr,
        QVariantList { QStringLiteral("tst-legacy.desktop"), QVariant::fromValue(OrvPluginMetaData()) });
    QCOMPARE(invalidRecord.id(), QStringLiteral("legacyservice"));

    // A storage id that no service has leaves the runner without a valid record, just as an empty
    // argument list does.
    TestRunner unknown(nullptr, QVariantList { QStringLiteral("no-such-service.desktop") });
    QVERIFY(!unknown.metadata(AbstractRunner::RunnerReturnPluginMetaData).isValid());

    const OrvService::Ptr service = OrvService::serviceByStorageId(QStringLiteral("tst-legacy.desktop"));
    QVERIFY(service);
    TestRunner fromService(service);
    QCOMPARE(fromService.id(), QStringLiteral("legacyservice"));
    QCOMPARE(fromService.description(), QStringLiteral("From a service file"));

    // The path is the root of the package, the folder that holds metadata.desktop, not the path of
    // that file.
    TestRunner fromPackage(nullptr, m_packageDir.path());
    QCOMPARE(fromPackage.id(), QStringLiteral("packaged"));
    QCOMPARE(fromPackage.minLetterCount(), 2);
}

void AbstractRunnerTest::configGroup()
{
    const QString expectedFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/findrarc");
    {
        // The runners live in a block of their own, so they and their groups are gone before the
        // file is read back through a separate OrvConfig.
        TestRunner runner(metaData());
        OrvConfigGroup group = runner.config();
        QCOMPARE(group.name(), QStringLiteral("calculator"));
        QCOMPARE(group.parent().name(), QStringLiteral("Runners"));
        QCOMPARE(group.groupPath(), (QStringList { "Runners", "calculator" }));
        QVERIFY(group.sharedConfig());
        QCOMPARE(group.sharedConfig()->filePath(), expectedFile);
        QCOMPARE(group.sharedConfig()->openFlags(), OrvConfig::FullConfig);
        group.writeEntry(QStringLiteral("precision"), QStringLiteral("12"));
        // Pushes the entry to disk, where the reading at the end of the test has to find it.
        QVERIFY(group.sync());

        // With neither a record nor an object name the group still needs a name, and
        // "UnnamedRunner" takes that place.
        TestRunner unnamed { OrvPluginMetaData() };
        QCOMPARE(unnamed.config().groupPath(), (QStringList { "Runners", "UnnamedRunner" }));
        // Each config() call returns a group of its own. The entry is written through one and
        // synced through another, which works because they stand on the same configuration.
        unnamed.config().writeEntry(QStringLiteral("seen"), true);
        QVERIFY(unnamed.config().sync());
    }

    const OrvConfig onDisk(expectedFile, OrvConfig::SimpleConfig);
    const OrvConfigGroup runners(&onDisk, "Runners");
    QCOMPARE(runners.group("calculator").readEntry("precision", QString()), QStringLiteral("12"));
    QCOMPARE(runners.group("UnnamedRunner").readEntry("seen", false), true);
}

void AbstractRunnerTest::speedAdaptation_data()
{
    QTest::addColumn<AbstractRunner::Speed>("initial");
    QTest::addColumn<SpeedSteps>("steps");

    const auto slow = AbstractRunner::SlowSpeed;
    const auto normal = AbstractRunner::NormalSpeed;
    // Slow runs sleep well past 1.5 s and medium ones past 0.25 s; quick runs do not sleep at all,
    // which stays far below 0.25 s even on a loaded machine.
    const int slowRun = 1600;
    // Has to stay between the two limits. At 600 ms it is surely over 0.25 s, and a loaded machine
    // may add almost 900 ms before the run would count as slow.
    const int mediumRun = 600;

    QTest::newRow("a slow run demotes") << normal << SpeedSteps { { -1, "abc", slowRun, slow } };
    QTest::newRow("a quick run keeps normal") << normal << SpeedSteps { { -1, "abc", 0, normal } };
    // The count goes 1, 2, 3 and the speed changes with the third run, not before.
    QTest::newRow("third quick run promotes")
        << slow << SpeedSteps { { -1, "abc", 0, slow }, { -1, "abc", 0, slow }, { -1, "abc", 0, normal } };
    QTest::newRow("short queries never count") << slow
                                               << SpeedSteps { { -1, "ab", 0, slow }, { -1, "ab", 0, slow },
                                                      { -1, "ab", 0, slow }, { -1, "ab", 0, slow } };
    // The two "abc" runs bring the count to 2. "ab" is too short to count but leaves the 2 in
    // place, so "abcd" makes it 3 and promotes.
    QTest::newRow("a short query does not clear the count")
        << slow
        << SpeedSteps { { -1, "abc", 0, slow }, { -1, "abc", 0, slow }, { -1, "ab", 0, slow },
               { -1, "abcd", 0, normal } };
    QTest::newRow("a medium run neither counts nor clears")
        << slow
        << SpeedSteps { { -1, "abc", 0, slow }, { -1, "abc", 0, slow }, { -1, "abc", mediumRun, slow },
               { -1, "abc", 0, normal } };
    // After three quick runs at normal speed the runner is set to slow. One more quick run leaves
    // it slow, since it is the first that counts; had the earlier ones counted, it would have been
    // promoted.
    QTest::newRow("runs while normal do not count")
        << normal
        << SpeedSteps { { -1, "abc", 0, normal }, { -1, "abc", 0, normal }, { -1, "abc", 0, normal },
               { slow, "abc", 0, slow } };
    // Two quick runs count, then the forced normal speed and a run of 1600 ms demote the runner.
    // If the 2 had survived, the next quick run would promote it. Instead three more are needed,
    // and the last step is the first to expect normal.
    QTest::newRow("a demotion clears the count")
        << slow
        << SpeedSteps { { -1, "abc", 0, slow }, { -1, "abc", 0, slow }, { normal, "abc", slowRun, slow },
               { -1, "abc", 0, slow }, { -1, "abc", 0, slow }, { -1, "abc", 0, normal } };
}

void AbstractRunnerTest::speedAdaptation()
{
    QFETCH(AbstractRunner::Speed, initial);
    QFETCH(SpeedSteps, steps);

    TestRunner runner(metaData());
    runner.setSpeed(initial);
    for (int i = 0; i < steps.size(); ++i) {
        const SpeedStep &step = steps.at(i);
        if (step.setSpeedBefore >= 0) {
            runner.setSpeed(AbstractRunner::Speed(step.setSpeedBefore));
        }
        // A new context for each step keeps the steps apart, so what carries over from one to the
        // next is the state of the runner.
        RunnerContext context;
        context.setQuery(step.query);
        runner.sleepMs = step.sleepMs;
        runner.performMatch(context);
        // QVERIFY2 is used instead of QCOMPARE because a row has several steps and the message has
        // to say which one failed.
        QVERIFY2(runner.speed() == step.expected,
            qPrintable(QStringLiteral("step %1 (\"%2\", %3 ms): speed %4, expected %5")
                           .arg(i)
                           .arg(step.query)
                           .arg(step.sleepMs)
                           .arg(runner.speed())
                           .arg(step.expected)));
    }
    // Each step must have reached match() exactly once, whatever the speed was; a skipped run
    // would make the speed checks meaningless.
    QCOMPARE(runner.matchCalls, steps.size());
}

void AbstractRunnerTest::triggerWords_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("minLetterCount");

    // The letter count is the length of the shortest word: 6 for "define" and 5 for "spell" give
    // 5. The next row swaps the words to show that the order does not affect it.
    QTest::newRow("two words") << QStringList { "define", "spell" } << "^define|spell" << 5;
    QTest::newRow("shorter first") << QStringList { "spell", "define" } << "^spell|define" << 5;
    QTest::newRow("none") << QStringList() << "^" << 0;
    // The pattern holds the escaped words, but lengths are taken before escaping: "a.b" has 3
    // characters and "c+" has 2, so the result is 2 and not 3.
    QTest::newRow("escaped") << QStringList { "a.b", "c+" } << "^a\\.b|c\\+" << 2;
    // An empty word adds only its separator, not even that right after the anchor; a length of 0
    // is replaced by the next word's.
    QTest::newRow("empty word first") << QStringList { "", "abc" } << "^abc" << 3;
    // The length falls from 3 to 0 with the empty word, and no later word follows to replace the
    // 0. In the next row "abc" does follow, so the count goes 2, 0, 3.
    QTest::newRow("empty word last") << QStringList { "abc", "" } << "^abc|" << 0;
    QTest::newRow("empty word between") << QStringList { "ab", "", "abc" } << "^ab||abc" << 3;
}

void AbstractRunnerTest::triggerWords()
{
    QFETCH(QStringList, words);
    QFETCH(QString, pattern);
    QFETCH(int, minLetterCount);

    // The 9 from the metadata is larger than any length in the table, so it must be overwritten
    // and not merely lowered. The row without words shows this best, as it expects 0.
    TestRunner runner(metaData({ { QStringLiteral("X-Lumora-Runner-Min-Letter-Count"), 9 } }));
    runner.setTriggerWords(words);
    QCOMPARE(runner.matchRegex().pattern(), pattern);
    QCOMPARE(runner.matchRegex().patternOptions(), QRegularExpression::NoPatternOption);
    QCOMPARE(runner.minLetterCount(), minLetterCount);
    QVERIFY(runner.hasMatchRegex());
}

void AbstractRunnerTest::matchRegex_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("hasMatchRegex");

    QTest::newRow("valid") << "^foo" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("invalid") << "(" << false;
}

void AbstractRunnerTest::matchRegex()
{
    QFETCH(QString, pattern);
    QFETCH(bool, hasMatchRegex);

    // Starting from the opposite state shows that the flag follows every new expression.
    TestRunner runner(metaData());
    // A row that expects true starts from an empty expression, and one that expects false starts
    // from the valid "^x". Without this the false rows would pass on a new runner even if the
    // setter did nothing.
    runner.setMatchRegex(QRegularExpression(hasMatchRegex ? QString() : QStringLiteral("^x")));
    QCOMPARE(runner.hasMatchRegex(), !hasMatchRegex);

    runner.setMatchRegex(QRegularExpression(pattern));
    QCOMPARE(runner.hasMatchRegex(), hasMatchRegex);
    QCOMPARE(runner.matchRegex().pattern(), pattern);
}

void AbstractRunnerTest::suspendMatching()
{
    TestRunner runner(metaData());
    // The spy has to exist before the first call, or that signal would be missed. Repeating the
    // current value sends nothing, so two calls with true give one signal.
    QSignalSpy spy(&runner, &AbstractRunner::matchingSuspended);

    runner.suspendMatching(true);
    runner.suspendMatching(true);
    QVERIFY(runner.isMatchingSuspended());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);

    // Writing the property has to behave like calling suspendMatching(): the state changes and the
    // signal is sent with the new value.
    QVERIFY(runner.setProperty("matchingSuspended", false));
    QVERIFY(!runner.isMatchingSuspended());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);

    runner.suspendMatching(false);
    QCOMPARE(spy.count(), 2);
}

void AbstractRunnerTest::actions()
{
    TestRunner runner(metaData());

    // A QPointer becomes null when its object is deleted, so the checks below can ask whether an
    // action still exists without touching freed memory.
    QPointer<QAction> first = runner.addAction(QStringLiteral("copy"), QIcon(), QStringLiteral("Copy"));
    QVERIFY(first);
    QCOMPARE(first->text(), QStringLiteral("Copy"));
    QCOMPARE(first->parent(), &runner);
    QCOMPARE(runner.action(QStringLiteral("copy")), first.data());

    // Registering again replaces the entry but keeps the earlier action alive.
    QPointer<QAction> second
        = runner.addAction(QStringLiteral("copy"), QIcon(), QStringLiteral("Copy again"));
    QCOMPARE(runner.action(QStringLiteral("copy")), second.data());
    QVERIFY(first);

    // A given action is registered, not adopted.
    QPointer<QAction> given = new QAction(QStringLiteral("Given"), nullptr);
    runner.addAction(QStringLiteral("given"), given.data());
    QCOMPARE(given->parent(), nullptr);
    const QHash<QString, QAction *> expected { { QStringLiteral("copy"), second.data() },
        { QStringLiteral("given"), given.data() } };
    QCOMPARE(runner.actions(), expected);

    runner.removeAction(QStringLiteral("nobody"));
    QCOMPARE(runner.actions(), expected);
    QVERIFY(first && second && given);

    // Removing a name deletes the action registered under it at that moment, here the second one.
    // The first lost its entry when it was replaced, so it is not found and lives on as a child of
    // the runner.
    runner.removeAction(QStringLiteral("copy"));
    QVERIFY(!second);
    QCOMPARE(runner.action(QStringLiteral("copy")), nullptr);
    QVERIFY(first);

    // Clearing deletes the registered actions even if the runner is not their parent, as with the
    // given one. A caller must not use its pointer after this.
    runner.clearActions();
    QVERIFY(!given);
    QVERIFY(runner.actions().isEmpty());

    // The runner's own destruction leaves a registered, given action alone.
    QPointer<QAction> survivor = new QAction(QStringLiteral("Survivor"), nullptr);
    {
        TestRunner shortLived(metaData());
        shortLived.addAction(QStringLiteral("s"), survivor.data());
    }
    QVERIFY(survivor);
    // The action has no parent and outlived its runner, so the test has to delete it.
    delete survivor.data();
}

void AbstractRunnerTest::actionsForMatch()
{
    TestRunner runner(metaData());
    QAction *copy = runner.addAction(QStringLiteral("copy"), QIcon(), QStringLiteral("Copy"));
    QAction *open = runner.addAction(QStringLiteral("open"), QIcon(), QStringLiteral("Open"));

    QueryMatch m(&runner);
    m.setActions({ copy, open });
    QCOMPARE(runner.actionsForMatch(m), (QList<QAction *> { copy, open }));

    // A match without a runner gets no actions, although it carries one itself.
    QueryMatch withoutRunner(nullptr);
    withoutRunner.setActions({ copy });
    QVERIFY(runner.actionsForMatch(withoutRunner).isEmpty());
}

void AbstractRunnerTest::mimeDataForMatch()
{
    TestRunner runner(metaData());
    QueryMatch m(&runner);
    // Without URLs there is nothing to hand over, and the result is null instead of an empty
    // object, so callers have to check for it.
    QCOMPARE(runner.mimeDataForMatch(m), nullptr);

    const QList<QUrl> urls { QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
        QUrl(QStringLiteral("https://example.org/")) };
    m.setUrls(urls);
    // The caller owns the returned object, hence the unique_ptr. The URLs must come back in the
    // same order, and the space in the local path must survive.
    const std::unique_ptr<QMimeData> data(runner.mimeDataForMatch(m));
    QVERIFY(data);
    QCOMPARE(data->urls(), urls);
}

// Folders of our own: config() writes "findrarc" there, and legacy services are looked up in
// the data folder.
TERN5_ISOLATED_TEST_MAIN(AbstractRunnerTest)

#include "tst_abstractrunner.moc"
