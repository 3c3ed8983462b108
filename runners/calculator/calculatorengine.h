#ifndef CALCULATORENGINE_H
#define CALCULATORENGINE_H

#include <QString>
#include <QStringView>

/**
 * The calculator runner's built-in evaluator, used when its engine module cannot be opened
 * (calculatorquery.h): a recursive-descent parser over arithmetic text that computes
 * as it parses. Nothing in the text is ever executed; only the operators, functions and constants
 * listed below are known.
 *
 * Grammar, loosest binding first:
 *
 *     expression := term (('+' | '-') term)*
 *     term       := unary (('*' | '/' | '%') unary)*
 *     unary      := ('+' | '-') unary | power
 *     power      := primary (('^' | '**') unary)?
 *     primary    := number | constant | function '(' expression ')' | '(' expression ')'
 *
 * so "^" is right-associative (2^3^2 = 2^(3^2) = 512) and binds tighter than a minus on its left
 * (-2^2 = -4) while still taking a signed exponent (2^-1 = 0.5). "−" (U+2212), "×" (U+00D7) and
 * "÷" (U+00F7) stand for "-", "*" and "/". "%" is the remainder of a division, with the sign of the
 * dividend (7 % 3 = 1, -7 % 3 = -1). Numbers: 42, 3.5, .5, 1e3, 2.5E-3. Names, in any case:
 * pi, e, sqrt, sin, cos, tan (radians), log (base 10), ln, exp, abs, round (halves away from zero).
 * There is no implicit multiplication: "2pi" is malformed.
 *
 * Every function here is reentrant: the parser keeps its state on the caller's stack, so any
 * number of threads may evaluate at once.
 */
namespace Calculator {

/// Longest text evaluated, in UTF-16 code units; longer text is refused before it is read.
constexpr int MaxLength = 1000;
/// Most levels of nesting, where each parenthesis, sign and exponent opens one; deeper text is refused.
constexpr int MaxDepth = 256;

enum class Error {
    None,
    Empty,
    TooLong,
    TooDeep,
    Syntax,
    UnknownName,
    DivisionByZero,
    /// A number or result that is infinite or undefined: overflow, sqrt(-1), log(0), 0^-1.
    NotFinite,
};

struct Evaluation
{
    Error error = Error::None;
    double value = 0;
    /// An operator other than a sign, or a function, was applied.
    bool computed = false;
    /// A constant (pi, e) was used.
    bool usedConstant = false;

    bool ok() const { return error == Error::None; }
};

/// Evaluates @p expression; whitespace between tokens is ignored.
Evaluation evaluate(QStringView expression);

/**
 * The text shown for a result: integers up to 2^53 in magnitude with all their digits, anything
 * else with at most 15 significant digits (so binary noise as in 0.1+0.2 disappears) and exponents
 * without padding ("1e-7", "1.5e+20"). Negative zero prints as "0".
 */
QString formatResult(double value);

/// What the runner shows for a query; empty when the query gets no match.
struct Answer
{
    QString expression; ///< the query without a leading "=", trimmed
    QString result; ///< the value as shown (formatResult() in the built-in evaluator)
    /// The result is rounded (1/3, sqrt(2), 2^200); told by the engine module only, the built-in
    /// evaluator leaves it false.
    bool approximate = false;

    bool isValid() const { return !result.isEmpty(); }
};

/**
 * Answers a query typed into the search field, which may start with "=". A query that computes
 * nothing gets no answer: a lone number ("42", "-42", "(1e3)") never, a lone constant ("pi", "e")
 * only after "=", so that typing the word "e" into a search field does not bring up a number.
 */
Answer answer(const QString &query);

} // namespace Calculator

#endif
