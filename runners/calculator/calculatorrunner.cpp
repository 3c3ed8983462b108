// The calculator runner: answers a query that is a calculation ("2+2", "=sqrt(2)", "5!", "0x1f",
// "10 km in mi") with its value. Running the match puts the value into the search field; its action
// copies it.

#include "calculatorquery.h"

#include <abstractrunner.h>
#include <orvi18n.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnercontext.h>
#include <runnersyntax.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>

class CalculatorRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    CalculatorRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        setObjectName(QStringLiteral("Calculator"));

        Lumora::RunnerSyntax syntax(QStringList(),
            orvi18n("Calculates the value of :q:, for example (3+4)*2^10, sqrt(2), 5!, 20% of 50, "
                    "0x1f or 31 in hex, and converts units: 10 km in mi, 72 F to C, 5 GiB in MB."));
        syntax.setSearchTermDescription(orvi18n("expression"));
        syntax.addExampleQuery(QStringLiteral(":q:"));
        syntax.addExampleQuery(QStringLiteral("=:q:"));
        addSyntax(syntax);

        // A theme icon needs the GUI application; a command-line front end has none.
        const QIcon copyIcon = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            ? QIcon::fromTheme(QStringLiteral("edit-copy"))
            : QIcon();
        m_copyAction = addAction(QStringLiteral("copy"), copyIcon, orvi18n("Copy to Clipboard"));
    }

    // Worker thread, concurrently with itself: touches nothing but the context and the action
    // pointer, which is set once in the constructor. The engine serialises its own calls and bounds
    // both the wait for it and the calculation.
    void match(Lumora::RunnerContext &context) override
    {
        const QString query = context.query();
        if (!Calculator::looksLikeCalculation(query)) {
            return;
        }
        Calculator::Options options;
        options.decimalPoint = QLocale().decimalPoint();
        const Calculator::Answer answer = Calculator::calculate(query, options);
        if (!answer.isValid() || !context.isValid()) {
            return;
        }
        Lumora::QueryMatch match(this);
        match.setType(Lumora::QueryMatch::InformationalMatch);
        match.setIconName(QStringLiteral("accessories-calculator"));
        match.setText(answer.result);
        match.setSubtext(
            answer.approximate ? orvi18n("%1 (rounded)").arg(answer.expression) : answer.expression);
        match.setData(answer.result);
        match.setRelevance(1);
        context.addMatch(match);
    }

    // Manager's thread.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        const QString result = match.data().toString();
        if (match.selectedAction() == m_copyAction) {
            // QGuiApplication::clipboard() gives null without a GUI application.
            if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
                QGuiApplication::clipboard()->setText(result);
            }
            return;
        }
        // Without the action, show the value in the search field, as the manager's runMatch() does.
        context.requestQueryStringUpdate(result, result.size());
    }

protected:
    QList<QAction *> actionsForMatch(const Lumora::QueryMatch &match) override
    {
        if (!match.isValid()) {
            return {};
        }
        return { m_copyAction };
    }

private:
    QAction *m_copyAction = nullptr;
};

ORV_PLUGIN_CLASS_WITH_JSON(CalculatorRunner, "calculator.json")

#include "calculatorrunner.moc"
