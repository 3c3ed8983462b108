#include "textmarkup.h"

#include <QVariantMap>
#include <QVector>

#include <algorithm>

namespace {

// Escapes one run of text. Styled text collapses white space as HTML does: a space after another
// one, or at either end of the text, becomes a non-breaking space so that it is still drawn.
QString escaped(const QString &whole, int from, int to)
{
    QString out;
    out.reserve((to - from) * 2);
    for (int i = from; i < to; ++i) {
        const QChar c = whole.at(i);
        if (c == QLatin1Char('<')) {
            out += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            out += QLatin1String("&gt;");
        } else if (c == QLatin1Char('&')) {
            out += QLatin1String("&amp;");
        } else if (c == QLatin1Char('"')) {
            out += QLatin1String("&quot;");
        } else if (c.isSpace()
            && (i == 0 || i == whole.size() - 1 || whole.at(i - 1).isSpace() || whole.at(i + 1).isSpace())) {
            out += QLatin1String("&nbsp;");
        } else if (c.isSpace()) {
            // A tab or a line break would end up as a space anyway; say so.
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString boldRanges(const QString &text, const QVariantList &ranges)
{
    const int size = text.size();
    QVector<bool> bold(size, false);
    for (const QVariant &value : ranges) {
        const QVariantMap range = value.toMap();
        bool startOk = false;
        bool lengthOk = false;
        const qint64 start = range.value(QStringLiteral("start")).toLongLong(&startOk);
        const qint64 length = range.value(QStringLiteral("length")).toLongLong(&lengthOk);
        if (!startOk || !lengthOk || length <= 0) {
            continue;
        }
        const qint64 first = std::max<qint64>(0, start);
        const qint64 end = std::min<qint64>(size, start + length);
        for (qint64 i = first; i < end; ++i) {
            bold[int(i)] = true;
        }
    }
    // Both halves of a surrogate pair or neither: half a character cannot be drawn.
    for (int i = 0; i + 1 < size; ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate() && bold.at(i) != bold.at(i + 1)) {
            bold[i] = bold[i + 1] = true;
        }
    }

    QString out;
    for (int from = 0; from < size;) {
        int to = from + 1;
        while (to < size && bold.at(to) == bold.at(from)) {
            ++to;
        }
        if (bold.at(from)) {
            out += QLatin1String("<b>") + escaped(text, from, to) + QLatin1String("</b>");
        } else {
            out += escaped(text, from, to);
        }
        from = to;
    }
    return out;
}

QString TextMarkup::bold(const QString &text, const QVariantList &ranges) const
{
    return boldRanges(text, ranges);
}
