// Opens an ssh session in a terminal to a host the user's ssh configuration or known hosts name.
//
// The queries it takes are described at SshHosts::matches().

#include "applicationlauncher.h"
#include "sshhosts.h"

#include <abstractrunner.h>
#include <orvconfiggroup.h>
#include <orvpluginfactory.h>
#include <querymatch.h>
#include <runnersyntax.h>

#include <QDir>

// Matching and running meet only in a match's data: match() takes in rows that carry the ssh
// arguments of a host, and run() puts those arguments behind "-e ssh" of a terminal.
class SshHostsRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    SshHostsRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
        , m_cache(QDir::homePath() + QStringLiteral("/.ssh"), QDir::homePath())
    {
        setObjectName(QStringLiteral("SSH Hosts"));
        // A path or a network location is not a host name, so queries of these types are declared
        // as not for this runner.
        setIgnoredTypes(Lumora::RunnerContext::Directory | Lumora::RunnerContext::File
            | Lumora::RunnerContext::NetworkLocation);
        addSyntax(QStringList { QStringLiteral(":q:"), QStringLiteral("ssh :q:") },
            QStringLiteral("Opens ssh to the host :q: of ~/.ssh/config or ~/.ssh/known_hosts in a terminal"));
        addSyntax(QStringLiteral("ssh"), QStringLiteral("Lists the ssh hosts"));
    }

    // Manager's thread.
    void reloadConfiguration() override { m_cache.setReadKnownHosts(config().readEntry("KnownHosts", true)); }

    // Worker thread; may run concurrently with itself (the cache serialises its readings).
    void match(Lumora::RunnerContext &context) override
    {
        const QList<Lumora::QueryMatch> matches = SshHosts::matches(this, m_cache, context.query());
        if (!matches.isEmpty()) {
            context.addMatches(matches);
        }
    }

    // Manager's thread.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        const QStringList arguments = match.data().toStringList();
        // The arguments come back out of the match's data, so the host is checked again before a
        // process starts. The empty test has to stand first, because constLast() needs a non-empty
        // list.
        if (arguments.isEmpty() || !SshConfig::isHostName(arguments.constLast())) {
            context.reportRunFailure(QStringLiteral("No ssh host to open"));
            return;
        }
        const QString terminal = ApplicationLauncher::findTerminal();
        if (terminal.isEmpty()) {
            context.reportRunFailure(
                QStringLiteral("No terminal emulator found (tried %1)")
                    .arg(ApplicationLauncher::terminalCandidates().join(QStringLiteral(", "))));
            return;
        }
        ApplicationLauncher::Command command;
        command.program = terminal;
        // With the arguments { "web" } the terminal gets "-e", "ssh" and "web" as separate items,
        // so nothing has to be quoted here.
        command.arguments = QStringList { QStringLiteral("-e"), QStringLiteral("ssh") } + arguments;
        command.workingDirectory = QDir::homePath();
        QString error;
        if (!ApplicationLauncher::start({ command }, &error)) {
            context.reportRunFailure(error);
        }
    }

private:
    // Lives as long as the runner, so the index read for one query serves the following ones until
    // a file changes.
    SshHostsCache m_cache;
};

ORV_PLUGIN_CLASS_WITH_JSON(SshHostsRunner, "sshhosts.json")

#include "sshhostsrunner.moc"
