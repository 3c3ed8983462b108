// The bookmarks runner's reading of a Chromium "Bookmarks" file (runners/bookmarks/bookmarks.h):
// Bookmarks::parseChromiumBookmarks() and a search of what it found.
//
// Input: the file's bytes (JSON, or anything else).
//
// Checks: every bookmark has an address that may be opened (no script, no browser-internal query)
// and the browser it was read for; there are no more than the most a file gives; and searching for
// a bookmark's title finds it.

#include "fuzzcommon.h"

#include <bookmarks.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), int(size));
    const QVector<Bookmark> bookmarks = Bookmarks::parseChromiumBookmarks(json, QStringLiteral("Chromium"));
    FUZZ_CHECK(bookmarks.size() <= Bookmarks::s_maxBookmarks, QString::number(bookmarks.size()));
    for (const Bookmark &bookmark : bookmarks) {
        FUZZ_CHECK(Bookmarks::isOpenable(bookmark.url), bookmark.url.toString());
        FUZZ_CHECK(bookmark.browser == QLatin1String("Chromium"), Fuzz::show(bookmark.browser));
    }
    const BookmarksIndex index(bookmarks);
    FUZZ_CHECK(index.size() <= bookmarks.size(), QString::number(index.size()));
    if (index.size() > 0) {
        const int last = index.size() - 1;
        const QString text = index.text(last);
        if (!Lumora::Matcher(text).isEmpty()) {
            const QVector<BookmarksIndex::Hit> hits = index.search(text, index.size());
            FUZZ_CHECK(std::any_of(hits.cbegin(), hits.cend(),
                           [last](const BookmarksIndex::Hit &hit) { return hit.entry == last; }),
                Fuzz::show(text));
        }
    }
    return 0;
}
