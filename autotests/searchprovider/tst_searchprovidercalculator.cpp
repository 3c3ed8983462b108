// findra over a real search provider: the calculator's, from Debian's gnome-calculator, started by
// D-Bus activation (findra's first query starts it) from the system's service folder on a private
// session bus. The provider needs an X display; the test starts Xvfb and hands its display to the
// bus's activation environment (realprovidersession.h). Skips, saying why, when the package or Xvfb
// is missing.

#include "realprovidersession.h"
#include "testenv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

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
    void listed();
    void twoPlusTwo();

private:
    using Result = RealProviderSession::Result;
    Result findra(const QStringList &arguments) { return m_session.findra(arguments); }

    RealProviderSession m_session;
};

void TestSearchProviderCalculator::initTestCase()
{
    if (!QFile::exists(keyFile) || !QFile::exists(providerProgram)) {
        QSKIP("gnome-calculator is not installed, so its search provider cannot be tested "
              "(scripts/setup installs it: apt-get install --no-install-recommends gnome-calculator)");
    }
    if (!RealProviderSession::hasXvfb()) {
        QSKIP("Xvfb is not installed; the calculator's search provider needs an X display");
    }
    QVERIFY2(m_session.start(), qPrintable(m_session.problem()));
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
