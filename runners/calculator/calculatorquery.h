#ifndef CALCULATORQUERY_H
#define CALCULATORQUERY_H

#include "calculatorengine.h"

#include <QChar>
#include <QString>

/**
 * What the runner answers for a query, through the full engine (a module over libqalculate, opened
 * on the first query that needs it) or, when that module cannot be opened, through the built-in
 * evaluator of calculatorengine.h.
 *
 * A query is handed to the engine only when it passes a cheap test on its text: it starts with "="
 * or holds an ASCII digit. "firefox" or "pi" therefore never open the module; "=pi" does.
 *
 * Before the engine sees it, the text is rewritten where the engine's own syntax differs from what
 * people type:
 *   - a final "in hex" / "to bin" (hex, hexadecimal, oct, octal, bin, binary, dec, decimal) selects
 *     the base of the result: "= 31 in hex" gives "0x1F";
 *   - the last "in" that follows a unit ("10 km in mi") means "to"; one that follows a number
 *     ("12 in to cm") is the inch;
 *   - "20% of 50" means "20% * 50";
 *   - in a conversion, a lone "F" or "C" is the temperature scale ("72 F to C"), not farad or
 *     coulomb.
 *
 * Decimal separator: the one of the user's locale (QLocale().decimalPoint()), and never a group
 * separator. With a decimal comma, "1,5+1" is 2.5 (shown "2,5"), function arguments are separated by
 * ";" ("max(1;5)"), and a dot between digits makes the query no calculation at all, since "1.000"
 * could mean one or a thousand. With a decimal point, a comma only separates function arguments
 * ("max(1,5)"); "1,5+1" is no calculation. In both, digits separated only by spaces ("1 000") are no
 * calculation.
 *
 * A query that computes nothing gets no answer: its result is the text as typed ("42", "10 km") or it
 * is a lone decimal number ("(1e3)"). Nor does one that is not finished: parentheses that do not
 * pair up ("(2+3"), or anything the engine warns about ("2+", whose "+" it would drop).
 */
namespace Calculator {

struct Options
{
    /// The user's decimal separator: '.' or ','.
    QChar decimalPoint = QLatin1Char('.');
    /// Bound on the wait for the engine and on the calculation, each.
    int timeoutMs = 1000;
};

/// The cheap test: whether the engine is asked about @p query at all.
bool looksLikeCalculation(const QString &query);

/**
 * The engine module to open; by default the file "calculator/calculatorengine_qalculate.so" in the
 * folder above the one holding this code (the runner plugin's "tern5/findra"). Takes effect only
 * before the first calculation.
 */
void setModulePath(const QString &path);

/// Whether the engine module has been opened (the built-in evaluator is used when it cannot be).
bool isModuleLoaded();

/// Answers @p query (trimmed, maybe starting with "="); called on any thread, concurrently.
Answer calculate(const QString &query, const Options &options = {});

} // namespace Calculator

#endif
