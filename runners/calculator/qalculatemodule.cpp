// The calculator's full engine: libqalculate behind one C entry point, built as a module of its own
// that the runner opens only when a query looks like a calculation. Nothing here runs, and the
// library is not even mapped, for any other query.
//
// libqalculate keeps one global calculator object, so every call goes through one mutex held here,
// in the module: however many copies of the runner's code open the module, they share this lock.

#include "qalculatemodule.h"

#include <libqalculate/qalculate.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Guards the calculator object, the two option records and every call into libqalculate.
std::timed_mutex s_lock;
bool s_decimalComma = false;
EvaluationOptions s_evaluation;
PrintOptions s_print;

// Integers up to this many bits (60 decimal digits) are shown with all their digits; longer ones in
// scientific notation.
constexpr int MaxExactBits = 200;

void initialiseLocked()
{
    // "true": ignore the process locale; the caller says which decimal separator the user has.
    new Calculator(true);
    // No exchange-rate file is read or fetched, and no warning about its age is raised: currencies
    // stay at the rates of the shipped definitions and nothing ever goes to the network.
    CALCULATOR->setExchangeRatesWarningEnabled(false);
    CALCULATOR->loadGlobalDefinitions();
    CALCULATOR->setPrecision(15);
    CALCULATOR->useDecimalPoint(false);

    // Functions that read or write files, run programs or keep state between queries have no place
    // in a search field.
    for (int id : { FUNCTION_ID_LOAD, FUNCTION_ID_EXPORT, FUNCTION_ID_SAVE, FUNCTION_ID_COMMAND,
             FUNCTION_ID_PLOT, FUNCTION_ID_REGISTER, FUNCTION_ID_STACK }) {
        if (MathFunction *function = CALCULATOR->getFunctionById(id)) {
            function->setActive(false);
        }
    }

    s_evaluation.parse_options.unknowns_enabled = false;
    // "hello" is one unknown name, not h*e*l*l*o.
    s_evaluation.parse_options.limit_implicit_multiplication = true;
    s_evaluation.parse_options.angle_unit = ANGLE_UNIT_RADIANS;
    s_evaluation.approximation = APPROXIMATION_TRY_EXACT;
    s_evaluation.allow_complex = false;
    s_evaluation.allow_infinite = false;
    s_evaluation.mixed_units_conversion = MIXED_UNITS_CONVERSION_NONE;
    s_evaluation.structuring = STRUCTURING_SIMPLIFY;

    s_print.number_fraction_format = FRACTION_DECIMAL;
    s_print.lower_case_e = true;
    s_print.digit_grouping = DIGIT_GROUPING_NONE;
    // For "°C"; the minus sign it brings is turned back into "-", which every program reads.
    s_print.use_unicode_signs = true;
    s_print.multiplication_sign = MULTIPLICATION_SIGN_ASTERISK;
    s_print.division_sign = DIVISION_SIGN_SLASH;
    s_print.spacious = true;
    s_print.interval_display = INTERVAL_DISPLAY_SIGNIFICANT_DIGITS;
    // Digits only: the prefix is ours (withBasePrefix).
    s_print.base_display = BASE_DISPLAY_NONE;
}

bool isFiniteReal(const MathStructure &m)
{
    return m.isNumber() && m.number().isReal() && !m.number().isInfinite() && !m.number().includesInfinity();
}

// A unit other than a currency: without fetching rates, a currency's rate is the shipped one, which
// is out of date the day it ships.
bool isPhysicalUnit(const MathStructure &m)
{
    return m.isUnit() && !m.unit()->isCurrency();
}

// A unit, a unit raised to a number, or a product of such and of numbers: "6.2 mi", "9.8 m/s^2".
bool isQuantity(const MathStructure &m)
{
    if (m.isUnit()) {
        return isPhysicalUnit(m);
    }
    if (m.isPower()) {
        return isPhysicalUnit(m[0]) && isFiniteReal(m[1]);
    }
    if (m.isMultiplication()) {
        for (size_t i = 0; i < m.size(); ++i) {
            if (!isFiniteReal(m[i]) && !isQuantity(m[i])) {
                return false;
            }
        }
        return m.size() > 0;
    }
    return false;
}

// A result we show: a finite real number, or a quantity with units (also a sum of them, as mixed
// units give). Symbols, unevaluated functions ("1/0" and "sqrt(-1)" stay as they are), vectors,
// comparisons and infinities are not answers.
bool isAnswer(const MathStructure &m)
{
    if (m.isNumber()) {
        return isFiniteReal(m);
    }
    if (m.isAddition()) {
        for (size_t i = 0; i < m.size(); ++i) {
            if (!isQuantity(m[i])) {
                return false;
            }
        }
        return m.size() > 0;
    }
    return isQuantity(m);
}

// "0x1F", "0b11111", "0o17": the forms the parser reads back, without the grouping and the padding to
// whole bytes of the library's own display. Anything but a plain integer gives nothing: "1.8" for 1.5
// in hexadecimal would read as a decimal number.
std::string withBasePrefix(const std::string &printed, int base)
{
    std::string digits;
    bool negative = false;
    for (size_t i = 0; i < printed.size(); ++i) {
        const char c = printed[i];
        if (c == ' ') {
            continue;
        }
        if (c == '-' && digits.empty() && !negative) {
            negative = true;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else {
            return {};
        }
    }
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    const char *prefix = base == 16 ? "0x" : base == 8 ? "0o" : "0b";
    return (negative ? "-" : "") + std::string(prefix) + digits;
}

// Errors, and warnings too: the library answers "2+" with 2 after warning that it ignored the "+",
// and a half-typed expression has no answer yet.
bool hadProblem()
{
    bool problem = false;
    for (CalculatorMessage *message = CALCULATOR->message(); message; message = CALCULATOR->nextMessage()) {
        problem = problem || message->type() == MESSAGE_ERROR || message->type() == MESSAGE_WARNING;
    }
    return problem;
}

} // namespace

extern "C" int tern5_calculator_evaluate(
    const char *expression, int flags, int base, int timeoutMs, char *out, int outSize, int *approximate)
{
    if (!expression || !out || outSize < 2) {
        return TERN5_CALCULATOR_ERROR;
    }
    out[0] = 0;
    if (approximate) {
        *approximate = 0;
    }
    // The definitions are loaded once, by the first caller; the others wait for that, however long
    // a loaded machine makes it take (it is finite work), rather than give up on their queries.
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        const std::lock_guard<std::timed_mutex> initialising(s_lock);
        initialiseLocked();
    });
    // Waiting for the lock is bounded like the calculation: a worker never waits behind a queue of
    // slow calculations for longer than one of them may take.
    std::unique_lock<std::timed_mutex> locker(s_lock, std::defer_lock);
    if (!locker.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
        return TERN5_CALCULATOR_BUSY;
    }
    const bool comma = flags & TERN5_CALCULATOR_DECIMAL_COMMA;
    if (comma != s_decimalComma) {
        // With a decimal comma, arguments are separated by ";".
        if (comma) {
            CALCULATOR->useDecimalComma();
        } else {
            CALCULATOR->useDecimalPoint(false);
        }
        s_decimalComma = comma;
    }

    CALCULATOR->clearMessages();
    const std::string text = CALCULATOR->unlocalizeExpression(expression, s_evaluation.parse_options);
    // Evaluated on this thread under the library's own time control, which makes it stop on its
    // own when the time is up.
    CALCULATOR->startControl(timeoutMs);
    MathStructure result = CALCULATOR->calculate(text, s_evaluation);
    const bool aborted = CALCULATOR->aborted();
    CALCULATOR->stopControl();
    if (aborted) {
        CALCULATOR->clearMessages();
        return TERN5_CALCULATOR_TIMEOUT;
    }
    if (hadProblem() || !isAnswer(result)) {
        return TERN5_CALCULATOR_NO_ANSWER;
    }

    PrintOptions print = s_print;
    print.base = base == 2 || base == 8 || base == 16 ? base : 10;
    bool printedApproximately = false;
    print.is_approximate = &printedApproximately;
    if (result.isNumber() && result.number().isInteger() && !result.isApproximate()
        && result.number().integerLength() <= MaxExactBits) {
        print.min_exp = EXP_NONE;
    }
    std::string printed = CALCULATOR->print(result, timeoutMs, print);
    if (CALCULATOR->aborted() || printed.empty()) {
        CALCULATOR->clearMessages();
        return TERN5_CALCULATOR_TIMEOUT;
    }
    CALCULATOR->clearMessages();
    const std::string unicodeMinus = "\u2212";
    for (size_t at = printed.find(unicodeMinus); at != std::string::npos;
         at = printed.find(unicodeMinus, at)) {
        printed.replace(at, unicodeMinus.size(), "-");
    }
    if (print.base != 10) {
        printed = withBasePrefix(printed, print.base);
        if (printed.empty()) {
            return TERN5_CALCULATOR_NO_ANSWER;
        }
    }
    if (int(printed.size()) >= outSize) {
        return TERN5_CALCULATOR_NO_ANSWER;
    }
    std::memcpy(out, printed.c_str(), printed.size() + 1);
    if (approximate) {
        *approximate = printedApproximately || result.isApproximate();
    }
    return TERN5_CALCULATOR_OK;
}
