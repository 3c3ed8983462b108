// The SSH hosts runner: the parsing of configuration and known hosts lines, the cached reading of a
// realistic ~/.ssh (data/sshhosts/home), and the plugin behind a runner manager starting ssh in the
// terminal emulator, which data/sshhosts/bin/x-terminal-emulator stands in for (it appends its
// arguments to ~/terminal.log).

#include "managerfixture.h"
#include "sshhosts.h"
#include "testenv.h"

#include <querymatch.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Lumora;

namespace {

const QString dataDir = QStringLiteral(TERN5_TEST_DATA_DIR "/sshhosts");

// "name hostName user port" for each host, blanks for what is not set.
QStringList describe(const QVector<SshHost> &hosts)
{
    QStringList result;
    for (const SshHost &host : hosts) {
        result.append(QStringLiteral("%1|%2|%3|%4").arg(host.name, host.hostName, host.user).arg(host.port));
    }
    return result;
}

QStringList names(const SshHostIndex &index)
{
    QStringList result;
    for (const SshHost &host : index.hosts()) {
        result.append(host.fromConfig ? host.name : SshConfig::displayName(host.name, host.port));
    }
    return result;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(contents) == contents.size();
}

QStringList terminalLines()
{
    QFile file(QDir::home().filePath(QStringLiteral("terminal.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A copy of the fixture's ~/.ssh in @p home.
bool copySsh(const QString &home)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), { QStringLiteral("-R"), dataDir + QStringLiteral("/home/.ssh"), home });
    return cp.waitForFinished(30000) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
}

} // namespace

class SshHostsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parse_data();
    void parse();
    void files();
    void rereadsOnlyOnChange();
    void includeDepth();
    void plugin_data();
    void plugin();

private:
    QList<QueryMatch> query(RunnerManager &manager, const QString &term);
};

void SshHostsTest::initTestCase()
{
    QVERIFY(copySsh(QDir::homePath()));
}

void SshHostsTest::parse_data()
{
    QTest::addColumn<bool>("knownHosts");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("hosts");

    QTest::newRow("block options go with every host of the block")
        << false << QByteArray("Host a b\n  HostName h.example\n  User u\n  Port 2200\nHost c\n")
        << QStringList { QStringLiteral("a|h.example|u|2200"), QStringLiteral("b|h.example|u|2200"),
               QStringLiteral("c|||0") };
    QTest::newRow("first value wins, keywords in any case, = and tabs")
        << false << QByteArray("HOST=a\n\tHOSTNAME = first\n\thostname second\n\tport=22x\n\tPort 0\n")
        << QStringList { QStringLiteral("a|first||0") };
    QTest::newRow("patterns and negations are no hosts")
        << false << QByteArray("Host * *.corp db? !old \"two words\" \"quoted\" -oProxyCommand=x\n")
        << QStringList { QStringLiteral("quoted|||0") };
    QTest::newRow("Match ends the block and has no hosts")
        << false << QByteArray("Host a\nMatch host b\n  HostName nope\n  User nobody\n")
        << QStringList { QStringLiteral("a|||0") };
    QTest::newRow("comments, CRLF and blank lines")
        << false << QByteArray("# Host commented\r\n\r\n   \r\nHost a \"b\" # a comment\r\n")
        << QStringList { QStringLiteral("a|||0"), QStringLiteral("b|||0") };
    QTest::newRow("known hosts: comma list, ports, IPv6")
        << true
        << QByteArray("a.example,192.0.2.1 ssh-ed25519 AAAA\n[b.example]:2022 ssh-rsa AAAA c\n"
                      "[2001:db8::1]:22 ssh-rsa AAAA\n")
        << QStringList { QStringLiteral("a.example|||0"), QStringLiteral("192.0.2.1|||0"),
               QStringLiteral("b.example|||2022"), QStringLiteral("2001:db8::1|||0") };
    QTest::newRow("known hosts: hashed, marked, broken and wild lines skipped")
        << true
        << QByteArray("|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-rsa AAAA\n"
                      "@cert-authority *.example.org ssh-rsa AAAA\n@revoked bad.example ssh-rsa AAAA\n"
                      "@unknown x.example ssh-rsa AAAA\nonly-name\nname-and-type ssh-rsa\n"
                      "[c.example]:0 ssh-rsa AAAA\n[d.example]:70000 ssh-rsa AAAA\n[e.example] ssh-rsa AAAA\n"
                      "*.w.example,!n.example,-x ssh-rsa AAAA\n  # comment\nok.example ssh-rsa AAAA\n")
        << QStringList { QStringLiteral("ok.example|||0") };
}

void SshHostsTest::parse()
{
    QFETCH(bool, knownHosts);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, hosts);
    QCOMPARE(
        describe(knownHosts ? SshConfig::parseKnownHosts(text) : SshConfig::parseConfig(text).hosts), hosts);
}

// The fixture read as a whole: aliases of the configuration and its includes (globs in name order,
// hidden files and other names left out, a loop read once, a missing file ignored), then the known
// hosts that no alias names or leads to.
void SshHostsTest::files()
{
    SshHostsCache cache(QDir::home().filePath(QStringLiteral(".ssh")), QDir::homePath());
    const auto index = cache.index();
    QCOMPARE(names(*index),
        (QStringList { QStringLiteral("web"), QStringLiteral("web-prod"), QStringLiteral("bastion"),
            QStringLiteral("nas"), QStringLiteral("looped"), QStringLiteral("jenkins"),
            QStringLiteral("gamma"), QStringLiteral("192.0.2.10:2222"),
            QStringLiteral("git.example.org:2022"), QStringLiteral("mirror.example.net"),
            QStringLiteral("[2001:db8::5]:2200") }));
    QCOMPARE(describe({ index->hosts().at(0), index->hosts().at(2), index->hosts().at(5) }),
        (QStringList { QStringLiteral("web|web01.example.org|deploy|2222"),
            QStringLiteral("bastion|10.0.0.7||0"), QStringLiteral("jenkins|ci.work.example|build|0") }));

    cache.setReadKnownHosts(false);
    QCOMPARE(cache.index()->hosts().size(), 7);
}

// Typing reads nothing; a change of any file read, or of a folder a glob was expanded in, reads
// everything again.
void SshHostsTest::rereadsOnlyOnChange()
{
    QTemporaryDir home;
    QVERIFY(home.isValid() && copySsh(home.path()));
    const QString ssh = home.filePath(QStringLiteral(".ssh"));
    SshHostsCache cache(ssh, home.path());
    const auto first = cache.index();
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(cache.index(), first);
        QVERIFY(!first->search(QStringLiteral("web"), 20).isEmpty());
    }
    QCOMPARE(cache.readCount(), 1);

    // An included file grows a host.
    QVERIFY(writeFile(ssh + QStringLiteral("/extra/more"), "host gamma\nhost delta\n"));
    QVERIFY(names(*cache.index()).contains(QStringLiteral("delta")));
    QCOMPARE(cache.readCount(), 2);
    // A new file where a glob looks.
    QVERIFY(writeFile(ssh + QStringLiteral("/config.d/new.conf"), "Host epsilon\n"));
    QVERIFY(names(*cache.index()).contains(QStringLiteral("epsilon")));
    // The missing include appears.
    QVERIFY(writeFile(ssh + QStringLiteral("/not-there"), "Host zeta\n"));
    QVERIFY(names(*cache.index()).contains(QStringLiteral("zeta")));
    // The known hosts go.
    QVERIFY(QFile::remove(ssh + QStringLiteral("/known_hosts")));
    QVERIFY(!names(*cache.index()).contains(QStringLiteral("mirror.example.net")));
    QCOMPARE(cache.readCount(), 5);
    QCOMPARE(cache.index()->hosts().size(), 10);
    QCOMPARE(cache.readCount(), 5);
}

// A chain of includes deeper than the bound stops at it; a file including itself is read once.
void SshHostsTest::includeDepth()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString ssh = home.filePath(QStringLiteral(".ssh"));
    QVERIFY(writeFile(ssh + QStringLiteral("/config"), "Host h0\nInclude c1\nInclude config\n"));
    for (int i = 1; i <= 20; ++i) {
        QVERIFY(writeFile(ssh + QStringLiteral("/c%1").arg(i),
            QStringLiteral("Host h%1\nInclude c%2\nInclude %3/c%1\n").arg(i).arg(i + 1).arg(ssh).toUtf8()));
    }
    SshHostsCache cache(ssh, home.path());
    QStringList expected;
    for (int i = 0; i <= SshHostsCache::maxDepth; ++i) {
        expected.append(QStringLiteral("h%1").arg(i));
    }
    QCOMPARE(names(*cache.index()), expected);
}

QList<QueryMatch> SshHostsTest::query(RunnerManager &manager, const QString &term)
{
    return queryBestFirst(manager, term, QStringLiteral("sshhosts"));
}

void SshHostsTest::plugin_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("first"); // text of the first row; empty: no row
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("ran"); // what the terminal was asked to run

    const int exact = QueryMatch::ExactMatch;
    const int possible = QueryMatch::PossibleMatch;
    QTest::newRow("alias by name") << "jenk"
                                   << "jenkins" << possible << "[-e][ssh][jenkins]";
    QTest::newRow("whole alias") << "bastion"
                                 << "bastion" << exact << "[-e][ssh][bastion]";
    QTest::newRow("through its HostName") << "ci.work"
                                          << "jenkins" << possible << "[-e][ssh][jenkins]";
    QTest::newRow("typo") << "bastoin"
                          << "bastion" << possible << "[-e][ssh][bastion]";
    QTest::newRow("known host with a port")
        << "git.example"
        << "git.example.org:2022" << possible << "[-e][ssh][-p][2022][git.example.org]";
    QTest::newRow("IPv6 known host") << "2001:db8"
                                     << "[2001:db8::5]:2200" << possible
                                     << "[-e][ssh][-p][2200][2001:db8::5]";
    QTest::newRow("ssh prefix") << "ssh mirror"
                                << "mirror.example.net" << exact << "[-e][ssh][mirror.example.net]";
    QTest::newRow("ssh alone lists every host")
        << "ssh"
        << "192.0.2.10:2222" << possible << "[-e][ssh][-p][2222][192.0.2.10]";
    QTest::newRow("pattern hosts are not offered") << "corp"
                                                   << "" << 0 << "";
    QTest::newRow("hashed and revoked names are not offered") << "revoked"
                                                              << "" << 0 << "";
    QTest::newRow("an option is not a host") << "ProxyCommand"
                                             << "" << 0 << "";
}

// The first row of each query, and the terminal command running it opens.
void SshHostsTest::plugin()
{
    QFETCH(QString, query);
    QFETCH(QString, first);
    QFETCH(int, type);
    QFETCH(QString, ran);

    QFile::remove(QDir::home().filePath(QStringLiteral("terminal.log")));
    // No launch counts from the rows before.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/findrastaterc"));
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    RunnerManager manager(QStringLiteral("tst_sshhostsrc"));
    const QList<QueryMatch> matches = this->query(manager, query);
    if (first.isEmpty()) {
        QCOMPARE(matches.size(), 0);
    } else {
        QVERIFY(!matches.isEmpty());
        QCOMPARE(matches.at(0).text(), first);
        QCOMPARE(int(matches.at(0).type()), type);
        QVERIFY(manager.runMatch(matches.at(0)));
        QTRY_COMPARE_WITH_TIMEOUT(terminalLines(), QStringList { ran }, 30000);
    }
    manager.matchSessionComplete();
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

// A home folder of its own holding the fixture's ~/.ssh, and the recording terminal first on PATH.
int main(int argc, char *argv[])
{
    QTemporaryDir folders;
    QTemporaryDir home;
    if (!folders.isValid() || !home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(folders);
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("PATH", QFile::encodeName(dataDir + QStringLiteral("/bin")) + ':' + qgetenv("PATH"));
    QCoreApplication app(argc, argv);
    SshHostsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sshhosts.moc"
