// A runner for the search-provider service's tests. What it does depends on the query's first word:
//
//   slow N    "early" at once, "late" N ms later; in between the file "providertest-early-N" of
//             the cache folder tells that "early" is there
//   icons     one match for each kind of icon: a file, a theme name, pixels, none (the runner's)
//   copy      a match with the action "copy", one with another action only
//   info      an informational match whose value is "42"
//   request   a match whose run asks for the search text "completed text"
//   dup       two matches with one id (this runner's results are not unique)
//   weird     texts with a NUL, an unpaired surrogate, 5,000 characters
//   many N    N matches
//   counter   a match "runN", N counting this runner's matchings of "counter"
//   anything else: one match, the query itself
//
// Running a match does nothing else; the manager counts it.

#include <abstractrunner.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QThread>

#include <atomic>

using Lumora::QueryMatch;

class ProviderTestRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    ProviderTestRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        m_copy = addAction(QStringLiteral("copy"), QIcon(), QStringLiteral("Copy"));
        m_open = addAction(QStringLiteral("open"), QIcon(), QStringLiteral("Open"));
    }

    // Worker thread; reads nothing but the context and the actions made in the constructor.
    void match(Lumora::RunnerContext &context) override
    {
        const QString query = context.query();
        const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString first = words.value(0);
        if (first == QLatin1String("slow")) {
            context.addMatch(make(QStringLiteral("early"), 0.9));
            QFile marker(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                + QStringLiteral("/providertest-early-") + words.value(1));
            marker.open(QIODevice::WriteOnly);
            marker.close();
            QThread::msleep(words.value(1).toULong());
            context.addMatch(make(QStringLiteral("late"), 0.8));
        } else if (first == QLatin1String("icons")) {
            QueryMatch file = make(QStringLiteral("file"), 0.9);
            file.setIconName(QStringLiteral("/tmp/some icon.png"));
            QueryMatch themed = make(QStringLiteral("themed"), 0.8);
            themed.setIconName(QStringLiteral("folder"));
            QPixmap red(16, 16);
            red.fill(Qt::red);
            QueryMatch pixels = make(QStringLiteral("pixels"), 0.7);
            pixels.setIcon(QIcon(red));
            QueryMatch none = make(QStringLiteral("none"), 0.6);
            context.addMatches({ file, themed, pixels, none });
        } else if (first == QLatin1String("copy")) {
            QueryMatch copy = make(QStringLiteral("copy"), 0.9);
            copy.setActions({ m_open, m_copy });
            QueryMatch open = make(QStringLiteral("open"), 0.8);
            open.setActions({ m_open });
            context.addMatches({ copy, open });
        } else if (first == QLatin1String("info")) {
            QueryMatch info = make(QStringLiteral("info"), 0.9);
            info.setType(QueryMatch::InformationalMatch);
            info.setData(QStringLiteral("42"));
            context.addMatch(info);
        } else if (first == QLatin1String("request")) {
            context.addMatch(make(QStringLiteral("request"), 0.9));
        } else if (first == QLatin1String("dup")) {
            QueryMatch a = make(QStringLiteral("same"), 0.9);
            a.setText(QStringLiteral("first"));
            QueryMatch b = make(QStringLiteral("same"), 0.8);
            b.setText(QStringLiteral("second"));
            context.addMatches({ a, b });
        } else if (first == QLatin1String("weird")) {
            QueryMatch weird = make(QStringLiteral("weird"), 0.9);
            weird.setText(
                QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0xd800) + QStringLiteral("c"));
            weird.setSubtext(QString(5000, QLatin1Char('x')));
            context.addMatch(weird);
        } else if (first == QLatin1String("many")) {
            QList<QueryMatch> matches;
            const int count = words.value(1).toInt();
            for (int i = 0; i < count; ++i) {
                matches.append(make(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')), 0.9 - i * 0.001));
            }
            context.addMatches(matches);
        } else if (first == QLatin1String("counter")) {
            context.addMatch(make(QStringLiteral("run%1").arg(++m_counted), 0.9));
        } else if (!query.isEmpty()) {
            context.addMatch(make(query, 0.5));
        }
    }

    // Manager's thread.
    void run(const Lumora::RunnerContext &context, const QueryMatch &match) override
    {
        if (match.text() == QLatin1String("request")) {
            context.requestQueryStringUpdate(QStringLiteral("completed text"), 14);
        }
    }

private:
    QueryMatch make(const QString &id, qreal relevance)
    {
        QueryMatch match(this);
        match.setType(QueryMatch::PossibleMatch);
        match.setId(id);
        match.setText(id);
        match.setRelevance(relevance);
        return match;
    }

    std::atomic<int> m_counted { 0 };
    QAction *m_copy = nullptr;
    QAction *m_open = nullptr;
};

ORV_PLUGIN_CLASS_WITH_JSON(ProviderTestRunner, "providertestrunner.json")

#include "providertestrunner.moc"
