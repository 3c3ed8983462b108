// The calculator runner on arbitrary text: its query layer over the engine module (libqalculate) and
// its built-in evaluator (runners/calculator/calculatorengine.h).
//
// Input: UTF-8 text, answered as a query through the engine with either decimal separator, evaluated
// by the built-in evaluator as it stands and as a query; its first eight bytes also make a double for
// formatResult().
//
// Checks for the engine: it neither crashes nor hangs (each calculation is bounded); an answer has a
// one-line result and the query without its "=" as expression; text the cheap test turns away gets no
// answer. Checks for the built-in evaluator: text longer than MaxLength is refused unread; a successful
// evaluation is finite; wrapping the text in parentheses changes nothing but the depth, and a minus in front
// negates it; what answer() gives is the evaluation of its expression, formatted; formatResult() shows
// integers up to 2^53 exactly, anything else to 15 significant digits, with an unpadded exponent, and -0 as
// "0".

#include "fuzzcommon.h"

#include <calculatorengine.h>
#include <calculatorquery.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Calculator::Error;

QString errorName(Error error)
{
    return QString::number(int(error));
}

void checkFormat(double value)
{
    if (!std::isfinite(value)) {
        return;
    }
    const QString text = Calculator::formatResult(value);
    const QString detail = QString::number(value, 'g', 17) + QStringLiteral(" -> ") + Fuzz::show(text);
    // Read back in long double: rounded to 15 digits, a value next to the largest double may lie past
    // it, which is still the right text to show.
    const QByteArray latin1 = text.toLatin1();
    char *end = nullptr;
    const long double back = std::strtold(latin1.constData(), &end);
    FUZZ_CHECK(end == latin1.constData() + latin1.size() && std::isfinite(back), detail);
    if (value == 0) {
        FUZZ_CHECK(text == QLatin1String("0"), detail);
        return;
    }
    if (std::fabs(value) <= 9007199254740992.0 && std::floor(value) == value) {
        FUZZ_CHECK(back == value, detail);
        FUZZ_CHECK(!text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('.')), detail);
        return;
    }
    // 15 significant digits: the rounding error is at most half a unit in the 15th digit.
    const long double error = std::fabs(back - static_cast<long double>(value));
    FUZZ_CHECK(error <= 5.1e-15L * std::fabs(static_cast<long double>(value))
            || (std::fabs(value) < 1e-300 && error <= 1e-308L),
        detail);
    const int e = text.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        FUZZ_CHECK(
            e + 2 < text.size() && (text.at(e + 1) == QLatin1Char('+') || text.at(e + 1) == QLatin1Char('-')),
            detail);
        FUZZ_CHECK(text.at(e + 2) != QLatin1Char('0') || e + 3 == text.size(),
            QStringLiteral("padded exponent: ") + detail);
    }
}

bool sameValue(double a, double b)
{
    return a == b || (a == 0 && b == 0);
}

void checkEngine(const QString &text, QChar decimalPoint)
{
    Calculator::Options options;
    options.decimalPoint = decimalPoint;
    options.timeoutMs = 500;
    const Calculator::Answer answer = Calculator::calculate(text, options);
    if (!answer.isValid()) {
        return;
    }
    const QString detail = Fuzz::show(text.left(200)) + QStringLiteral(" [") + decimalPoint
        + QStringLiteral("] -> ") + Fuzz::show(answer.result.left(200));
    FUZZ_CHECK(Calculator::looksLikeCalculation(text), detail);
    FUZZ_CHECK(!answer.result.contains(QLatin1Char('\n')) && !answer.result.contains(QChar(0)), detail);
    QString expression = text.trimmed();
    if (expression.startsWith(QLatin1Char('='))) {
        expression = expression.mid(1).trimmed();
    }
    FUZZ_CHECK(
        answer.expression == expression, detail + QStringLiteral(" for ") + Fuzz::show(answer.expression));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
#ifdef CALCULATOR_ENGINE_MODULE
    Calculator::setModulePath(QStringLiteral(CALCULATOR_ENGINE_MODULE));
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    checkEngine(text, QLatin1Char('.'));
    checkEngine(text, QLatin1Char(','));

    const Calculator::Evaluation evaluation = Calculator::evaluate(text);
    const QString detail = Fuzz::show(text.left(200)) + QStringLiteral(" -> error ")
        + errorName(evaluation.error) + QStringLiteral(" value ")
        + QString::number(evaluation.value, 'g', 17);
    if (text.size() > Calculator::MaxLength) {
        FUZZ_CHECK(evaluation.error == Error::TooLong, detail);
    }
    if (evaluation.ok()) {
        FUZZ_CHECK(std::isfinite(evaluation.value), detail);
        checkFormat(evaluation.value);
        if (text.size() + 3 <= Calculator::MaxLength) {
            const Calculator::Evaluation wrapped
                = Calculator::evaluate(QString(QLatin1Char('(') + text + QLatin1Char(')')));
            FUZZ_CHECK(wrapped.error == Error::TooDeep
                    || (wrapped.ok() && sameValue(wrapped.value, evaluation.value)),
                detail + QStringLiteral(" but in parentheses ") + errorName(wrapped.error) + QLatin1Char(' ')
                    + QString::number(wrapped.value, 'g', 17));
            const Calculator::Evaluation negated
                = Calculator::evaluate(QString(QStringLiteral("-(") + text + QLatin1Char(')')));
            FUZZ_CHECK(negated.error == Error::TooDeep
                    || (negated.ok() && sameValue(negated.value, -evaluation.value)),
                detail + QStringLiteral(" but negated ") + errorName(negated.error) + QLatin1Char(' ')
                    + QString::number(negated.value, 'g', 17));
        }
    }

    const Calculator::Answer answer = Calculator::answer(text);
    if (answer.isValid()) {
        const Calculator::Evaluation again = Calculator::evaluate(answer.expression);
        FUZZ_CHECK(again.ok() && Calculator::formatResult(again.value) == answer.result,
            detail + QStringLiteral(" answer ") + Fuzz::show(answer.expression) + QStringLiteral(" = ")
                + answer.result);
        FUZZ_CHECK(text.trimmed().endsWith(answer.expression),
            detail + QStringLiteral(" answer ") + Fuzz::show(answer.expression));
    }

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        checkFormat(value);
    }
    return 0;
}
