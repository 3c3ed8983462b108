// The calculator runner: the engine module kept out of the process for ordinary text, the query
// layer over the engine (the syntaxes it takes, the separators, what it refuses, its time bounds,
// concurrent use), the built-in evaluator it falls back on, then the real plugin loaded from the build
// tree's plugin folder by a manager.
//
// Runs under a QGuiApplication so that the copy action can be checked against the clipboard; with
// "-coreapp" it runs under a QCoreApplication instead, as a command-line front end would.

#include "calculatorengine.h"
#include "calculatorquery.h"
#include "testenv.h"

#include <abstractrunner.h>
#include <querymatch.h>
#include <runnermanager.h>
#include <taskmill/queue.h>

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

using Calculator::Error;
using namespace Lumora;

namespace Calculator {
char *toString(Error error)
{
    static const char *const names[]
        = { "None", "Empty", "TooLong", "TooDeep", "Syntax", "UnknownName", "DivisionByZero", "NotFinite" };
    return qstrdup(names[int(error)]);
}
} // namespace Calculator

Q_DECLARE_METATYPE(Calculator::Error)

class CalculatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    // First: nothing before it may have opened the engine.
    void ordinaryTextLeavesEngineUnloaded();
    void queries_data();
    void queries();
    void boundedTime();
    void concurrentQueries();
    void firstQueriesWaitForTheEngine();
    void builtinFallback();

    void values_data();
    void values();
    void errors_data();
    void errors();
    void limits();
    void pathologicalInputIsRefusedQuickly();
    void answers_data();
    void answers();
    void concurrentEvaluation();

    void pluginThroughManager();
    void copyAction();

private:
    // Runs @p query through every runner of a fresh manager and returns the calculator's matches.
    QList<QueryMatch> calculatorMatches(RunnerManager &manager, const QString &query);
    int m_configCount = 0;
};

void CalculatorTest::initTestCase()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TERN5_BUILD_PLUGIN_DIR));
    // This executable has its own copy of the query layer; the plugin finds the module beside itself.
    if (!qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        Calculator::setModulePath(QStringLiteral(CALCULATOR_ENGINE_MODULE));
    }
}

// Whether a library whose file name contains @p name is mapped into this process.
static bool isMapped(const char *name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        qWarning("cannot read /proc/self/maps");
        return true;
    }
    return maps.readAll().contains(name);
}

void CalculatorTest::ordinaryTextLeavesEngineUnloaded()
{
    if (qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        QSKIP("run without the engine module");
    }
    QVERIFY(!isMapped("libqalculate"));
    RunnerManager manager(QStringLiteral("calculatortestrc%1").arg(++m_configCount));
    for (const char *text : { "firefox", "pi", "e-mail", "hello world", "=", "settings" }) {
        QVERIFY(calculatorMatches(manager, QString::fromUtf8(text)).isEmpty());
    }
    QVERIFY(manager.runner(QStringLiteral("calculator")));
    QVERIFY2(!isMapped("libqalculate") && !isMapped("calculatorengine_qalculate"),
        "the engine was opened for text that is no calculation");

    QCOMPARE(calculatorMatches(manager, QStringLiteral("10 km in mi")).value(0).text(),
        QStringLiteral("6.21371192237334 mi"));
    QVERIFY(isMapped("libqalculate"));
}

void CalculatorTest::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QChar>("decimalPoint");
    QTest::addColumn<QString>("result"); // empty: no answer
    QTest::addColumn<bool>("approximate");
    const auto row = [](const char *query, char decimalPoint, const char *result, bool approximate = false) {
        QTest::addRow("%s [%c]", query, decimalPoint)
            << QString::fromUtf8(query) << QChar(QLatin1Char(decimalPoint)) << QString::fromUtf8(result)
            << approximate;
    };

    // Bases in and out; a fraction has no answer in another base.
    row("0x1f", '.', "31");
    row("0b101+0o17", '.', "20");
    row("= 31 in hex", '.', "0x1F");
    row("-31 to hex", '.', "-0x1F");
    row("31 in binary", '.', "0b11111");
    row("255 in oct", '.', "0o377");
    row("0xff in dec", '.', "255");
    row("1.5 in hex", '.', "");
    // Factorial, percent.
    row("5!", '.', "120");
    row("3!+1", '.', "7");
    row("20% of 50", '.', "10");
    row("50 + 10%", '.', "55");
    // Integers stay exact far beyond 2^53; past 60 digits they are rounded, and say so.
    row("9007199254740993+0", '.', "9007199254740993");
    row("2^64", '.', "18446744073709551616");
    row("2^53+2", '.', "9007199254740994");
    row("2^200", '.', "1.60693804425899e60", true);
    row("1/3", '.', "0.333333333333333", true);
    row("0.1+0.2", '.', "0.3");
    row("sqrt(2)", '.', "1.4142135623731", true);
    // Units, with "in" for "to" unless it is the inch.
    row("10 km in mi", '.', "6.21371192237334 mi", true);
    row("72 F to C", '.', "22.2222222222222 °C", true);
    row("5 GiB in MB", '.', "5368.70912 MB");
    row("2 h 30 min in s", '.', "9000 s");
    row("12 in to cm", '.', "30.48 cm");
    row("12 in in cm", '.', "30.48 cm");
    // What the built-in evaluator also knows, read the same way.
    row("(3+4)*2^10/sqrt(16)-1.5e2", '.', "1642");
    row("-2^2", '.', "-4");
    row("2^3^2", '.', "512");
    row("7%3", '.', "1");
    row("log(1000)", '.', "3");
    row("sin(pi/6)", '.', "0.5");
    row("6 × 7 − 2 ÷ 2", '.', "41");
    row("=pi", '.', "3.14159265358979", true);
    // The decimal separator of the locale, and no group separators in either.
    row("1,5+1", ',', "2,5");
    row("max(1;5)", ',', "5");
    row("10,5 km in m", ',', "10500 m");
    row("1.5+1", ',', "");
    row("1.000+1", ',', "");
    row("1,5+1", '.', "");
    row("max(1,5)", '.', "5");
    row("1 000+1", '.', "");
    row("2 3", '.', "");
    // Nothing computed, nothing known, nothing real, or no calculation at all.
    for (const char *none : { "42", "-42", "(1e3)", "=42", "10 km", "pi", "e", "=", "2+2=", "1+1=2", "==2+2",
             "1 BTC to EUR", "10 USD in EUR", "2+", "*2", "2^", "(2+3", "2+3)", "sqrt(16", "1/0", "0/0",
             "sqrt(-1)", "log(0)", "x+1", "2+2 apples", "mp3 player", "10^10^10^10" }) {
        row(none, '.', "");
    }
    // Functions that would reach files or programs are switched off.
    row("=command(\"echo 5\")+1", '.', "");
    row("=command(\"touch calculator-was-here\")", '.', "");
    row("=load(\"/etc/hostname\")", '.', "");
    row("=export([1 2], \"calculator-was-here\")", '.', "");
}

void CalculatorTest::queries()
{
    QFETCH(QString, query);
    QFETCH(QChar, decimalPoint);
    QFETCH(QString, result);
    QFETCH(bool, approximate);
    if (qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        QSKIP("run without the engine module");
    }
    Calculator::Options options;
    options.decimalPoint = decimalPoint;
    const Calculator::Answer answer = Calculator::calculate(query, options);
    QVERIFY(Calculator::isModuleLoaded());
    QCOMPARE(answer.result, result);
    if (!result.isEmpty()) {
        QCOMPARE(answer.approximate, approximate);
        QCOMPARE(answer.expression,
            query.trimmed().mid(query.trimmed().startsWith(QLatin1Char('=')) ? 1 : 0).trimmed());
    }
    QVERIFY(!QFile::exists(QStringLiteral("calculator-was-here")));
}

// A factorial of ten million takes the engine seconds; it gives up at its time bound, and a query
// that waits for the engine meanwhile gives up at its own.
void CalculatorTest::boundedTime()
{
    if (qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        QSKIP("run without the engine module");
    }
    Calculator::Options slow;
    slow.timeoutMs = 1000;
    QElapsedTimer total;
    total.start();
    std::atomic<bool> hostileDone { false };
    bool hostileAnswered = true;
    std::thread hostile([&] {
        hostileAnswered = Calculator::calculate(QStringLiteral("(10^7)!"), slow).isValid();
        hostileDone = true;
    });

    // Until the hostile query holds the engine, a short one still gets in and is answered.
    Calculator::Options impatient;
    impatient.timeoutMs = 100;
    bool refused = false;
    qint64 refusedAfter = 0;
    while (!refused && !hostileDone) {
        QElapsedTimer timer;
        timer.start();
        refused = !Calculator::calculate(QStringLiteral("1+1"), impatient).isValid();
        refusedAfter = timer.elapsed();
    }
    hostile.join();
    QVERIFY2(refused, "the short query never found the engine busy");
    // Generous above for sanitizers and a loaded machine; the hostile query alone takes 1000 ms.
    QVERIFY2(refusedAfter < 900, qPrintable(QString::number(refusedAfter)));
    QVERIFY(!hostileAnswered);
    QVERIFY2(total.elapsed() < 20000, qPrintable(QString::number(total.elapsed())));
    // The engine is usable again after giving up.
    QCOMPARE(Calculator::calculate(QStringLiteral("2+2")).result, QStringLiteral("4"));
}

void CalculatorTest::concurrentQueries()
{
    if (qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        QSKIP("run without the engine module");
    }
    // Each thread has its own query and separator; a shared, unguarded engine would mix them up.
    struct Case
    {
        const char *query;
        char decimalPoint;
        const char *result;
    };
    static const Case cases[] = {
        { "1,5+1", ',', "2,5" },
        { "1.5+1", '.', "2.5" },
        { "2^64", '.', "18446744073709551616" },
        { "10 km in m", '.', "10000 m" },
        { "= 31 in hex", '.', "0x1F" },
        { "1/0", '.', "" },
        { "5!", ',', "120" },
        { "0,25*4", ',', "1" },
    };
    std::vector<int> failures(std::size(cases), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(cases); ++t) {
        threads.emplace_back([&failures, t] {
            Calculator::Options options;
            options.decimalPoint = QLatin1Char(cases[t].decimalPoint);
            options.timeoutMs = 30000; // only the answers count here, not the waits
            for (int i = 0; i < 200; ++i) {
                const QString query = QString::fromUtf8(cases[t].query);
                if (Calculator::calculate(query, options).result != QString::fromUtf8(cases[t].result)) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < std::size(cases); ++t) {
        QVERIFY2(failures[t] == 0, cases[t].query);
    }
}

// Run on its own (tst_calculator_firstuse), before anything loaded the engine: queries that come
// while the first one loads the definitions wait for them, even with a bound far below the load's
// time, and are answered; only a wait behind another calculation is bounded.
void CalculatorTest::firstQueriesWaitForTheEngine()
{
    if (qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        QSKIP("run without the engine module");
    }
    if (isMapped("libqalculate")) {
        QSKIP("the engine is loaded already; run this test on its own");
    }
    std::vector<QString> results(2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&results, t] {
            Calculator::Options options;
            options.decimalPoint = QLatin1Char('.');
            // Far below the definitions' load (tens of milliseconds), far above one calculation.
            options.timeoutMs = 20;
            results[t] = Calculator::calculate(QStringLiteral("6*7"), options).result;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(results, (std::vector<QString> { QStringLiteral("42"), QStringLiteral("42") }));
}

// Run on its own with CALCULATOR_TEST_FALLBACK set (and so no module path): the built-in evaluator
// answers what it knows, and nothing else.
void CalculatorTest::builtinFallback()
{
    if (!qEnvironmentVariableIsSet("CALCULATOR_TEST_FALLBACK")) {
        QSKIP("needs a run of its own without the engine module");
    }
    Calculator::setModulePath(QStringLiteral("/nonexistent/calculatorengine_qalculate.so"));
    QCOMPARE(
        Calculator::calculate(QStringLiteral("(3+4)*2^10/sqrt(16)-1.5e2")).result, QStringLiteral("1642"));
    QVERIFY(!Calculator::isModuleLoaded());
    QCOMPARE(Calculator::calculate(QStringLiteral("=pi")).result, QStringLiteral("3.14159265358979"));
    QVERIFY(!Calculator::calculate(QStringLiteral("42")).isValid());
    QVERIFY(!Calculator::calculate(QStringLiteral("10 km in mi")).isValid());
    Calculator::Options comma;
    comma.decimalPoint = QLatin1Char(',');
    QCOMPARE(Calculator::calculate(QStringLiteral("2+2"), comma).result, QStringLiteral("4"));
    QVERIFY(!Calculator::calculate(QStringLiteral("1.5+1"), comma).isValid());
    QVERIFY(!isMapped("libqalculate"));
}

void CalculatorTest::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(Taskmill::Queue::instance()->isIdle(), 30000);
}

static QString evaluated(const QString &expression)
{
    const Calculator::Evaluation result = Calculator::evaluate(expression);
    return result.ok() ? Calculator::formatResult(result.value) : QString();
}

void CalculatorTest::values_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *expression, const char *expected) {
        QTest::newRow(expression) << QString::fromUtf8(expression) << QString::fromUtf8(expected);
    };

    // Precedence and associativity.
    row("2+3*4", "14");
    row("(2+3)*4", "20");
    row("10-4-3", "3");
    row("100/10/5", "2");
    row("2*3/4", "1.5");
    row("1+7%3*2", "3");
    row("2^3*2", "16");
    row("2*3^2", "18");
    row("2^3^2", "512");
    row("2**3**2", "512");
    row("2^3**2", "512");
    row("(2^3)^2", "64");
    row("4^0.5", "2");
    // Signs: a power binds tighter than the sign on its left and takes a signed exponent.
    row("-2^2", "-4");
    row("(-2)^2", "4");
    row("2^-1", "0.5");
    row("-2^-2", "-0.25");
    row("2*-3", "-6");
    row("--3", "3");
    row("+-+3", "-3");
    row("2-−1", "3");
    // Remainder, with the sign of the dividend.
    row("7%3", "1");
    row("-7%3", "-1");
    row("7%-3", "1");
    row("7.5%2", "1.5");
    // The typographic operators.
    row("3 − 1", "2");
    row("6 × 7", "42");
    row("8 ÷ 2", "4");
    row("−2^2", "-4");
    // Number forms.
    row("1e3+1", "1001");
    row("2.5E-3*4", "0.01");
    row("1e+2/4", "25");
    row(".5+.25", "0.75");
    row("5.*2", "10");
    row("007+1", "8");
    row("1e-400+1", "1"); // too small for a double: 0, as it would be when computed
    // Functions and constants, in any case.
    row("sqrt(16)", "4");
    row("SQRT(16)+Pi-PI", "4");
    row("sqrt(16)^2", "16");
    row("-sqrt(4)", "-2");
    row("sqrt(2)", "1.4142135623731");
    row("abs(-3.5)", "3.5");
    row("round(2.5)", "3");
    row("round(-2.5)", "-3");
    row("round(2.4999)", "2");
    row("log(1000)", "3");
    row("ln(e)", "1");
    row("ln(exp(2))", "2");
    row("sin(0)", "0");
    row("sin(pi/6)", "0.5");
    row("cos(pi)", "-1");
    row("tan(pi/4)", "1");
    row("pi", "3.14159265358979");
    row("2*e", "5.43656365691809");
    row("sqrt(abs(-16))*round(log(100))", "8");
    // Printed form: exact integers up to 2^53, 15 significant digits beyond, no binary noise.
    row("0.1+0.2", "0.3");
    row("4.35*100", "435");
    row("1/3", "0.333333333333333");
    row("2/3", "0.666666666666667");
    row("2^53", "9007199254740992");
    row("-2^53", "-9007199254740992");
    row("2^53+2", "9.00719925474099e+15");
    row("2^64", "1.84467440737096e+19");
    row("10^-7", "1e-7");
    row("1/2^20", "9.5367431640625e-7");
    row("1.5*10^300", "1.5e+300");
    row("-0*1", "0");
    row("1e-200*1e-200", "0");
    // Whitespace anywhere between tokens.
    row("  2 +\t2 ", "4");
    row("sqrt ( 16 )", "4");
    row("(3+4)*2^10/sqrt(16)-1.5e2", "1642");
}

void CalculatorTest::values()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    const Calculator::Evaluation result = Calculator::evaluate(expression);
    QCOMPARE(result.error, Error::None);
    QCOMPARE(Calculator::formatResult(result.value), expected);
}

void CalculatorTest::errors_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<Error>("error");
    const auto row = [](const char *expression, Error error) {
        QTest::newRow(expression) << QString::fromUtf8(expression) << error;
    };

    row("", Error::Empty);
    row(" \t ", Error::Empty);
    for (const char *malformed :
        { "2+", "*2", "(2+3", "2+3)", "()", "2 3", "1.2.3", "2..3", ".", "2pi", "1e", "sqrt 16", "sqrt()",
            "sqrt(16", "pi(2)", "2 * * 3", "2^", "3!", "2,5", "2+2;", "2+2=", "(1)(2)", "٣+1", "1e3e3" }) {
        row(malformed, Error::Syntax);
    }
    for (const char *unknown : { "x+1", "foo(2)", "log10(100)", "sqr(4)", "e2", "system(1)" }) {
        row(unknown, Error::UnknownName);
    }
    for (const char *byZero : { "1/0", "0/0", "-1÷0", "5%0", "1/(2-2)", "1/0+sqrt(-1)" }) {
        row(byZero, Error::DivisionByZero);
    }
    for (const char *notFinite : { "1e308*10", "-1e308-1e308", "1e999", "2^1024", "exp(1000)", "sqrt(-1)",
             "log(0)", "ln(-1)", "0^-1", "(-8)^(1/3)", "sqrt(-1)+1/0" }) {
        row(notFinite, Error::NotFinite);
    }
}

void CalculatorTest::errors()
{
    QFETCH(QString, expression);
    QFETCH(Error, error);
    QCOMPARE(Calculator::evaluate(expression).error, error);
    QVERIFY(!Calculator::answer(expression).isValid());
}

static QString nested(int depth)
{
    return QString(depth, QLatin1Char('(')) + QLatin1Char('1') + QString(depth, QLatin1Char(')'));
}

void CalculatorTest::limits()
{
    // Nesting: parentheses, signs and exponents all count, each up to the bound.
    const int max = Calculator::MaxDepth;
    QCOMPARE(evaluated(nested(max)), QStringLiteral("1"));
    QCOMPARE(Calculator::evaluate(nested(max + 1)).error, Error::TooDeep);
    QCOMPARE(evaluated(QString(max, QLatin1Char('-')) + QLatin1Char('1')), QStringLiteral("1"));
    QCOMPARE(
        Calculator::evaluate(QString(max + 1, QLatin1Char('-')) + QLatin1Char('1')).error, Error::TooDeep);
    QString powers;
    for (int i = 0; i < max; ++i) {
        powers += QStringLiteral("1^");
    }
    QCOMPARE(evaluated(powers + QLatin1Char('1')), QStringLiteral("1"));
    QCOMPARE(Calculator::evaluate(powers + QStringLiteral("1^1")).error, Error::TooDeep);
    // Mixed: the levels add up.
    QCOMPARE(
        Calculator::evaluate(QString(max / 2, QLatin1Char('-')) + nested(max / 2 + 1)).error, Error::TooDeep);

    // Length: a long flat sum is fine up to the bound, one character more is refused.
    QString sum = QStringLiteral("11");
    while (sum.size() < Calculator::MaxLength) {
        sum += QStringLiteral("+1");
    }
    QCOMPARE(sum.size(), Calculator::MaxLength);
    QCOMPARE(evaluated(sum), QStringLiteral("510"));
    QCOMPARE(Calculator::answer(sum).result, QStringLiteral("510"));
    QCOMPARE(Calculator::evaluate(sum + QLatin1Char('1')).error, Error::TooLong);
    QVERIFY(!Calculator::answer(QLatin1Char(' ') + sum).isValid());
}

void CalculatorTest::pathologicalInputIsRefusedQuickly()
{
    QString megabyte;
    megabyte.reserve(1 << 20);
    while (megabyte.size() < (1 << 20)) {
        megabyte += QStringLiteral("1+");
    }
    megabyte += QLatin1Char('1');
    const QStringList inputs { nested(10000), megabyte,
        QString(1 << 20, QLatin1Char(' ')) + QStringLiteral("1+1") };

    QElapsedTimer timer;
    timer.start();
    for (const QString &input : inputs) {
        QCOMPARE(Calculator::evaluate(input).error, Error::TooLong);
        QVERIFY(!Calculator::answer(input).isValid());
    }
    // Generous for a loaded machine under sanitizers; reading 1 MB of text would already be slow.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
}

void CalculatorTest::answers_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("result"); // empty: no match
    const auto row = [](const char *query, const char *expression, const char *result) {
        QTest::newRow(query) << QString::fromUtf8(query) << QString::fromUtf8(expression)
                             << QString::fromUtf8(result);
    };

    row("2+2", "2+2", "4");
    row("=2+2", "2+2", "4");
    row(" = 2 + 2 ", "2 + 2", "4");
    row("2*pi", "2*pi", "6.28318530717959");
    row("=pi", "pi", "3.14159265358979");
    row("=sqrt(2)", "sqrt(2)", "1.4142135623731");
    // Nothing computed: lone numbers never, lone constants only when asked for with "=".
    for (const char *lone :
        { "42", "-42", "+42", "(42)", "((-42))", "1e3", "=42", "=-1.5", "pi", "e", "(e)" }) {
        row(lone, "", "");
    }
    for (const char *none : { "", "=", " = ", "==2+2", "=1/0", "hello", "e-mail", "2+2 apples" }) {
        row(none, "", "");
    }
}

void CalculatorTest::answers()
{
    QFETCH(QString, query);
    QFETCH(QString, expression);
    QFETCH(QString, result);
    const Calculator::Answer answer = Calculator::answer(query);
    QCOMPARE(answer.isValid(), !result.isEmpty());
    QCOMPARE(answer.result, result);
    QCOMPARE(answer.expression, expression);
}

void CalculatorTest::concurrentEvaluation()
{
    // Each thread has its own expression; shared parser state would mix their results up.
    const QVector<QPair<QString, QString>> cases {
        { QStringLiteral("(3+4)*2^10/sqrt(16)-1.5e2"), QStringLiteral("1642") },
        { QStringLiteral("-2^2"), QStringLiteral("-4") },
        { QStringLiteral("0.1+0.2"), QStringLiteral("0.3") },
        { QStringLiteral("1/0"), QString() },
        { QStringLiteral("=pi"), QStringLiteral("3.14159265358979") },
        { QStringLiteral("2+"), QString() },
        { nested(100) + QStringLiteral("*7"), QStringLiteral("7") },
        { QStringLiteral("2^53"), QStringLiteral("9007199254740992") },
    };
    std::vector<int> failures(cases.size(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < cases.size(); ++t) {
        threads.emplace_back([&cases, &failures, t] {
            for (int i = 0; i < 2000; ++i) {
                if (Calculator::answer(cases.at(t).first).result != cases.at(t).second) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < cases.size(); ++t) {
        QVERIFY2(failures[t] == 0, qPrintable(cases.at(t).first));
    }
}

QList<QueryMatch> CalculatorTest::calculatorMatches(RunnerManager &manager, const QString &query)
{
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    manager.launchQuery(query);
    if (!finished.wait(30000)) {
        qWarning() << "no queryFinished for" << query;
        return {};
    }
    QList<QueryMatch> found;
    for (const QueryMatch &match : manager.matches()) {
        if (match.runner() && match.runner()->id() == QLatin1String("calculator")) {
            found.append(match);
        }
    }
    return found;
}

void CalculatorTest::pluginThroughManager()
{
    RunnerManager manager(QStringLiteral("calculatortestrc%1").arg(++m_configCount));

    const QList<QueryMatch> matches = calculatorMatches(manager, QStringLiteral("2+2"));
    QCOMPARE(matches.size(), 1);
    const QueryMatch match = matches.first();
    QCOMPARE(match.text(), QStringLiteral("4"));
    QCOMPARE(match.subtext(), QStringLiteral("2+2"));
    QCOMPARE(match.data().toString(), QStringLiteral("4"));
    QCOMPARE(match.type(), QueryMatch::InformationalMatch);
    QCOMPARE(match.relevance(), 1.0);
    const QList<QAction *> actions = manager.actionsForMatch(match);
    QCOMPARE(actions.size(), 1);
    QVERIFY(actions.first());

    AbstractRunner *runner = manager.runner(QStringLiteral("calculator"));
    QVERIFY(runner);
    QCOMPARE(runner->name(), QStringLiteral("Calculator"));
    QVERIFY(!runner->syntaxes().isEmpty());

    // Running it without an action puts the value into the search field.
    QSignalSpy term(&manager, &RunnerManager::setSearchTerm);
    QVERIFY(!manager.runMatch(match));
    QCOMPARE(term.count(), 1);
    QCOMPARE(term.first().at(0).toString(), QStringLiteral("4"));
    QCOMPARE(term.first().at(1).toInt(), 1);

    QVERIFY(calculatorMatches(manager, QStringLiteral("42")).isEmpty());
    QVERIFY(calculatorMatches(manager, QStringLiteral("1/0")).isEmpty());
    QCOMPARE(calculatorMatches(manager, QStringLiteral("=2^10")).value(0).text(), QStringLiteral("1024"));

    // A rounded answer says so beside the expression; the text stays what is copied.
    const QueryMatch third = calculatorMatches(manager, QStringLiteral("1/3")).value(0);
    QCOMPARE(third.text(), QStringLiteral("0.333333333333333"));
    QVERIFY2(third.subtext().startsWith(QLatin1String("1/3")) && third.subtext() != QLatin1String("1/3"),
        qPrintable(third.subtext()));

    // The user's locale decides the decimal separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QList<QueryMatch> comma = calculatorMatches(manager, QStringLiteral("1,5+1"));
    QLocale::setDefault(QLocale::c());
    QCOMPARE(comma.value(0).text(), QStringLiteral("2,5"));
    // (Another text: the manager does not run the same query twice.)
    QSignalSpy finished(&manager, &RunnerManager::queryFinished);
    QVERIFY(calculatorMatches(manager, QStringLiteral("1,5*2")).isEmpty());
    QCOMPARE(finished.count(), 1);
}

void CalculatorTest::copyAction()
{
    RunnerManager manager(QStringLiteral("calculatortestrc%1").arg(++m_configCount));
    QList<QueryMatch> matches = calculatorMatches(manager, QStringLiteral("6*7"));
    QCOMPARE(matches.size(), 1);
    QueryMatch match = matches.first();
    const QList<QAction *> actions = manager.actionsForMatch(match);
    QCOMPARE(actions.size(), 1);
    match.setSelectedAction(actions.first());

    QSignalSpy term(&manager, &RunnerManager::setSearchTerm);
    const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (gui) {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    QVERIFY(manager.runMatch(match));
    QCOMPARE(term.count(), 0);
    if (gui) {
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("42"));
    }
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid()) {
        return 1;
    }
    tern5IsolateFolders(home);

    std::vector<char *> args(argv, argv + argc);
    bool coreApp = false;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (std::strcmp(*it, "-coreapp") == 0) {
            coreApp = true;
            args.erase(it);
            break;
        }
    }
    int count = int(args.size());
    args.push_back(nullptr);
    std::unique_ptr<QCoreApplication> app(
        coreApp ? new QCoreApplication(count, args.data()) : new QGuiApplication(count, args.data()));
    CalculatorTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, count, args.data());
}

#include "tst_calculator.moc"
