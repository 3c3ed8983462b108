// Runs the program the query names with its arguments, or, after the shell prefix, a shell command.

#include "commandline.h"

#include <abstractrunner.h>
#include <orvpluginfactory.h>

#include <QAction>
#include <QMutex>

class CommandsRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    CommandsRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        setObjectName(QStringLiteral("Commands"));
        setIgnoredTypes(Lumora::RunnerContext::Directory | Lumora::RunnerContext::File
            | Lumora::RunnerContext::NetworkLocation);
        m_terminal = addAction(QStringLiteral("terminal"),
            QIcon::fromTheme(QStringLiteral("utilities-terminal")), QStringLiteral("Run in a terminal"));
    }

    // Manager's thread.
    void reloadConfiguration() override
    {
        const QString prefix = config().readEntry("ShellPrefix", QStringLiteral(">")).trimmed();
        {
            QMutexLocker locker(&m_mutex);
            m_shellPrefix = prefix;
        }
        setSyntaxes({});
        addSyntax(QStringLiteral(":q:"),
            QStringLiteral("Runs the program :q: starts with and its arguments, without a shell"));
        if (!prefix.isEmpty()) {
            addSyntax(prefix + QStringLiteral(" :q:"), QStringLiteral("Runs :q: through /bin/sh"));
        }
    }

    // Worker thread; may run concurrently with itself.
    void match(Lumora::RunnerContext &context) override
    {
        const CommandLine command = CommandLine::parse(context.query(), shellPrefix());
        if (!command.isValid()) {
            return;
        }
        Lumora::QueryMatch match(this);
        match.setId(QString::number(int(command.kind)) + QLatin1Char(' ') + command.text);
        match.setData(context.query());
        match.setText(command.text);
        if (command.kind == CommandLine::Shell) {
            match.setSubtext(QStringLiteral("Run through %1").arg(CommandLine::shell()));
            match.setType(Lumora::QueryMatch::ExactMatch);
            match.setRelevance(0.9);
        } else {
            match.setSubtext(QStringLiteral("Run %1").arg(command.program));
            // A program with arguments can only be a command; a bare name may as well be an
            // application the applications runner knows better.
            const bool withArguments = !command.arguments.isEmpty();
            match.setType(withArguments ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
            match.setRelevance(withArguments ? 0.8 : 0.6);
        }
        match.setIconName(QStringLiteral("system-run"));
        match.setActions({ m_terminal });
        context.addMatch(match);
    }

    // Manager's thread. The query is read again as it was typed, so that the prefix then in force
    // decides.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        const CommandLine command = CommandLine::parse(match.data().toString(), shellPrefix());
        QString error;
        if (!command.start(match.selectedAction() == m_terminal, &error)) {
            context.reportRunFailure(QStringLiteral("cannot run %1: %2").arg(match.text(), error));
        }
    }

private:
    QString shellPrefix() const
    {
        QMutexLocker locker(&m_mutex);
        return m_shellPrefix;
    }

    QAction *m_terminal = nullptr;
    // m_mutex guards the shell prefix, read by the match jobs.
    mutable QMutex m_mutex;
    QString m_shellPrefix = QStringLiteral(">");
};

ORV_PLUGIN_CLASS_WITH_JSON(CommandsRunner, "commands.json")

#include "commandsrunner.moc"
