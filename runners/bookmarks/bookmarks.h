#ifndef BOOKMARKS_H
#define BOOKMARKS_H

#include <matcher.h>
#include <querymatch.h>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

// One bookmark of one browser profile.
struct Bookmark
{
    QString title; // may be empty
    QUrl url;
    QString browser; // "Firefox", "Chromium", "Google Chrome"
};

namespace Bookmarks {

// The most bookmarks taken from one file, and the largest files read.
constexpr int s_maxBookmarks = 200000;
constexpr qint64 s_maxJsonBytes = 64 * 1024 * 1024;
constexpr qint64 s_maxIniBytes = 1024 * 1024;
constexpr qint64 s_maxDatabaseBytes = 512 * 1024 * 1024;

// Whether a bookmark's URL is one to offer: valid, with a scheme, and not a script ("javascript:")
// or a saved search of the browser's own ("place:"), which mean nothing outside it.
bool isOpenable(const QUrl &url);

/*
 * The profile folders a Firefox "profiles.ini" lists, in the order of its [Profile...] sections:
 *
 *   [Profile0]
 *   Name=default-esr
 *   IsRelative=1
 *   Path=abcd1234.default-esr
 *
 * A relative path is taken from @p iniFolder, the folder holding the file; "IsRelative" missing
 * counts as relative for a path that does not start with "/". Paths come cleaned and once each.
 */
QStringList parseFirefoxProfiles(const QByteArray &ini, const QString &iniFolder);

/*
 * The bookmarks of a Chromium "Bookmarks" file (JSON): every node of type "url" under the "roots"
 * object, folders walked in order, with its "name" and "url". Nodes of other shapes are skipped;
 * a file that is not a JSON object gives nothing.
 */
QVector<Bookmark> parseChromiumBookmarks(const QByteArray &json, const QString &browser);

/*
 * The bookmarks of a Firefox profile's "places.sqlite". The browser holds the database locked (and
 * keeps recent changes in "places.sqlite-wal"), so both files are read into a folder of our own
 * and the copy is opened: neither a lock nor a write under way can make this wait, and the newest
 * bookmarks are there. Tag entries are left out. False, with @p error saying why, when the file
 * cannot be read or is no such database.
 */
bool readFirefoxPlaces(const QString &placesPath, QVector<Bookmark> *bookmarks, QString *error = nullptr);

} // namespace Bookmarks

/*
 * Bookmarks ready to be searched by title and URL (Lumora::Matcher, the title counting more). A
 * URL bookmarked more than once (in several profiles or browsers) is kept once, with the first
 * title given for it. Immutable once built; safe to search from several threads at once.
 */
class BookmarksIndex
{
public:
    struct Hit
    {
        int entry;
        qreal relevance;
        bool exact; // the query is the whole title
        QVector<Lumora::TextRange> titleRanges; // in text(entry)
        QVector<Lumora::TextRange> urlRanges; // in urlText(entry)
    };

    BookmarksIndex() = default;
    explicit BookmarksIndex(const QVector<Bookmark> &bookmarks);

    int size() const { return m_bookmarks.size(); }
    const Bookmark &bookmark(int entry) const { return m_bookmarks.at(entry); }
    // The title, or the URL for a bookmark without one.
    QString text(int entry) const { return m_texts.at(entry); }
    // The URL as shown (decoded); empty when text() is already the URL.
    QString urlText(int entry) const { return m_urlTexts.at(entry); }

    // The bookmarks whose title or URL matches @p query, best first, at most @p limit.
    QVector<Hit> search(const QString &query, int limit) const;

private:
    QVector<Bookmark> m_bookmarks;
    QVector<QString> m_texts;
    QVector<QString> m_urlTexts;
    QVector<Lumora::Matcher::FieldSet> m_fields;
    QVector<Lumora::Matcher::Signature> m_signatures;
};

#endif
