// Finds the bookmarks of Firefox and of the Chromium browsers by title and address, and opens them.

#include "bookmarkscache.h"

#include <abstractrunner.h>
#include <orvpluginfactory.h>

#include <QDesktopServices>
#include <QGuiApplication>

class BookmarksRunner : public Lumora::AbstractRunner
{
    Q_OBJECT

public:
    // At most this many matches per query, the best ones.
    static const int s_maxMatches = 20;

    BookmarksRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args)
        : Lumora::AbstractRunner(parent, metaData, args)
    {
        setObjectName(QStringLiteral("Bookmarks"));
        addSyntax(QStringLiteral(":q:"),
            QStringLiteral("Finds the browsers' bookmarks whose title or address matches :q:"));
        connect(this, &AbstractRunner::prepare, this, [this] { m_cache.beginSession(); });
    }

    // Worker thread; may run concurrently with itself. The first match of a session looks whether
    // the browsers' files changed, and reads them again only then.
    void match(Lumora::RunnerContext &context) override
    {
        const std::shared_ptr<const BookmarksIndex> index = m_cache.index();
        if (!context.isValid()) {
            return;
        }
        const QVector<BookmarksIndex::Hit> hits = index->search(context.query(), s_maxMatches);
        QList<Lumora::QueryMatch> matches;
        matches.reserve(hits.size());
        for (const BookmarksIndex::Hit &hit : hits) {
            const Bookmark &bookmark = index->bookmark(hit.entry);
            Lumora::QueryMatch match(this);
            match.setData(bookmark.url);
            match.setId(bookmark.url.toString());
            match.setText(index->text(hit.entry));
            match.setSubtext(index->urlText(hit.entry));
            match.setMatchedRanges(hit.titleRanges);
            match.setSubtextMatchedRanges(hit.urlRanges);
            match.setIconName(QStringLiteral("bookmarks"));
            match.setUrls({ bookmark.url });
            match.setType(hit.exact ? Lumora::QueryMatch::ExactMatch : Lumora::QueryMatch::PossibleMatch);
            match.setRelevance(hit.relevance);
            matches.append(match);
        }
        if (!matches.isEmpty()) {
            context.addMatches(matches);
        }
    }

    // Manager's thread: opens the address with the desktop's handler for it (the default browser).
    void run(const Lumora::RunnerContext &context, const Lumora::QueryMatch &match) override
    {
        const QUrl url = match.data().toUrl();
        if (!Bookmarks::isOpenable(url)) {
            context.reportRunFailure(QStringLiteral("the bookmark has no address to open"));
            return;
        }
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            context.reportRunFailure(
                QStringLiteral("cannot open %1 without a QGuiApplication").arg(url.toString()));
            return;
        }
        if (!QDesktopServices::openUrl(url)) {
            context.reportRunFailure(QStringLiteral("no program could open %1").arg(url.toString()));
        }
    }

private:
    BookmarksCache m_cache;
};

ORV_PLUGIN_CLASS_WITH_JSON(BookmarksRunner, "bookmarks.json")

#include "bookmarksrunner.moc"
