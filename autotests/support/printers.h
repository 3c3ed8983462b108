#ifndef TERN5_PRINTERS_H
#define TERN5_PRINTERS_H

// What QCOMPARE prints for the library's records, so that a failed comparison says what differs:
// a match with every field it shows on one line, a list of matches as "runner:id" each, ranges as
// "start+length", query types by name. Found by argument-dependent lookup in namespace Lumora.
//
//     QCOMPARE(copy, source);    // "id=calc_1 text=... relevance=0.5 ..." on failure

#include <abstractrunner.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QAction>
#include <QIcon>
#include <QStringList>
#include <QTest>
#include <QUrl>

namespace Tern5Test {

// "0+3,5+2"
inline QString describe(const QVector<Lumora::TextRange> &ranges)
{
    QStringList parts;
    for (const Lumora::TextRange &r : ranges) {
        parts.append(QStringLiteral("%1+%2").arg(r.start).arg(r.length));
    }
    return parts.join(QLatin1Char(','));
}

// Everything a match shows, on one line: two matches that show the same give the same text.
inline QString describe(const Lumora::QueryMatch &m)
{
    QStringList urls;
    for (const QUrl &url : m.urls()) {
        urls.append(url.toString());
    }
    const QStringList fields {
        QStringLiteral("id=") + m.id(),
        QStringLiteral("text=") + m.text(),
        QStringLiteral("subtext=") + m.subtext(),
        QStringLiteral("ranges=") + describe(m.matchedRanges()),
        QStringLiteral("subtextRanges=") + describe(m.subtextMatchedRanges()),
        QStringLiteral("type=") + QString::number(m.type()),
        QStringLiteral("relevance=") + QString::number(m.relevance()),
        QStringLiteral("category=") + m.matchCategory(),
        QStringLiteral("data=") + m.data().toString(),
        QStringLiteral("iconName=") + m.iconName(),
        QStringLiteral("icon=") + QString::number(m.icon().cacheKey()),
        QStringLiteral("mimeType=") + m.mimeType(),
        QStringLiteral("urls=") + urls.join(QLatin1Char(',')),
        QStringLiteral("actions=") + QString::number(m.actions().size()),
        QStringLiteral("selected=")
            + (m.selectedAction() ? m.selectedAction()->text() : QStringLiteral("none")),
        QStringLiteral("enabled=") + QString::number(m.isEnabled()),
        QStringLiteral("multiLine=") + QString::number(m.isMultiLine()),
    };
    return fields.join(QLatin1Char(' '));
}

// "runner:id" for each match ("-" for a match without a runner).
inline QStringList summary(const QList<Lumora::QueryMatch> &matches)
{
    QStringList result;
    for (const Lumora::QueryMatch &m : matches) {
        result.append((m.runner() ? m.runner()->id() : QStringLiteral("-")) + QLatin1Char(':') + m.id());
    }
    return result;
}

} // namespace Tern5Test

namespace Lumora {

inline char *toString(const QueryMatch &m)
{
    return QTest::toString(Tern5Test::describe(m));
}

inline char *toString(const QVector<TextRange> &ranges)
{
    return QTest::toString(QLatin1Char('[') + Tern5Test::describe(ranges) + QLatin1Char(']'));
}

inline char *toString(const QList<QueryMatch> &matches)
{
    return QTest::toString(Tern5Test::summary(matches).join(QStringLiteral(", ")));
}

inline char *toString(RunnerContext::Type type)
{
    switch (type) {
    case RunnerContext::None:
        return qstrdup("None");
    case RunnerContext::UnknownType:
        return qstrdup("UnknownType");
    case RunnerContext::Directory:
        return qstrdup("Directory");
    case RunnerContext::File:
        return qstrdup("File");
    case RunnerContext::NetworkLocation:
        return qstrdup("NetworkLocation");
    case RunnerContext::Executable:
        return qstrdup("Executable");
    case RunnerContext::ShellCommand:
        return qstrdup("ShellCommand");
    case RunnerContext::Help:
        return qstrdup("Help");
    case RunnerContext::FileSystem:
        return qstrdup("FileSystem");
    }
    return QTest::toString(QByteArray::number(int(type)));
}

} // namespace Lumora

#endif
