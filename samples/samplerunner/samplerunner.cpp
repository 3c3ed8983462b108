// A runner that answers exactly one query, "foo", after a pause of 50 ms. Its plugin id comes from
// the plugin's name, "samplerunner", since the metadata has no "Id".

#include <abstractrunner.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnercontext.h>

#include <QEventLoop>
#include <QTimer>

class FakeRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    FakeRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        setObjectName(QStringLiteral("FakeRunner"));
    }

    // Worker thread. The pause blocks only this worker, so a query is still running when the
    // caller acts on it.
    void match(Lumora::RunnerContext &context) override
    {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();

        if (context.query() == QLatin1String("foo")) {
            Lumora::QueryMatch foo(this);
            foo.setId(QStringLiteral("foo"));
            foo.setText(QStringLiteral("foo"));
            foo.setRelevance(0.1);
            context.addMatch(foo);

            Lumora::QueryMatch bar(this);
            bar.setId(QStringLiteral("bar"));
            bar.setText(QStringLiteral("bar"));
            bar.setRelevance(0.2);
            context.addMatch(bar);
        }
    }
};

ORV_PLUGIN_CLASS_WITH_JSON(FakeRunner, "samplerunner.json")

#include "samplerunner.moc"
