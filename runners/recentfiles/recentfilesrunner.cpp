// Finds the files of the desktop's recently-used list by name and folder, and opens them.

#include "recentfilescache.h"

#include <abstractrunner.h>
#include <orvpluginfactory.h>

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QThreadPool>

// Connects the watcher, the cache and the index to the runner interface. A change on disk marks
// the cache stale and starts a read in the background; match() searches whatever index the cache
// hands out, and run() opens the chosen file or its folder after checking that it still exists.
class RecentFilesRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    // At most this many matches per query, the best ones.
    static const int s_maxMatches = 20;

    RecentFilesRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
        , m_cache(std::make_shared<RecentFilesCache>(RecentFilesList::defaultPath()))
        , m_watcher(m_cache->path())
    {
        setObjectName(QStringLiteral("Recent Files"));
        addSyntax(QStringLiteral(":q:"),
            QStringLiteral("Finds recently used files whose name or folder matches :q:"));
        // Theme icons need a GUI application, so without one the action gets an empty icon.
        const bool hasGui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        m_openFolder = addAction(QStringLiteral("openFolder"),
            hasGui ? QIcon::fromTheme(QStringLiteral("document-open-folder")) : QIcon(),
            QStringLiteral("Open Containing Folder"));

        // Each prepare() retries the watches, which picks up a data folder created since the last
        // time and changes missed meanwhile.
        connect(this, &AbstractRunner::prepare, &m_watcher, &RecentFilesWatcher::rearm);
        // The lambdas hold the shared cache and not the runner, so a read still running in the
        // pool keeps the cache alive after the runner is gone. The cache has to be marked stale
        // before the job starts, or index() would find it up to date and read nothing.
        connect(&m_watcher, &RecentFilesWatcher::changed, this, [cache = m_cache] {
            cache->markStale();
            // Read it now, off this thread, so that the next query finds it read.
            QThreadPool::globalInstance()->start([cache] { cache->index(); });
        });
    }

    // Worker thread; may run concurrently with itself. Reads the list only when it changed.
    void match(Lumora::RunnerContext &context) override
    {
        // Holding the pointer keeps this index alive if a newer one replaces it meanwhile. The
        // entry numbers in the hits are valid only for this index.
        const std::shared_ptr<const RecentFilesIndex> index = m_cache->index();
        // Asked after index(), which may have waited for a read of the list while the query was
        // dropped.
        if (!context.isValid()) {
            return;
        }
        const QVector<RecentFilesIndex::Hit> hits = index->search(
            context.query(), s_maxMatches, [](const QString &path) { return QFileInfo::exists(path); });
        const QMimeDatabase mimeDatabase;
        QList<Lumora::QueryMatch> matches;
        for (const RecentFilesIndex::Hit &hit : hits) {
            const RecentFile &file = index->file(hit.entry);
            // The type recorded in the list is preferred. If it is unknown or only the generic
            // default, the file name's extension decides, without opening the file.
            QMimeType mimeType = mimeDatabase.mimeTypeForName(file.mimeType);
            if (!mimeType.isValid() || mimeType.isDefault()) {
                mimeType = mimeDatabase.mimeTypeForFile(file.path, QMimeDatabase::MatchExtension);
            }
            // Built from the cleaned path and not from the URL in the list, so the id does not
            // depend on how the list spelled it.
            const QUrl url = QUrl::fromLocalFile(file.path);
            Lumora::QueryMatch match(this);
            match.setData(url);
            match.setId(url.toString());
            match.setText(index->name(hit.entry));
            match.setSubtext(index->folder(hit.entry));
            match.setMatchedRanges(hit.nameRanges);
            match.setSubtextMatchedRanges(hit.folderRanges);
            match.setIconName(mimeType.iconName());
            match.setMimeType(mimeType.name());
            match.setUrls({ url });
            match.setType(hit.exact ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
            match.setRelevance(hit.relevance);
            match.setActions({ m_openFolder });
            matches.append(match);
        }
        if (!matches.isEmpty()) {
            context.addMatches(matches);
        }
    }

    // Manager's thread: opens the file with its handler, or its folder for the folder action.
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        // The file may have been deleted since the match was made. Data without a local path gives
        // an empty string and is reported the same way.
        const QString path = match.data().toUrl().toLocalFile();
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            context.reportRunFailure(QStringLiteral("%1 no longer exists").arg(path));
            return;
        }
        const bool folder = match.selectedAction() == m_openFolder;
        // For "/home/u/notes.txt" the folder action opens "/home/u".
        const QUrl url = QUrl::fromLocalFile(folder ? QFileInfo(path).path() : path);
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            context.reportRunFailure(QStringLiteral("cannot open %1 without a QGuiApplication").arg(path));
            return;
        }
        if (!QDesktopServices::openUrl(url)) {
            context.reportRunFailure(QStringLiteral("no program could open %1").arg(url.toLocalFile()));
        }
    }

private:
    // Declared before the watcher, which takes its path from the cache when it is constructed.
    const std::shared_ptr<RecentFilesCache> m_cache;
    RecentFilesWatcher m_watcher; // manager's thread
    QAction *m_openFolder = nullptr;
};

ORV_PLUGIN_CLASS_WITH_JSON(RecentFilesRunner, "recentfiles.json")

#include "recentfilesrunner.moc"
