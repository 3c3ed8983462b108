// The recent files runner's reading of the recently-used list (runners/recentfiles/recentfiles.h):
// RecentFilesList::parse() and a search of what it found.
//
// Input: the list's bytes (XBEL as the toolkits write it, or anything else).
//
// Checks: every file has an absolute, clean local path other than "/" and a "file:" URL; no path
// comes twice; the files are ordered most recently used first; and searching for a file's name
// finds that file.

#include "fuzzcommon.h"

#include <recentfiles.h>

#include <QDir>
#include <QSet>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QVector<RecentFile> files = RecentFilesList::parse(bytes);
    FUZZ_CHECK(files.size() <= RecentFilesList::s_maxEntries, QString::number(files.size()));
    QSet<QString> paths;
    for (int i = 0; i < files.size(); ++i) {
        const RecentFile &file = files.at(i);
        FUZZ_CHECK(file.path.startsWith(QLatin1Char('/')) && file.path != QLatin1String("/")
                && QDir::cleanPath(file.path) == file.path,
            Fuzz::show(file.path));
        FUZZ_CHECK(file.url.isLocalFile(), file.url.toString());
        FUZZ_CHECK(!paths.contains(file.path), Fuzz::show(file.path));
        paths.insert(file.path);
        if (i > 0) {
            FUZZ_CHECK(!(files.at(i - 1).used < file.used), Fuzz::show(file.path));
        }
    }
    if (!files.isEmpty()) {
        const RecentFilesIndex index(files, QStringLiteral("/home/user"));
        const int last = index.size() - 1;
        const QString name = index.name(last);
        if (!Lumora::Matcher(name).isEmpty()) {
            const QVector<RecentFilesIndex::Hit> hits = index.search(name, index.size(), {});
            FUZZ_CHECK(std::any_of(hits.cbegin(), hits.cend(),
                           [last](const RecentFilesIndex::Hit &hit) { return hit.entry == last; }),
                Fuzz::show(name));
        }
    }
    return 0;
}
