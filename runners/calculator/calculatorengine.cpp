#include "calculatorengine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace Calculator {

namespace {

constexpr double MaxExactInteger = 9007199254740992.0; // 2^53
constexpr double Pi = 3.14159265358979323846;
constexpr double E = 2.71828182845904523536;

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

bool isMinus(char16_t c)
{
    return c == u'-' || c == u'\u2212';
}

/*
 * std::from_chars reports a range error, and leaves the value alone, both for literals too large
 * and too small for a double. Tell them apart by where the leading significant digit sits:
 *
 *     "123e400"   -> 10^2 * 10^400  -> magnitude 402   (overflow)
 *     "0.001e-400" -> 10^-3 * 10^-400 -> magnitude -403 (underflow, reads as 0 like strtod does)
 *
 * The literal has the shape digits [ '.' digits ] [ 'e' [sign] digits ] and is not all zeros (zero
 * is always in range).
 */
bool isUnderflow(const char *text, const char *end)
{
    const char *p = text;
    int significantIntegerDigits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (significantIntegerDigits > 0 || *p != '0') {
            ++significantIntegerDigits;
        }
    }
    long magnitude = significantIntegerDigits - 1;
    if (p < end && *p == '.') {
        ++p;
        if (significantIntegerDigits == 0) {
            for (; p < end && *p == '0'; ++p) {
                --magnitude;
            }
        }
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) {
            ++p;
        }
        long exponent = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // The text is at most MaxLength characters, so the clamp only keeps the sum from overflowing.
            exponent = std::min(exponent * 10 + (*p - '0'), 1000000L);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude < 0;
}

using Function = double (*)(double);

struct NamedFunction
{
    const char16_t *name;
    Function function;
};

const NamedFunction functions[] = {
    { u"sqrt", [](double x) { return std::sqrt(x); } },
    { u"sin", [](double x) { return std::sin(x); } },
    { u"cos", [](double x) { return std::cos(x); } },
    { u"tan", [](double x) { return std::tan(x); } },
    { u"log", [](double x) { return std::log10(x); } },
    { u"ln", [](double x) { return std::log(x); } },
    { u"exp", [](double x) { return std::exp(x); } },
    { u"abs", [](double x) { return std::fabs(x); } },
    { u"round", [](double x) { return std::round(x); } },
};

bool sameName(QStringView typed, const char16_t *known)
{
    return typed.compare(QStringView(known), Qt::CaseInsensitive) == 0;
}

/*
 * Evaluates while it parses; the grammar is in the header. On the first error it records the error
 * and jumps to the end of the text, so every caller up the stack falls through its loops and
 * returns without looking at the (meaningless) values it got back.
 */
class Parser
{
public:
    Parser(const QChar *begin, const QChar *end)
        : m_pos(begin)
        , m_end(end)
    {
    }

    Evaluation run()
    {
        Evaluation result;
        if (atEnd()) {
            result.error = Error::Empty;
            return result;
        }
        const double value = expression();
        if (m_error == Error::None && !atEnd()) {
            fail(Error::Syntax); // a stray ")" or a second operand without an operator
        }
        result.error = m_error;
        if (m_error == Error::None) {
            result.value = value;
            result.computed = m_computed;
            result.usedConstant = m_usedConstant;
        }
        return result;
    }

private:
    bool failed() const { return m_error != Error::None; }

    double fail(Error error)
    {
        if (!failed()) {
            m_error = error;
        }
        m_pos = m_end;
        return 0;
    }

    double checked(double value) { return std::isfinite(value) ? value : fail(Error::NotFinite); }

    bool atEnd()
    {
        while (m_pos < m_end && m_pos->isSpace()) {
            ++m_pos;
        }
        return m_pos == m_end;
    }

    // The next character after whitespace, or 0 at the end.
    char16_t peek() { return atEnd() ? 0 : m_pos->unicode(); }
    char16_t peekSecond() const { return m_pos + 1 < m_end ? m_pos[1].unicode() : 0; }

    double expression()
    {
        double value = term();
        while (!failed()) {
            const char16_t op = peek();
            if (op != u'+' && !isMinus(op)) {
                break;
            }
            ++m_pos;
            const double right = term();
            if (failed()) {
                break;
            }
            m_computed = true;
            value = checked(op == u'+' ? value + right : value - right);
        }
        return value;
    }

    double term()
    {
        double value = unary();
        while (!failed()) {
            const char16_t op = peek();
            const bool times = op == u'*' || op == u'\u00d7';
            const bool divide = op == u'/' || op == u'\u00f7';
            if (!times && !divide && op != u'%') {
                break;
            }
            ++m_pos;
            const double right = unary();
            if (failed()) {
                break;
            }
            m_computed = true;
            if (times) {
                value = checked(value * right);
            } else if (right == 0) {
                return fail(Error::DivisionByZero);
            } else {
                value = checked(divide ? value / right : std::fmod(value, right));
            }
        }
        return value;
    }

    // Every path into deeper nesting ("(", a sign, an exponent) passes through here, so this one
    // counter bounds the recursion. The expression itself is level 0.
    double unary()
    {
        if (m_depth++ > MaxDepth) {
            return fail(Error::TooDeep);
        }
        double value;
        const char16_t op = peek();
        if (op == u'+') {
            ++m_pos;
            value = unary();
        } else if (isMinus(op)) {
            ++m_pos;
            value = -unary();
        } else {
            value = power();
        }
        --m_depth;
        return value;
    }

    double power()
    {
        const double base = primary();
        if (failed()) {
            return 0;
        }
        const char16_t op = peek();
        if (op == u'^') {
            ++m_pos;
        } else if (op == u'*' && peekSecond() == u'*') {
            m_pos += 2;
        } else {
            return base;
        }
        // The exponent is a unary, which holds the next power: that makes "^" right-associative
        // and lets it take a sign ("2^-1").
        const double exponent = unary();
        if (failed()) {
            return 0;
        }
        m_computed = true;
        return checked(std::pow(base, exponent));
    }

    double primary()
    {
        const char16_t c = peek();
        if (c == 0) {
            return fail(Error::Syntax); // the text ends where an operand should be
        }
        if (c == u'(') {
            ++m_pos;
            const double value = expression();
            return closeParenthesis() ? value : 0;
        }
        if (isDigit(*m_pos) || (c == u'.' && m_pos + 1 < m_end && isDigit(m_pos[1]))) {
            return number();
        }
        if (isNameStart(*m_pos)) {
            return name();
        }
        return fail(Error::Syntax);
    }

    bool closeParenthesis()
    {
        if (failed()) {
            return false;
        }
        if (peek() != u')') {
            fail(Error::Syntax);
            return false;
        }
        ++m_pos;
        return true;
    }

    double number()
    {
        // The whole text is at most MaxLength characters, so any literal fits.
        std::array<char, MaxLength> buffer;
        char *out = buffer.data();
        const auto copyDigits = [&] {
            for (; m_pos < m_end && isDigit(*m_pos); ++m_pos) {
                *out++ = char(m_pos->unicode());
            }
        };
        copyDigits();
        if (m_pos < m_end && *m_pos == u'.') {
            *out++ = '.';
            ++m_pos;
            copyDigits();
        }
        // An exponent only when digits follow, so that "2e" is the number 2 and then a name.
        if (m_pos < m_end && (*m_pos == u'e' || *m_pos == u'E')) {
            const QChar *next = m_pos + 1;
            if (next < m_end && (*next == u'+' || *next == u'-')) {
                ++next;
            }
            if (next < m_end && isDigit(*next)) {
                for (; m_pos < next; ++m_pos) {
                    *out++ = char(m_pos->unicode());
                }
                copyDigits();
            }
        }

        double value = 0;
        const std::from_chars_result parsed = std::from_chars(buffer.data(), out, value);
        if (parsed.ec == std::errc::result_out_of_range) {
            return isUnderflow(buffer.data(), out) ? 0 : fail(Error::NotFinite);
        }
        if (parsed.ec != std::errc() || parsed.ptr != out) {
            return fail(Error::Syntax);
        }
        return value;
    }

    double name()
    {
        const QChar *start = m_pos;
        while (m_pos < m_end && (isNameStart(*m_pos) || isDigit(*m_pos))) {
            ++m_pos;
        }
        const QStringView typed(start, m_pos - start);

        if (sameName(typed, u"pi")) {
            m_usedConstant = true;
            return Pi;
        }
        if (sameName(typed, u"e")) {
            m_usedConstant = true;
            return E;
        }
        for (const NamedFunction &known : functions) {
            if (!sameName(typed, known.name)) {
                continue;
            }
            if (peek() != u'(') {
                return fail(Error::Syntax);
            }
            ++m_pos;
            const double argument = expression();
            if (!closeParenthesis()) {
                return 0;
            }
            m_computed = true;
            return checked(known.function(argument));
        }
        return fail(Error::UnknownName);
    }

    const QChar *m_pos;
    const QChar *const m_end;
    int m_depth = 0;
    Error m_error = Error::None;
    bool m_computed = false;
    bool m_usedConstant = false;
};

} // namespace

Evaluation evaluate(QStringView expression)
{
    if (expression.size() > MaxLength) {
        Evaluation refused;
        refused.error = Error::TooLong;
        return refused;
    }
    return Parser(expression.data(), expression.data() + expression.size()).run();
}

QString formatResult(double value)
{
    if (value == 0) {
        return QStringLiteral("0"); // also for -0, which "-0*1" gives
    }
    if (std::fabs(value) <= MaxExactInteger && std::floor(value) == value) {
        return QString::number(qint64(value));
    }
    QString text = QString::number(value, 'g', 15);
    // The exponent comes padded to two digits ("1e-07"); drop the padding.
    const int e = text.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        const int firstDigit = e + 2; // after the exponent's sign
        int zeros = 0;
        while (firstDigit + zeros < text.size() - 1 && text.at(firstDigit + zeros) == QLatin1Char('0')) {
            ++zeros;
        }
        text.remove(firstDigit, zeros);
    }
    return text;
}

Answer answer(const QString &query)
{
    if (query.size() > MaxLength) {
        return {};
    }
    QStringView text = QStringView(query).trimmed();
    const bool explicitRequest = text.startsWith(QLatin1Char('='));
    if (explicitRequest) {
        text = text.mid(1).trimmed();
    }
    const Evaluation evaluation = evaluate(text);
    if (!evaluation.ok() || !(evaluation.computed || (explicitRequest && evaluation.usedConstant))) {
        return {};
    }
    return { text.toString(), formatResult(evaluation.value) };
}

} // namespace Calculator
