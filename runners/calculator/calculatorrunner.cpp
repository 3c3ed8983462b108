// The calculator runner: answers a query that is an arithmetic expression ("2+2", "=sqrt(2)") with
// its value. Running the match puts the value into the search field; its action copies it.

#include "calculatorengine.h"

#include <abstractrunner.h>
#include <orvi18n.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnercontext.h>
#include <runnersyntax.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

class CalculatorRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    CalculatorRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        setObjectName(QStringLiteral("Calculator"));

        Lumora::RunnerSyntax syntax(QStringList(),
            orvi18n("Calculates the value of :q:, for example (3+4)*2^10 or sqrt(2). "
                    "Knows + - * / % (remainder) ^ **, sqrt, sin, cos, tan, log, ln, "
                    "exp, abs, round, pi and e."));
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
    // pointer, which is set once in the constructor.
    void match(Lumora::RunnerContext &context) override
    {
        const Calculator::Answer answer = Calculator::answer(context.query());
        if (!answer.isValid()) {
            return;
        }
        Lumora::QueryMatch match(this);
        match.setType(Lumora::QueryMatch::InformationalMatch);
        match.setIconName(QStringLiteral("accessories-calculator"));
        match.setText(answer.result);
        match.setSubtext(answer.expression);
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
