// The commands runner: how a query becomes a command, and the plugin behind a runner manager
// starting real processes. Runs with a home folder of its own and data/commands/bin first on PATH,
// whose tern5-record appends its arguments to ~/ran.log.

#include "commandline.h"
#include "managerfixture.h"
#include "testenv.h"

#include <querymatch.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Lumora;

namespace {

// Tests run in two layers. The parse rows call CommandLine::parse directly and compare the kind,
// program and arguments it returns. The other tests send a query through a RunnerManager, run the
// match and poll the log that the recording program appends to, since the process starts on its
// own time. Tests share one home folder, so a test that reads the log removes it first. The
// environment must be set before the application object and any manager exist.
const QString binDir = QStringLiteral(TERN5_TEST_DATA_DIR "/commands/bin");

// A bare "tern5-record" must resolve to this full path, which works because main() puts binDir
// first on PATH.
QString recorder()
{
    return binDir + QStringLiteral("/tern5-record");
}

QStringList ranLines()
{
    QFile file(QDir::home().filePath(QStringLiteral("ran.log")));
    // No log yet counts as no lines, so a polling comparison can start before the program has
    // written anything.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Skipping empty parts keeps the newline that ends the last record from counting as one more
    // line.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Processes whose parent is this one, whatever their state (a zombie included).
QStringList childProcesses()
{
    QStringList found;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open, and some entries of /proc are no
        // processes; both are passed over.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (comm) state ppid ...: the name may hold blanks, so read after its last ")".
        const QString line = QString::fromUtf8(stat.readAll());
        // For "12 (my prog) S 7 ..." the text after ") " splits into "S", "7" and so on, so field
        // 0 is the state and field 1 the parent.
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.value(1) == self) {
            found.append(
                line.left(line.lastIndexOf(QLatin1Char(')')) + 1) + QLatin1Char(' ') + fields.value(0));
        }
    }
    return found;
}

} // namespace

class CommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs the slots in this order, initTestCase() first, and calls a test once for each row
    // of the function with its name plus "_data".
    void initTestCase();
    void parse_data();
    void parse();
    void plugin_data();
    void plugin();
    void terminalAndHistory();
    void shellPrefixSetting();

private:
    // A plain private method and no slot, so QTest does not take it for a test.
    QList<QueryMatch> query(RunnerManager &manager, const QString &term);
};

// The two files give "*.txt" something to match. The shell row in plugin_data() expects exactly
// "[a.txt][b.txt]", so another .txt file in the home folder would break it.
void CommandsTest::initTestCase()
{
    QVERIFY(QDir::home().exists());
    QVERIFY(QFile(QDir::home().filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly));
    QVERIFY(QFile(QDir::home().filePath(QStringLiteral("b.txt"))).open(QIODevice::WriteOnly));
}

void CommandsTest::parse_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("prefix");
    // The kind travels as an int, and parse() casts the enum the same way before comparing.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    const int none = CommandLine::None;
    const int direct = CommandLine::Direct;
    const int shell = CommandLine::Shell;
    const QString sh = QStringLiteral("/bin/sh");
    const QString prefix = QStringLiteral(">");

    QTest::newRow("program alone") << "tern5-record" << prefix << direct << recorder() << QStringList();
    QTest::newRow("blanks split") << "  tern5-record  a\tb " << prefix << direct << recorder()
                                  << QStringList { QStringLiteral("a"), QStringLiteral("b") };
    // Quotes group but do not separate: c"d e" is the single argument "cd e".
    QTest::newRow("double quotes group") << "tern5-record \"a b\" c\"d e\"" << prefix << direct << recorder()
                                         << QStringList { QStringLiteral("a b"), QStringLiteral("cd e") };
    QTest::newRow("quoted shell characters stay text")
        << "tern5-record \"a;b\" \"$(id)\" \"`id`\" \"x|y\"" << prefix << direct << recorder()
        << QStringList { QStringLiteral("a;b"), QStringLiteral("$(id)"), QStringLiteral("`id`"),
               QStringLiteral("x|y") };
    // With no shell in between, nobody expands these, so the program must get them as typed.
    QTest::newRow("globs and tildes are not expanded")
        << "tern5-record *.txt ~ ?" << prefix << direct << recorder()
        << QStringList { QStringLiteral("*.txt"), QStringLiteral("~"), QStringLiteral("?") };
    QTest::newRow("percent signs are text")
        << "tern5-record 100% \"%f\" %%" << prefix << direct << recorder()
        << QStringList { QStringLiteral("100%"), QStringLiteral("%f"), QStringLiteral("%%") };
    QTest::newRow("absolute path") << "/bin/sh -x" << prefix << direct << sh
                                   << QStringList { QStringLiteral("-x") };
    // Outside quotes a shell character makes the whole line no command. It is neither passed on as
    // text nor handed to a shell.
    QTest::newRow("semicolon") << "tern5-record a;id" << prefix << none << QString() << QStringList();
    QTest::newRow("command substitution")
        << "tern5-record $(id)" << prefix << none << QString() << QStringList();
    QTest::newRow("backquotes") << "tern5-record `id`" << prefix << none << QString() << QStringList();
    QTest::newRow("pipe") << "tern5-record a | id" << prefix << none << QString() << QStringList();
    // Only double quotes group words; a single quote is refused like the other shell characters.
    QTest::newRow("single quotes") << "tern5-record 'a b'" << prefix << none << QString() << QStringList();
    QTest::newRow("quote left open") << "tern5-record \"a" << prefix << none << QString() << QStringList();
    QTest::newRow("unknown program") << "tern5-no-such-program a" << prefix << none << QString()
                                     << QStringList();
    // The path exists, but a folder cannot be run.
    QTest::newRow("a folder is no program") << "/usr a" << prefix << none << QString() << QStringList();
    // A path with a slash has to be absolute; it is not looked up from the current folder.
    QTest::newRow("relative path") << "bin/sh" << prefix << none << QString() << QStringList();
    QTest::newRow("plain words") << "hello world" << prefix << none << QString() << QStringList();
    QTest::newRow("empty") << "" << prefix << none << QString() << QStringList();
    // After the prefix, the rest loses its leading blank and goes to "sh -c" as one argument, so
    // the glob and the semicolon are left to the shell.
    QTest::newRow("shell") << "> tern5-record *.txt; id" << prefix << shell << sh
                           << QStringList { QStringLiteral("-c"), QStringLiteral("tern5-record *.txt; id") };
    QTest::newRow("shell, no blank after the prefix")
        << ">id" << prefix << shell << sh << QStringList { QStringLiteral("-c"), QStringLiteral("id") };
    QTest::newRow("prefix alone") << " >   " << prefix << none << QString() << QStringList();
    // The prefix may be longer than one character.
    QTest::newRow("prefix of its own")
        << "$$ id"
        << "$$" << shell << sh << QStringList { QStringLiteral("-c"), QStringLiteral("id") };
    // Every text starts with an empty string, so an empty prefix has to mean "no shell" and must
    // not match everything.
    QTest::newRow("no prefix: no shell") << "> id"
                                         << "" << none << QString() << QStringList();
}

void CommandsTest::parse()
{
    QFETCH(QString, query);
    QFETCH(QString, prefix);
    QFETCH(int, kind);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const CommandLine command = CommandLine::parse(query, prefix);
    // Refused rows expect an empty program and no arguments too, so a half-parsed line cannot
    // leave anything behind.
    QCOMPARE(int(command.kind), kind);
    QCOMPARE(command.program, program);
    QCOMPARE(command.arguments, arguments);
}

QList<QueryMatch> CommandsTest::query(RunnerManager &manager, const QString &term)
{
    // A query that does not finish in time gives an empty list, and the callers' size checks then
    // fail where they expect a row.
    if (!queryAndWait(manager, term, QStringLiteral("commands"), 30000)) {
        return {};
    }
    return manager.matches();
}

void CommandsTest::plugin_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text"); // of the one row; empty: no row
    QTest::addColumn<QString>("ran"); // the line tern5-record wrote
    QTest::addColumn<QString>("shellRan"); // a file the shell created, or empty

    // The row shows the text with its quotes, while the log shows each argument in brackets
    // without them. A shell would have turned *.txt into file names and created "pwned".
    QTest::newRow("literal arguments")
        << "tern5-record *.txt \"a;b\" \"$(touch pwned)\" \"`touch pwned`\" 100% ~"
        << "tern5-record *.txt \"a;b\" \"$(touch pwned)\" \"`touch pwned`\" 100% ~"
        << "[*.txt][a;b][$(touch pwned)][`touch pwned`][100%][~]"
        << "";
    QTest::newRow("semicolon") << "tern5-record a;touch pwned"
                               << ""
                               << ""
                               << "";
    QTest::newRow("command substitution") << "tern5-record $(touch pwned)"
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("backquotes") << "tern5-record `touch pwned`"
                                << ""
                                << ""
                                << "";
    // The text drops the prefix. Here the glob is expanded, and "shell-ran" proves that the part
    // after the semicolon ran too.
    QTest::newRow("through the shell") << "> tern5-record *.txt; touch shell-ran"
                                       << "tern5-record *.txt; touch shell-ran"
                                       << "[a.txt][b.txt]"
                                       << "shell-ran";
}

// Each row runs exactly what it shows and nothing else: no shell without the prefix, and no child
// left behind.
void CommandsTest::plugin()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(QString, ran);
    QFETCH(QString, shellRan);

    // The recorder appends, so lines of an earlier row would spoil the exact comparison below.
    QFile::remove(QDir::home().filePath(QStringLiteral("ran.log")));
    // The path has to be known before the manager looks for plugins. Adding it again in another
    // test changes nothing.
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_commandsrc"));
    // "this->" is needed because the fetched string of the same name hides the method.
    const QList<QueryMatch> matches = this->query(manager, query);
    if (text.isEmpty()) {
        QVERIFY(matches.isEmpty());
    } else {
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches.at(0).text(), text);
        QVERIFY(manager.runMatch(matches.at(0)));
        // The list must hold this one line and no more, so a command that ran twice fails as well.
        QTRY_COMPARE_WITH_TIMEOUT(ranLines(), QStringList { ran }, 30000);
        if (!shellRan.isEmpty()) {
            // The shell creates the file after the recorder has ended, so the log line alone does
            // not show that it exists yet.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir::home().filePath(shellRan)), 30000);
        }
        // Compared once, without waiting: a program still attached to the test process, or ended
        // but not reaped, fails here.
        QCOMPARE(childProcesses(), QStringList());
    }
    // Checked for refused rows as well, where nothing at all may have run.
    QVERIFY(!QFile::exists(QDir::home().filePath(QStringLiteral("pwned"))));
    // The session ends first, then the shared queue has to run empty, so no job is left when the
    // manager goes out of scope.
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// The terminal action runs the command inside the terminal emulator; what was run goes into the
// history as it was typed.
void CommandsTest::terminalAndHistory()
{
    // The line counts below start from an empty log.
    QFile::remove(QDir::home().filePath(QStringLiteral("ran.log")));
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_commandsrc"));

    QList<QueryMatch> matches = query(manager, QStringLiteral("tern5-record \"in a terminal\""));
    QCOMPARE(matches.size(), 1);
    const QList<QAction *> actions = manager.actionsForMatch(matches.at(0));
    QCOMPARE(actions.size(), 1);
    // The action is chosen on a copy of the match; running it without a selected action would
    // start the program directly.
    QueryMatch match = matches.at(0);
    match.setSelectedAction(actions.at(0));
    QVERIFY(manager.runMatch(match));
    // The terminal gets "-e", the full program path and the argument as separate entries, not one
    // string that would need quoting again.
    QTRY_COMPARE_WITH_TIMEOUT(ranLines(),
        QStringList { QStringLiteral("terminal:[-e][%1][in a terminal]").arg(recorder()) }, 30000);
    QCOMPARE(manager.history().value(0), QStringLiteral("tern5-record \"in a terminal\""));

    // The two blanks after the prefix do not reach the command, but the history must keep them.
    matches = query(manager, QStringLiteral(">  tern5-record second"));
    QCOMPARE(matches.size(), 1);
    QVERIFY(manager.runMatch(matches.at(0)));
    // The log was not removed in between, so the second run is its second line.
    QTRY_COMPARE_WITH_TIMEOUT(ranLines().size(), 2, 30000);
    QCOMPARE(ranLines().at(1), QStringLiteral("[second]"));
    // The newest entry comes first.
    QCOMPARE(manager.history().mid(0, 2),
        (QStringList {
            QStringLiteral(">  tern5-record second"), QStringLiteral("tern5-record \"in a terminal\"") }));
    QCOMPARE(childProcesses(), QStringList());

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// The user's findrarc names another shell prefix: it runs the shell, the default one is no command.
void CommandsTest::shellPrefixSetting()
{
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString file = configDir + QStringLiteral("/findrarc");
    QVERIFY(QDir().mkpath(configDir));
    // QFile::copy() does not overwrite, so this also fails if a findrarc is already there.
    QVERIFY(QFile::copy(QStringLiteral(TERN5_TEST_DATA_DIR "/commands/findrarc"), file));
    // A failing check returns from the function early; the guard removes the file even then, so no
    // other test sees this prefix.
    const auto remove = qScopeGuard([&file] { QFile::remove(file); });
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    // Created after the file is in place, so that the setting is there to be read.
    RunnerManager manager(QStringLiteral("tst_commandsrc"));

    QList<QueryMatch> matches = query(manager, QStringLiteral("! tern5-record x"));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.at(0).subtext(), QStringLiteral("Run through /bin/sh"));
    QVERIFY(query(manager, QStringLiteral("> tern5-record x")).isEmpty());

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// A home folder of its own, and the recording programs first on PATH.
int main(int argc, char *argv[])
{
    // Declared before the application object and so destroyed after it: the folder outlasts
    // everything that uses it.
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(home);
    qputenv("HOME", home.path().toLocal8Bit());
    // The old PATH stays behind binDir because the rows also need system programs such as touch
    // and id.
    qputenv("PATH", binDir.toLocal8Bit() + ':' + qgetenv("PATH"));
    QCoreApplication app(argc, argv);
    CommandsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_commands.moc"
