// The applications runner: command lines of desktop entries, which entries of the data folders are
// listed, broken and hostile files, ranking, launching real processes that record their arguments,
// and the plugin itself loaded by a runner manager.

#include "applicationfolderwatcher.h"
#include "applicationindex.h"
#include "applicationindexcache.h"
#include "applicationlauncher.h"
#include "desktopexec.h"
#include "testenv.h"

#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <memory>

using namespace Lumora;
using Commands = QVector<QStringList>;

namespace QTest {
template<> char *toString(const QVector<QStringList> &lists)
{
    QStringList parts;
    for (const QStringList &list : lists) {
        parts.append(QLatin1Char('[') + list.join(QStringLiteral("|")) + QLatin1Char(']'));
    }
    return qstrdup(parts.join(QStringLiteral(" ")).toUtf8().constData());
}
} // namespace QTest

namespace {

const QString s_data = QStringLiteral(TERN5_TEST_DATA_DIR "/applications");

// Collects the runner's warnings (from this library and from the loaded plugin's copy of it).
class WarningCapture
{
public:
    WarningCapture()
    {
        QMutexLocker locker(&s_mutex);
        s_messages.clear();
        s_previous = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture() { qInstallMessageHandler(s_previous); }

    QStringList messages() const
    {
        QMutexLocker locker(&s_mutex);
        return s_messages;
    }
    void clear()
    {
        QMutexLocker locker(&s_mutex);
        s_messages.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "tern5.runner.applications") == 0) {
            QMutexLocker locker(&s_mutex);
            s_messages.append(message);
            return;
        }
        s_previous(type, context, message);
    }

    static QMutex s_mutex;
    static QStringList s_messages;
    static QtMessageHandler s_previous;
};

QMutex WarningCapture::s_mutex;
QStringList WarningCapture::s_messages;
QtMessageHandler WarningCapture::s_previous = nullptr;

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList names(const ApplicationIndex &index)
{
    QStringList list;
    for (const ApplicationEntry &entry : index.entries()) {
        list.append(entry.name);
    }
    list.sort();
    return list;
}

// Sets the modification time of @p path @p seconds back.
bool backdate(const QString &path, int seconds = 3600)
{
    const std::time_t then = std::time(nullptr) - seconds;
    const struct timespec times[2] = { { then, 0 }, { then, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Applications "Application 0" to "Application <count - 1>" in @p folder, settled (an hour old).
bool writeApplications(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/app%1.desktop").arg(i);
        if (!writeFile(path,
                "[Desktop Entry]\nType=Application\nName=Application " + QByteArray::number(i)
                    + "\nGenericName=Text Editor\nKeywords=Notes;Mail;\nExec=app\n")
            || !backdate(path)) {
            return false;
        }
    }
    return backdate(folder);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether an inotify instance of this process watches @p path (by its inode, as /proc tells).
bool watchedByInotify(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    const QByteArray inode = "ino:" + QByteArray::number(qulonglong(info.st_ino), 16) + ' ';
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        // Made absolute by Qt: "/proc/self/fd/anon_inode:inotify".
        if (!QFile::symLinkTarget(fds.filePath(fd)).endsWith(QLatin1String("anon_inode:inotify"))) {
            continue;
        }
        QFile fdinfo(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (fdinfo.open(QIODevice::ReadOnly) && fdinfo.readAll().contains(inode)) {
            return true;
        }
    }
    return false;
}

// Every hit of @p query with what decides its place and its highlighting.
QStringList describe(const ApplicationIndex &index, const QString &query)
{
    QStringList lines;
    for (const ApplicationIndex::Hit &hit : index.search(query, 30)) {
        QString line = index.storageId(hit.entry) + QLatin1Char(' ') + QString::number(hit.relevance, 'f', 6)
            + QLatin1Char(' ') + index.name(hit.entry) + QLatin1Char('|') + index.subtext(hit.entry)
            + QLatin1Char('|') + index.icon(hit.entry) + QLatin1Char('|') + index.path(hit.entry);
        for (const TextRange &r : hit.nameRanges + hit.subtextRanges) {
            line += QStringLiteral(" %1+%2").arg(r.start).arg(r.length);
        }
        lines.append(line);
    }
    return lines;
}

// The base names of the files the warnings are about.
QStringList warnedFiles(const QStringList &messages)
{
    QStringList files;
    for (const QString &message : messages) {
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("([^/ ]+\\.desktop)")).match(message);
        files.append(m.hasMatch() ? m.captured(1) : message);
    }
    files.sort();
    return files;
}

/*
 * A program that records how it was started: each run writes one file "<n>.rec" into its folder,
 * holding the working directory, $0 and every argument, each ended by a NUL byte.
 */
class Recorder
{
public:
    explicit Recorder(const QString &binFolder)
        : m_bin(binFolder)
    {
        QDir().mkpath(m_bin);
        const QByteArray script = "#!/bin/sh\n"
                                  "tmp=$(mktemp \""
            + m_out.path().toUtf8()
            + "/part.XXXXXX\") || exit 1\n"
              "{ printf '%s\\0' \"$(pwd -P)\" \"$0\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > "
              "\"$tmp\"\n"
              "mv \"$tmp\" \"$tmp.rec\"\n";
        for (const QString &name : { QStringLiteral("recorder"), QStringLiteral("x-terminal-emulator") }) {
            QFile file(m_bin + QLatin1Char('/') + name);
            if (file.open(QIODevice::WriteOnly) && file.write(script) == script.size()) {
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
        }
    }

    QString program() const { return m_bin + QStringLiteral("/recorder"); }
    QString terminal() const { return m_bin + QStringLiteral("/x-terminal-emulator"); }

    // Waits for @p count runs; returns them sorted.
    QVector<QStringList> wait(int count) const
    {
        QDir out(m_out.path());
        // On a time-out the runs so far come back, and the comparison shows what is missing.
        (void)QTest::qWaitFor(
            [&] { return out.entryList({ QStringLiteral("*.rec") }, QDir::Files).size() >= count; }, 30000);
        QVector<QStringList> runs;
        for (const QString &name : out.entryList({ QStringLiteral("*.rec") }, QDir::Files)) {
            QFile file(out.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray bytes = file.readAll();
            QStringList fields = QString::fromUtf8(bytes.constData(), bytes.size()).split(QChar(0));
            fields.removeLast(); // after the last NUL
            runs.append(fields);
        }
        std::sort(runs.begin(), runs.end());
        return runs;
    }

private:
    QString m_bin;
    QTemporaryDir m_out;
};

} // namespace

class ApplicationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void commandLines_data();
    void commandLines();
    void executableName_data();
    void executableName();
    void folderRules_data();
    void folderRules();
    void hostileFiles();
    void installedFiles();
    void ranking_data();
    void ranking();
    void localisedNames();
    void corpus_data();
    void corpus();
    void buildOncePerSession();
    void watchOnlyWhatChangesTheIndex();
    void checkWhatWentUnwatched();
    void watchALargeTree();
    void buildInOrderOnThreads();
    void manyFilesCheckedOnThreads();
    void searchKeepsTheBestWhateverTheLimit();
    void fuzzyNamesFirstOnlyForOneWord();
    void insideWordsRankedLast();
    void indexOnDisk();
    void indexOnDiskBroken_data();
    void indexOnDiskBroken();
    void indexFileNotRegular_data();
    void indexFileNotRegular();
    void indexFileTimesAtTheLimits_data();
    void indexFileTimesAtTheLimits();
    void indexFileEveryByteChecked();
    void indexFileSeesEditsInPlace_data();
    void indexFileSeesEditsInPlace();
    void launch_data();
    void launch();
    void terminalLookup();
    void plugin();
    void pluginReportsFailedStart_data();
    void pluginReportsFailedStart();

private:
    QString m_home;
    QString m_originalPath;
};

void ApplicationsTest::initTestCase()
{
    m_home = QDir(QDir::homePath()).canonicalPath();
    m_originalPath = qEnvironmentVariable("PATH");
    qputenv("XDG_CURRENT_DESKTOP", "TernDesk");
}

void ApplicationsTest::cleanup()
{
    QLocale::setDefault(QLocale::c());
    qputenv("PATH", m_originalPath.toLocal8Bit());
}

void ApplicationsTest::commandLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<Commands>("expected"); // empty: the line is invalid

    const QStringList none;
    const QString file = QStringLiteral("file:///tmp/a file.txt");
    const QString other = QStringLiteral("file:///tmp/other");
    const QString web = QStringLiteral("https://example.org/a%20b?q=1");
    using L = QStringList;

    QTest::newRow("plain") << "app -x  --y" << none << Commands { L { "app", "-x", "--y" } };
    QTest::newRow("tabs and newlines separate") << "app\ta\nb" << none << Commands { L { "app", "a", "b" } };
    QTest::newRow("quoted program and argument")
        << "\"/opt/my app/run\" \"two words\"" << none << Commands { L { "/opt/my app/run", "two words" } };
    QTest::newRow("escapes inside quotes") << R"(app "a\"b" "\`" "\$HOME" "c\\d")" << none
                                           << Commands { L { "app", "a\"b", "`", "$HOME", "c\\d" } };
    QTest::newRow("quotes inside a word")
        << R"(app --title="A B"x)" << none << Commands { L { "app", "--title=A Bx" } };
    QTest::newRow("empty quoted argument stays")
        << R"(app "" b)" << none << Commands { L { "app", "", "b" } };
    QTest::newRow("literal reserved characters")
        << "app ~/x *.txt a#b (c)" << none << Commands { L { "app", "~/x", "*.txt", "a#b", "(c)" } };
    QTest::newRow("%f one file") << "app %f" << L { file } << Commands { L { "app", "/tmp/a file.txt" } };
    QTest::newRow("%f inside words") << "app %f --in=%f" << L { file }
                                     << Commands { L { "app", "/tmp/a file.txt", "--in=/tmp/a file.txt" } };
    QTest::newRow("%f two files: two processes")
        << "app %f" << L { file, other }
        << Commands { L { "app", "/tmp/a file.txt" }, L { "app", "/tmp/other" } };
    QTest::newRow("%f skips URLs") << "app %f" << L { web, file }
                                   << Commands { L { "app", "/tmp/a file.txt" } };
    QTest::newRow("%f without files: dropped") << "app %f -x" << none << Commands { L { "app", "-x" } };
    QTest::newRow("text around %f stays") << "app --file=%f" << none << Commands { L { "app", "--file=" } };
    QTest::newRow("%F several files")
        << "app %F" << L { file, web, other } << Commands { L { "app", "/tmp/a file.txt", "/tmp/other" } };
    QTest::newRow("%U files as paths, URLs as text")
        << "app %U" << L { web, file } << Commands { L { "app", web, "/tmp/a file.txt" } };
    QTest::newRow("%u two URLs: two processes")
        << "app %u" << L { web, file } << Commands { L { "app", web }, L { "app", "/tmp/a file.txt" } };
    QTest::newRow("%F and %f: one process")
        << "app %F --first=%f" << L { file, other }
        << Commands { L { "app", "/tmp/a file.txt", "/tmp/other", "--first=/tmp/a file.txt" } };
    QTest::newRow("%i %c %k") << "app %i %c -k %k" << none
                              << Commands { L {
                                     "app", "--icon", "the-icon", "The Name", "-k", "/x/app.desktop" } };
    QTest::newRow("%% and expansions are not scanned again")
        << "app 100%% %%f %c" << none << Commands { L { "app", "100%", "%f", "The Name" } };
    QTest::newRow("deprecated codes dropped")
        << "app %d %D %n %N %v %m x%dy" << none << Commands { L { "app", "xy" } };
    QTest::newRow("%% in the program") << "run%%me" << none << Commands { L { "run%me" } };

    const Commands invalid;
    QTest::newRow("empty") << "" << none << invalid;
    QTest::newRow("blanks only") << "  \t" << none << invalid;
    QTest::newRow("empty program") << "\"\" x" << none << invalid;
    QTest::newRow("unterminated quote") << "app \"open" << none << invalid;
    QTest::newRow("unknown escape in quotes") << R"(app "\q")" << none << invalid;
    QTest::newRow("backslash ends quotes") << "app \"a\\" << none << invalid;
    QTest::newRow("unquoted backslash") << "app a\\ b" << none << invalid;
    QTest::newRow("single quotes") << "sh -c 'echo hi'" << none << invalid;
    QTest::newRow("pipe") << "app | tee" << none << invalid;
    QTest::newRow("unquoted dollar") << "app $HOME" << none << invalid;
    QTest::newRow("unquoted semicolon") << "app;" << none << invalid;
    QTest::newRow("unknown field code") << "app %x" << none << invalid;
    QTest::newRow("field code not a letter") << "app %1" << none << invalid;
    QTest::newRow("percent at the end") << "app 100%" << none << invalid;
    QTest::newRow("%F inside a word") << "app --files=%F" << none << invalid;
    QTest::newRow("%U quoted with text") << "app \"x %U\"" << none << invalid;
    QTest::newRow("%i inside a word") << "app -i%i" << none << invalid;
    QTest::newRow("field code as program") << "%f" << none << invalid;
    QTest::newRow("field code in program") << "app%c x" << none << invalid;
}

void ApplicationsTest::commandLines()
{
    QFETCH(QString, line);
    QFETCH(QStringList, urls);
    QFETCH(Commands, expected);

    const DesktopExec exec(line);
    QCOMPARE(exec.isValid(), !expected.isEmpty());
    QCOMPARE(exec.errorString().isEmpty(), exec.isValid());
    QList<QUrl> urlList;
    for (const QString &url : urls) {
        urlList.append(QUrl(url));
    }
    QCOMPARE(
        exec.commandLines(urlList,
            { QStringLiteral("the-icon"), QStringLiteral("The Name"), QStringLiteral("/x/app.desktop") }),
        expected);
    if (exec.isValid()) {
        // Without an icon, %i gives nothing at all.
        for (const QStringList &command : exec.commandLines(urlList, {})) {
            QVERIFY(!command.contains(QStringLiteral("--icon")));
        }
    }
}

void ApplicationsTest::executableName_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::newRow("path") << "/usr/bin/tern-paint %U"
                          << "tern-paint";
    QTest::newRow("env wrapper") << "env LANG=C -u X /opt/tern/bin/viewer %f"
                                 << "viewer";
    QTest::newRow("env alone") << "env"
                               << "env";
    QTest::newRow("quoted path") << "\"/opt/My Apps/run me\""
                                 << "run me";
}

void ApplicationsTest::executableName()
{
    QFETCH(QString, line);
    QFETCH(QString, name);
    QCOMPARE(DesktopExec(line).executableName(), name);
}

void ApplicationsTest::folderRules_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QStringList>("expected"); // "<id>=<name>", sorted

    const QStringList always { "editor.desktop=Text Editor", "shadowed.desktop=User Copy",
        "sub-nested.desktop=Nested User", "sub-other.desktop=Nested Other",
        "tryexec-present.desktop=TryExec Present" };
    QTest::newRow("in TernDesk") << "TernDesk"
                                 << (always + QStringList { "onlyshowin.desktop=Only In Tern" });
    QTest::newRow("no desktop") << "" << (always + QStringList { "notshowin.desktop=Not In Tern" });
    QTest::newRow("another desktop, among others")
        << "Foo:Other"
        << (always + QStringList { "onlyshowin.desktop=Only In Tern", "notshowin.desktop=Not In Tern" });
}

// The user's folder hides system files with the same id (also a hidden one), NoDisplay, Hidden,
// OnlyShowIn/NotShowIn and TryExec are honoured, and only applications are listed.
void ApplicationsTest::folderRules()
{
    QFETCH(QString, desktop);
    QFETCH(QStringList, expected);

    WarningCapture warnings;
    ApplicationIndexCache cache([] {
        return QStringList { s_data + QStringLiteral("/user/applications"),
            s_data + QStringLiteral("/system/applications"),
            s_data + QStringLiteral("/nonexistent/applications") };
    });
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    const auto index = cache.index();
    qputenv("XDG_CURRENT_DESKTOP", "TernDesk");

    QStringList found;
    for (const ApplicationEntry &entry : index->entries()) {
        found.append(entry.storageId + QLatin1Char('=') + entry.name);
    }
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);

    // The editor keeps its good action; the broken one is reported, the one without a group ignored.
    const ApplicationEntry *editor
        = index->entryForPath(s_data + QStringLiteral("/user/applications/editor.desktop"));
    QVERIFY(editor);
    QCOMPARE(editor->actions.size(), 1);
    QCOMPARE(editor->actions.at(0).id, QStringLiteral("new-window"));
    QCOMPARE(editor->actions.at(0).exec.arguments(), (QStringList { "tern-editor", "--new-window" }));
    QCOMPARE(editor->keywords, (QStringList { "notes", "writing" }));
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(warnings.messages().at(0).contains(QLatin1String("editor.desktop"))
            && warnings.messages().at(0).contains(QLatin1String("\"broken\"")),
        qPrintable(warnings.messages().at(0)));

    // Sub-folders are reported for watching.
    QVERIFY(index->scannedFolders().contains(s_data + QStringLiteral("/system/applications/sub")));
}

// Broken and hostile files: each broken one gives no entry and one warning naming it, once; nothing
// blocks, crashes or trips the sanitizers.
void ApplicationsTest::hostileFiles()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString generated = temp.filePath(QStringLiteral("applications"));
    QVERIFY(QDir().mkpath(generated));

    // Over the size limit.
    QVERIFY(writeFile(generated + QStringLiteral("/huge.desktop"),
        "[Desktop Entry]\nType=Application\nName=Huge\nExec=app\nX-Filler=" + QByteArray(2 * 1024 * 1024, 'x')
            + '\n'));
    // Large but under the limit: a long command line and many keys.
    QByteArray longLine = "Exec=app";
    for (int i = 0; i < 20000; ++i) {
        longLine += " \"arg " + QByteArray::number(i) + '"';
    }
    QByteArray keys;
    for (int i = 0; i < 10000; ++i) {
        keys += "X-Key-" + QByteArray::number(i) + "=value " + QByteArray::number(i) + '\n';
    }
    QVERIFY(writeFile(generated + QStringLiteral("/long.desktop"),
        "[Desktop Entry]\nType=Application\nName=Long\n" + longLine + '\n' + keys));
    QVERIFY(QFileInfo(generated + QStringLiteral("/long.desktop")).size() < ApplicationIndex::s_maxFileSize);
    // A FIFO would block whoever opens it; links that lead nowhere.
    QCOMPARE(mkfifo(QFile::encodeName(generated + QStringLiteral("/fifo.desktop")).constData(), 0600), 0);
    QVERIFY(QFile::link(
        generated + QStringLiteral("/loop.desktop"), generated + QStringLiteral("/loop.desktop")));
    QVERIFY(QFile::link(
        QStringLiteral("/nonexistent/tern5.desktop"), generated + QStringLiteral("/dangling.desktop")));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), generated + QStringLiteral("/zero.desktop")));

    WarningCapture warnings;
    ApplicationIndexCache cache([&] {
        return QStringList { s_data + QStringLiteral("/hostile/applications"), generated };
    });
    const auto index = cache.index();

    QCOMPARE(names(*index).join(QLatin1Char(',')), QStringLiteral("Deprecated Codes,Escapes,Long"));
    QCOMPARE(warnedFiles(warnings.messages()),
        (QStringList { "badescape.desktop", "codeprogram.desktop", "embeddedlist.desktop",
            "emptyprogram.desktop", "huge.desktop", "noname.desktop", "pipe.desktop", "singlequotes.desktop",
            "trailingpercent.desktop", "unknowncode.desktop", "unterminated.desktop" }));

    // The file's string escapes are decoded before the quoting is undone.
    const ApplicationEntry *escapes
        = index->entryForPath(s_data + QStringLiteral("/hostile/applications/escapes.desktop"));
    QVERIFY(escapes);
    QCOMPARE(escapes->exec.commandLines(
                 { QUrl::fromLocalFile(QStringLiteral("/tmp/f g.txt")) }, escapes->fields()),
        (Commands {
            { "app", "a\\b", "$x", "say \"hi\"", "a", "b", "/tmp/f g.txt", "--name=Escapes", "%d" } }));
    const ApplicationEntry *deprecated
        = index->entryForPath(s_data + QStringLiteral("/hostile/applications/deprecated.desktop"));
    QVERIFY(deprecated);
    QCOMPARE(deprecated->exec.commandLines({}, deprecated->fields()),
        (Commands { { "app", "--icon", "tern-icon", "-k", deprecated->path } }));
    const ApplicationEntry *longEntry = index->entryForPath(generated + QStringLiteral("/long.desktop"));
    QVERIFY(longEntry);
    QCOMPARE(longEntry->exec.arguments().size(), 20001);
    QCOMPARE(longEntry->exec.arguments().last(), QStringLiteral("arg 19999"));

    // A new session with a change elsewhere rebuilds, and does not report the same files again.
    const int reported = warnings.messages().size();
    cache.markStale();
    cache.beginSession();
    QVERIFY(cache.index() != index);
    QCOMPARE(warnings.messages().size(), reported);
}

// Every desktop file installed on this machine goes through the reader and the command-line parser.
void ApplicationsTest::installedFiles()
{
    const QString folder = QStringLiteral("/usr/share/applications");
    const QStringList files = QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files);
    if (files.isEmpty()) {
        QSKIP("no desktop files installed in /usr/share/applications");
    }
    int loaded = 0;
    for (const QString &name : files) {
        ApplicationEntry entry;
        QString problem;
        if (ApplicationEntry::load(
                folder + QLatin1Char('/') + name, { QStringLiteral("TernDesk") }, &entry, &problem)
            != ApplicationEntry::Loaded) {
            continue;
        }
        ++loaded;
        const Commands commands = entry.exec.commandLines(
            { QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")) }, entry.fields());
        QVERIFY2(!commands.isEmpty() && !commands.at(0).at(0).isEmpty(), qPrintable(name));
        for (const DesktopAction &action : qAsConst(entry.actions)) {
            QVERIFY2(!action.exec.commandLines({}, entry.fields()).isEmpty(),
                qPrintable(name + QLatin1Char(' ') + action.id));
        }
    }
    ApplicationIndex index;
    index.build({ folder }, { QStringLiteral("TernDesk") });
    QCOMPARE(index.entries().size(), loaded);
    qInfo() << files.size() << "installed desktop files," << loaded << "applications listed";
}

void ApplicationsTest::ranking_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("every rank") << "paint"
                                << QStringList { "Paint", "Painter", "Paintbrush Studio", "Image Paint Tool",
                                       "Doodle Pad", "Canvas", "Colors", "Spraypaint" };
    QTest::newRow("case does not matter")
        << "PaInT"
        << QStringList { "Paint", "Painter", "Paintbrush Studio", "Image Paint Tool", "Doodle Pad", "Canvas",
               "Colors", "Spraypaint" };
    // Two letters: word starts only, no matches inside words ("Spraypaint").
    QTest::newRow("short query") << "pa"
                                 << QStringList { "Paint", "Painter", "Paintbrush Studio", "Doodle Pad",
                                        "Image Paint Tool", "Canvas", "Colors" };
    QTest::newRow("words in any order") << "tool image" << QStringList { "Image Paint Tool" };
    QTest::newRow("query words in order") << "paintbrush st" << QStringList { "Paintbrush Studio" };
    QTest::newRow("executable name") << "tern-calc" << QStringList { "Calculator" };
    QTest::newRow("surrounding blanks") << "  calculator " << QStringList { "Calculator" };
    QTest::newRow("nothing") << "zzz" << QStringList {};
}

void ApplicationsTest::ranking()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);

    static QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    if (!QFileInfo::exists(folder)) {
        const QList<QPair<QByteArray, QByteArray>> entries {
            { "Paint", "Exec=app" },
            { "Painter", "Exec=app" },
            { "Paintbrush Studio", "Exec=app" },
            { "Image Paint Tool", "Exec=app" },
            { "Doodle Pad", "Keywords=sketch;Paint;\nExec=app" },
            { "Canvas", "Exec=/usr/bin/paintery %f" },
            { "Colors", "GenericName=Finger painting\nExec=app" },
            { "Spraypaint", "Exec=app" },
            { "Calculator", "GenericName=Sums\nExec=tern-calc" },
        };
        for (int i = 0; i < entries.size(); ++i) {
            QVERIFY(writeFile(folder + QStringLiteral("/app%1.desktop").arg(i),
                "[Desktop Entry]\nType=Application\nName=" + entries.at(i).first + '\n' + entries.at(i).second
                    + '\n'));
        }
    }
    ApplicationIndex index;
    index.build({ folder }, {});

    QStringList found;
    for (const ApplicationIndex::Hit &hit : index.search(query, 50)) {
        found.append(index.entries().at(hit.entry).name);
    }
    QCOMPARE(found, expected);

    // Only an equal name is an exact match; the limit keeps the best.
    const QVector<ApplicationIndex::Hit> hits = index.search(query, 2);
    QCOMPARE(hits.size(), std::min(2, int(expected.size())));
    for (int i = 0; i < hits.size(); ++i) {
        QCOMPARE(index.entries().at(hits.at(i).entry).name, expected.at(i));
        QCOMPARE(hits.at(i).exact, expected.at(i).compare(query.trimmed(), Qt::CaseInsensitive) == 0);
    }
}

void ApplicationsTest::localisedNames()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ApplicationIndex index;
    index.build({ s_data + QStringLiteral("/user/applications") }, {});

    const QVector<ApplicationIndex::Hit> byName = index.search(QStringLiteral("texted"), 10);
    QCOMPARE(byName.size(), 1);
    const ApplicationEntry &editor = index.entries().at(byName.at(0).entry);
    QCOMPARE(editor.name, QStringLiteral("Texteditor"));
    QCOMPARE(editor.actions.at(0).name, QStringLiteral("Neues Fenster"));
    QCOMPARE(index.search(QStringLiteral("notizen"), 10).size(), 1);
    // The untranslated name and keywords are searched too, below the translated ones.
    const QVector<ApplicationIndex::Hit> untranslated = index.search(QStringLiteral("writing"), 10);
    QCOMPARE(untranslated.size(), 1);
    QVERIFY(untranslated.at(0).relevance < index.search(QStringLiteral("notizen"), 10).at(0).relevance);
    QCOMPARE(index.search(QStringLiteral("text editor"), 10).value(0).entry, byName.at(0).entry);
    // %c is the translated name.
    QCOMPARE(editor.exec.commandLines({}, editor.fields()),
        (Commands { { "tern-editor", "--name", "Texteditor" } }));
}

void ApplicationsTest::corpus_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("locale");
    // The desktop file id expected among the first `within` hits; empty when nothing may match.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("within");

    const auto row = [](const char *query, const char *expected, int within = 1, const char *locale = "C") {
        QTest::addRow("%s [%s]", query, locale) << QString::fromUtf8(query) << QString::fromLatin1(locale)
                                                << QString::fromLatin1(expected) << within;
    };
    // Names, generic names, keywords and programs as typed in full or begun.
    row("firefox", "firefox-esr.desktop");
    row("thunderbird", "thunderbird.desktop");
    row("gimp", "gimp.desktop");
    row("calculator", "org.gnome.Calculator.desktop");
    row("terminal", "org.gnome.Terminal.desktop");
    row("files", "org.gnome.Nautilus.desktop");
    row("writer", "libreoffice-writer.desktop");
    row("word processor", "libreoffice-writer.desktop");
    row("spreadsheet", "libreoffice-calc.desktop");
    row("web browser", "firefox-esr.desktop", 3);
    row("password", "org.keepassxc.KeePassXC.desktop", 3);
    row("inksc", "org.inkscape.Inkscape.desktop");
    row("evince", "org.gnome.Evince.desktop");
    row("pdf", "org.gnome.Evince.desktop");
    row("volume", "pavucontrol.desktop");
    row("torrent", "transmission-gtk.desktop", 3);
    row("text editor", "org.gnome.TextEditor.desktop", 3);
    row("image viewer", "org.gnome.eog.desktop");
    // Initials and word beginnings run together.
    row("lo writer", "libreoffice-writer.desktop");
    row("lo calc", "libreoffice-calc.desktop");
    row("gt", "org.gnome.Terminal.desktop", 3);
    row("gsm", "gnome-system-monitor.desktop", 3);
    row("kp", "org.keepassxc.KeePassXC.desktop", 3);
    row("dua", "org.gnome.baobab.desktop");
    row("pavc", "pavucontrol.desktop");
    // Several words, spread over name, generic name, keywords and program, in any order.
    row("gnome terminal", "org.gnome.Terminal.desktop");
    row("terminal xfce", "xfce4-terminal.desktop");
    row("editor text", "org.gnome.TextEditor.desktop", 3);
    row("image editor", "gimp.desktop", 3);
    row("music player", "org.gnome.Rhythmbox3.desktop");
    row("remote desktop", "org.remmina.Remmina.desktop");
    row("package manager", "synaptic.desktop");
    row("shell command", "org.gnome.Terminal.desktop", 3);
    // Typos: a letter left out, doubled, swapped or wrong.
    row("firfox", "firefox-esr.desktop");
    row("termnal", "org.gnome.Terminal.desktop", 3);
    row("thunderbrd", "thunderbird.desktop");
    // Every LibreOffice entry fits; the shortest name comes first, as for "libreoffice".
    row("libreofice", "libreoffice-calc.desktop");
    row("chromum", "chromium.desktop");
    row("kepass", "org.keepassxc.KeePassXC.desktop");
    row("transmision", "transmission-gtk.desktop", 3);
    row("calculater", "org.gnome.Calculator.desktop", 3);
    row("inkscpae", "org.inkscape.Inkscape.desktop");
    row("audacty", "audacity.desktop");
    row("rythmbox", "org.gnome.Rhythmbox3.desktop");
    row("gpated", "gparted.desktop");
    row("evolutoin", "org.gnome.Evolution.desktop");
    row("filezila", "filezilla.desktop");
    row("nautlius", "org.gnome.Nautilus.desktop");
    // Two keys missed in a long word, each a letter the word does not have.
    row("thundwrbirf", "thunderbird.desktop");
    // Translated names typed without their accents, and the untranslated ones still found.
    row("editeur", "org.gnome.TextEditor.desktop", 3, "fr_FR");
    row("imagenes", "org.gnome.eog.desktop", 3, "es_ES");
    row("video", "org.gnome.Totem.desktop", 1, "es_ES");
    row("escaner", "simple-scan.desktop", 1, "es_ES");
    row("dateigrosse", "thunar-settings.desktop", 1, "de_DE");
    row("calculator", "org.gnome.Calculator.desktop", 1, "de_DE");
    row("text editor", "org.gnome.TextEditor.desktop", 3, "de_DE");
    row("image viewer", "org.gnome.eog.desktop", 1, "de_DE"); // "Bildbetrachter"; only its name says so
    // Gibberish.
    row("zzxq", "", 0);
    row("qwrtpsdf", "", 0);
    row("xjqvz", "", 0);
}

// Real desktop entries of free-software packages, and what a user would type to find them.
void ApplicationsTest::corpus()
{
    QFETCH(QString, query);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QFETCH(int, within);

    const QString folder = QStringLiteral(TERN5_TEST_DATA_DIR "/applications-corpus/applications");
    // The programs named by TryExec, so that their entries are listed.
    static QTemporaryDir bin;
    const QStringList files = QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files);
    QVERIFY(files.size() > 40);
    for (const QString &name : files) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("^TryExec=([^/\\n]+)$"), QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(file.readAll()));
        if (m.hasMatch() && !QFileInfo::exists(bin.filePath(m.captured(1)))) {
            QVERIFY(writeFile(bin.filePath(m.captured(1)), "#!/bin/sh\n"));
            QVERIFY(QFile::setPermissions(bin.filePath(m.captured(1)),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
    }
    qputenv("PATH", (bin.path() + QLatin1Char(':') + m_originalPath).toLocal8Bit());
    QLocale::setDefault(QLocale(locale));

    ApplicationIndex index;
    index.build({ folder }, { QStringLiteral("GNOME") });
    QVERIFY(index.entries().size() > 40);
    const QVector<ApplicationIndex::Hit> hits = index.search(query, 30);
    QStringList found;
    for (const ApplicationIndex::Hit &hit : hits) {
        found.append(index.entries().at(hit.entry).storageId);
    }
    const QString top = QStringList(found.mid(0, 5)).join(QStringLiteral(", "));
    if (expected.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(top));
    } else {
        const int rank = found.indexOf(expected);
        QVERIFY2(
            rank >= 0 && rank < within, qPrintable(QStringLiteral("rank %1; first: %2").arg(rank).arg(top)));
    }
}

// Concurrent first matches share one build; a change is picked up only when a new session begins.
void ApplicationsTest::buildOncePerSession()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    QVERIFY(writeFile(
        folder + QStringLiteral("/one.desktop"), "[Desktop Entry]\nType=Application\nName=One\nExec=app\n"));
    ApplicationIndexCache cache([folder] {
        QThread::msleep(50); // widens the window in which the other threads arrive
        return QStringList { folder };
    });
    QVERIFY(!cache.current());

    std::vector<std::unique_ptr<QThread>> threads;
    QVector<std::shared_ptr<const ApplicationIndex>> results(8);
    for (int i = 0; i < results.size(); ++i) {
        threads.emplace_back(QThread::create([&cache, &results, i] { results[i] = cache.index(); }));
        threads.back()->start();
    }
    for (auto &thread : threads) {
        QVERIFY(thread->wait(60000));
    }
    QCOMPARE(cache.buildCount(), 1);
    for (const auto &result : results) {
        QVERIFY(result && result == results.at(0));
    }
    QVERIFY(cache.current() == results.at(0));

    QVERIFY(writeFile(
        folder + QStringLiteral("/two.desktop"), "[Desktop Entry]\nType=Application\nName=Two\nExec=app\n"));
    cache.markStale();
    QCOMPARE(names(*cache.index()), QStringList { "One" }); // same session: unchanged
    cache.beginSession();
    QCOMPARE(names(*cache.index()), (QStringList { "One", "Two" }));
    QCOMPARE(cache.buildCount(), 2);
    cache.beginSession(); // nothing changed since
    cache.index();
    QCOMPARE(cache.buildCount(), 2);
}

// A missing user folder is watched for through the user's data folder, where other programs write
// (the manager's state file at the end of every session): only its creation counts there.
void ApplicationsTest::watchOnlyWhatChangesTheIndex()
{
    QTemporaryDir temp;
    const QString data = temp.filePath(QStringLiteral("data"));
    const QString user = data + QStringLiteral("/applications");
    const QString system = temp.filePath(QStringLiteral("system/applications"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(writeFile(
        system + QStringLiteral("/one.desktop"), "[Desktop Entry]\nType=Application\nName=One\nExec=app\n"));

    ApplicationFolderWatcher watcher;
    QSignalSpy changed(&watcher, &ApplicationFolderWatcher::changed);
    watcher.watch({ system }, { user, system });
    QCOMPARE(watcher.watched().size(), 2);

    QVERIFY(writeFile(data + QStringLiteral("/findrastaterc"), "[LumoraRunnerManager]\n"));
    QVERIFY(!changed.wait(300)); // only proves that nothing comes
    QVERIFY(QDir().mkpath(user));
    QVERIFY(changed.wait(10000));

    // Once read from, the new folder is watched itself and its parent let go.
    watcher.watch({ user, system }, { user, system });
    QVERIFY(!watcher.watched().contains(data));
    changed.clear();
    QVERIFY(writeFile(
        user + QStringLiteral("/two.desktop"), "[Desktop Entry]\nType=Application\nName=Two\nExec=app\n"));
    QVERIFY(changed.wait(10000));
    changed.clear();
    QVERIFY(QFile::remove(system + QStringLiteral("/one.desktop")));
    QVERIFY(changed.wait(10000));
}

// A tree of tens of thousands of folders is watched, once each, and a change deep in it still counts.
// (The time it takes is printed: linear in the tree's size, where Qt's watcher compared every new
// folder with every watched one, 0.9 s here for 20,000 in a Release build.)
void ApplicationsTest::watchALargeTree()
{
    QTemporaryDir temp;
    QStringList folders { temp.filePath(QStringLiteral("applications")) };
    for (int i = 0; i < 200; ++i) {
        const QString group = folders.constFirst() + QStringLiteral("/g%1").arg(i);
        folders.append(group);
        for (int j = 0; j < 100; ++j) {
            folders.append(group + QStringLiteral("/f%1").arg(j));
        }
    }
    for (const QString &folder : qAsConst(folders)) {
        QVERIFY(QDir().mkpath(folder));
    }
    ApplicationFolderWatcher watcher;
    QSignalSpy changed(&watcher, &ApplicationFolderWatcher::changed);
    QElapsedTimer clock;
    clock.start();
    watcher.watch(folders, { folders.constFirst() });
    qInfo("Watching %d folders took %lld ms", int(folders.size()), clock.elapsed());
    QCOMPARE(watcher.watched().size(), folders.size());
    // Watching again adds nothing.
    watcher.watch(folders, { folders.constFirst() });
    QCOMPARE(watcher.watched().size(), folders.size());
    QVERIFY(writeFile(folders.constLast() + QStringLiteral("/deep.desktop"),
        "[Desktop Entry]\nType=Application\nName=Deep\nExec=app\n"));
    QVERIFY(changed.wait(10000));
}

// The index ranks the entries whose names may match first and stops when no other entry can
// reach the list, and looks for fuzzy matches only in entries holding a fitting word: whatever the
// limit, the list is the beginning of the full one, with the same relevances and ranges. Many
// entries share words here, so that the limits cut inside runs of equal scores.
// A runner that did not watch the folders yet has the index checked in the session after: kept when
// nothing changed, built again after an edit in place (which no folder's time shows), and always
// built again when there is no file on disk to check against.
void ApplicationsTest::checkWhatWentUnwatched()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString entry = folder + QStringLiteral("/one.desktop");
    QVERIFY(writeFile(entry, "[Desktop Entry]\nType=Application\nName=One\nExec=app\n"));
    QVERIFY(backdate(entry) && backdate(folder));
    const auto folders = [folder] { return QStringList { folder }; };

    ApplicationIndexCache unkept(folders, QStringLiteral("-"));
    const auto built = unkept.index();
    unkept.markUnverified();
    unkept.beginSession();
    QVERIFY(unkept.index() != built);
    QCOMPARE(unkept.buildCount(), 2);

    ApplicationIndexCache cache(folders, temp.filePath(QStringLiteral("cache/index")));
    const auto first = cache.index();
    cache.beginSession();
    cache.markUnverified();
    QVERIFY(cache.index() == first); // not within a session
    cache.beginSession();
    QVERIFY(cache.index() == first);
    QCOMPARE(cache.buildCount() + cache.loadCount(), 1);

    QVERIFY(writeFile(entry, "[Desktop Entry]\nType=Application\nName=Uno\nExec=app\n"));
    QVERIFY(backdate(entry, 1800));
    cache.beginSession();
    QVERIFY(cache.index() == first); // checked once for each unwatched time
    cache.markUnverified();
    cache.beginSession();
    QCOMPARE(names(*cache.index()), QStringList { "Uno" });
    QCOMPARE(cache.buildCount(), 2);
}

// An index file that records many files has them looked at on several threads while the rest of it
// is read: a change to any one of them, first, in the middle or last, still makes the next cache
// build again, on a load and on the check after unwatched time alike.
void ApplicationsTest::manyFilesCheckedOnThreads()
{
    QTemporaryDir temp;
    const QString user = temp.filePath(QStringLiteral("user"));
    const QString system = temp.filePath(QStringLiteral("system"));
    const QString cacheFile = temp.filePath(QStringLiteral("cache/index"));
    const int count = 1300;
    const std::time_t then = std::time(nullptr) - 3600;
    const auto stamp = [](const QString &path, std::time_t time) {
        const struct timespec times[2] = { { time, 0 }, { time, 0 } };
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    const auto pathOf
        = [&](int i) { return (i % 2 ? user : system) + QStringLiteral("/app%1.desktop").arg(i); };
    for (int i = 0; i < count; ++i) {
        QVERIFY(writeFile(pathOf(i),
            "[Desktop Entry]\nType=Application\nName=App " + QByteArray::number(i) + "\nExec=app\n"));
        QVERIFY(stamp(pathOf(i), then));
    }
    QVERIFY(stamp(user, then) && stamp(system, then));
    const auto folders = [&] { return QStringList { user, system }; };
    const auto loads = [&] {
        ApplicationIndexCache cache(folders, cacheFile);
        return cache.index()->size() > 0 && cache.loadCount() == 1;
    };
    // What a search shows, and every entry's texts: the file is read a buffer at a time, and an
    // index this large runs over many.
    const auto contents = [](const ApplicationIndex &index) {
        QStringList all = describe(index, QStringLiteral("app 1299")) + describe(index, QStringLiteral("ap"));
        for (int i = 0; i < index.size(); ++i) {
            all << index.storageId(i) + index.name(i) + index.subtext(i) + index.icon(i) + index.path(i);
        }
        return all;
    };
    const QStringList built = contents(*ApplicationIndexCache(folders, cacheFile).index());
    QVERIFY(built.size() > count + 30);
    QVERIFY(loads());
    QCOMPARE(contents(*ApplicationIndexCache(folders, cacheFile).index()), built);

    // The first, one in the middle and the last file recorded, each at another time.
    for (const int i : { 0, 651, count - 2, count - 1 }) {
        QVERIFY(stamp(pathOf(i), then - 100 - i));
        QVERIFY2(!loads(), qPrintable(pathOf(i)));
        QVERIFY(loads());
    }
    // A file gone, its folder's time put back: only the file tells.
    QVERIFY(QFile::remove(pathOf(777)) && stamp(user, then));
    QVERIFY(!loads());
    QVERIFY(loads());

    ApplicationIndexCache cache(folders, cacheFile);
    const auto loaded = cache.index();
    QCOMPARE(loaded->size(), count - 1);
    cache.markUnverified();
    cache.beginSession();
    QVERIFY(cache.index() == loaded); // checked, nothing changed
    QVERIFY(stamp(pathOf(1000), then - 50));
    cache.markUnverified();
    cache.beginSession();
    QVERIFY(cache.index() != loaded);
    QCOMPARE(cache.buildCount(), 1);
}

// Files are read on several threads, a chunk at a time: the index, the problems reported and the
// files recorded come out in the order of the folders and of the paths all the same.
void ApplicationsTest::buildInOrderOnThreads()
{
    QTemporaryDir temp;
    const QString user = temp.filePath(QStringLiteral("user"));
    const QString system = temp.filePath(QStringLiteral("system"));
    QStringList expectedIds { "app5.desktop" };
    QStringList expectedProblems;
    QStringList expectedFiles { "app10.desktop", "app5.desktop" };
    QVERIFY(writeFile(
        user + QStringLiteral("/app5.desktop"), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n"));
    QVERIFY(writeFile(user + QStringLiteral("/app10.desktop"),
        "[Desktop Entry]\nType=Application\nName=Hidden\nExec=h\nHidden=true\n"));
    for (int i = 0; i < 1100; ++i) {
        const QString name = QStringLiteral("app%1.desktop").arg(i);
        QVERIFY(writeFile(system + QLatin1Char('/') + name,
            "[Desktop Entry]\nType=Application\nName=App " + QByteArray::number(i) + "\nExec=app\n"));
        if (i != 5 && i != 10) {
            expectedIds << name;
            expectedFiles << name;
        }
        if (i % 37 == 0) {
            const QString broken = QStringLiteral("broken%1.desktop").arg(i);
            QVERIFY(writeFile(
                system + QLatin1Char('/') + broken, "[Desktop Entry]\nType=Application\nExec=app\n"));
            expectedProblems << system + QLatin1Char('/') + broken;
            expectedFiles << broken;
        }
    }
    std::sort(expectedIds.begin() + 1, expectedIds.end());
    std::sort(expectedProblems.begin(), expectedProblems.end());
    std::sort(expectedFiles.begin() + 2, expectedFiles.end());

    ApplicationIndex index;
    QStringList problems;
    ApplicationIndex::Sources sources;
    index.build(
        { user, system }, {}, [&problems](const QString &path, const QString &) { problems << path; },
        &sources);
    QStringList ids;
    for (int i = 0; i < index.size(); ++i) {
        ids << index.storageId(i);
    }
    QCOMPARE(ids, expectedIds);
    QCOMPARE(index.name(0), QStringLiteral("Mine"));
    QCOMPARE(index.path(1), system + QStringLiteral("/app0.desktop"));
    QCOMPARE(problems, expectedProblems);
    QStringList files;
    for (const ApplicationIndex::Sources::File &f : qAsConst(sources.files)) {
        files << sources.names.mid(f.nameAt, f.nameSize);
        QVERIFY(f.modified > 0 && f.size > 0);
    }
    QCOMPARE(files, expectedFiles);
}

void ApplicationsTest::searchKeepsTheBestWhateverTheLimit()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const char *const words[] = { "Text", "Editor", "Terminal", "Mail", "Viewer", "Edit", "Image", "Tex" };
    for (int i = 0; i < 120; ++i) {
        const QByteArray name
            = QByteArray(words[i % 8]) + ' ' + words[(i / 8) % 8] + ' ' + QByteArray::number(i % 7);
        QVERIFY(writeFile(folder + QStringLiteral("/app%1.desktop").arg(i),
            "[Desktop Entry]\nType=Application\nName=" + name + "\nGenericName=" + words[(i * 3) % 8]
                + " Tool\nComment=Works with " + words[(i * 5) % 8] + " files\nKeywords=" + words[(i * 7) % 8]
                + ";\nExec=prog" + QByteArray::number(i) + "\n"));
    }
    // Fuzzy: two typos in long names (0.16 less 0.02 for the length) against a subsequence in a
    // generic name (0.19 times 0.75, less little for a short name), which the limit must not cut.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(writeFile(folder + QStringLiteral("/calc%1.desktop").arg(i),
            "[Desktop Entry]\nType=Application\nName=Calculator " + QByteArray(30, 'x')
                + QByteArray::number(i) + "\nExec=calc\n"));
    }
    QVERIFY(writeFile(folder + QStringLiteral("/abc.desktop"),
        "[Desktop Entry]\nType=Application\nName=Abc\nGenericName=Calcoxlatr\nExec=abc\n"));
    ApplicationIndex index;
    index.build({ folder }, {});
    QCOMPARE(index.size(), 124);

    for (const QString query : { "t", "e", "ed", "te", "text", "edit", "tool", "files", "works", "edtor",
             "txet", "viewr", "termnal", "text edtor", "mail tool", "zzxq", "calcolatr" }) {
        const QVector<ApplicationIndex::Hit> all = index.search(query, 1000);
        for (const int limit : { 1, 3, 10, 30 }) {
            const QVector<ApplicationIndex::Hit> some = index.search(query, limit);
            QCOMPARE(some.size(), std::min(limit, int(all.size())));
            for (int i = 0; i < some.size(); ++i) {
                const QString where = QStringLiteral("\"%1\", limit %2, hit %3").arg(query).arg(limit).arg(i);
                QVERIFY2(some.at(i).entry == all.at(i).entry, qPrintable(where));
                QVERIFY2(some.at(i).relevance == all.at(i).relevance, qPrintable(where));
                QVERIFY2(some.at(i).nameRanges == all.at(i).nameRanges, qPrintable(where));
            }
        }
    }
    // Plain matches fill the list before any fuzzy one: "edit" has enough of them.
    QVERIFY(index.search(QStringLiteral("edit"), 30).constLast().relevance > 0.25);
    QVERIFY(!index.search(QStringLiteral("edtor"), 30).isEmpty());
    QCOMPARE(index.name(index.search(QStringLiteral("calcolatr"), 1).value(0).entry), QStringLiteral("Abc"));
}

// With several words the names-first shortcut does not hold: an entry whose name holds one word
// (fuzzily) and whose keyword holds the other scores as much as one whose name holds both.
void ApplicationsTest::fuzzyNamesFirstOnlyForOneWord()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    for (int i = 0; i < 5; ++i) {
        QVERIFY(writeFile(folder + QStringLiteral("/both%1.desktop").arg(i),
            "[Desktop Entry]\nType=Application\nName=Thunderbird Mail " + QByteArray::number(i)
                + "\nExec=tb\n"));
    }
    QVERIFY(writeFile(folder + QStringLiteral("/keyword.desktop"),
        "[Desktop Entry]\nType=Application\nName=Thunderbird\nKeywords=Mail;\nExec=tb\n"));
    ApplicationIndex index;
    index.build({ folder }, {});

    // Same score (the typo decides), and the shorter name comes first.
    const QVector<ApplicationIndex::Hit> hits = index.search(QStringLiteral("thundrbird mail"), 3);
    QCOMPARE(hits.size(), 3);
    QCOMPARE(index.storageId(hits.at(0).entry), QStringLiteral("keyword.desktop"));
    QCOMPARE(index.search(QStringLiteral("thundrbird mail"), 30).size(), 6);
    // One word: the names come first, and fill the list.
    QCOMPARE(index.storageId(index.search(QStringLiteral("thundrbird"), 1).value(0).entry),
        QStringLiteral("keyword.desktop"));
}

// Entries that hold a one-word query only inside words of fields other than their names are ranked
// last, but still beat weaker matches found before: a substring of a generic name (0.375) above
// initials in a comment (0.375 too) with longer names.
void ApplicationsTest::insideWordsRankedLast()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(writeFile(folder + QStringLiteral("/alpha%1.desktop").arg(i),
            "[Desktop Entry]\nType=Application\nName=Alpha " + QByteArray(30, 'a') + QByteArray::number(i)
                + "\nComment=Image Navigator Tool\nExec=alpha\n"));
    }
    QVERIFY(writeFile(folder + QStringLiteral("/beta.desktop"),
        "[Desktop Entry]\nType=Application\nName=Beta\nGenericName=Paint Tool\nExec=beta\n"));
    ApplicationIndex index;
    index.build({ folder }, {});
    const QVector<ApplicationIndex::Hit> hits = index.search(QStringLiteral("int"), 3);
    QCOMPARE(hits.size(), 3);
    QCOMPARE(index.storageId(hits.at(0).entry), QStringLiteral("beta.desktop"));
    QCOMPARE(index.storageId(hits.at(1).entry), QStringLiteral("alpha0.desktop"));

    // A word with characters that are no part of words ("+") can run over several: it is looked
    // for in every entry. And one that is a symbol folded to letters ("™" to "tm") lies in none.
    QVERIFY(writeFile(folder + QStringLiteral("/gamma.desktop"),
        "[Desktop Entry]\nType=Application\nName=Gamma C++ Studio\nComment=Beta\xe2\x84\xa2 "
        "suite\nExec=gamma\n"));
    index.build({ folder }, {});
    QCOMPARE(index.storageId(index.search(QStringLiteral("c++ s"), 3).value(0).entry),
        QStringLiteral("gamma.desktop"));
    QCOMPARE(index.storageId(index.search(QStringLiteral("atm"), 3).value(0).entry),
        QStringLiteral("gamma.desktop"));
}

// The index kept on disk: loaded by the next cache when nothing changed, with the same results;
// built again after any change it depends on.
void ApplicationsTest::indexOnDisk()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString cacheFile = temp.filePath(QStringLiteral("cache/index"));
    QVERIFY(writeFile(folder + QStringLiteral("/one.desktop"),
        "[Desktop Entry]\nType=Application\nName=One Editor\nName[de]=Eins\nGenericName=Text Editor\n"
        "Comment=Edits\nKeywords=Notes;Writing;\nIcon=one\nExec=one %F\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/sub/two.desktop"),
        "[Desktop Entry]\nType=Application\nName=Zwei Stra\xc3\x9f"
        "e\nExec=two\nOnlyShowIn=TernDesk;\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/three.desktop"),
        "[Desktop Entry]\nType=Application\nName=Three\nExec=three\nTryExec=tern-test-three\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/hidden.desktop"),
        "[Desktop Entry]\nType=Application\nName=Hidden\nExec=h\nHidden=true\n"));
    const auto settle = [&] {
        for (const QString &path :
            { "one.desktop", "sub/two.desktop", "three.desktop", "hidden.desktop", "sub", "" }) {
            if (!backdate(folder + QLatin1Char('/') + path)) {
                return false;
            }
        }
        return true;
    };
    QVERIFY(settle());
    const auto folders = [folder] { return QStringList { folder }; };
    const auto fresh = [&] { return std::make_unique<ApplicationIndexCache>(folders, cacheFile); };
    const QStringList queries = { "one", "e", "ed", "text ed", "strasse", "notes", "edtor", "zzxq", "tw" };
    const auto results = [&](const ApplicationIndex &index) {
        QStringList all;
        for (const QString &query : queries) {
            all << query << describe(index, query);
        }
        return all;
    };

    WarningCapture warnings;
    auto first = fresh();
    const QStringList built = results(*first->index());
    QCOMPARE(first->buildCount(), 1);
    QCOMPARE(names(*first->index()), (QStringList { "One Editor", "Zwei Straße" }));
    QVERIFY(QFileInfo(cacheFile).isFile());

    auto second = fresh();
    QCOMPARE(results(*second->index()), built);
    QCOMPARE(second->loadCount(), 1);
    QCOMPARE(second->buildCount(), 0);
    QCOMPARE(second->index()->scannedFolders(), first->index()->scannedFolders());

    // Each change makes the next cache build again, and keep that build for the one after.
    const auto rebuilds = [&](const char *what) {
        auto cache = fresh();
        cache->index();
        auto after = fresh();
        after->index();
        if (cache->buildCount() != 1 || after->loadCount() != 1) {
            qWarning("after %s: %d builds, then %d loads", what, cache->buildCount(), after->loadCount());
            return false;
        }
        return true;
    };
    // A file changed in place, size and all.
    QVERIFY(writeFile(folder + QStringLiteral("/one.desktop"),
        "[Desktop Entry]\nType=Application\nName=Uno Editor\nName[de]=Eins\nGenericName=Text Editor\n"
        "Comment=Edits\nKeywords=Notes;Writing;\nIcon=one\nExec=one %F\n"));
    QVERIFY(backdate(folder + QStringLiteral("/one.desktop"), 1800));
    QVERIFY(rebuilds("an edit"));
    QCOMPARE(names(*fresh()->index()), (QStringList { "Uno Editor", "Zwei Straße" }));
    // A hidden file shown, in a sub-folder: only the file's time tells.
    QVERIFY(writeFile(folder + QStringLiteral("/hidden.desktop"),
        "[Desktop Entry]\nType=Application\nName=Hidden\nExec=h\nHidden=fals\n"));
    QVERIFY(backdate(folder + QStringLiteral("/hidden.desktop"), 1800));
    QVERIFY(rebuilds("a file shown"));
    // A file added to a sub-folder.
    QVERIFY(writeFile(folder + QStringLiteral("/sub/four.desktop"),
        "[Desktop Entry]\nType=Application\nName=Four\nExec=four\n"));
    QVERIFY(backdate(folder + QStringLiteral("/sub/four.desktop"), 1800));
    QVERIFY(backdate(folder + QStringLiteral("/sub"), 1800));
    QVERIFY(rebuilds("a file added"));
    QVERIFY(names(*fresh()->index()).contains(QStringLiteral("Four")));
    // A file changed just now is not trusted, however often the cache is asked.
    QVERIFY(writeFile(folder + QStringLiteral("/sub/four.desktop"),
        "[Desktop Entry]\nType=Application\nName=Vier\nExec=four\n"));
    for (int i = 0; i < 2; ++i) {
        auto cache = fresh();
        QVERIFY(names(*cache->index()).contains(QStringLiteral("Vier")));
        QCOMPARE(cache->buildCount(), 1);
    }
    QVERIFY(settle() && backdate(folder + QStringLiteral("/sub/four.desktop")));
    QVERIFY(rebuilds("settling"));

    // The program of TryExec installed.
    QVERIFY(!names(*fresh()->index()).contains(QStringLiteral("Three")));
    const QString bin = temp.filePath(QStringLiteral("bin"));
    QVERIFY(writeFile(bin + QStringLiteral("/tern-test-three"), "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/tern-test-three"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("PATH", (bin + QLatin1Char(':') + m_originalPath).toLocal8Bit());
    QVERIFY(rebuilds("TryExec installed"));
    QVERIFY(names(*fresh()->index()).contains(QStringLiteral("Three")));

    // Another language, another desktop.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY(rebuilds("another language"));
    QVERIFY(names(*fresh()->index()).contains(QStringLiteral("Eins")));
    qputenv("XDG_CURRENT_DESKTOP", "OtherDesk");
    QVERIFY(rebuilds("another desktop"));
    QVERIFY(!names(*fresh()->index()).contains(QStringLiteral("Zwei Straße")));
    qputenv("XDG_CURRENT_DESKTOP", "TernDesk");
    QLocale::setDefault(QLocale::c());

    // A folder that appears.
    const QString later = temp.filePath(QStringLiteral("later"));
    const auto both = [folder, later] { return QStringList { later, folder }; };
    {
        ApplicationIndexCache cache(both, cacheFile);
        cache.index();
    }
    QVERIFY(writeFile(
        later + QStringLiteral("/five.desktop"), "[Desktop Entry]\nType=Application\nName=Five\nExec=f\n"));
    QVERIFY(backdate(later + QStringLiteral("/five.desktop")) && backdate(later));
    ApplicationIndexCache cache(both, cacheFile);
    QVERIFY(names(*cache.index()).contains(QStringLiteral("Five")));
    QCOMPARE(cache.buildCount(), 1);
    QCOMPARE(warnings.messages(), QStringList());
}

void ApplicationsTest::indexOnDiskBroken_data()
{
    // How the file is damaged: cut at a fraction of its length, or 4 bytes at a fraction overwritten
    // with a value (a count of 2^31 - 1, or -1).
    QTest::addColumn<QString>("damage");
    QTest::addColumn<double>("at");
    QTest::newRow("empty") << "cut" << 0.0;
    QTest::newRow("magic only") << "magic" << 0.0;
    QTest::newRow("cut in the header") << "cut" << 0.01;
    QTest::newRow("cut in the middle") << "cut" << 0.5;
    QTest::newRow("cut at the end") << "cut" << 0.999;
    QTest::newRow("not an index") << "garbage" << 0.0;
    QTest::newRow("bytes appended") << "append" << 1.0;
    QTest::newRow("huge key length") << "huge" << -1.0; // the key's length, just after the header
    QTest::newRow("negative key length") << "negative" << -1.0;
}

// A damaged or hostile file on disk is ignored with one warning and replaced by a build; no count
// or position in it is trusted (the sanitizers check the reading).
void ApplicationsTest::indexOnDiskBroken()
{
    QFETCH(QString, damage);
    QFETCH(double, at);
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString cacheFile = temp.filePath(QStringLiteral("index"));
    for (int i = 0; i < 6; ++i) {
        const QString path = folder + QStringLiteral("/app%1.desktop").arg(i);
        QVERIFY(writeFile(path,
            "[Desktop Entry]\nType=Application\nName=Application " + QByteArray::number(i)
                + "\nGenericName=Text Editor\nKeywords=Notes;Mail;\nExec=app\n"));
        QVERIFY(backdate(path));
    }
    QVERIFY(backdate(folder));
    const auto folders = [folder] { return QStringList { folder }; };
    QStringList expected;
    {
        ApplicationIndexCache cache(folders, cacheFile);
        expected = describe(*cache.index(), QStringLiteral("ed"));
    }
    QFile file(cacheFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    const int header = 8 + 4 + 4 + 8; // magic, version, byte order, checksum
    const int place = at < 0 ? header : int(at * bytes.size());
    if (damage == QLatin1String("cut")) {
        bytes.truncate(place);
    } else if (damage == QLatin1String("magic")) {
        bytes.truncate(8);
    } else if (damage == QLatin1String("garbage")) {
        bytes.fill('x');
    } else if (damage == QLatin1String("append")) {
        bytes.append("tail");
    } else {
        const qint32 value = damage == QLatin1String("huge") ? 0x7fffffff : -1;
        std::memcpy(bytes.data() + place, &value, sizeof value);
    }
    QVERIFY(writeFile(cacheFile, bytes));

    WarningCapture warnings;
    ApplicationIndexCache cache(folders, cacheFile);
    QCOMPARE(describe(*cache.index(), QStringLiteral("ed")), expected);
    QCOMPARE(cache.buildCount(), 1);
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(warnings.messages().at(0).contains(QLatin1String("applications index")),
        qPrintable(warnings.messages().at(0)));
    // Built again and kept: the next cache loads it without a word.
    ApplicationIndexCache next(folders, cacheFile);
    QCOMPARE(describe(*next.index(), QStringLiteral("ed")), expected);
    QCOMPARE(next.loadCount(), 1);
    QCOMPARE(warnings.messages().size(), 1);

    if (damage != QLatin1String("cut") || at != 0.5) {
        return;
    }
    // Once, over the whole file: every 32-bit value in turn made a huge and a negative count, the checksum
    // made to match so that the contents are read. Whatever comes of it (a rebuild, or an index with
    // other texts), nothing is read out of bounds, at most one warning comes per cache, and the result
    // can be searched.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    for (int offset = header; offset + 4 <= good.size(); offset += 2) {
        for (const qint32 value : { qint32(0x7fffffff), qint32(-1) }) {
            QByteArray hostile = good;
            std::memcpy(hostile.data() + offset, &value, sizeof value);
            QVERIFY(ApplicationIndexCache::reseal(&hostile));
            QVERIFY(writeFile(cacheFile, hostile));
            warnings.clear();
            ApplicationIndexCache tried(folders, cacheFile);
            const std::shared_ptr<const ApplicationIndex> index = tried.index();
            for (const QString query : { "e", "ed", "app", "text ed", "edtor", "nots" }) {
                index->search(query, 30);
            }
            QVERIFY(warnings.messages().size() <= 1);
        }
    }
}

void ApplicationsTest::indexFileNotRegular_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("FIFO") << false;
    QTest::newRow("link to a FIFO") << true;
}

// Whatever is put in the index file's place, the index is built and kept, and nothing waits on it.
void ApplicationsTest::indexFileNotRegular()
{
    QFETCH(bool, link);
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString cacheFile = temp.filePath(QStringLiteral("index"));
    const QString fifo = link ? temp.filePath(QStringLiteral("fifo")) : cacheFile;
    QVERIFY(writeApplications(folder, 2));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (link) {
        QVERIFY(QFile::link(fifo, cacheFile));
    }
    const auto folders = [folder] { return QStringList { folder }; };
    const QStringList expected = { "Application 0", "Application 1" };

    WarningCapture warnings;
    ApplicationIndexCache cache(folders, cacheFile);
    // On another thread, so that a reader stuck on the FIFO fails the test instead of hanging it.
    auto built = std::async(std::launch::async, [&cache] { return names(*cache.index()); });
    if (built.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A writer that comes and goes lets the reader go.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
        built.wait();
        QFAIL("the index file was waited on");
    }
    QCOMPARE(built.get(), expected);
    QCOMPARE(cache.buildCount(), 1);
    QCOMPARE(warnings.messages().size(), 1);
    QVERIFY2(warnings.messages().at(0).contains(QLatin1String("applications index")),
        qPrintable(warnings.messages().at(0)));
    // The build took the FIFO's or the link's place, and the next cache loads it.
    QVERIFY(QFileInfo(cacheFile).isFile() && !QFileInfo(cacheFile).isSymLink());
    ApplicationIndexCache next(folders, cacheFile);
    QCOMPARE(names(*next.index()), expected);
    QCOMPARE(next.loadCount(), 1);
}

void ApplicationsTest::indexFileTimesAtTheLimits_data()
{
    QTest::addColumn<qint64>("builtAt");
    QTest::addColumn<bool>("loads");
    QTest::newRow("earliest") << std::numeric_limits<qint64>::min() << false;
    QTest::newRow("a second after the earliest") << std::numeric_limits<qint64>::min() + 1000000000 << false;
    // Every file is older than such a build, so it holds.
    QTest::newRow("latest") << std::numeric_limits<qint64>::max() << true;
}

// A file whose build time is at either end of the range is compared with the files' times without
// overflowing (the sanitizers would stop the test).
void ApplicationsTest::indexFileTimesAtTheLimits()
{
    QFETCH(qint64, builtAt);
    QFETCH(bool, loads);
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString cacheFile = temp.filePath(QStringLiteral("index"));
    QVERIFY(writeApplications(folder, 2));
    const auto folders = [folder] { return QStringList { folder }; };
    const QStringList expected = names(*ApplicationIndexCache(folders, cacheFile).index());

    // The build time follows the header (24 bytes) and the key (its length, then UTF-16).
    QByteArray bytes = readFile(cacheFile);
    qint32 keyLength = 0;
    QVERIFY(bytes.size() > 28);
    std::memcpy(&keyLength, bytes.constData() + 24, sizeof keyLength);
    const int at = 24 + 4 + 2 * keyLength;
    QVERIFY(keyLength > 0 && at + 8 <= bytes.size());
    std::memcpy(bytes.data() + at, &builtAt, sizeof builtAt);
    QVERIFY(ApplicationIndexCache::reseal(&bytes));
    QVERIFY(writeFile(cacheFile, bytes));

    ApplicationIndexCache cache(folders, cacheFile);
    QCOMPARE(names(*cache.index()), expected);
    QCOMPARE(cache.loadCount(), loads ? 1 : 0);
    QCOMPARE(cache.buildCount(), loads ? 0 : 1);
}

// Each byte of a small index file changed in turn: every such file is refused and built again, never
// loaded as valid.
void ApplicationsTest::indexFileEveryByteChecked()
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString cacheFile = temp.filePath(QStringLiteral("index"));
    QVERIFY(writeApplications(folder, 2));
    const auto folders = [folder] { return QStringList { folder }; };
    QStringList expected;
    {
        ApplicationIndexCache cache(folders, cacheFile);
        expected = describe(*cache.index(), QStringLiteral("ed"))
            + describe(*cache.index(), QStringLiteral("app"));
    }
    const QByteArray good = readFile(cacheFile);
    QVERIFY(!good.isEmpty());
    {
        ApplicationIndexCache loaded(folders, cacheFile);
        loaded.index();
        QCOMPARE(loaded.loadCount(), 1);
    }

    WarningCapture warnings;
    for (int at = 0; at < good.size(); ++at) {
        QByteArray bad = good;
        bad[at] = char(bad.at(at) ^ 0xff);
        QVERIFY(writeFile(cacheFile, bad));
        ApplicationIndexCache tried(folders, cacheFile);
        const std::shared_ptr<const ApplicationIndex> index = tried.index();
        const QStringList got
            = describe(*index, QStringLiteral("ed")) + describe(*index, QStringLiteral("app"));
        if (tried.loadCount() != 0 || got != expected) {
            QFAIL(qPrintable(QStringLiteral("byte %1 of %2 changed: loaded %3 times, results %4")
                                 .arg(at)
                                 .arg(good.size())
                                 .arg(tried.loadCount())
                                 .arg(got.join(QLatin1String("; ")))));
        }
    }
}

void ApplicationsTest::indexFileSeesEditsInPlace_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("edited in place") << true;
    QTest::newRow("replaced by a copy") << false;
}

// A desktop file changed to the same size, with its own and its folder's times put back, is read
// again.
void ApplicationsTest::indexFileSeesEditsInPlace()
{
    QFETCH(bool, inPlace);
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("applications"));
    const QString cacheFile = temp.filePath(QStringLiteral("index"));
    const QString path = folder + QStringLiteral("/editor.desktop");
    QVERIFY(writeApplications(folder, 1));
    QVERIFY(writeFile(path, "[Desktop Entry]\nType=Application\nName=Alpha Editor\nExec=editor\n"));
    QVERIFY(backdate(path) && backdate(folder));
    const auto folders = [folder] { return QStringList { folder }; };
    QCOMPARE(names(*ApplicationIndexCache(folders, cacheFile).index()),
        (QStringList { "Alpha Editor", "Application 0" }));
    {
        ApplicationIndexCache loaded(folders, cacheFile);
        loaded.index();
        QCOMPARE(loaded.loadCount(), 1);
    }

    const auto statOf = [](const QString &p) {
        struct stat info = {};
        ::stat(QFile::encodeName(p).constData(), &info);
        return info;
    };
    const struct stat file = statOf(path);
    const struct stat dir = statOf(folder);
    // Until a change now gets a later change time than the file has, as this file system counts.
    const QString probe = temp.filePath(QStringLiteral("probe"));
    QVERIFY(writeFile(probe, "x"));
    const auto later = [&] {
        ::utimensat(AT_FDCWD, QFile::encodeName(probe).constData(), nullptr, 0);
        const struct stat now = statOf(probe);
        return now.st_ctim.tv_sec > file.st_ctim.tv_sec
            || (now.st_ctim.tv_sec == file.st_ctim.tv_sec && now.st_ctim.tv_nsec > file.st_ctim.tv_nsec);
    };
    QTRY_VERIFY_WITH_TIMEOUT(later(), 10000);

    const QByteArray edited = "[Desktop Entry]\nType=Application\nName=Omega Editor\nExec=editor\n";
    if (inPlace) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(edited), qint64(edited.size()));
    } else {
        QVERIFY(writeFile(path + QStringLiteral(".new"), edited));
        QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                    QFile::encodeName(path).constData())
            == 0);
    }
    const struct timespec fileTimes[2] = { file.st_atim, file.st_mtim };
    const struct timespec dirTimes[2] = { dir.st_atim, dir.st_mtim };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), fileTimes, 0), 0);
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), dirTimes, 0), 0);
    const struct stat after = statOf(path);
    QCOMPARE(after.st_size, file.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, file.st_mtim.tv_nsec);
    QCOMPARE(statOf(folder).st_mtim.tv_sec, dir.st_mtim.tv_sec);

    ApplicationIndexCache cache(folders, cacheFile);
    QCOMPARE(names(*cache.index()), (QStringList { "Application 0", "Omega Editor" }));
    QCOMPARE(cache.buildCount(), 1);
}

void ApplicationsTest::launch_data()
{
    // @REC@ is the recorder program, @TERM@ the terminal stand-in, @HOME@ the home folder,
    // @FILE@ the desktop file, @WORK@ a folder named "work dir".
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QVector<QStringList>>("expected"); // sorted runs: working folder, $0, arguments

    const QStringList none;
    const QString spaced = QStringLiteral("file:///tmp/tern5 test/a file.txt");
    const QString other = QStringLiteral("file:///tmp/other.txt");
    using L = QStringList;

    QTest::newRow("spaces and quotes")
        << QByteArray(R"(Exec="@REC@" "two words" "say \\"hi\\"" "a\\\\b" plain)") << QString() << none
        << QVector<L> { { "@HOME@", "@REC@", "two words", "say \"hi\"", "a\\b", "plain" } };
    QTest::newRow("%f with a file") << QByteArray("Exec=\"@REC@\" --open %f") << QString() << L { spaced }
                                    << QVector<L> { { "@HOME@", "@REC@", "--open",
                                           "/tmp/tern5 test/a file.txt" } };
    QTest::newRow("%f with two files") << QByteArray("Exec=\"@REC@\" %f") << QString() << L { spaced, other }
                                       << QVector<L> { { "@HOME@", "@REC@", "/tmp/other.txt" },
                                              { "@HOME@", "@REC@", "/tmp/tern5 test/a file.txt" } };
    QTest::newRow("%F with two files")
        << QByteArray("Exec=\"@REC@\" %F") << QString() << L { spaced, other }
        << QVector<L> { { "@HOME@", "@REC@", "/tmp/tern5 test/a file.txt", "/tmp/other.txt" } };
    QTest::newRow("no file for %U") << QByteArray("Exec=\"@REC@\" %U --x") << QString() << none
                                    << QVector<L> { { "@HOME@", "@REC@", "--x" } };
    QTest::newRow("%i %c %k") << QByteArray("Icon=tern-icon\nExec=\"@REC@\" %i %c %k") << QString() << none
                              << QVector<L> { { "@HOME@", "@REC@", "--icon", "tern-icon", "Launch Test",
                                     "@FILE@" } };
    QTest::newRow("Path") << QByteArray("Path=@WORK@\nExec=\"@REC@\"") << QString() << none
                          << QVector<L> { { "@WORK@", "@REC@" } };
    QTest::newRow("terminal") << QByteArray("Terminal=true\nExec=\"@REC@\" \"a b\"") << QString() << none
                              << QVector<L> { { "@HOME@", "@TERM@", "-e", "@REC@", "a b" } };
    QTest::newRow("action") << QByteArray(
        "Exec=\"@REC@\" main\nActions=second;\n\n[Desktop Action second]\nName=Second\n"
        "Exec=\"@REC@\" --second %f")
                            << QStringLiteral("second") << L { spaced }
                            << QVector<L> { { "@HOME@", "@REC@", "--second", "/tmp/tern5 test/a file.txt" } };
}

// Launching starts real processes, detached, with exactly the arguments of the command line.
void ApplicationsTest::launch()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, action);
    QFETCH(QStringList, urls);
    QFETCH(QVector<QStringList>, expected);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString root = QDir(temp.path()).canonicalPath();
    const Recorder recorder(root + QStringLiteral("/bin dir"));
    const QString work = root + QStringLiteral("/work dir");
    QVERIFY(QDir().mkpath(work));
    const QString desktopFile = root + QStringLiteral("/applications/launch.desktop");
    qputenv("PATH", (root + QStringLiteral("/bin dir:") + m_originalPath).toLocal8Bit());

    const auto substitute = [&](QString text) {
        return text.replace(QLatin1String("@REC@"), recorder.program())
            .replace(QLatin1String("@TERM@"), recorder.terminal())
            .replace(QLatin1String("@HOME@"), m_home)
            .replace(QLatin1String("@FILE@"), desktopFile)
            .replace(QLatin1String("@WORK@"), work);
    };
    QVERIFY(writeFile(desktopFile,
        "[Desktop Entry]\nType=Application\nName=Launch Test\n" + substitute(QString::fromUtf8(keys)).toUtf8()
            + '\n'));
    for (QStringList &run : expected) {
        for (QString &field : run) {
            field = substitute(field);
        }
    }

    ApplicationEntry entry;
    QString problem;
    QCOMPARE(ApplicationEntry::load(desktopFile, {}, &entry, &problem), ApplicationEntry::Loaded);
    QList<QUrl> urlList;
    for (const QString &url : urls) {
        urlList.append(QUrl(url));
    }
    QString error;
    const QVector<ApplicationLauncher::Command> commands
        = ApplicationLauncher::commands(entry, action, urlList, &error);
    QVERIFY2(!commands.isEmpty(), qPrintable(error));
    QVERIFY2(ApplicationLauncher::start(commands, &error), qPrintable(error));
    QCOMPARE(recorder.wait(expected.size()), expected);
}

void ApplicationsTest::terminalLookup()
{
    QTemporaryDir temp;
    const Recorder recorder(temp.filePath(QStringLiteral("bin")));
    qputenv("PATH", temp.filePath(QStringLiteral("bin")).toLocal8Bit());
    QCOMPARE(ApplicationLauncher::findTerminal(
                 { QStringLiteral("tern5-no-terminal"), QStringLiteral("recorder") }),
        recorder.program());
    QCOMPARE(ApplicationLauncher::findTerminal({ QStringLiteral("tern5-no-terminal") }), QString());

    // A terminal entry without a terminal does not start, and says why.
    qputenv("PATH", QByteArray("/nonexistent"));
    ApplicationEntry entry;
    entry.path = QStringLiteral("/x/t.desktop");
    entry.exec = DesktopExec(QStringLiteral("/bin/sh -c true"));
    entry.terminal = true;
    QString error;
    QVERIFY(ApplicationLauncher::commands(entry, QString(), {}, &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("terminal")), qPrintable(error));
    // So does an unknown action or a program that is not there.
    entry.terminal = false;
    QVERIFY(ApplicationLauncher::commands(entry, QStringLiteral("nope"), {}, &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("nope")), qPrintable(error));
    entry.exec = DesktopExec(QStringLiteral("tern5-no-such-program"));
    QVERIFY(ApplicationLauncher::commands(entry, QString(), {}, &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("tern5-no-such-program")), qPrintable(error));
}

// The real plugin behind a runner manager: a match, running it and one of its actions, and a new
// desktop file showing up in a later session.
void ApplicationsTest::plugin()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
    QVERIFY(QDir().mkpath(folder));
    QTemporaryDir temp;
    const Recorder recorder(QDir(temp.path()).canonicalPath() + QStringLiteral("/bin dir"));
    QVERIFY(writeFile(folder + QStringLiteral("/recorder.desktop"),
        "[Desktop Entry]\nType=Application\nName=Tern Recorder\nExec=\"" + recorder.program().toUtf8()
            + "\" \"first arg\" %f\nActions=other;\n\n[Desktop Action other]\nName=Other Thing\nExec=\""
            + recorder.program().toUtf8() + "\" --other\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/broken.desktop"),
        "[Desktop Entry]\nType=Application\nName=Tern Broken\nExec=app \"open\n"));

    // The system data folder exists, its "applications" folder not yet.
    const QString systemData = qEnvironmentVariable("XDG_DATA_DIRS").section(QLatin1Char(':'), 0, 0);
    QVERIFY(QDir().mkpath(systemData));

    WarningCapture warnings;
    RunnerManager manager(QStringLiteral("tst_applicationsrc"));
    const auto query = [&manager](const QString &term) {
        manager.reset();
        QSignalSpy finished(&manager, &RunnerManager::queryFinished);
        manager.launchQuery(term, QStringLiteral("applications"));
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 30000)) {
            return QList<QueryMatch>();
        }
        QList<QueryMatch> matches = manager.matches();
        std::sort(
            matches.begin(), matches.end(), [](const QueryMatch &a, const QueryMatch &b) { return b < a; });
        return matches;
    };

    QList<QueryMatch> matches = query(QStringLiteral("tern"));
    QCOMPARE(matches.size(), 1);
    QueryMatch match = matches.at(0);
    QCOMPARE(match.text(), QStringLiteral("Tern Recorder"));
    QCOMPARE(match.id(), QStringLiteral("recorder.desktop"));
    QCOMPARE(match.type(), QueryMatch::PossibleMatch);
    QCOMPARE(match.matchedRanges(), (QVector<TextRange> { { 0, 4 } }));
    QCOMPARE(query(QStringLiteral("tern recorder")).value(0).type(), QueryMatch::ExactMatch);
    QCOMPARE(query(QStringLiteral("recrder")).value(0).matchedRanges(),
        (QVector<TextRange> { { 5, 3 }, { 9, 4 } }));
    QCOMPARE(warnedFiles(warnings.messages()), QStringList { "broken.desktop" });
    // One session is all a one-shot query has: nothing is watched in it.
    QVERIFY(!watchedByInotify(folder));

    match.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/some file")) });
    QVERIFY(manager.runMatch(match));
    QCOMPARE(recorder.wait(1),
        (QVector<QStringList> { { QDir(QDir::homePath()).canonicalPath(), recorder.program(),
            QStringLiteral("first arg"), QStringLiteral("/tmp/some file") } }));

    const QList<QAction *> actions = manager.actionsForMatch(match);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Other Thing"));
    QCOMPARE(actions.at(0)->data().toString(), QStringLiteral("other"));
    QCOMPARE(manager.actionsForMatch(match), actions); // reused, not made anew
    match.setSelectedAction(actions.at(0));
    QVERIFY(manager.runMatch(match));
    QCOMPARE(recorder.wait(2).size(), 2);
    QVERIFY(recorder.wait(2).contains(QStringList {
        QDir(QDir::homePath()).canonicalPath(), recorder.program(), QStringLiteral("--other") }));

    // A file added later is found by a later session.
    QVERIFY(writeFile(folder + QStringLiteral("/later.desktop"),
        "[Desktop Entry]\nType=Application\nName=Tern Later\nExec=app\n"));
    const auto foundLater = [&](const QString &name) {
        manager.matchSessionComplete();
        const QList<QueryMatch> found = query(name);
        return found.size() == 1 && found.at(0).text() == name;
    };
    QTRY_VERIFY_WITH_TIMEOUT(foundLater(QStringLiteral("Tern Later")), 30000);
    QVERIFY(watchedByInotify(folder));
    // So is a folder of applications that did not exist before.
    QVERIFY(writeFile(systemData + QStringLiteral("/applications/system.desktop"),
        "[Desktop Entry]\nType=Application\nName=Tern System\nExec=app\n"));
    QTRY_VERIFY_WITH_TIMEOUT(foundLater(QStringLiteral("Tern System")), 30000);
    // The broken file was reported once, however many sessions read it.
    QCOMPARE(warnedFiles(warnings.messages()), QStringList { "broken.desktop" });

    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

void ApplicationsTest::pluginReportsFailedStart_data()
{
    // @REC@ is the recorder program, @BAD@ a script whose interpreter does not exist.
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("terminalOnPath");
    QTest::addColumn<QString>("reason"); // part of the reason; empty: the start succeeds

    QTest::newRow("no terminal emulator") << QByteArray("Terminal=true\nExec=\"@REC@\"") << false
                                          << QStringLiteral("no terminal emulator found");
    QTest::newRow("terminal emulator") << QByteArray("Terminal=true\nExec=\"@REC@\"") << true << QString();
    QTest::newRow("exec fails") << QByteArray("Exec=\"@BAD@\"") << false << QStringLiteral("could not start");
    QTest::newRow("unknown action") << QByteArray("Exec=\"@REC@\"\nActions=gone;") << false
                                    << QStringLiteral("no action \"gone\"");
}

// A start that fails reaches the front end with the reason, and the query is not recorded.
void ApplicationsTest::pluginReportsFailedStart()
{
    QFETCH(QByteArray, keys);
    QFETCH(bool, terminalOnPath);
    QFETCH(QString, reason);

    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    QTemporaryDir temp;
    const QString root = QDir(temp.path()).canonicalPath();
    const Recorder recorder(root + QStringLiteral("/bin"));
    const QString bad = root + QStringLiteral("/bad");
    QVERIFY(writeFile(bad, "#!/nonexistent/interpreter\n"));
    QVERIFY(QFile::setPermissions(bad, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The recorder needs the system's tools; no terminal emulator may be found without it.
    qputenv("PATH",
        (terminalOnPath ? root + QStringLiteral("/bin:") + m_originalPath : root + QStringLiteral("/empty"))
            .toLocal8Bit());
    keys.replace("@REC@", recorder.program().toUtf8()).replace("@BAD@", bad.toUtf8());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
    QVERIFY(writeFile(folder + QStringLiteral("/zeta.desktop"),
        "[Desktop Entry]\nType=Application\nName=Zeta Starter\n" + keys + '\n'));

    RunnerManager manager(QStringLiteral("tst_applicationsrc"));
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(QStringLiteral("zeta starter"), QStringLiteral("applications"));
    QVERIFY(finished.wait(30000));
    QCOMPARE(manager.matches().size(), 1);
    QueryMatch match = manager.matches().at(0);
    QAction gone;
    gone.setData(QStringLiteral("gone"));
    if (keys.contains("Actions=gone")) {
        match.setSelectedAction(&gone);
    }

    QSignalSpy failed(&manager, &RunnerManager::runFailed);
    const QStringList history = manager.history();
    QVERIFY(manager.runMatch(match));
    if (reason.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(recorder.wait(1).size(), 1);
        QCOMPARE(manager.history(), QStringList { QStringLiteral("zeta starter") } + history);
    } else {
        QCOMPARE(failed.count(), 1);
        const QString said = failed.at(0).at(1).toString();
        QVERIFY2(said.startsWith(QLatin1String("cannot start Zeta Starter: ")), qPrintable(said));
        QVERIFY2(said.contains(reason), qPrintable(said));
        QCOMPARE(manager.history(), history);
    }
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
    QFile::remove(folder + QStringLiteral("/zeta.desktop"));
}

TERN5_ISOLATED_TEST_MAIN(ApplicationsTest)

#include "tst_applications.moc"
