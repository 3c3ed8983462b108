#include "calculatorquery.h"

#include "qalculatemodule.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>

namespace Calculator {

namespace {

// The module lock guards the path and the one attempt to open the module; once that attempt is
// made, s_evaluate (null when it failed) is read without the lock.
QMutex s_moduleLock;
QString s_modulePath;
bool s_moduleTried = false;
std::atomic<Tern5CalculatorEvaluate> s_evaluate { nullptr };
std::atomic<bool> s_moduleReady { false };

QString defaultModulePath()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&defaultModulePath), &info) || !info.dli_fname) {
        return {};
    }
    // Through links to the plugin file, as a folder of links to the build tree's plugins has.
    const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
    const QDir here
        = QFileInfo(file.canonicalFilePath().isEmpty() ? file.absoluteFilePath() : file.canonicalFilePath())
              .absoluteDir();
    return QDir::cleanPath(
        here.absoluteFilePath(QStringLiteral("../calculator/calculatorengine_qalculate.so")));
}

// Opens the module on the first call (on the calling worker thread); null when it cannot be opened.
Tern5CalculatorEvaluate engine()
{
    if (s_moduleReady.load(std::memory_order_acquire)) {
        return s_evaluate.load(std::memory_order_relaxed);
    }
    QMutexLocker locker(&s_moduleLock);
    if (!s_moduleTried) {
        s_moduleTried = true;
        // Never unloaded: the library keeps threads and global objects of its own.
        const QString path = s_modulePath.isEmpty() ? defaultModulePath() : s_modulePath;
        QLibrary library(path);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        // A build without libqalculate has no module: the built-in evaluator is then the plan, not
        // a fault worth a warning.
        if (QFileInfo::exists(path)) {
            if (library.load()) {
                s_evaluate.store(
                    reinterpret_cast<Tern5CalculatorEvaluate>(library.resolve(TERN5_CALCULATOR_ENTRY)),
                    std::memory_order_relaxed);
            } else {
                qWarning("Calculator: %s; using the built-in evaluator", qPrintable(library.errorString()));
            }
        }
        s_moduleReady.store(true, std::memory_order_release);
    }
    return s_evaluate.load(std::memory_order_relaxed);
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The text without a leading "=", and whether there was one.
QString stripRequest(const QString &query, bool *explicitRequest)
{
    QString text = query.trimmed();
    *explicitRequest = text.startsWith(QLatin1Char('='));
    if (*explicitRequest) {
        text = text.mid(1).trimmed();
    }
    return text;
}

// Numbers the user may have grouped: "1 000", and "1.000" where the decimal separator is a comma.
bool hasGrouping(const QString &text, bool decimalComma)
{
    static const QRegularExpression spaced(QStringLiteral("\\d\\s+\\d"));
    static const QRegularExpression dotted(QStringLiteral("\\d\\.\\d"));
    return text.contains(spaced) || (decimalComma && text.contains(dotted));
}

// The library closes what is left open ("(2+3" is 5) and drops a stray ")"; here an expression
// whose parentheses do not pair up is not finished yet.
bool parenthesesPair(const QString &text)
{
    int depth = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')') && --depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

int takeBase(QString &text)
{
    static const QRegularExpression suffix(
        QStringLiteral("^(.*\\S)\\s+(?:in|to)\\s+(hex|hexadecimal|oct|octal|bin|binary|dec|decimal)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch found = suffix.match(text);
    if (!found.hasMatch()) {
        return 10;
    }
    const QChar kind = found.capturedRef(2).at(0).toLower();
    text = found.captured(1);
    return kind == QLatin1Char('h') ? 16 : kind == QLatin1Char('o') ? 8 : kind == QLatin1Char('b') ? 2 : 10;
}

QString rewrite(QString text)
{
    // "in" after something that is not a number, with more to come: the conversion, the last one.
    static const QRegularExpression in(QStringLiteral("(?<=[^\\s\\d.,])\\s+in\\s+(?=\\S)"));
    QRegularExpressionMatch last;
    for (QRegularExpressionMatchIterator it = in.globalMatch(text); it.hasNext();) {
        last = it.next();
    }
    if (last.hasMatch()) {
        text.replace(last.capturedStart(), last.capturedLength(), QStringLiteral(" to "));
    }

    static const QRegularExpression percentOf(
        QStringLiteral("%\\s*of\\s+"), QRegularExpression::CaseInsensitiveOption);
    text.replace(percentOf, QStringLiteral("% * "));

    // "log" is base 10 here, as in the built-in evaluator; the library reads it as ln.
    static const QRegularExpression log(
        QStringLiteral("\\blog\\s*\\("), QRegularExpression::CaseInsensitiveOption);
    text.replace(log, QStringLiteral("log10("));

    static const QRegularExpression conversion(QStringLiteral("\\s(?:to|->)\\s"));
    if (text.contains(conversion)) {
        static const QRegularExpression scale(QStringLiteral("(?<![\\w\u00b0])([FC])(?!\\w)"));
        text.replace(scale, QStringLiteral("\u00b0\\1"));
    }
    return text;
}

// "1.41421356237310" -> "1.4142135623731", "2.50 m" -> "2.5 m": the library pads rounded results to
// the precision.
QString withoutTrailingZeros(QString text)
{
    static const QRegularExpression zeros(QStringLiteral("(\\d[.,]\\d*?)0+(?!\\d)"));
    static const QRegularExpression bareSeparator(QStringLiteral("(?<=\\d)[.,](?![\\d])"));
    text.replace(zeros, QStringLiteral("\\1"));
    text.replace(bareSeparator, QString());
    return text;
}

QString withoutSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) {
            out += c;
        }
    }
    return out;
}

} // namespace

bool looksLikeCalculation(const QString &query)
{
    if (query.size() > MaxLength) {
        return false;
    }
    bool explicitRequest = false;
    const QString text = stripRequest(query, &explicitRequest);
    if (text.isEmpty()) {
        return false;
    }
    return explicitRequest || std::any_of(text.begin(), text.end(), isAsciiDigit);
}

void setModulePath(const QString &path)
{
    QMutexLocker locker(&s_moduleLock);
    s_modulePath = path;
}

bool isModuleLoaded()
{
    return s_moduleReady.load(std::memory_order_acquire) && s_evaluate.load(std::memory_order_relaxed);
}

Answer calculate(const QString &query, const Options &options)
{
    if (!looksLikeCalculation(query)) {
        return {};
    }
    bool explicitRequest = false;
    const QString expression = stripRequest(query, &explicitRequest);
    const bool decimalComma = options.decimalPoint == QLatin1Char(',');
    // A comparison ("1+1=2", "2+2=") is no calculation to copy.
    if (expression.contains(QLatin1Char('=')) || hasGrouping(expression, decimalComma)
        || !parenthesesPair(expression)) {
        return {};
    }
    // A lone number computes nothing, whatever an engine would make of it.
    const Evaluation lone = evaluate(expression);
    if (lone.ok() && !lone.computed && !lone.usedConstant) {
        return {};
    }

    const Tern5CalculatorEvaluate evaluateInEngine = engine();
    if (!evaluateInEngine) {
        // The built-in evaluator reads only decimal points.
        return decimalComma && expression.contains(QLatin1Char('.')) ? Answer() : answer(query);
    }

    QString text = expression;
    const int base = takeBase(text);
    const QByteArray utf8 = rewrite(text).toUtf8();
    char out[4096];
    int approximate = 0;
    const int status = evaluateInEngine(utf8.constData(), decimalComma ? TERN5_CALCULATOR_DECIMAL_COMMA : 0,
        base, options.timeoutMs, out, int(sizeof out), &approximate);
    if (status != TERN5_CALCULATOR_OK) {
        return {};
    }
    Answer result;
    result.result = QString::fromUtf8(out);
    if (base == 10) {
        result.result = withoutTrailingZeros(result.result);
    }
    if (result.result.isEmpty() || withoutSpaces(result.result) == withoutSpaces(expression)) {
        return {};
    }
    result.expression = expression;
    result.approximate = approximate != 0;
    return result;
}

} // namespace Calculator
