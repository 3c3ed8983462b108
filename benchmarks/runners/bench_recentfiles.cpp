// The recent files runner's search over a recently-used list of 1,000 files: what match() does for a
// query once the list is read, from the query text to the ranked hits with their matched ranges.
// The list is generated (names of several words and an extension, in a few dozen folders) and
// read through the runner's own XBEL reader, as from disk.
//
// Baseline: a linear scan of the same file names with QString::contains() (case-insensitive), the
// least any search by name does. The ratio is the cost of the matcher's grading (words in any order,
// word starts, folders, accents) over that.
//
// Each sample times a batch of searches and divides; the figure is the median of the samples.
// Target: at most 1 ms per search.

#include "recentfiles.h"

#include "../benchtiming.h"

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int s_files = 1000;
constexpr int s_samples = 201;
constexpr int s_batch = 10;
constexpr double s_targetNs = 1e6;

template<typename F> double medianNs(F f)
{
    return Bench::medianNs(f, s_samples, s_batch);
}

QByteArray generatedList()
{
    const char *words[] = { "report", "budget", "notes", "draft", "invoice", "meeting", "photo", "holiday",
        "summary", "project", "plan", "letter", "scan", "thesis", "chapter", "slides", "minutes", "contract",
        "résumé", "backup" };
    const char *extensions[] = { "pdf", "odt", "ods", "txt", "png", "jpg", "md", "docx" };
    const char *folders[] = { "Documents", "Downloads", "Pictures", "Desktop", "Projects/tern5",
        "Projects/site", "Documents/work", "Documents/taxes", "Music", "Videos" };
    QByteArray xbel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                      "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
                      "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (int i = 0; i < s_files; ++i) {
        const QString name = QString::fromUtf8(words[i % 20]) + QLatin1Char(' ')
            + QString::fromUtf8(words[(i / 20 + 7) % 20]) + QLatin1Char('-') + QString::number(2020 + i % 7)
            + QLatin1Char('.') + QLatin1String(extensions[i % 8]);
        const QString path
            = QStringLiteral("/home/user/") + QLatin1String(folders[(i / 3) % 10]) + QLatin1Char('/') + name;
        xbel += "  <bookmark href=\"" + QUrl::fromLocalFile(path).toEncoded()
            + "\" added=\"2026-12-01T10:00:00.000001Z\" modified=\"2026-12-" + QByteArray::number(10 + i % 18)
            + "T10:" + QByteArray::number(10 + i % 50)
            + ":00.000001Z\" visited=\"2026-12-01T10:00:00.000001Z\">\n"
              "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/>"
              "</metadata></info>\n  </bookmark>\n";
    }
    return xbel + "</xbel>\n";
}

} // namespace

int main()
{
    const QVector<RecentFile> files = RecentFilesList::parse(generatedList());
    const RecentFilesIndex index(files, QStringLiteral("/home/user"));
    std::vector<QString> names;
    for (int i = 0; i < index.size(); ++i) {
        names.push_back(index.name(i));
    }
    const auto exists = [](const QString &) { return true; };

    std::printf("recentfiles: %d files in the list\n", index.size());
    bool ok = index.size() == s_files;
    double worst = 0;
    for (const char *text : { "budget", "meeting notes", "taxes invoice", "resume", "repor", "bugdet" }) {
        const QString query = QString::fromUtf8(text);
        int hits = 0;
        int baselineHits = 0;
        const double searchNs = medianNs([&] { hits = index.search(query, 20, exists).size(); });
        const QString first = query.section(QLatin1Char(' '), 0, 0);
        const double baselineNs = medianNs([&] {
            baselineHits = 0;
            for (const QString &name : names) {
                baselineHits += name.contains(first, Qt::CaseInsensitive) ? 1 : 0;
            }
        });
        worst = std::max(worst, searchNs);
        std::printf("recentfiles: match \"%s\": %.0f us (%d hits); baseline contains(\"%s\") %.0f us (%d); "
                    "ratio %.1f\n",
            text, searchNs / 1000, hits, qPrintable(first), baselineNs / 1000, baselineHits,
            searchNs / baselineNs);
        ok = ok && hits > 0;
    }
    std::printf("recentfiles: worst match %.0f us; target <= %.0f us: %s\n", worst / 1000, s_targetNs / 1000,
        worst <= s_targetNs ? "target met" : "NOT met");
    return ok ? 0 : 1;
}
