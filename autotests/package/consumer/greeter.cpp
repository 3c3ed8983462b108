// A runner written outside the framework's tree, the way an author starts one: it greets whoever
// is named after "hello".

#include <abstractrunner.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnercontext.h>

class Greeter : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    Greeter(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        addSyntax(QStringLiteral("hello :q:"), QStringLiteral("Greets :q:"));
    }

    void match(Lumora::RunnerContext &context) override
    {
        const QString query = context.query();
        if (!query.startsWith(QLatin1String("hello "))) {
            return;
        }
        Lumora::QueryMatch match(this);
        match.setId(QStringLiteral("greeting"));
        match.setText(QStringLiteral("Hello, %1!").arg(query.mid(6)));
        match.setType(Lumora::QueryMatch::ExactMatch);
        match.setRelevance(1);
        context.addMatch(match);
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(Greeter, "greeter.json")

#include "greeter.moc"
