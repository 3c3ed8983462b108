// The search-provider service as a shell calls it: started by D-Bus activation on the test's private
// bus from a service file naming the build tree's program, over the calculator, the sample runner
// and a test runner (providertestrunner.cpp), with folders of its own passed to it through the bus's
// activation environment. Calls go through gdbus, through ShellSearch (shellsearch.h), which calls
// what GNOME Shell calls as the user types, and through plain calls for what needs timing or the
// decoded values. The service's sanitizer reports go to files the last test looks at.

#include "shellsearch.h"
#include "testenv.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <sys/types.h>

namespace {

const QString serviceName = QStringLiteral("org.tern5.SearchProvider");
const QString objectPath = QStringLiteral("/org/tern5/SearchProvider");
const QString interfaceName = QStringLiteral("org.gnome.Shell.SearchProvider2");

using StringMap = QMap<QString, QString>;

QDBusMessage methodCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    message.setArguments(arguments);
    return message;
}

// Calls that wait for a query are answered within the service's bound; activation is the longest.
QDBusMessage call(const QString &method, const QVariantList &arguments)
{
    return QDBusConnection::sessionBus().call(methodCall(method, arguments), QDBus::Block, 30000);
}

QStringList resultSet(const QStringList &terms)
{
    const QDBusMessage reply = call(QStringLiteral("GetInitialResultSet"), { terms });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("as")) {
        qWarning() << "GetInitialResultSet" << terms << "failed:" << reply.errorMessage()
                   << reply.signature();
        return { QStringLiteral("<failed>") };
    }
    return reply.arguments().constFirst().toStringList();
}

QList<QVariantMap> resultMetas(const QStringList &ids)
{
    const QDBusMessage reply = call(QStringLiteral("GetResultMetas"), { ids });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("aa{sv}")) {
        qWarning() << "GetResultMetas failed:" << reply.errorMessage() << reply.signature();
        return {};
    }
    return qdbus_cast<QList<QVariantMap>>(reply.arguments().constFirst());
}

// An icon as text: "themed:name,name", "file:URI", or "pixels:<check>:r,g,b,a" for the first pixel,
// the check "ok" when width, height, row stride and size agree.
QString iconText(const QString &key, const QVariant &value)
{
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (key == QLatin1String("icon")) {
        if (argument.currentSignature() != QLatin1String("(sv)")) {
            return QStringLiteral("signature ") + argument.currentSignature();
        }
        QString kind;
        QDBusVariant inner;
        argument.beginStructure();
        argument >> kind >> inner;
        argument.endStructure();
        const QVariant v = inner.variant();
        return kind + QLatin1Char(':')
            + (v.userType() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                      : v.toString());
    }
    if (argument.currentSignature() != QLatin1String("(iiibiiay)")) {
        return QStringLiteral("signature ") + argument.currentSignature();
    }
    int width, height, stride, bits, channels;
    bool alpha;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> stride >> alpha >> bits >> channels >> data;
    argument.endStructure();
    const bool ok = width > 0 && height > 0 && stride >= width * 4 && data.size() == stride * height && alpha
        && bits == 8 && channels == 4;
    const auto byte = [&](int i) { return QString::number(quint8(data.at(i))); };
    return QStringLiteral("pixels:") + (ok ? QStringLiteral("ok:") : QStringLiteral("bad:"))
        + (data.size() >= 4 ? QStringList { byte(0), byte(1), byte(2), byte(3) }.join(QLatin1Char(','))
                            : QString());
}

// A meta with every value as text.
StringMap metaText(const QVariantMap &meta)
{
    StringMap text;
    for (auto it = meta.cbegin(); it != meta.cend(); ++it) {
        if (it.key() == QLatin1String("icon") || it.key() == QLatin1String("icon-data")) {
            text.insert(it.key(), iconText(it.key(), it.value()));
        } else {
            text.insert(it.key(), it.value().toString());
        }
    }
    return text;
}

// Runs a program to its end: its standard output, or the reason it failed.
bool runProgram(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        *output = QStringLiteral("did not finish");
        return false;
    }
    *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitCode() != 0) {
        *output += QStringLiteral(" [exit %1] ").arg(process.exitCode()) + error;
        return false;
    }
    return true;
}

// An id without the digest of its shown texts: "calculator/calculator_4#0123456789ab" is
// "calculator/calculator_4". The digest starts at the first "#": the names before it never hold one.
QString withoutDigest(const QString &id)
{
    const int hash = id.indexOf(QLatin1Char('#'));
    return hash < 0 ? id : id.left(hash) + id.mid(hash + 13);
}

QStringList withoutDigests(const QStringList &ids)
{
    QStringList plain;
    for (const QString &id : ids) {
        plain.append(withoutDigest(id));
    }
    return plain;
}

// The id the result set of @p terms gives the match @p plain (an id without its digest), or "<none>".
QString idFor(const QStringList &terms, const QString &plain)
{
    const QStringList ids = resultSet(terms);
    const auto it = std::find_if(
        ids.cbegin(), ids.cend(), [&](const QString &id) { return withoutDigest(id) == plain; });
    return it == ids.cend() ? QStringLiteral("<none>") : *it;
}

bool isRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName).value();
}

} // namespace

class SearchProviderServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void gdbusSession();
    void wrongArgumentTypesAreRefused();
    void resultSetIds_data();
    void resultSetIds();
    void repeatedQueriesRunAgain();
    void resultSetWaitsForTheQueryWithinTheBound();
    void newTermsAnswerWaitingCalls();
    void otherClientsDoNotCutResultSets();
    void metas_data();
    void metas();
    void shellShowsWhatWasTyped();
    void applicationsOnlyWhenOffered();
    void runnerChoices_data();
    void runnerChoices();
    void hostileRequests();
    void activationCountsTheLaunch();
    void activationAfterRestartSearchesFirst();
    void launcher();
    void oneLauncherAtATime();
    void launchSearchNeedsADisplay();
    void quitsWhenIdle();
    void quitsWhenIdleWhileARunnerIsBusy();
    void callsThatCameAsItLeftAreAnswered();
    void leavesWhenItsBusGoes();

private:
    void writeSettings(const StringMap &settings, const QByteArray &otherGroups = {});
    void setActivationEnvironment(const StringMap &variables);
    bool stopService();
    QStringList launchCounts() const;
    QStringList history() const;
    QStringList launcherLines() const;
    QList<qint64> launcherPids() const;
    bool launchersEnded(int count) const;

    QString m_data;
    QString m_sanitizerLogs;
    QString m_launcherLog;
    StringMap m_baseSettings;
};

void SearchProviderServiceTest::initTestCase()
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    qDBusRegisterMetaType<StringMap>();
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString home = QFileInfo(m_data).absolutePath();
    QVERIFY(QDir().mkpath(config) && QDir().mkpath(m_data));
    QVERIFY(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    m_sanitizerLogs = home + QStringLiteral("/sanitizer");
    QVERIFY(QDir().mkpath(m_sanitizerLogs));

    // The launcher the service starts: a script that writes down how it was started, and its pid.
    // Asked for "stay" it stays open (as a window would) until the test ends it.
    m_launcherLog = home + QStringLiteral("/launcher.log");
    const QString launcher = home + QStringLiteral("/launcher.sh");
    QFile script(launcher);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Beside, the platform variable it got: the service sets one for itself alone.
    const QByteArray log = m_launcherLog.toUtf8();
    script.write("#!/bin/sh\nprintf '%s\\n' $$ >> '" + log
        + ".pids'\nprintf '%s|%s\\n' \"$*\" \"$DESKTOP_STARTUP_ID\" >> '" + log
        + "'\nprintf '%s\\n' \"${QT_QPA_PLATFORM-unset}\" >> '" + log
        + ".platform'\ncase \"$*\" in --query=stay) exec sleep 600 ;; esac\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_baseSettings.insert(QStringLiteral("Launcher"), launcher);
    writeSettings({});

    // What an activated service gets: the test's folders and runners, and sanitizer reports in files.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    StringMap activation;
    for (const char *name :
        { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_CACHE_HOME" }) {
        activation.insert(QLatin1String(name), env.value(QLatin1String(name)));
    }
    activation.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(PROVIDER_PLUGIN_DIR));
    const QString logPath = QStringLiteral(":log_path=") + m_sanitizerLogs + QStringLiteral("/report");
    activation.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + logPath);
    activation.insert(QStringLiteral("UBSAN_OPTIONS"), env.value(QStringLiteral("UBSAN_OPTIONS")) + logPath);
    // A session has a display, which the launcher needs; the (scripted) launcher does not use it.
    activation.insert(QStringLiteral("DISPLAY"), QStringLiteral(":95"));
    setActivationEnvironment(activation);
    QVERIFY(!isRunning());
}

void SearchProviderServiceTest::setActivationEnvironment(const StringMap &variables)
{
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    update.setArguments({ QVariant::fromValue(variables) });
    const QDBusMessage reply = QDBusConnection::sessionBus().call(update);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void SearchProviderServiceTest::cleanupTestCase()
{
    // The service's reports, the leak checks at its exits among them.
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(), 30000);
    const QStringList reports = QDir(m_sanitizerLogs).entryList(QDir::Files);
    QString text;
    for (const QString &report : reports) {
        QFile file(m_sanitizerLogs + QLatin1Char('/') + report);
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    QVERIFY2(reports.isEmpty(), qPrintable(text));
}

void SearchProviderServiceTest::writeSettings(const StringMap &settings, const QByteArray &otherGroups)
{
    StringMap all = m_baseSettings;
    all.insert(settings);
    QByteArray text = "[SearchProvider]\n";
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    }
    text += otherGroups;
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tern5-search-providerrc"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// Ends a running service (the settings are read at start); true once its name is gone.
bool SearchProviderServiceTest::stopService()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(serviceName);
    if (!pid.isValid()) {
        return true; // not running
    }
    ::kill(pid_t(pid.value()), SIGTERM);
    return QTest::qWaitFor([] { return !isRunning(); }, 30000);
}

QStringList SearchProviderServiceTest::launchCounts() const
{
    OrvConfig state(m_data + QStringLiteral("/findrastaterc"), OrvConfig::SimpleConfig);
    QStringList counts = state.group("LumoraRunnerManager").readEntry("LaunchCounts", QStringList());
    counts.sort();
    return counts;
}

QStringList SearchProviderServiceTest::history() const
{
    OrvConfig state(m_data + QStringLiteral("/findrastaterc"), OrvConfig::SimpleConfig);
    return state.group("LumoraRunnerManager")
        .group("History")
        .readEntry("00000000-0000-0000-0000-000000000000", QStringList());
}

QStringList SearchProviderServiceTest::launcherLines() const
{
    QFile file(m_launcherLog);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<qint64> SearchProviderServiceTest::launcherPids() const
{
    QFile file(m_launcherLog + QStringLiteral(".pids"));
    QList<qint64> pids;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                pids.append(line.toLongLong());
            }
        }
    }
    return pids;
}

// Whether @p count launchers were started and all of them ended (their parent is not the service,
// so an ended one may stay a zombie).
bool SearchProviderServiceTest::launchersEnded(int count) const
{
    const QList<qint64> pids = launcherPids();
    return pids.size() == count && std::all_of(pids.cbegin(), pids.cend(), [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const int close = text.lastIndexOf(')');
        return close < 0 || text.mid(close + 2, 1) == "Z";
    });
}

void SearchProviderServiceTest::gdbusSession()
{
    if (QStringLiteral(GDBUS_PATH).isEmpty()) {
        QSKIP("gdbus is not installed (Debian package libglib2.0-bin)");
    }
    // What a shell does: a search, a refined one, the metas of the results, an activation; each step
    // a gdbus call, its output matched as a whole.
    const QStringList target { QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
        serviceName, QStringLiteral("--object-path"), objectPath, QStringLiteral("--method") };
    const QString method = interfaceName + QLatin1Char('.');
    const QString digest = QStringLiteral("#[0-9a-f]{12}");
    // Runs one step, whose whole output must match @p pattern; returns what its groups caught.
    const auto gdbus = [&](const QStringList &arguments, const QString &pattern, QStringList *caught) {
        QString output;
        if (!runProgram(QStringLiteral(GDBUS_PATH), target + arguments, &output)) {
            return arguments.constFirst() + QStringLiteral(": ") + output;
        }
        const QRegularExpressionMatch match
            = QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(output);
        if (!match.hasMatch()) {
            return arguments.constFirst() + QStringLiteral(": ") + output;
        }
        if (caught) {
            *caught = match.capturedTexts().mid(1);
        }
        return QString();
    };
    const auto list = [](const QStringList &ids) {
        return QStringLiteral("['") + ids.join(QStringLiteral("', '")) + QStringLiteral("']");
    };
    QStringList first;
    QString failure = gdbus(
        { method + QStringLiteral("GetInitialResultSet"), QStringLiteral("['2', '+', '2']") },
        QStringLiteral(R"(\(\['(calculator/calculator_4%1)', '(providertest/providertest_2 \+ 2%1)'\],\))")
            .arg(digest),
        &first);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QStringList refined;
    failure
        = gdbus({ method + QStringLiteral("GetSubsearchResultSet"), list(first), QStringLiteral("['2+3']") },
            QStringLiteral(R"(\(\['(calculator/calculator_5%1)', '(providertest/providertest_2\+3%1)'\],\))")
                .arg(digest),
            &refined);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString calculator = QRegularExpression::escape(refined.value(0));
    const QString echo = QRegularExpression::escape(refined.value(1));
    failure = gdbus({ method + QStringLiteral("GetResultMetas"),
                        list({ refined.value(0), QStringLiteral("no/such-id"), refined.value(1) }) },
        QStringLiteral(R"(\(\[\{'clipboardText': <'5'>, 'description': <'2\+3'>, )"
                       R"('icon': <\('themed', <\['accessories-calculator'\]>\)>, )"
                       R"('id': <'%1'>, 'name': <'5'>\}, )"
                       R"(\{'icon': <\('themed', <\['system-search'\]>\)>, )"
                       R"('id': <'%2'>, 'name': <'2\+3'>\}\],\))")
            .arg(calculator, echo),
        nullptr);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    for (const QString &id : { refined.value(1), QStringLiteral("no/such-id") }) {
        failure = gdbus(
            { method + QStringLiteral("ActivateResult"), id,
                id.startsWith(QLatin1String("no/")) ? QStringLiteral("[]") : QStringLiteral("['2+3']"),
                QStringLiteral("0") },
            QStringLiteral(R"(\(\))"), nullptr);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QVERIFY(launchCounts().contains(QStringLiteral("1 providertest_2+3")));
    QCOMPARE(history().value(0), QStringLiteral("2+3"));

    QString introspection;
    QVERIFY2(runProgram(QStringLiteral(GDBUS_PATH),
                 { QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     serviceName, QStringLiteral("--object-path"), objectPath },
                 &introspection),
        qPrintable(introspection));
    for (const char *signature : { "GetInitialResultSet(in  as terms,", "GetResultMetas(in  as identifiers,",
             "out aa{sv} metas);", "ActivateResult(in  s identifier,", "LaunchSearch(in  as terms," }) {
        QVERIFY2(introspection.contains(QLatin1String(signature)), signature);
    }
}

void SearchProviderServiceTest::wrongArgumentTypesAreRefused()
{
    const QDBusMessage reply = call(QStringLiteral("GetInitialResultSet"), { QStringLiteral("2+2") });
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    const QDBusMessage activation
        = call(QStringLiteral("ActivateResult"), { QStringLiteral("x"), QStringList(), QStringLiteral("0") });
    QCOMPARE(activation.type(), QDBusMessage::ErrorMessage);
    // And the service is still there for the next caller.
    QCOMPARE(withoutDigest(resultSet({ QStringLiteral("2+2") }).value(0)),
        QStringLiteral("calculator/calculator_4"));
}

void SearchProviderServiceTest::resultSetIds_data()
{
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<QStringList>("ids");
    // Runner id, "/", the match's id (and the digest, compared apart); best first: the type ranks
    // before the relevance.
    QTest::newRow("two runners") << QStringList { QStringLiteral("foo") }
                                 << QStringList { QStringLiteral("samplerunner/bar"),
                                        QStringLiteral("samplerunner/foo"),
                                        QStringLiteral("providertest/providertest_foo") };
    QTest::newRow("one id twice") << QStringList { QStringLiteral("dup") }
                                  << QStringList { QStringLiteral("providertest/providertest_same"),
                                         QStringLiteral("providertest/providertest_same") };
    QTest::newRow("terms joined, trimmed") << QStringList { QString(), QStringLiteral("a"),
        QStringLiteral("b c") } << QStringList { QStringLiteral("providertest/providertest_a b c") };
    QTest::newRow("characters of ids")
        << QStringList { QStringLiteral("Größe #1 100%/x") }
        << QStringList { QStringLiteral("providertest/providertest_Gr%C3%B6%C3%9Fe %231 100%25/x") };
    QTest::newRow("no terms") << QStringList() << QStringList();
    QTest::newRow("blank terms") << QStringList { QStringLiteral(" "), QString() } << QStringList();
}

void SearchProviderServiceTest::resultSetIds()
{
    QFETCH(QStringList, terms);
    QFETCH(QStringList, ids);
    const QStringList given = resultSet(terms);
    QCOMPARE(withoutDigests(given), ids);
    // Each an id of its own (two matches of one id with other texts too), the digest after the names.
    QCOMPARE(QSet<QString>(given.cbegin(), given.cend()).size(), given.size());
    const QRegularExpression form(QStringLiteral("^[^#]+/[^#]*#[0-9a-f]{12}$"));
    for (const QString &id : given) {
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
    }
    // The same ids for the same matches: asked again, and as a refinement of another query.
    QCOMPARE(withoutDigests(resultSet({ QStringLiteral("other") })),
        QStringList { QStringLiteral("providertest/providertest_other") });
    const QDBusMessage subsearch
        = call(QStringLiteral("GetSubsearchResultSet"), { QStringList { QStringLiteral("x") }, terms });
    QCOMPARE(subsearch.arguments().value(0).toStringList(), given);
}

void SearchProviderServiceTest::repeatedQueriesRunAgain()
{
    // A result set never comes from an earlier run of the same query.
    const QStringList first = resultSet({ QStringLiteral("counter") });
    QCOMPARE(first.size(), 1);
    QVERIFY(first.constFirst().startsWith(QLatin1String("providertest/providertest_run")));
    const QStringList second = resultSet({ QStringLiteral("counter") });
    QCOMPARE(second.size(), 1);
    QVERIFY2(second != first, qPrintable(second.constFirst()));
}

void SearchProviderServiceTest::resultSetWaitsForTheQueryWithinTheBound()
{
    // A query that is done: the reply comes when it is, with everything.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(withoutDigests(resultSet({ QStringLiteral("slow"), QStringLiteral("400") })),
        (QStringList { QStringLiteral("providertest/providertest_early"),
            QStringLiteral("providertest/providertest_late") }));
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));

    // One that takes longer than the bound (1.5 s): the reply comes at the bound, with what is there.
    clock.restart();
    QCOMPARE(withoutDigests(resultSet({ QStringLiteral("slow"), QStringLiteral("8000") })),
        QStringList { QStringLiteral("providertest/providertest_early") });
    QVERIFY2(clock.elapsed() >= 1500 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    // The runner is still at work; a service of its own for the next test, whose workers are free.
    QVERIFY(stopService());
}

void SearchProviderServiceTest::newTermsAnswerWaitingCalls()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString marker = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/providertest-early-8001");
    QFile::remove(marker);
    // Two callers of one slow query share it; a third with other terms answers both at once with
    // what they have, then gets its own.
    QDBusPendingCall first
        = bus.asyncCall(methodCall(QStringLiteral("GetInitialResultSet"),
                            { QStringList { QStringLiteral("slow"), QStringLiteral("8001") } }),
            30000);
    QDBusPendingCall second = bus.asyncCall(
        methodCall(QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("slow 8001") } }),
        30000);
    // The third goes out once the runner has given the first two something.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
    QElapsedTimer clock;
    clock.start();
    QDBusPendingCall third = bus.asyncCall(
        methodCall(QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("foo") } }), 30000);
    // At once, not at their bound.
    QVERIFY(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, 30000));
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(QTest::qWaitFor([&] { return third.isFinished(); }, 30000));
    for (QDBusPendingCall *waiting : { &first, &second }) {
        const QDBusPendingReply<QStringList> reply = *waiting;
        QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
        QCOMPARE(
            withoutDigests(reply.value()), QStringList { QStringLiteral("providertest/providertest_early") });
    }
    const QDBusPendingReply<QStringList> own = third;
    QCOMPARE(withoutDigest(own.value().value(0)), QStringLiteral("samplerunner/bar"));
    QVERIFY(stopService());
}

void SearchProviderServiceTest::otherClientsDoNotCutResultSets()
{
    // Client B waits for a query whose second result comes late; client A asks new terms, one call
    // after the other, meanwhile. Only A's own calls are cut short: B's query runs to its end, and
    // A's last call then gets its own.
    const QString otherName = QStringLiteral("other client");
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, otherName);
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(otherName); });
    QVERIFY(other.isConnected());
    const QString marker = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/providertest-early-700");
    QFile::remove(marker);
    QDBusPendingCall slow = other.asyncCall(
        methodCall(QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("slow 700") } }),
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QList<QDBusPendingCall> typed;
    for (const QString &text :
        { QStringLiteral("2+2"), QStringLiteral("dup"), QStringLiteral("2+3"), QStringLiteral("foo") }) {
        typed.append(bus.asyncCall(
            methodCall(QStringLiteral("GetInitialResultSet"), { QStringList { text } }), 30000));
    }
    QVERIFY(QTest::qWaitFor([&] { return slow.isFinished() && typed.constLast().isFinished(); }, 30000));
    const QDBusPendingReply<QStringList> own = slow;
    QVERIFY2(own.isValid(), qPrintable(own.error().message()));
    QCOMPARE(withoutDigests(own.value()),
        (QStringList { QStringLiteral("providertest/providertest_early"),
            QStringLiteral("providertest/providertest_late") }));
    for (const QDBusPendingCall &pending : qAsConst(typed)) {
        const QDBusPendingReply<QStringList> reply = pending;
        QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    }
    const QDBusPendingReply<QStringList> last = typed.constLast();
    QCOMPARE(withoutDigest(last.value().value(0)), QStringLiteral("samplerunner/bar"));
}

void SearchProviderServiceTest::metas_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("id");
    QTest::addColumn<StringMap>("meta");
    const QString runnerIcon = QStringLiteral("themed:system-search");
    QTest::newRow("calculator") << QStringLiteral("2*21") << QStringLiteral("calculator/calculator_42")
                                << StringMap { { QStringLiteral("name"), QStringLiteral("42") },
                                       { QStringLiteral("description"), QStringLiteral("2*21") },
                                       { QStringLiteral("icon"),
                                           QStringLiteral("themed:accessories-calculator") },
                                       { QStringLiteral("clipboardText"), QStringLiteral("42") } };
    QTest::newRow("icon file") << QStringLiteral("icons") << QStringLiteral("providertest/providertest_file")
                               << StringMap { { QStringLiteral("name"), QStringLiteral("file") },
                                      { QStringLiteral("icon"),
                                          QStringLiteral("file:file:///tmp/some%20icon.png") } };
    QTest::newRow("icon name") << QStringLiteral("icons")
                               << QStringLiteral("providertest/providertest_themed")
                               << StringMap { { QStringLiteral("name"), QStringLiteral("themed") },
                                      { QStringLiteral("icon"), QStringLiteral("themed:folder") } };
    QTest::newRow("icon pixels") << QStringLiteral("icons")
                                 << QStringLiteral("providertest/providertest_pixels")
                                 << StringMap { { QStringLiteral("name"), QStringLiteral("pixels") },
                                        { QStringLiteral("icon-data"),
                                            QStringLiteral("pixels:ok:255,0,0,255") } };
    QTest::newRow("runner's icon") << QStringLiteral("icons")
                                   << QStringLiteral("providertest/providertest_none")
                                   << StringMap { { QStringLiteral("name"), QStringLiteral("none") },
                                          { QStringLiteral("icon"), runnerIcon } };
    QTest::newRow("copy action") << QStringLiteral("copy") << QStringLiteral("providertest/providertest_copy")
                                 << StringMap { { QStringLiteral("name"), QStringLiteral("copy") },
                                        { QStringLiteral("icon"), runnerIcon },
                                        { QStringLiteral("clipboardText"), QStringLiteral("copy") } };
    QTest::newRow("other action") << QStringLiteral("copy")
                                  << QStringLiteral("providertest/providertest_open")
                                  << StringMap { { QStringLiteral("name"), QStringLiteral("open") },
                                         { QStringLiteral("icon"), runnerIcon } };
    QTest::newRow("informational") << QStringLiteral("info")
                                   << QStringLiteral("providertest/providertest_info")
                                   << StringMap { { QStringLiteral("name"), QStringLiteral("info") },
                                          { QStringLiteral("icon"), runnerIcon },
                                          { QStringLiteral("clipboardText"), QStringLiteral("42") } };
    QTest::newRow("texts the bus cannot carry")
        << QStringLiteral("weird") << QStringLiteral("providertest/providertest_weird")
        << StringMap { { QStringLiteral("name"),
                           QStringLiteral("ab") + QChar(QChar::ReplacementCharacter) + QStringLiteral("c") },
               { QStringLiteral("description"), QString(999, QLatin1Char('x')) + QChar(0x2026) },
               { QStringLiteral("icon"), runnerIcon } };
}

void SearchProviderServiceTest::metas()
{
    QFETCH(QString, query);
    QFETCH(QString, id);
    QFETCH(StringMap, meta);
    id = idFor({ query }, id);
    const QList<QVariantMap> metas = resultMetas({ id });
    QCOMPARE(metas.size(), 1);
    meta.insert(QStringLiteral("id"), id);
    QCOMPARE(metaText(metas.constFirst()), meta);
}

void SearchProviderServiceTest::shellShowsWhatWasTyped()
{
    // "2+2" typed letter by letter, then replaced by "1+3" in the same search: the shell keeps the
    // metas of every id it saw, so the calculator's "4" must come under another id the second time.
    ShellSearch shell({ serviceName, objectPath });
    const auto calculatorRow = [&] {
        const QList<ShellSearch::Result> rows = shell.shown();
        const auto it = std::find_if(rows.cbegin(), rows.cend(),
            [](const ShellSearch::Result &row) { return row.id.startsWith(QLatin1String("calculator/")); });
        return it == rows.cend() ? -1 : int(it - rows.cbegin());
    };
    for (const QString &typed : { QStringLiteral("2+2"), QStringLiteral("1+3") }) {
        for (int letters = 1; letters <= typed.size(); ++letters) {
            shell.setText(typed.left(letters));
            QTRY_VERIFY_WITH_TIMEOUT(!shell.isBusy(), 30000);
        }
        QCOMPARE(shell.lastError(), QString());
        const int row = calculatorRow();
        QVERIFY2(row >= 0, qPrintable(shell.calls().join(QLatin1Char('\n'))));
        QCOMPARE(shell.shown().at(row).name, QStringLiteral("4"));
        QCOMPARE(shell.shown().at(row).description, typed);
    }
    QCOMPARE(shell.calls().filter(QStringLiteral("GetSubsearchResultSet")).size(), 4);
    // Activated by the meta's id with the terms shown: found without searching anew, and run (an
    // informational match is not counted, but its query goes into the history).
    QCOMPARE(shell.activate(calculatorRow(), 1234).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(history().value(0), QStringLiteral("1+3"));

    // Typed faster than the service answers: every letter cancels the calls before it, and what
    // is shown is the last text's.
    shell.clear();
    for (const QString &text : { QStringLiteral("f"), QStringLiteral("fo"), QStringLiteral("foo") }) {
        shell.setText(text);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!shell.isBusy(), 30000);
    QStringList names;
    for (const ShellSearch::Result &row : shell.shown()) {
        names.append(row.name);
    }
    QCOMPARE(names, (QStringList { QStringLiteral("bar"), QStringLiteral("foo"), QStringLiteral("foo") }));
    const QStringList before = launchCounts();
    QCOMPARE(shell.activate(1, 99).type(), QDBusMessage::ReplyMessage);
    QVERIFY2(!before.contains(QStringLiteral("1 foo")) && launchCounts().contains(QStringLiteral("1 foo")),
        qPrintable(launchCounts().join(QLatin1Char(';'))));
}

void SearchProviderServiceTest::applicationsOnlyWhenOffered()
{
    // A result named by a desktop-file id stands for an application, which a shell lists itself;
    // a file of such a name, or a word, does not.
    const QStringList application { QStringLiteral("org.example.Editor.desktop") };
    const QStringList others { QStringLiteral("providertest/providertest_/tmp/org.example.Editor.desktop"),
        QStringLiteral("providertest/providertest_desktop") };
    QCOMPARE(resultSet(application), QStringList());
    QCOMPARE(withoutDigests(resultSet({ QStringLiteral("/tmp/org.example.Editor.desktop") })
                 + resultSet({ QStringLiteral("desktop") })),
        others);

    // Offered when the user says so.
    QVERIFY(stopService());
    const auto restore = qScopeGuard([&] {
        stopService();
        writeSettings({});
    });
    writeSettings({ { QStringLiteral("OfferApplications"), QStringLiteral("true") } });
    QCOMPARE(withoutDigests(resultSet(application)),
        QStringList { QStringLiteral("providertest/providertest_org.example.Editor.desktop") });
}

void SearchProviderServiceTest::runnerChoices_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("ids");
    // What every front end reads: findrarc.
    QTest::newRow("findrarc") << QStringLiteral("findrarc")
                              << QByteArray("[Plugins]\nsamplerunnerEnabled=false\n")
                              << QStringList { QStringLiteral("providertest/providertest_foo") };
    // What turned a runner off for this service before it read findrarc still does.
    QTest::newRow("the service's own file")
        << QStringLiteral("tern5-search-providerrc") << QByteArray("[Plugins]\nprovidertestEnabled=false\n")
        << QStringList { QStringLiteral("samplerunner/bar"), QStringLiteral("samplerunner/foo") };
    // (Sorted: an earlier run of "foo" may have raised it above "bar".)
}

void SearchProviderServiceTest::runnerChoices()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, ids);
    const QString findrarc = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/findrarc");
    QVERIFY(stopService());
    // Whatever the outcome, the next test gets the service with every runner.
    const auto restore = qScopeGuard([&] {
        stopService();
        QFile::remove(findrarc);
        writeSettings({});
    });
    if (file == QLatin1String("findrarc")) {
        QFile rc(findrarc);
        QVERIFY(rc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(rc.write(text), text.size());
    } else {
        writeSettings({}, text);
    }
    QStringList given = withoutDigests(resultSet({ QStringLiteral("foo") }));
    given.sort();
    QCOMPARE(given, ids);
}

void SearchProviderServiceTest::hostileRequests()
{
    // Terms longer than a query may be are not searched.
    QCOMPARE(resultSet({ QString(5000, QLatin1Char('a')) }), QStringList());
    QStringList empties;
    for (int i = 0; i < 100000; ++i) {
        empties.append(QString());
    }
    QCOMPARE(resultSet(empties), QStringList());
    QCOMPARE(resultSet({ QString(4096, QLatin1Char('a')) }).size(), 1);

    // A result set holds the best 100 matches; metas are given once per id, for known ids, at most
    // 100 in one reply, of the first 1,000 ids asked for.
    const QStringList many = resultSet({ QStringLiteral("many"), QStringLiteral("150") });
    QCOMPARE(many.size(), 100);
    QCOMPARE(withoutDigest(many.constFirst()), QStringLiteral("providertest/providertest_m0000"));
    QCOMPARE(withoutDigest(many.constLast()), QStringLiteral("providertest/providertest_m0099"));
    QStringList unknown;
    for (int i = 0; i < 100000; ++i) {
        unknown.append(QStringLiteral("unknown/%1").arg(i));
    }
    const int bound = 1000;
    QList<QVariantMap> metas = resultMetas(unknown.mid(0, bound - 6) + many.mid(0, 3) + many.mid(0, 3));
    QCOMPARE(metas.size(), 3);
    QCOMPARE(metas.at(2).value(QStringLiteral("id")).toString(), many.at(2));
    // Past the bound nothing is looked at, known or not.
    QCOMPARE(resultMetas(unknown + many.mid(0, 3)).size(), 0);
    QCOMPARE(resultMetas(unknown.mid(0, bound) + many.mid(0, 3)).size(), 0);
    QCOMPARE(resultMetas(many.mid(0, 3) + unknown).size(), 3);
    metas = resultMetas(many + many);
    QCOMPARE(metas.size(), 100);
    QCOMPARE(metas.constLast().value(QStringLiteral("id")).toString(), many.constLast());
}

void SearchProviderServiceTest::activationCountsTheLaunch()
{
    const QString copy = idFor({ QStringLiteral("copy") }, QStringLiteral("providertest/providertest_copy"));
    const QString info = idFor({ QStringLiteral("info") }, QStringLiteral("providertest/providertest_info"));
    const QStringList before = launchCounts();
    // The id of a query that is not the current one: searched again, then run. (The terms as a
    // shell may split them: what the history records is the query.)
    QCOMPARE(resultSet({ QStringLiteral("other") }).size(), 1);
    QVERIFY(call(QStringLiteral("ActivateResult"),
                { copy, QStringList { QString(), QStringLiteral("copy") }, 0u })
                .type()
        == QDBusMessage::ReplyMessage);
    QVERIFY2(launchCounts().contains(QStringLiteral("1 providertest_copy")),
        qPrintable(launchCounts().join(QLatin1Char(';'))));
    QCOMPARE(history().value(0), QStringLiteral("copy"));

    // Of the current query: run at once.
    QVERIFY(resultSet({ QStringLiteral("copy") }).contains(copy));
    call(QStringLiteral("ActivateResult"), { copy, QStringList { QStringLiteral("copy") }, 0u });
    QVERIFY(launchCounts().contains(QStringLiteral("2 providertest_copy")));

    // An informational match is not run (nor counted); its query still goes into the history.
    call(QStringLiteral("ActivateResult"), { info, QStringList { QStringLiteral("info") }, 0u });
    QCOMPARE(history().value(0), QStringLiteral("info"));
    // Unknown ids are ignored, with or without terms; the reply is the method's, empty.
    for (const QString &unknown : { QStringLiteral("providertest/nothing"), QString() }) {
        for (const QStringList &terms : { QStringList { QStringLiteral("copy") }, QStringList() }) {
            const QDBusMessage reply = call(QStringLiteral("ActivateResult"), { unknown, terms, 0u });
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            QCOMPARE(reply.signature(), QString());
        }
    }
    QStringList expected = before;
    expected.append(QStringLiteral("2 providertest_copy"));
    expected.sort();
    QCOMPARE(launchCounts(), expected);
}

void SearchProviderServiceTest::activationAfterRestartSearchesFirst()
{
    // The shell kept the id while the service quit: the new one finds the match by its terms.
    const QString copy = idFor({ QStringLiteral("copy") }, QStringLiteral("providertest/providertest_copy"));
    QVERIFY(stopService());
    QCOMPARE(
        call(QStringLiteral("ActivateResult"), { copy, QStringList { QStringLiteral("copy") }, 0u }).type(),
        QDBusMessage::ReplyMessage);
    QVERIFY2(launchCounts().contains(QStringLiteral("3 providertest_copy")),
        qPrintable(launchCounts().join(QLatin1Char(';'))));
}

void SearchProviderServiceTest::launcher()
{
    QFile::remove(m_launcherLog);
    QFile::remove(m_launcherLog + QStringLiteral(".platform"));
    // Started as a session starts it, with no platform chosen: it picks one for itself alone.
    const QString platformBefore
        = QProcessEnvironment::systemEnvironment().value(QStringLiteral("QT_QPA_PLATFORM"));
    QVERIFY(stopService());
    const auto restore = qScopeGuard([&] {
        stopService();
        setActivationEnvironment({ { QStringLiteral("QT_QPA_PLATFORM"), platformBefore } });
    });
    setActivationEnvironment({ { QStringLiteral("QT_QPA_PLATFORM"), QString() } });

    // A run that asks for new search text shows it in the launcher; an informational match's does not.
    const QString info = idFor({ QStringLiteral("info") }, QStringLiteral("providertest/providertest_info"));
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(serviceName);
    QVERIFY(pid.isValid());
    const QString startupId = QStringLiteral("tern5-search-provider-%1-%2_TIME%3").arg(pid.value());
    const QString request
        = idFor({ QStringLiteral("request") }, QStringLiteral("providertest/providertest_request"));
    QFile::remove(m_launcherLog + QStringLiteral(".pids"));
    // Each launcher ends before the next call: one runs at a time.
    call(QStringLiteral("ActivateResult"), { info, QStringList { QStringLiteral("info") }, 5u });
    call(QStringLiteral("ActivateResult"), { request, QStringList { QStringLiteral("request") }, 77u });
    QTRY_VERIFY_WITH_TIMEOUT(launchersEnded(1), 30000);
    QCOMPARE(call(QStringLiteral("LaunchSearch"),
                 { QStringList { QStringLiteral("foo"), QStringLiteral("bar") }, 0u })
                 .type(),
        QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(launchersEnded(2), 30000);
    QCOMPARE(
        call(QStringLiteral("LaunchSearch"), { QStringList { QString(5000, QLatin1Char('a')) }, 9u }).type(),
        QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(launchersEnded(3), 30000);
    const QStringList expected { QStringLiteral("--query=completed text|") + startupId.arg(1).arg(77),
        QStringLiteral("--query=foo bar|"), QLatin1Char('|') + startupId.arg(2).arg(9) };
    QTRY_COMPARE_WITH_TIMEOUT(launcherLines().size(), expected.size(), 30000);
    // Nothing more comes (the informational run started nothing).
    QTest::qWait(300);
    QStringList lines = launcherLines();
    lines.sort();
    QStringList sorted = expected;
    sorted.sort();
    QCOMPARE(lines, sorted);
    // The launcher got the environment the service was started with, not the service's own platform.
    QFile platform(m_launcherLog + QStringLiteral(".platform"));
    QVERIFY(platform.open(QIODevice::ReadOnly));
    const QByteArray platforms = platform.readAll();
    QCOMPARE(platforms.count('\n'), 3);
    QVERIFY2(!platforms.contains("minimal") && !platforms.contains("xcb"), platforms.constData());
}

void SearchProviderServiceTest::oneLauncherAtATime()
{
    QFile::remove(m_launcherLog);
    QFile::remove(m_launcherLog + QStringLiteral(".pids"));
    const auto endLaunchers = qScopeGuard([&] {
        for (const qint64 pid : launcherPids()) {
            ::kill(pid_t(pid), SIGTERM);
        }
    });
    const QString request
        = idFor({ QStringLiteral("request") }, QStringLiteral("providertest/providertest_request"));
    QCOMPARE(call(QStringLiteral("LaunchSearch"), { QStringList { QStringLiteral("stay") }, 0u }).type(),
        QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(launcherPids().size(), 1, 30000);

    // While it is open, calls in a loop start no other, and each reply says why; nor does a run
    // that asks for search text.
    for (int i = 0; i < 200; ++i) {
        const QDBusMessage refused
            = call(QStringLiteral("LaunchSearch"), { QStringList { QString::number(i) }, 0u });
        QCOMPARE(refused.errorName(), QStringLiteral("org.tern5.SearchProvider.Error.LauncherRunning"));
    }
    QCOMPARE(
        call(QStringLiteral("ActivateResult"), { request, QStringList { QStringLiteral("request") }, 0u })
            .type(),
        QDBusMessage::ReplyMessage);
    QTest::qWait(300);
    QCOMPARE(launcherLines(), QStringList { QStringLiteral("--query=stay|") });

    // Once it is closed, the next call opens one.
    ::kill(pid_t(launcherPids().constFirst()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(launchersEnded(1), 30000);
    QCOMPARE(call(QStringLiteral("LaunchSearch"), { QStringList { QStringLiteral("again") }, 0u }).type(),
        QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(launcherLines().size(), 2, 30000);
    QCOMPARE(launcherLines().constLast(), QStringLiteral("--query=again|"));
}

void SearchProviderServiceTest::launchSearchNeedsADisplay()
{
    // Started where there is no display, the launcher would run on unseen: the caller gets an error.
    QFile::remove(m_launcherLog);
    QVERIFY(stopService());
    const auto restore = qScopeGuard([&] {
        stopService();
        setActivationEnvironment({ { QStringLiteral("DISPLAY"), QStringLiteral(":95") },
            { QStringLiteral("WAYLAND_DISPLAY"), QString() } });
    });
    setActivationEnvironment(
        { { QStringLiteral("DISPLAY"), QString() }, { QStringLiteral("WAYLAND_DISPLAY"), QString() } });
    const QDBusMessage refused
        = call(QStringLiteral("LaunchSearch"), { QStringList { QStringLiteral("foo") }, 0u });
    QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(refused.errorName(), QStringLiteral("org.tern5.SearchProvider.Error.NoDisplay"));

    // A Wayland display alone is one.
    QVERIFY(stopService());
    setActivationEnvironment({ { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-95") } });
    const QDBusMessage launched
        = call(QStringLiteral("LaunchSearch"), { QStringList { QStringLiteral("bar") }, 0u });
    QCOMPARE(launched.type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!launcherLines().isEmpty(), 30000);
    // Nothing more comes (the refused launch started nothing).
    QTest::qWait(300);
    QCOMPARE(launcherLines(), QStringList { QStringLiteral("--query=bar|") });
}

void SearchProviderServiceTest::quitsWhenIdle()
{
    QVERIFY(stopService());
    writeSettings({ { QStringLiteral("IdleTimeout"), QStringLiteral("1000") } });
    QDBusServiceWatcher watcher(
        serviceName, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(resultSet({ QStringLiteral("foo") }).size(), 3);
    QVERIFY(gone.wait(30000));
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    // And comes back for the next call, from its service file.
    QCOMPARE(resultSet({ QStringLiteral("foo") }).size(), 3);
    QVERIFY(gone.wait(30000));
}

void SearchProviderServiceTest::quitsWhenIdleWhileARunnerIsBusy()
{
    // Quitting does not wait for a runner that is still at work.
    QVERIFY(stopService());
    writeSettings({ { QStringLiteral("IdleTimeout"), QStringLiteral("300") },
        { QStringLiteral("ResultTimeout"), QStringLiteral("200") } });
    QDBusServiceWatcher watcher(
        serviceName, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(withoutDigests(resultSet({ QStringLiteral("slow"), QStringLiteral("20000") })),
        QStringList { QStringLiteral("providertest/providertest_early") });
    QVERIFY(gone.wait(30000));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    writeSettings({});
}

void SearchProviderServiceTest::callsThatCameAsItLeftAreAnswered()
{
    // Idle from the start: the calls that start it, and those behind them, reach it as it leaves.
    QVERIFY(stopService());
    writeSettings({ { QStringLiteral("IdleTimeout"), QStringLiteral("1") } });
    QDBusConnection bus = QDBusConnection::sessionBus();
    QList<QDBusPendingCall> calls;
    for (const QString &query :
        { QStringLiteral("2+2"), QStringLiteral("foo"), QStringLiteral("slow 100") }) {
        calls.append(bus.asyncCall(
            methodCall(QStringLiteral("GetInitialResultSet"), { QStringList { query } }), 30000));
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(
                calls.begin(), calls.end(), [](const QDBusPendingCall &c) { return c.isFinished(); });
        },
        30000));
    for (const QDBusPendingCall &pending : qAsConst(calls)) {
        const QDBusPendingReply<QStringList> reply = pending;
        QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    }
    const QDBusPendingReply<QStringList> last = calls.constLast();
    QCOMPARE(withoutDigests(last.value()),
        (QStringList { QStringLiteral("providertest/providertest_early"),
            QStringLiteral("providertest/providertest_late") }));

    // Calls one after the other, each about when the service leaves after the last (the pauses
    // sweep across that moment): every one is answered, by the one leaving or by the next.
    for (int i = 0; i < 40; ++i) {
        QThread::usleep(100 * (i % 20));
        const QStringList ids = resultSet({ QStringLiteral("2+2") });
        QVERIFY2(withoutDigest(ids.value(0)) == QStringLiteral("calculator/calculator_4"),
            qPrintable(QString::number(i)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(), 30000);
    writeSettings({});
}

void SearchProviderServiceTest::leavesWhenItsBusGoes()
{
    // The program as the bus starts it, started by hand on a bus of its own, told never to idle out.
    QCOMPARE(resultSet({ QStringLiteral("2+2") }).size(), 2);
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(serviceName);
    QVERIFY(pid.isValid());
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).symLinkTarget();
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QVERIFY(stopService());
    writeSettings({ { QStringLiteral("IdleTimeout"), QStringLiteral("0") } });
    const QString busName = QStringLiteral("private bus");
    QProcess daemon;
    QProcess service;
    const auto restore = qScopeGuard([&] {
        QDBusConnection::disconnectFromBus(busName);
        for (QProcess *process : { &service, &daemon }) {
            process->kill();
            process->waitForFinished();
        }
        writeSettings({});
    });
    daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    QVERIFY2(daemon.waitForStarted(30000), qPrintable(daemon.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 30000);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(PROVIDER_PLUGIN_DIR));
    const QString logPath = QStringLiteral(":log_path=") + m_sanitizerLogs + QStringLiteral("/report");
    for (const QString &name : { QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS") }) {
        environment.insert(name, environment.value(name) + logPath);
    }
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(program, QStringList());
    QVERIFY2(service.waitForStarted(30000), qPrintable(service.errorString()));
    QDBusConnection own = QDBusConnection::connectToBus(address, busName);
    QVERIFY(own.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(own.interface()->isServiceRegistered(serviceName).value(), 30000);
    const QDBusMessage reply = own.call(
        methodCall(QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("2+2") } }),
        QDBus::Block, 30000);
    QCOMPARE(withoutDigest(reply.arguments().value(0).toStringList().value(0)),
        QStringLiteral("calculator/calculator_4"));

    // The bus goes: so does the service, of its own accord.
    QDBusConnection::disconnectFromBus(busName);
    daemon.kill();
    QVERIFY(daemon.waitForFinished(30000));
    QVERIFY2(service.waitForFinished(30000), "the service outlived its bus");
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
}

TERN5_ISOLATED_TEST_MAIN(SearchProviderServiceTest)

#include "tst_searchprovider_service.moc"
