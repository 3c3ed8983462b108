/*
 * Turns Firefox's and Chromium's bookmark stores into lists of Bookmark values and builds a
 * searchable index from such a list. parseFirefoxProfiles() yields folders, readFirefoxPlaces()
 * takes a database path, and parseChromiumBookmarks() works on JSON already in memory; both
 * bookmark readers pass URLs through isOpenable() and stop at s_maxBookmarks. BookmarksIndex does
 * its preparation in the constructor, filling parallel arrays that share one entry number.
 * search() then only reads them: it filters by signature, ranks, sorts, and works out the matched
 * ranges for the hits it returns.
 */
#include "bookmarks.h"

#include <orvfileutils.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>

namespace Bookmarks {

bool isOpenable(const QUrl &url)
{
    // A QUrl can be valid without a scheme, as a relative reference is, so the scheme needs a test
    // of its own.
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme != QLatin1String("javascript") && scheme != QLatin1String("place");
}

// Collects "Path" and "IsRelative" while inside a [Profile...] section and turns them into a
// folder when the section ends, because the two keys may come in either order. A key given twice
// in a section keeps its last value.
QStringList parseFirefoxProfiles(const QByteArray &ini, const QString &iniFolder)
{
    QStringList profiles;
    QSet<QString> seen;
    bool inProfile = false;
    QString path;
    QString isRelative;
    // Closes the section read so far. With iniFolder "/a/firefox", Path=x.default and IsRelative=1
    // or missing give "/a/firefox/x.default". With IsRelative=0 the same path stays "x.default"
    // and is dropped, since only absolute folders are kept. Both values are cleared so that
    // nothing carries over into the next section.
    const auto finishSection = [&] {
        if (inProfile && !path.isEmpty()) {
            const bool relative = isRelative.isEmpty() ? !path.startsWith(QLatin1Char('/'))
                                                       : isRelative != QLatin1String("0");
            const QString folder = QDir::cleanPath(relative ? iniFolder + QLatin1Char('/') + path : path);
            if (folder.startsWith(QLatin1Char('/')) && !seen.contains(folder)) {
                seen.insert(folder);
                profiles.append(folder);
            }
        }
        path.clear();
        isRelative.clear();
    };
    for (const QByteArray &rawLine : ini.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Must run before inProfile changes: it still describes the section being closed, not
            // the one this header opens.
            finishSection();
            inProfile = line.startsWith(QLatin1String("[Profile"));
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Skips keys of other sections, lines without "=" (indexOf gives -1) and lines with
        // nothing before it (0).
        if (!inProfile || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Path")) {
            path = value;
        } else if (key == QLatin1String("IsRelative")) {
            isRelative = value;
        }
    }
    // No header follows the last section, so it has to be closed here or its profile would be
    // lost.
    finishSection();
    return profiles;
}

// A depth-first walk over "url" nodes and folders. Input that does not parse gives an empty
// document, which has no "roots" object and so ends in an empty list.
QVector<Bookmark> parseChromiumBookmarks(const QByteArray &json, const QString &browser)
{
    QVector<Bookmark> bookmarks;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue roots = document.object().value(QLatin1String("roots"));
    if (!roots.isObject()) {
        return bookmarks;
    }
    // Walked with a stack of our own: a file nested deeply enough would end a recursion. The roots
    // ("bookmark_bar", "other", "synced") are taken in the file's order, children in theirs.
    std::vector<QJsonValue> stack;
    const QJsonObject rootObject = roots.toObject();
    for (const QJsonValue &root : rootObject) {
        stack.push_back(root);
    }
    // The stack is popped from its end, so the roots are reversed to come out in the order they
    // were iterated.
    std::reverse(stack.begin(), stack.end());
    // The limit counts bookmarks taken, not nodes visited; folders and refused URLs do not use it
    // up.
    while (!stack.empty() && bookmarks.size() < s_maxBookmarks) {
        const QJsonObject node = stack.back().toObject();
        stack.pop_back();
        const QString type = node.value(QLatin1String("type")).toString();
        if (type == QLatin1String("url")) {
            // Strict parsing makes a malformed URL invalid instead of repairing it, and
            // isOpenable() then refuses it. A missing "url" becomes an empty, equally invalid one.
            const QUrl url(node.value(QLatin1String("url")).toString(), QUrl::StrictMode);
            if (isOpenable(url)) {
                bookmarks.append(Bookmark { node.value(QLatin1String("name")).toString(), url, browser });
            }
            continue;
        }
        // A root has no type of its own in older files; anything with children is a folder.
        const QJsonArray children = node.value(QLatin1String("children")).toArray();
        // Pushed last to first: for children A, B the stack gets B, then A, so A and everything
        // below it is handled before B.
        for (int i = children.size() - 1; i >= 0; --i) {
            if (children.at(i).isObject()) {
                stack.push_back(children.at(i));
            }
        }
    }
    return bookmarks;
}

namespace {

// Reads the whole source into memory, at most s_maxDatabaseBytes, and writes it to the new place.
// The exists flag is set before the read, so that after a failure the caller can tell an absent
// file from one that could not be copied.
bool copyUntrusted(const QString &from, const QString &to, bool *exists, QString *error)
{
    QByteArray contents;
    QString why;
    *exists = QFile::exists(from);
    if (!OrvFileUtils::readUntrustedFile(from, s_maxDatabaseBytes, &contents, &why)) {
        *error = from + QStringLiteral(": ") + why;
        return false;
    }
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size()) {
        *error = to + QStringLiteral(": ") + out.errorString();
        return false;
    }
    return true;
}

// The text is fetched before its length: sqlite3_column_bytes() then counts the bytes of the UTF-8
// form just produced. SQL NULL becomes a null QString.
QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

} // namespace

// Copies the database and its log, opens the copy and collects the rows. The output list is
// assigned only after the last step succeeded, so a failure leaves the caller's list as it was.
bool readFirefoxPlaces(const QString &placesPath, QVector<Bookmark> *bookmarks, QString *error)
{
    QString why;
    const auto fail = [&](const QString &reason) {
        if (error) {
            *error = reason;
        }
        return false;
    };
    // Declared before the database handle, hence destroyed after it: the connection is closed by
    // the time the folder is removed.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return fail(QStringLiteral("no temporary folder: ") + folder.errorString());
    }
    const QString copy = folder.filePath(QStringLiteral("places.sqlite"));
    bool exists = false;
    // The database before its log: a checkpoint between the two reads then leaves a log that no
    // longer fits the copy, which SQLite ignores, rather than old pages over newer ones.
    if (!copyUntrusted(placesPath, copy, &exists, &why)) {
        return fail(why);
    }
    const QString wal = placesPath + QStringLiteral("-wal");
    // A missing log is normal and ignored. One that exists but cannot be copied is a failure,
    // since the newest changes might be in it. The copy has to be named after the database plus
    // "-wal" for SQLite to find it.
    if (!copyUntrusted(wal, copy + QStringLiteral("-wal"), &exists, &why) && exists) {
        return fail(why);
    }

    sqlite3 *db = nullptr;
    // Our own copy: opened for writing, since replaying the log writes its index beside it.
    const int opened = sqlite3_open_v2(
        QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Set up before the result is checked, because SQLite usually hands out a handle even when
    // opening fails, and that one must be closed too. Closing a null handle does nothing.
    const auto closeDb = qScopeGuard([&db] { sqlite3_close(db); });
    if (opened != SQLITE_OK) {
        return fail(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)));
    }
    // Bookmarks (type 1) with their places; those inside a tag folder (a child of the tags root)
    // are tags, not bookmarks.
    static const char query[] = "SELECT b.title, p.url, p.title FROM moz_bookmarks b"
                                " JOIN moz_places p ON p.id = b.fk"
                                " WHERE b.type = 1 AND b.parent NOT IN (SELECT id FROM moz_bookmarks"
                                " WHERE parent = (SELECT id FROM moz_bookmarks WHERE guid = 'tags________'))"
                                " ORDER BY b.parent, b.position, b.id";
    sqlite3_stmt *statement = nullptr;
    // Opening does not yet read the file's contents, so a file that is no database, or lacks these
    // tables, is first noticed here.
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
        return fail(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    // Created after closeDb and therefore run before it: sqlite3_close() refuses to close a
    // connection that still has an unfinalized statement.
    const auto finalize = qScopeGuard([statement] { sqlite3_finalize(statement); });
    QVector<Bookmark> found;
    int step;
    // The step comes before the size test, so stopping at the limit leaves SQLITE_ROW in step,
    // which the check after the loop accepts as success.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW && found.size() < s_maxBookmarks) {
        const QUrl url(columnText(statement, 1), QUrl::StrictMode);
        if (!isOpenable(url)) {
            continue;
        }
        QString title = columnText(statement, 0);
        // The bookmark's own title wins, then the page's. Both may be empty; BookmarksIndex then
        // shows the URL.
        if (title.isEmpty()) {
            title = columnText(statement, 2);
        }
        found.append(Bookmark { title, url, QStringLiteral("Firefox") });
    }
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        return fail(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    *bookmarks = std::move(found);
    return true;
}

} // namespace Bookmarks

// Each append below happens once per kept bookmark, which keeps the arrays aligned; an entry
// number is valid in all of them.
BookmarksIndex::BookmarksIndex(const QVector<Bookmark> &bookmarks)
{
    QSet<QUrl> seen;
    for (const Bookmark &bookmark : bookmarks) {
        if (seen.contains(bookmark.url)) {
            continue;
        }
        seen.insert(bookmark.url);
        const QString urlText = bookmark.url.toDisplayString();
        const QString title = bookmark.title.trimmed();
        m_bookmarks.append(bookmark);
        m_texts.append(title.isEmpty() ? urlText : title);
        m_urlTexts.append(title.isEmpty() ? QString() : urlText);
        // The order matters: search() takes field 0 as the shown text and field 1 as the URL.
        // Without a title the URL moves into field 0 at full weight and field 1 stays empty.
        const QVector<Lumora::Matcher::Field> fields { Lumora::Matcher::Field(m_texts.constLast(), 1.0),
            Lumora::Matcher::Field(m_urlTexts.constLast(), 0.8) };
        m_signatures.append(Lumora::Matcher::signature(fields));
        m_fields.append(Lumora::Matcher::FieldSet(fields));
    }
}

QVector<BookmarksIndex::Hit> BookmarksIndex::search(const QString &query, int limit) const
{
    const Lumora::Matcher matcher(query);
    if (matcher.isEmpty() || limit <= 0) {
        return {};
    }
    struct Ranked
    {
        int entry;
        qreal relevance;
        bool exact;
    };
    const int count = m_bookmarks.size();
    QVector<Ranked> ranked;
    std::vector<char> seen(count, 0);
    // One pass over the index. The signature test comes first so that entries it rules out are not
    // ranked.
    const auto rank = [&](bool fuzzy) {
        for (int i = 0; i < count; ++i) {
            if (seen[i] || !matcher.mayMatch(m_signatures.at(i), fuzzy)) {
                continue;
            }
            const Lumora::Matcher::Result result = matcher.rank(m_fields.at(i), fuzzy);
            if (result.isMatch()) {
                seen[i] = 1;
                // Relevance is the score scaled down, so 0.5 becomes 0.45. An entry without a
                // title has its URL in field 0 and an empty URL text; the last condition keeps a
                // fully typed URL from counting as an exact title.
                ranked.append(Ranked { i, 0.9 * result.score,
                    result.field == 0 && result.grade == Lumora::Matcher::Exact
                        && !m_urlTexts.at(i).isEmpty() });
            }
        }
    };
    rank(false);
    // Typos and subsequences are for a query that nothing matches plainly: they score below every
    // plain grade, and looking for them costs most of a search.
    if (ranked.isEmpty()) {
        rank(true);
    }
    // A strict total order: the entry number settles the last ties, so results do not depend on
    // the sorting algorithm, neither of which is stable.
    const auto better = [this](const Ranked &a, const Ranked &b) {
        if (a.relevance != b.relevance) {
            return a.relevance > b.relevance;
        }
        // Shorter titles first (the query is more of them), then by title, then in file order.
        const QString &ta = m_texts.at(a.entry);
        const QString &tb = m_texts.at(b.entry);
        if (ta.size() != tb.size()) {
            return ta.size() < tb.size();
        }
        const int byTitle = ta.compare(tb, Qt::CaseInsensitive);
        return byTitle != 0 ? byTitle < 0 : a.entry < b.entry;
    };
    // With 5000 matches and a limit of 10, only the best 10 are put in order and the rest is cut
    // off.
    if (ranked.size() > limit) {
        std::partial_sort(ranked.begin(), ranked.begin() + limit, ranked.end(), better);
        ranked.resize(limit);
    } else {
        std::sort(ranked.begin(), ranked.end(), better);
    }
    QVector<Hit> hits;
    hits.reserve(ranked.size());
    for (const Ranked &r : qAsConst(ranked)) {
        // Ranges are worked out only for the hits that survived the cut. value() gives an empty
        // list where a field has no ranges.
        const Lumora::Matcher::Result result = matcher.match(m_fields.at(r.entry));
        hits.append(Hit { r.entry, r.relevance, r.exact, result.ranges.value(0), result.ranges.value(1) });
    }
    return hits;
}
