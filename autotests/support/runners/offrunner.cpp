// A loadable test runner, disabled by default. Any query gets one match; "sleepN" first sleeps N ms.
// Every reloadConfiguration() is counted in the dynamic property "reloads".

#include <abstractrunner.h>
#include <orvpluginfactory.h>

#include <QRegularExpression>
#include <QThread>

class OffRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    OffRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
    }

    void match(Lumora::RunnerContext &context) override
    {
        static const QRegularExpression sleep(QStringLiteral("^sleep(\\d+)$"));
        const QRegularExpressionMatch m = sleep.match(context.query());
        if (m.hasMatch()) {
            QThread::msleep(m.captured(1).toULong());
        }
        Lumora::QueryMatch match(this);
        match.setId(context.query());
        match.setText(context.query());
        context.addMatch(match);
    }

    void reloadConfiguration() override { setProperty("reloads", property("reloads").toInt() + 1); }
};

ORV_PLUGIN_CLASS_WITH_JSON(OffRunner, "offrunner.json")

#include "offrunner.moc"
