/*
 * Walks the text one UTF-16 unit at a time and copies or escapes it, joining a valid surrogate
 * pair into one code point first.
 */
#include "orvprintable.h"

QString orvPrintable(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Doubled so that a literal "\x1b" in the input cannot pass for an escape written here.
        if (u == '\\') {
            out += QLatin1String("\\\\");
            continue;
        }
        const QChar::Category category = c.category();
        // U+2028 and U+2029 have separator categories of their own, so the two category tests miss
        // them.
        const bool control = category == QChar::Other_Control || category == QChar::Other_Format
            || u == 0x2028 || u == 0x2029;
        // A surrogate pair is kept whole; an unpaired surrogate is escaped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const uint code = QChar::surrogateToUcs4(c, text.at(i + 1));
            // Half a pair has only the surrogate category, so a format character above U+FFFF
            // shows up only once joined.
            if (QChar::category(code) != QChar::Other_Format) {
                out += c;
                out += text.at(++i);
                continue;
            }
            out += QStringLiteral("\\u{%1}").arg(code, 0, 16);
            ++i;
            continue;
        }
        if (!control && !c.isSurrogate()) {
            out += c;
        } else if (u < 0x100) {
            out += QLatin1String("\\x");
            out += QLatin1Char(hex[u >> 4]);
            out += QLatin1Char(hex[u & 0xf]);
        } else {
            out += QStringLiteral("\\u{%1}").arg(u, 0, 16);
        }
    }
    return out;
}
