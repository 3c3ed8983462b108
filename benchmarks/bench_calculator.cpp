// The calculator runner's evaluator on a typical query, "(3+4)*2^10/sqrt(16)-1.5e2": what match()
// does for it, from the query text to the result text ("1642").
//
// Baseline: the same arithmetic written as C++ (a lambda whose inputs are read through volatile
// variables so that the compiler cannot fold it), with the result printed by the same
// formatResult(). The ratio is therefore the cost of reading the text, over compiled code that
// produces the same output.
//
// Each sample times a batch of evaluations and divides; the figure is the median of the samples.
// Target: at most 10 us per evaluation.

#include "calculatorengine.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int s_samples = 501;
constexpr int s_batch = 200;
constexpr double s_targetNs = 10000;

template<typename F> double medianNs(F f)
{
    std::vector<double> samples;
    samples.reserve(s_samples);
    for (int s = 0; s < s_samples; ++s) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < s_batch; ++i) {
            f();
        }
        samples.push_back(double(timer.nsecsElapsed()) / s_batch);
    }
    std::nth_element(samples.begin(), samples.begin() + s_samples / 2, samples.end());
    return samples[s_samples / 2];
}

} // namespace

int main()
{
    const QString query = QStringLiteral("(3+4)*2^10/sqrt(16)-1.5e2");
    const QString expected = QStringLiteral("1642");

    volatile double three = 3, four = 4, two = 2, ten = 10, sixteen = 16, subtrahend = 1.5e2;
    const auto compiled = [&] {
        return Calculator::formatResult(
            (three + four) * std::pow(two, ten) / std::sqrt(sixteen) - subtrahend);
    };

    QString calculatorResult;
    QString baselineResult;
    // Warm up (and check) both before timing.
    calculatorResult = Calculator::answer(query).result;
    baselineResult = compiled();

    const double calculatorNs = medianNs([&] { calculatorResult = Calculator::answer(query).result; });
    const double baselineNs = medianNs([&] { baselineResult = compiled(); });
    double value = 0;
    const double evaluateOnlyNs = medianNs([&] { value = Calculator::evaluate(query).value; });

    std::printf("calculator: \"%s\" = %s (baseline %s)\n", qPrintable(query), qPrintable(calculatorResult),
        qPrintable(baselineResult));
    std::printf("calculator: answer()  %.0f ns/evaluation (median of %d samples of %d)\n", calculatorNs,
        s_samples, s_batch);
    std::printf("calculator: baseline  %.0f ns/evaluation (the same arithmetic compiled, same formatting)\n",
        baselineNs);
    std::printf("calculator: ratio %.2f\n", calculatorNs / baselineNs);
    std::printf(
        "calculator: evaluate() alone, without formatting: %.0f ns (value %g)\n", evaluateOnlyNs, value);
    std::printf("calculator: target <= %.0f ns: %s\n", s_targetNs,
        calculatorNs <= s_targetNs ? "target met" : "NOT met");

    return calculatorResult == expected && baselineResult == expected ? 0 : 1;
}
