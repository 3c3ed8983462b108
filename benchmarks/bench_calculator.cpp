// The calculator runner's two engines: the engine module over libqalculate, which the runner uses,
// and its built-in evaluator, which it falls back on without the module.
//
// Figures:
//   - start-up: the first query that needs the engine, which opens the module and loads the
//     library's definitions (once per process; measured once, so it is a single sample);
//   - match time per query, from the query text to the result text, for a typical query,
//     "(3+4)*2^10/sqrt(16)-1.5e2", and for a unit conversion (the built-in evaluator has none);
//   - which of a table of cases each engine gets right: the forms the runner is meant to read, and
//     rows of the built-in evaluator's own test table.
//
// Baseline: the built-in evaluator on the same typical query. The ratio is what the full engine
// costs per query over the hand-written parser. Each sample times a batch and divides; the figure
// is the median of the samples. Target: at most 1 ms per query through the engine (typing speed
// leaves 250 ms between result updates).

#include "calculatorengine.h"
#include "calculatorquery.h"

#include "benchtiming.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int s_samples = 101;
constexpr int s_batch = 50;
constexpr double s_targetNs = 1e6;

template<typename F> double medianNs(F f)
{
    return Bench::medianNs(f, s_samples, s_batch);
}

struct Case
{
    const char *query;
    const char *right; // empty: no answer is right
};

// The forms asked of the runner, then rows of the built-in evaluator's test table.
const Case s_cases[] = {
    { "0x1f", "31" },
    { "0b101", "5" },
    { "0o17", "15" },
    { "= 31 in hex", "0x1F" },
    { "5!", "120" },
    { "20% of 50", "10" },
    { "50 + 10%", "55" },
    { "9007199254740993+0", "9007199254740993" },
    { "2^64", "18446744073709551616" },
    { "10 km in mi", "6.21371192237334 mi" },
    { "72 F to C", "22.2222222222222 °C" },
    { "5 GiB in MB", "5368.70912 MB" },
    { "2 h 30 min in s", "9000 s" },
    { "2+3*4", "14" },
    { "2^3^2", "512" },
    { "2**3**2", "512" },
    { "-2^2", "-4" },
    { "2^-1", "0.5" },
    { "-7%3", "-1" },
    { "6 × 7", "42" },
    { "8 ÷ 2", "4" },
    { "1e-400+1", "1" },
    { "SQRT(16)+Pi-PI", "4" },
    { "round(-2.5)", "-3" },
    { "log(1000)", "3" },
    { "ln(exp(2))", "2" },
    { "sin(pi/6)", "0.5" },
    { "tan(pi/4)", "1" },
    { "0.1+0.2", "0.3" },
    { "4.35*100", "435" },
    { "1/3", "0.333333333333333" },
    { "2^53", "9007199254740992" },
    { "10^-7", "1e-7" },
    { "1/2^20", "9.5367431640625e-7" },
    { "(3+4)*2^10/sqrt(16)-1.5e2", "1642" },
    { "42", "" },
    { "=pi", "3.14159265358979" },
    { "2+2 apples", "" },
    { "1/0", "" },
    { "sqrt(-1)", "" },
};

} // namespace

int main()
{
#ifdef CALCULATOR_ENGINE_MODULE
    Calculator::setModulePath(QStringLiteral(CALCULATOR_ENGINE_MODULE));
#endif
    const QString query = QStringLiteral("(3+4)*2^10/sqrt(16)-1.5e2");
    const QString conversion = QStringLiteral("10 km in mi");
    const QString expected = QStringLiteral("1642");

    QElapsedTimer startup;
    startup.start();
    QString engineResult = Calculator::calculate(query).result;
    const double startupMs = double(startup.nsecsElapsed()) / 1e6;
    if (!Calculator::isModuleLoaded()) {
        std::printf("calculator: the engine module could not be opened\n");
        return 1;
    }

    QString builtinResult = Calculator::answer(query).result;
    const double engineNs = medianNs([&] { engineResult = Calculator::calculate(query).result; });
    const double builtinNs = medianNs([&] { builtinResult = Calculator::answer(query).result; });
    QString conversionResult;
    const double conversionNs
        = medianNs([&] { conversionResult = Calculator::calculate(conversion).result; });

    std::printf(
        "calculator: start-up (first query, module opened, definitions loaded): %.1f ms\n", startupMs);
    std::printf("calculator: \"%s\" = %s (built-in %s)\n", qPrintable(query), qPrintable(engineResult),
        qPrintable(builtinResult));
    std::printf(
        "calculator: engine    %.0f ns/query (median of %d samples of %d)\n", engineNs, s_samples, s_batch);
    std::printf("calculator: baseline  %.0f ns/query (built-in evaluator)\n", builtinNs);
    std::printf("calculator: ratio %.2f\n", engineNs / builtinNs);
    std::printf("calculator: engine on \"%s\" = %s: %.0f ns/query\n", qPrintable(conversion),
        qPrintable(conversionResult), conversionNs);
    std::printf(
        "calculator: target <= %.0f ns: %s\n", s_targetNs, engineNs <= s_targetNs ? "target met" : "NOT met");

    int engineRight = 0;
    int builtinRight = 0;
    std::printf("calculator: %-28s %-22s %-24s %s\n", "case", "right", "engine", "built-in");
    for (const Case &c : s_cases) {
        const QString text = QString::fromUtf8(c.query);
        const QString right = QString::fromUtf8(c.right);
        const QString engine = Calculator::calculate(text).result;
        const QString builtin = Calculator::answer(text).result;
        engineRight += engine == right;
        builtinRight += builtin == right;
        std::printf("calculator: %-28s %-22s %-24s %s\n", c.query, c.right,
            qPrintable((engine == right ? QStringLiteral("ok ") : QStringLiteral("NO ")) + engine),
            qPrintable((builtin == right ? QStringLiteral("ok ") : QStringLiteral("NO ")) + builtin));
    }
    const int total = int(std::size(s_cases));
    std::printf(
        "calculator: right: engine %d of %d, built-in %d of %d\n", engineRight, total, builtinRight, total);

    return engineResult == expected && builtinResult == expected ? 0 : 1;
}
