// Uses the installed headers and libraries the way a runner author and a front end would.
#include <abstractrunner.h>
#include <orvpluginmetadata.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Returns the query as its one match and keeps the text of the match that was run, so main() can
// follow "hello" from the query through the match to ranText.
class EchoRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    EchoRunner(QObject *parent, const OrvPluginMetaData &metaData)
        : Lumora::AbstractRunner(parent, metaData, QVariantList())
    {
    }

    void match(Lumora::RunnerContext &context) override
    {
        // Built with this runner, which ties the match to the object whose run() is expected
        // later.
        Lumora::QueryMatch m(this);
        m.setId(QStringLiteral("echo"));
        m.setText(context.query());
        context.addMatch(m);
    }

    void run(const Lumora::RunnerContext &, const Lumora::QueryMatch &match) override
    {
        ranText = match.text();
    }

    QString ranText;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The metadata is written inline and the runner is constructed directly, so no plugin gets
    // loaded; "Name" here is what runner.name() is compared with below.
    const QJsonObject json = QJsonDocument::fromJson(R"({"OrvPlugin": {"Id": "echo", "Name": "Echo"},
                                                        "X-Lumora-Runner-Unique-Results": true})")
                                 .object();
    EchoRunner runner(nullptr, OrvPluginMetaData(json, QStringLiteral("echo.so")));
    Lumora::RunnerContext context;
    context.setQuery(QStringLiteral("hello"));
    runner.match(context);
    const QList<Lumora::QueryMatch> matches = context.matches();
    // The size is tested first, because first() must not be called on an empty list.
    if (matches.size() != 1 || matches.first().id() != QLatin1String("echo")
        || runner.name() != QLatin1String("Echo")) {
        std::fprintf(stderr, "unexpected matches: %d\n", int(matches.size()));
        return 1;
    }
    // Goes through the context instead of calling the runner, so ranText is "hello" only if the
    // context passed the match on to run().
    context.run(matches.first());
    if (runner.ranText != QLatin1String("hello")) {
        std::fprintf(stderr, "the match did not run\n");
        return 1;
    }
    std::printf("consumer ok: %s\n", qPrintable(matches.first().text()));
    return 0;
}

#include "main.moc"
