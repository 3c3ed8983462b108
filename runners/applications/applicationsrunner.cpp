#include "applicationsrunner.h"
#include "applicationlauncher.h"
#include "applicationslog.h"

#include <orvpluginfactory.h>
#include <orvprintable.h>

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

ApplicationsRunner::ApplicationsRunner(
    QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
    : Lumora::AbstractRunner(parent, metaData, args)
{
    setObjectName(QStringLiteral("Applications"));
    // Paths and URLs are for the places runner.
    setIgnoredTypes(Lumora::RunnerContext::Directory | Lumora::RunnerContext::File
        | Lumora::RunnerContext::NetworkLocation);
    addSyntax(QStringLiteral(":q:"),
        QStringLiteral("Finds applications whose name, description or keywords match :q:"));

    connect(this, &AbstractRunner::prepare, this, &ApplicationsRunner::beginSession);
    connect(&m_watcher, &ApplicationFolderWatcher::changed, this, [this] { m_cache.markStale(); });
}

void ApplicationsRunner::beginSession()
{
    // The folders are watched from the second session on: a process asked once (a one-shot query)
    // never needs to hear of a change, and letting go of a watch costs it several milliseconds on
    // the way out. What changed before the watch began, the index's check in this session finds.
    const std::shared_ptr<const ApplicationIndex> index = m_cache.current();
    if (!m_watching && index) {
        m_watching = true;
        m_watcher.watch(index->scannedFolders(), ApplicationIndex::applicationFolders());
        m_cache.markUnverified();
    }
    m_cache.beginSession();
}

ApplicationsRunner::~ApplicationsRunner() = default;

void ApplicationsRunner::match(Lumora::RunnerContext &context)
{
    const std::shared_ptr<const ApplicationIndex> index = m_cache.index();
    if (m_watchedIndex.exchange(index.get()) != index.get()) {
        // A fresh index may have met new sub-folders; the watcher lives on the runner's thread.
        QMetaObject::invokeMethod(
            this,
            [this, folders = index->scannedFolders()] {
                if (m_watching) {
                    m_watcher.watch(folders, ApplicationIndex::applicationFolders());
                }
            },
            Qt::QueuedConnection);
    }
    if (!context.isValid()) {
        return;
    }

    const QVector<ApplicationIndex::Hit> hits = index->search(context.query(), s_maxMatches);
    QList<Lumora::QueryMatch> matches;
    matches.reserve(hits.size());
    for (const ApplicationIndex::Hit &hit : hits) {
        Lumora::QueryMatch match(this);
        match.setData(index->path(hit.entry));
        match.setId(index->storageId(hit.entry));
        match.setText(index->name(hit.entry));
        match.setSubtext(index->subtext(hit.entry));
        match.setMatchedRanges(hit.nameRanges);
        match.setSubtextMatchedRanges(hit.subtextRanges);
        match.setIconName(index->icon(hit.entry));
        match.setType(hit.exact ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
        match.setRelevance(hit.relevance);
        matches.append(match);
    }
    if (!matches.isEmpty()) {
        context.addMatches(matches);
    }
}

bool ApplicationsRunner::entryFor(
    const Lumora::QueryMatch &match, ApplicationEntry *entry, QString *problem) const
{
    const QString path = match.data().toString();
    if (path.isEmpty()) {
        *problem = QStringLiteral("the match names no desktop file");
        return false;
    }
    // Read again: the index keeps only what a match shows, and the file may have changed since.
    QString why;
    if (ApplicationEntry::load(path, ApplicationIndex::currentDesktops(), entry, &why)
        != ApplicationEntry::Loaded) {
        *problem = QStringLiteral("%1 cannot be used any more: %2").arg(path, why);
        return false;
    }
    return true;
}

QList<QAction *> ApplicationsRunner::actionsForMatch(const Lumora::QueryMatch &match)
{
    ApplicationEntry entry;
    QString problem;
    if (!match.isValid()) {
        return {};
    }
    if (!entryFor(match, &entry, &problem)) {
        qCWarning(APPLICATIONS_RUNNER).noquote() << "No actions:" << orvPrintable(problem);
        return {};
    }
    const bool hasGui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    QList<QAction *> result;
    for (const DesktopAction &desktopAction : qAsConst(entry.actions)) {
        QAction *&action = m_actions[entry.path + QLatin1Char('\n') + desktopAction.id];
        if (!action) {
            action = new QAction(this);
            action->setData(desktopAction.id);
        }
        action->setText(desktopAction.name);
        if (hasGui) {
            action->setIcon(QIcon::fromTheme(desktopAction.icon.isEmpty() ? entry.icon : desktopAction.icon));
        }
        result.append(action);
    }
    return result;
}

void ApplicationsRunner::run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match)
{
    ApplicationEntry entry;
    QString problem;
    if (!entryFor(match, &entry, &problem)) {
        context.reportRunFailure(QStringLiteral("cannot start %1: %2").arg(match.text(), problem));
        return;
    }
    const QString actionId = match.selectedAction() ? match.selectedAction()->data().toString() : QString();
    QString error;
    const QVector<ApplicationLauncher::Command> commands
        = ApplicationLauncher::commands(entry, actionId, match.urls(), &error);
    // The manager passes the reason on to the front end, which shows it to the user.
    if (commands.isEmpty() || !ApplicationLauncher::start(commands, &error)) {
        context.reportRunFailure(QStringLiteral("cannot start %1: %2").arg(entry.name, error));
    }
}

ORV_PLUGIN_CLASS_WITH_JSON(ApplicationsRunner, "applications.json")

#include "applicationsrunner.moc"
