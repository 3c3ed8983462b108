// The bookmarks runner's search over 10,000 bookmarks: what match() does for a query once the
// browsers' files are read, from the query text to the ranked hits with their matched ranges. The
// bookmarks are generated (titles of several words, addresses on a few hundred hosts) and read
// through the runner's own reader of Chromium's Bookmarks file.
//
// Baseline: a linear scan of the same titles and addresses with QString::contains()
// (case-insensitive), the least any search by title and address does. The ratio is the cost of the
// matcher's grading (words in any order, word starts, accents, typos) over that.
//
// Each sample times a batch of searches and divides; the figure is the median of the samples.
// Target: at most 1 ms per search.

#include "bookmarks.h"

#include "../benchtiming.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int s_bookmarks = 10000;
constexpr int s_samples = 101;
constexpr int s_batch = 5;
constexpr double s_targetNs = 1e6;

template<typename F> double medianNs(F f)
{
    return Bench::medianNs(f, s_samples, s_batch);
}

QByteArray generatedFile()
{
    const char *words[] = { "Debian", "Wiki", "Qt", "Documentation", "Rust", "Python", "Tutorial", "Recipe",
        "News", "Weather", "Forum", "Guide", "Release", "Notes", "Linux", "Kernel", "Music", "Video", "Map",
        "Bank", "Shop", "Travel", "Café", "Garden", "Review", "Blog", "Search", "Mail", "Calendar",
        "Photos" };
    const int wordCount = 30;
    QJsonArray folders;
    for (int f = 0; f < 50; ++f) {
        QJsonArray children;
        for (int i = 0; i < s_bookmarks / 50; ++i) {
            const int n = f * (s_bookmarks / 50) + i;
            const QString title = QString::fromUtf8(words[n % wordCount]) + QLatin1Char(' ')
                + QString::fromUtf8(words[(n / wordCount + 3) % wordCount]) + QLatin1Char(' ')
                + QString::fromUtf8(words[(n / 7 + 11) % wordCount]) + QStringLiteral(" #")
                + QString::number(n);
            const QString url = QStringLiteral("https://www.site%1.example.org/%2/page%3.html")
                                    .arg(n % 300)
                                    .arg(QString::fromUtf8(words[(n / 3) % wordCount]).toLower())
                                    .arg(n);
            children.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("url") },
                { QStringLiteral("name"), title }, { QStringLiteral("url"), url } });
        }
        folders.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("folder") },
            { QStringLiteral("name"), QStringLiteral("Folder %1").arg(f) },
            { QStringLiteral("children"), children } });
    }
    const QJsonObject roots { { QStringLiteral("bookmark_bar"),
        QJsonObject { { QStringLiteral("type"), QStringLiteral("folder") },
            { QStringLiteral("children"), folders } } } };
    return QJsonDocument(QJsonObject { { QStringLiteral("roots"), roots }, { QStringLiteral("version"), 1 } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main()
{
    const QVector<Bookmark> bookmarks
        = Bookmarks::parseChromiumBookmarks(generatedFile(), QStringLiteral("Chromium"));
    const BookmarksIndex index(bookmarks);
    std::vector<QString> texts;
    for (int i = 0; i < index.size(); ++i) {
        texts.push_back(index.text(i) + QLatin1Char('\n') + index.urlText(i));
    }

    std::printf("bookmarks: %d bookmarks\n", index.size());
    bool ok = index.size() == s_bookmarks;
    double worst = 0;
    for (const char *text :
        { "debian wiki", "qt", "kernel release notes", "cafe", "site42", "documentaton" }) {
        const QString query = QString::fromUtf8(text);
        int hits = 0;
        int baselineHits = 0;
        const double searchNs = medianNs([&] { hits = index.search(query, 20).size(); });
        const QString first = query.section(QLatin1Char(' '), 0, 0);
        const double baselineNs = medianNs([&] {
            baselineHits = 0;
            for (const QString &t : texts) {
                baselineHits += t.contains(first, Qt::CaseInsensitive) ? 1 : 0;
            }
        });
        worst = std::max(worst, searchNs);
        std::printf("bookmarks: match \"%s\": %.0f us (%d hits); baseline contains(\"%s\") %.0f us (%d); "
                    "ratio %.1f\n",
            text, searchNs / 1000, hits, qPrintable(first), baselineNs / 1000, baselineHits,
            searchNs / baselineNs);
        ok = ok && hits > 0;
    }
    std::printf("bookmarks: worst match %.0f us; target <= %.0f us: %s\n", worst / 1000, s_targetNs / 1000,
        worst <= s_targetNs ? "target met" : "NOT met");
    return ok ? 0 : 1;
}
