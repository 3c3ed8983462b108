// findra over a real search provider: the calculator's, from Debian's gnome-calculator, started by
// D-Bus activation from the system's service folder on a private session bus. The provider needs an
// X display; the test starts Xvfb and hands its display to the bus's activation environment. Skips,
// saying why, when the package or Xvfb is missing.

#include "testenv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString keyFile
    = QStringLiteral("/usr/share/gnome-shell/search-providers/org.gnome.Calculator-search-provider.ini");
const QString providerProgram = QStringLiteral("/usr/libexec/gnome-calculator-search-provider");
const QString runnerId = QStringLiteral("org.gnome.Calculator-search-provider");

} // namespace

class TestSearchProviderCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void listed();
    void twoPlusTwo();

private:
    struct Result
    {
        int status = -1;
        QString out;
        QString err;
    };
    Result findra(const QStringList &arguments);

    std::unique_ptr<QProcess> m_xvfb;
    QTemporaryDir m_profile;
};

void TestSearchProviderCalculator::initTestCase()
{
    if (!QFile::exists(keyFile) || !QFile::exists(providerProgram)) {
        QSKIP("gnome-calculator is not installed, so its search provider cannot be tested "
              "(scripts/setup installs it: apt-get install --no-install-recommends gnome-calculator)");
    }
    if (QStringLiteral(XVFB_PATH).isEmpty() || !QFile::exists(QStringLiteral(XVFB_PATH))) {
        QSKIP("Xvfb is not installed; the calculator's search provider needs an X display");
    }
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(m_profile.isValid());

    // A display of its own: Xvfb picks a free number and writes it to the descriptor given.
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xvfb->start(QStringLiteral(XVFB_PATH),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("640x480x24"),
            // No reset when the last client goes, during which a new one finds no display.
            QStringLiteral("-noreset") });
    QVERIFY2(m_xvfb->waitForStarted(20000), qPrintable(m_xvfb->errorString()));
    QByteArray number;
    QVERIFY(QTest::qWaitFor(
        [&] {
            number += m_xvfb->readAllStandardOutput();
            return number.contains('\n') || m_xvfb->state() == QProcess::NotRunning;
        },
        30000));
    QVERIFY2(number.contains('\n'), "Xvfb printed no display number");
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    // Services the bus starts get the bus's own environment plus these.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(QMap<QString, QString> { { QStringLiteral("DISPLAY"), display } });
    const QDBusMessage reply = QDBusConnection::sessionBus().call(update);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestSearchProviderCalculator::cleanupTestCase()
{
    if (m_xvfb) {
        m_xvfb->terminate();
        m_xvfb->waitForFinished(10000);
    }
}

TestSearchProviderCalculator::Result TestSearchProviderCalculator::findra(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The system's data folder, where the key file and the calculator's desktop file are; settings
    // of the test's own.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_profile.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("TernDesk"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(FINDRA_PATH), arguments);
    Result result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void TestSearchProviderCalculator::listed()
{
    const Result result = findra({ QStringLiteral("--list-runners"), QStringLiteral("--json") });
    QCOMPARE(result.status, 0);
    bool found = false;
    for (const QString &line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject runner = QJsonDocument::fromJson(line.toUtf8()).object();
        if (runner.value(QStringLiteral("id")).toString() == runnerId) {
            found = true;
            QCOMPARE(runner.value(QStringLiteral("name")).toString(), QStringLiteral("Calculator"));
            QCOMPARE(runner.value(QStringLiteral("enabled")).toBool(), true);
            QCOMPARE(runner.value(QStringLiteral("loadable")).toBool(), true);
            QCOMPARE(runner.value(QStringLiteral("file")).toString(), keyFile);
        }
    }
    QVERIFY2(found, qPrintable(result.out + result.err));
}

// The calculator answers "2+2" with its value and a result whose clipboard text is the value.
void TestSearchProviderCalculator::twoPlusTwo()
{
    const Result json = findra({ QStringLiteral("--json"), QStringLiteral("2+2") });
    QVERIFY2(json.status == 0, qPrintable(json.err));
    QJsonObject answer, copy;
    for (const QString &line : json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject match = QJsonDocument::fromJson(line.toUtf8()).object();
        if (match.value(QStringLiteral("runnerId")).toString() != runnerId) {
            continue;
        }
        if (match.value(QStringLiteral("subtext")).toString() == QLatin1String("= 4")) {
            answer = match;
        }
        if (match.value(QStringLiteral("actions")).toArray().contains(QStringLiteral("copy"))) {
            copy = match;
        }
    }
    QVERIFY2(!answer.isEmpty(), qPrintable(json.out + json.err));
    QCOMPARE(answer.value(QStringLiteral("text")).toString(), QStringLiteral("2+2"));
    QCOMPARE(answer.value(QStringLiteral("runnerName")).toString(), QStringLiteral("Calculator"));
    QVERIFY2(!copy.isEmpty(), qPrintable(json.out));
    // Every result of the provider can open the search in the application.
    QVERIFY(answer.value(QStringLiteral("actions")).toArray().contains(QStringLiteral("search")));

    // What a person sees: the runner's name, the expression and its value on one line.
    const Result plain = findra({ QStringLiteral("2+2") });
    QVERIFY2(plain.status == 0, qPrintable(plain.err));
    const QStringList lines = plain.out.split(QLatin1Char('\n'));
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                 [](const QString &line) {
                     return line.contains(QLatin1String("Calculator")) && line.contains(QLatin1String("2+2"))
                         && line.endsWith(QLatin1String("= 4"));
                 }),
        qPrintable(plain.out));
}

TERN5_ISOLATED_TEST_MAIN(TestSearchProviderCalculator)

#include "tst_searchprovidercalculator.moc"
