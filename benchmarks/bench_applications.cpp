// The applications runner's index over 2,000 generated desktop files.
//
// Build: ApplicationIndex::build over the folder (listing, parsing every file in the current locale,
// checking the command lines, preparing the search fields), median of 5 builds. Baseline: only
// reading every file's bytes (QFile::readAll), which any index has to do.
//
// Query: ApplicationIndex::search with the runner's limit of 30 matches, over 120 queries (prefixes
// of 1 to 6 letters, inner text, executable names, two words, misses), each timed on its own, 25
// rounds; the figure is the median of the single timings. Baseline: a plain linear scan of the same
// names with QString::contains(query, Qt::CaseInsensitive), collecting the matching indices, timed
// the same way. The index does more (four kinds of field, ranking, sorting), so a ratio above 1 is
// expected; the target is a median query of at most 1 ms. The median and slowest query of each kind
// are shown as well, since a query's worst case matters as much as the typical one.
//
// An argument sets the number of files instead of 2,000 (say 10000, to see how queries grow).

#include "applicationindex.h"
#include "desktopcorpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int s_defaultFileCount = 2000;
const char *const s_kinds[] = { "prefix", "inside a word", "executable", "two words", "miss" };
const int s_kindCount = 5; // makeQueries() cycles through the kinds in this order
const int s_limit = 30; // the runner's limit
const qint64 s_targetNs = 1000000;

using BenchCorpus::nameOf;
using BenchCorpus::word;

QStringList makeQueries()
{
    QStringList queries;
    for (int i = 0; i < 24; ++i) {
        const QString name = nameOf(i * 83);
        queries << name.left(1 + i % 6); // prefixes
        queries << name.mid(2, 4); // inside a word
        queries << QString::fromLatin1(word(i)).toLower() + QStringLiteral("-"); // executable names
        queries << name.section(QLatin1Char(' '), 0, 1).left(name.indexOf(QLatin1Char(' ')) + 3); // two words
        queries << QStringLiteral("zq%1x").arg(i); // misses
    }
    return queries;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int s_fileCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : s_defaultFileCount;
    QTemporaryDir temp;
    if (!temp.isValid()) {
        return 1;
    }
    const QString folder = temp.filePath(QStringLiteral("applications"));
    if (!BenchCorpus::writeFolder(folder, s_fileCount)) {
        return 1;
    }

    // Build.
    std::vector<qint64> buildNs;
    std::vector<qint64> readNs;
    ApplicationIndex index;
    qint64 bytes = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        ApplicationIndex built;
        built.build({ folder }, {});
        buildNs.push_back(timer.nsecsElapsed());
        if (round == 0) {
            index = built;
        }

        timer.restart();
        bytes = 0;
        for (const QString &name : QDir(folder).entryList({ QStringLiteral("*.desktop") }, QDir::Files)) {
            QFile file(folder + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly)) {
                bytes += file.readAll().size();
            }
        }
        readNs.push_back(timer.nsecsElapsed());
    }
    if (index.entries().size() != s_fileCount) {
        std::printf("index holds %d entries, expected %d\n", int(index.entries().size()), s_fileCount);
        return 1;
    }

    // Queries.
    QStringList names;
    for (const ApplicationEntry &entry : index.entries()) {
        names.append(entry.name);
    }
    const QStringList queries = makeQueries();
    std::vector<qint64> queryNs;
    std::vector<qint64> kindNs[s_kindCount];
    std::vector<qint64> scanNs;
    qint64 hits = 0;
    qint64 scanHits = 0;
    for (int round = 0; round < 25; ++round) {
        for (int q = 0; q < queries.size(); ++q) {
            const QString &query = queries.at(q);
            QElapsedTimer timer;
            timer.start();
            hits += index.search(query, s_limit).size();
            queryNs.push_back(timer.nsecsElapsed());
            kindNs[q % s_kindCount].push_back(queryNs.back());

            timer.restart();
            std::vector<int> found;
            for (int i = 0, n = names.size(); i < n; ++i) {
                if (names.at(i).contains(query, Qt::CaseInsensitive)) {
                    found.push_back(i);
                }
            }
            scanNs.push_back(timer.nsecsElapsed());
            scanHits += qint64(found.size());
        }
    }

    const qint64 build = median(buildNs);
    const qint64 read = median(readNs);
    const qint64 query = median(queryNs);
    const qint64 scan = median(scanNs);
    std::printf("applications index over %d desktop files (%.1f MB)\n", s_fileCount, bytes / 1e6);
    std::printf("build:  %8.2f ms median   baseline (read the files only): %8.2f ms   ratio %.2f\n",
        build / 1e6, read / 1e6, double(build) / double(read));
    std::printf("query:  %8.1f us median   baseline (linear QString::contains over the names): %8.1f us   "
                "ratio %.2f\n",
        query / 1e3, scan / 1e3, double(query) / double(scan));
    std::printf("        %lld ranked hits (limit %d), %lld baseline hits, %d queries x 25 rounds; slowest "
                "query %.1f us\n",
        hits, s_limit, scanHits, int(queries.size()),
        *std::max_element(queryNs.begin(), queryNs.end()) / 1e3);
    for (int kind = 0; kind < s_kindCount; ++kind) {
        std::printf("        %-14s median %8.1f us   slowest %8.1f us\n", s_kinds[kind],
            median(kindNs[kind]) / 1e3, *std::max_element(kindNs[kind].begin(), kindNs[kind].end()) / 1e3);
    }
    std::printf(
        "target: query median <= %.1f ms: %s\n", s_targetNs / 1e6, query <= s_targetNs ? "met" : "NOT met");
    return 0;
}
