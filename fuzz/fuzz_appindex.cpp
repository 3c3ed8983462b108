// The applications runner's index file, loaded as the runner loads it: ApplicationIndexCache::index()
// over a file in the cache's place (its header, checksum, key, the folders, files and TryExec
// programs it records, then ApplicationIndex::readFrom()), building the index again when the file
// does not hold.
//
// The index is built from copies of the test data's desktop files (autotests/data/applications, user
// and system folders) whose times are set well in the past, so that a file recording them holds. At
// start the target builds once and keeps what the cache wrote: the file's header and its records up
// to the index, and the index's own bytes. The first input byte chooses what the rest is:
//   0  the whole file, as it stands;
//   1  the whole file, its checksum set to match (ApplicationIndexCache::reseal());
//   2  the index alone, after the header and records of this process's own build, checksum set:
//      what reaches ApplicationIndex::readFrom() with every check before it passed.
//
// Checks: the cache always gives an index, loaded or built, never both; one built is the index of the
// desktop files (a refused file leaves nothing behind); the index's own bytes in mode 2 load; an index
// loaded from anything answers for every entry and every search, its hits naming entries it has and
// ranges inside the texts shown, and it writes itself out and reads that back to the same bytes.
//
// Seeds: with TERN5_FUZZ_WRITE_SEEDS set to a folder, the target writes there the file of its build in
// modes 0 and 1, its index in mode 2, truncations of both and copies with a field changed, and exits.

#include "fuzzcommon.h"

#include "applicationindex.h"
#include "applicationindexcache.h"
#include "bytestream.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>

#include <cmath>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QStringList s_folders;
QString s_indexFile;
// The file of this process's build: its first bytes (magic, version, byte order), the records
// before the index, and the index.
QByteArray s_header;
QByteArray s_records;
QByteArray s_index;
QByteArray s_file;

const int s_headerBytes = 16;
const int s_checksumBytes = 8;

QByteArray indexBytes(const ApplicationIndex &index, bool *ok)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        ByteWriter writer(&buffer);
        *ok = index.writeTo(writer);
    }
    return bytes;
}

// Copies the files below @p from into @p to, then dates every file and folder there a day back.
void copyFixture(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        FUZZ_CHECK(QFile::copy(source, target), source);
    }
    const struct timespec past[2] = { { ::time(nullptr) - 86400, 0 }, { ::time(nullptr) - 86400, 0 } };
    QStringList paths { to };
    QDirIterator all(to, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        paths.append(all.next());
    }
    for (const QString &path : qAsConst(paths)) {
        FUZZ_CHECK(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, 0) == 0, path);
    }
}

QString show(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.left(48).toHex(' ')) + QStringLiteral(" (%1 bytes)").arg(bytes.size());
}

// Reads an index part's first fields, to change them for seeds: the places of the entry count, the
// texts' total, and the first entry's subtext place, folder, subtext field and field set.
struct IndexLayout
{
    int count = -1;
    int textTotal = -1;
    int subtextAt = -1;
    int folder = -1;
    int subtextField = -1;
    int fieldSet = -1;
};

IndexLayout layoutOf(const QByteArray &index)
{
    IndexLayout layout;
    int at = 0;
    auto int32 = [&]() {
        qint32 value = 0;
        std::memcpy(&value, index.constData() + at, sizeof value);
        at += 4;
        return value;
    };
    const int prefixes = int32();
    for (int i = 0; i < prefixes; ++i) {
        at += 2 * int32();
    }
    layout.count = at;
    int32();
    layout.textTotal = at;
    int32();
    at += 2 * int32(); // the first entry's texts
    layout.subtextAt = at;
    at += 16;
    layout.folder = at;
    at += 2;
    layout.subtextField = at;
    at += 1;
    layout.fieldSet = at + 4;
    return layout;
}

void writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    auto seed = [&folder](const char *name, char mode, const QByteArray &bytes) {
        Fuzz::writeFile(folder + QLatin1Char('/') + QLatin1String(name), QByteArray(1, mode) + bytes);
    };
    seed("file", 0, s_file);
    seed("file-resealed", 1, s_file);
    seed("file-header-only", 1, s_file.left(s_headerBytes + s_checksumBytes));
    seed("file-half", 1, s_file.left(s_file.size() / 2));
    seed("index", 2, s_index);
    seed("index-empty", 2, QByteArray());
    seed("index-quarter", 2, s_index.left(s_index.size() / 4));
    seed("index-half", 2, s_index.left(s_index.size() / 2));
    seed("index-one-short", 2, s_index.chopped(1));
    seed("index-one-over", 2, s_index + '\0');
    const IndexLayout layout = layoutOf(s_index);
    auto changed = [](QByteArray bytes, int at, const QByteArray &value) {
        bytes.replace(at, value.size(), value);
        return bytes;
    };
    const QByteArray huge("\xff\xff\xff\x7f", 4);
    seed("index-count-huge", 2, changed(s_index, layout.count, huge));
    seed("index-count-one-more", 2,
        changed(s_index, layout.count, QByteArray(1, char(s_index.at(layout.count) + 1))));
    seed("index-texts-short", 2,
        changed(s_index, layout.textTotal, QByteArray(1, char(s_index.at(layout.textTotal) - 1))));
    seed("index-subtext-past-end", 2, changed(s_index, layout.subtextAt, huge));
    seed("index-folder-unknown", 2, changed(s_index, layout.folder, QByteArray("\x63\x00", 2)));
    seed("index-subtext-field", 2, changed(s_index, layout.subtextField, QByteArray("\x07", 1)));
    seed("index-fields-count", 2, changed(s_index, layout.fieldSet, huge));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::prepareEnvironment();
    // The index file records the languages and the desktop: the same in every run.
    for (const char *name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "XDG_CURRENT_DESKTOP" }) {
        qunsetenv(name);
    }
    qputenv("LANG", "C.UTF-8");
    static Fuzz::AppArgs args;
    static QCoreApplication app(args.argc, args.argv);

    const QString scratch = Fuzz::scratchDir();
    for (const char *area : { "user", "system" }) {
        const QString to
            = scratch + QStringLiteral("/fixture/") + QLatin1String(area) + QStringLiteral("/applications");
        copyFixture(QStringLiteral(TERN5_FUZZ_APPLICATIONS_DIR "/") + QLatin1String(area)
                + QStringLiteral("/applications"),
            to);
        s_folders.append(to);
    }
    s_indexFile = scratch + QStringLiteral("/applications-index");

    ApplicationIndexCache cache([] { return s_folders; }, s_indexFile);
    const std::shared_ptr<const ApplicationIndex> built = cache.index();
    FUZZ_CHECK(built && built->size() > 0 && cache.buildCount() == 1, QString());
    bool ok = false;
    s_index = indexBytes(*built, &ok);
    FUZZ_CHECK(ok, QStringLiteral("the index cannot be written"));
    s_file = Fuzz::readFile(s_indexFile);
    FUZZ_CHECK(s_file.endsWith(s_index) && s_file.size() > s_headerBytes + s_checksumBytes + s_index.size(),
        QStringLiteral("the cache kept no file of its build: ") + show(s_file));
    s_header = s_file.left(s_headerBytes);
    s_records = s_file.mid(s_headerBytes + s_checksumBytes);
    s_records.chop(s_index.size());

    // The file just written must hold for a second cache, or no input could reach the index.
    ApplicationIndexCache again([] { return s_folders; }, s_indexFile);
    FUZZ_CHECK(
        again.index() && again.loadCount() == 1, QStringLiteral("the file of the build does not load"));

    const QString seeds = qEnvironmentVariable("TERN5_FUZZ_WRITE_SEEDS");
    if (!seeds.isEmpty()) {
        writeSeeds(seeds);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const int mode = data[0] % 3;
    const QByteArray payload(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QByteArray file;
    if (mode == 2) {
        file = s_header + QByteArray(s_checksumBytes, '\0') + s_records + payload;
    } else {
        file = payload;
    }
    if (mode != 0) {
        ApplicationIndexCache::reseal(&file);
    }
    Fuzz::writeFile(s_indexFile, file);

    ApplicationIndexCache cache([] { return s_folders; }, s_indexFile);
    const std::shared_ptr<const ApplicationIndex> index = cache.index();
    FUZZ_CHECK(index, show(payload));
    FUZZ_CHECK(cache.loadCount() + cache.buildCount() == 1,
        QStringLiteral("%1 loads, %2 builds").arg(cache.loadCount()).arg(cache.buildCount()));
    bool ok = false;
    const QByteArray written = indexBytes(*index, &ok);
    FUZZ_CHECK(ok,
        QStringLiteral("a %1 index cannot be written")
            .arg(QLatin1String(cache.loadCount() ? "loaded" : "built")));
    if (cache.buildCount() == 1) {
        FUZZ_CHECK(written == s_index, QStringLiteral("the build differs from the first one"));
        FUZZ_CHECK(
            !(mode == 2 && payload == s_index), QStringLiteral("the index of this build did not load"));
        return 0;
    }

    // Loaded: every entry and search answers within what the index holds.
    for (int i = 0; i < index->size(); ++i) {
        index->name(i);
        index->subtext(i);
        index->icon(i);
        index->path(i);
        index->storageId(i);
    }
    index->scannedFolders();
    for (const QString &query : { QStringLiteral("e"), QStringLiteral("text"), QStringLiteral("edtor"),
             QStringLiteral("te ed"), QStringLiteral("nested"), QStringLiteral("ü") }) {
        for (const ApplicationIndex::Hit &hit : index->search(query, 20)) {
            FUZZ_CHECK(hit.entry >= 0 && hit.entry < index->size(), query);
            FUZZ_CHECK(std::isfinite(hit.relevance), query);
            const int name = index->name(hit.entry).size();
            for (const Lumora::TextRange &range : hit.nameRanges) {
                FUZZ_CHECK(
                    range.start >= 0 && range.length >= 0 && range.start + range.length <= name, query);
            }
            const int subtext = index->subtext(hit.entry).size();
            for (const Lumora::TextRange &range : hit.subtextRanges) {
                FUZZ_CHECK(
                    range.start >= 0 && range.length >= 0 && range.start + range.length <= subtext, query);
            }
        }
    }
    // What it writes reads back as itself.
    QByteArray copy = written;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    ByteReader reader(&buffer);
    ApplicationIndex reread;
    FUZZ_CHECK(reread.readFrom(reader), show(written));
    const QByteArray rewritten = indexBytes(reread, &ok);
    FUZZ_CHECK(ok && rewritten == written, show(written) + QStringLiteral(" vs ") + show(rewritten));
    return 0;
}
