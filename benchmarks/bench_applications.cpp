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
//
// "--dump N [FOLDER...]" prints instead every result, with its relevance and matched ranges, of a
// few thousand queries (every one-letter query, prefixes and fragments of the names, typos made of
// them, pairs of words, gibberish) over N generated files, or over the given folders when there are
// any: two builds of the index that must rank alike are compared by their outputs.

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

// Typos of @p word: one character dropped, two neighbours swapped, one replaced, one doubled.
QStringList typosOf(const QString &word)
{
    QStringList typos;
    for (int i = 0; i < word.size(); ++i) {
        typos << QString(word).remove(i, 1);
        QString doubled = word;
        typos << doubled.insert(i, word.at(i));
        QString replaced = word;
        replaced[i] = QChar(u'a' + (word.at(i).unicode() * 7 + i) % 26);
        typos << replaced;
        if (i + 1 < word.size()) {
            QString swapped = word;
            swapped[i] = word.at(i + 1);
            swapped[i + 1] = word.at(i);
            typos << swapped;
        }
    }
    return typos;
}

QStringList dumpQueries(const QStringList &names)
{
    QStringList queries;
    for (char c = 'a'; c <= 'z'; ++c) {
        queries << QString(QLatin1Char(c));
    }
    for (char c = '0'; c <= '9'; ++c) {
        queries << QString(QLatin1Char(c));
    }
    queries << QStringLiteral("\u00e9") << QStringLiteral("\u00df") << QStringLiteral("-")
            << QStringLiteral("2+2") << QStringLiteral("c++") << QStringLiteral("zzxq")
            << QStringLiteral("qwrtpsdf") << QStringLiteral("txt edtor") << QStringLiteral("lo writer")
            << QStringLiteral("gnome terminal") << QStringLiteral("evolucion");
    const int step = std::max(1, int(names.size()) / 150);
    for (int i = 0; i < names.size(); i += step) {
        const QString name = names.at(i).toLower();
        for (int n = 1; n <= std::min(8, int(name.size())); ++n) {
            queries << name.left(n);
        }
        for (int at = 1; at + 3 <= name.size() && at < 6; at += 2) {
            queries << name.mid(at, 3 + at % 3);
        }
        const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            if (word.size() >= 4) {
                queries << typosOf(word).mid(0, 12);
            }
        }
        if (words.size() >= 2) {
            queries << words.at(1) + QLatin1Char(' ') + words.at(0).left(3);
            queries << words.at(0).left(2) + QLatin1Char(' ') + typosOf(words.at(1)).value(1);
        }
        if (i + step < names.size()) {
            queries << name.left(3) + QLatin1Char(' ') + names.at(i + step).toLower().left(4);
        }
    }
    queries.removeDuplicates();
    return queries;
}

void printRanges(const QVector<Lumora::TextRange> &ranges)
{
    for (const Lumora::TextRange &r : ranges) {
        std::printf(" %d+%d", r.start, r.length);
    }
}

int dump(const QStringList &folders)
{
    ApplicationIndex index;
    index.build(folders, ApplicationIndex::currentDesktops());
    QStringList names;
    for (int i = 0; i < index.size(); ++i) {
        names << index.name(i);
    }
    const QStringList queries = dumpQueries(names);
    for (const QString &query : queries) {
        std::printf("? %s\n", qPrintable(query));
        for (const ApplicationIndex::Hit &hit : index.search(query, s_limit)) {
            std::printf(
                "  %s %.6f %d |", qPrintable(index.storageId(hit.entry)), hit.relevance, int(hit.exact));
            printRanges(hit.nameRanges);
            std::printf(" |");
            printRanges(hit.subtextRanges);
            std::printf("\n");
        }
    }
    std::fprintf(stderr, "%d entries, %d queries\n", index.size(), int(queries.size()));
    return 0;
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
    if (argc > 2 && qstrcmp(argv[1], "--dump") == 0) {
        QStringList folders;
        for (int i = 3; i < argc; ++i) {
            folders << QString::fromLocal8Bit(argv[i]);
        }
        QTemporaryDir temp;
        if (folders.isEmpty()) {
            folders << temp.filePath(QStringLiteral("applications"));
            if (!temp.isValid()
                || !BenchCorpus::writeFolder(folders.first(), std::max(1, std::atoi(argv[2])))) {
                return 1;
            }
        }
        return dump(folders);
    }
    if (argc > 3 && qstrcmp(argv[1], "--write") == 0) {
        // "--write N FOLDER": writes the N generated files into FOLDER, for profiling other programs.
        return BenchCorpus::writeFolder(
                   QString::fromLocal8Bit(argv[3]), std::max(1, std::atoi(argv[2])), true)
            ? 0
            : 1;
    }
    if (argc > 3 && qstrcmp(argv[1], "--build") == 0) {
        // "--build N ROUNDS": builds the index over N generated files ROUNDS times, for profiling.
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral("applications"));
        if (!temp.isValid() || !BenchCorpus::writeFolder(folder, std::max(1, std::atoi(argv[2])))) {
            return 1;
        }
        std::vector<qint64> ns;
        for (int round = 0; round < std::max(1, std::atoi(argv[3])); ++round) {
            QElapsedTimer timer;
            timer.start();
            ApplicationIndex index;
            index.build({ folder }, {});
            ns.push_back(timer.nsecsElapsed());
        }
        std::printf("build %8.2f us/file\n", median(ns) / 1e3 / std::max(1, std::atoi(argv[2])));
        return 0;
    }
    if (argc > 3 && qstrcmp(argv[1], "--time") == 0) {
        // "--time N QUERY...": each query's median over N generated files, for profiling one.
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral("applications"));
        if (!temp.isValid() || !BenchCorpus::writeFolder(folder, std::max(1, std::atoi(argv[2])))) {
            return 1;
        }
        ApplicationIndex index;
        index.build({ folder }, {});
        for (int q = 3; q < argc; ++q) {
            const QString query = QString::fromLocal8Bit(argv[q]);
            std::vector<qint64> ns;
            for (int round = 0; round < 200; ++round) {
                QElapsedTimer timer;
                timer.start();
                index.search(query, s_limit);
                ns.push_back(timer.nsecsElapsed());
            }
            std::printf("%-12s %8.1f us\n", qPrintable(query), median(ns) / 1e3);
        }
        return 0;
    }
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
