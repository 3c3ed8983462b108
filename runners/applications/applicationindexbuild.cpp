#include "applicationindex.h"
#include "applicationindex_p.h"

#include <orvdesktopfile.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

namespace {

// A build reads a folder's files on several threads (workerThreads()), a chunk at a time, and on one
// only when there are few.
const int s_buildChunk = 256;
const int s_parallelFrom = 64;

// Interns the distinct words of a vocabulary being built: open addressing over their places in one
// string, so that looking a word up allocates nothing.
class WordTable
{
public:
    explicit WordTable(QString *text, QVector<int> *wordAt)
        : m_text(text)
        , m_wordAt(wordAt)
    {
        m_slots.fill(-1, 1024);
    }

    int intern(QStringView word)
    {
        if (2 * (m_wordAt->size()) >= m_slots.size()) {
            grow();
        }
        const int mask = m_slots.size() - 1;
        for (uint slot = qHash(word) & uint(mask);; slot = (slot + 1) & uint(mask)) {
            const int id = m_slots.at(int(slot));
            if (id < 0) {
                const int newId = m_wordAt->size() - 1;
                m_slots[int(slot)] = newId;
                m_text->append(word);
                m_wordAt->append(m_text->size());
                return newId;
            }
            if (wordOf(id) == word) {
                return id;
            }
        }
    }

private:
    QStringView wordOf(int id) const
    {
        return QStringView(*m_text).mid(m_wordAt->at(id), m_wordAt->at(id + 1) - m_wordAt->at(id));
    }
    void grow()
    {
        QVector<int> table(m_slots.size() * 2, -1);
        const int mask = table.size() - 1;
        for (int id = 0; id + 1 < m_wordAt->size(); ++id) {
            uint slot = qHash(wordOf(id)) & uint(mask);
            while (table.at(int(slot)) >= 0) {
                slot = (slot + 1) & uint(mask);
            }
            table[int(slot)] = id;
        }
        m_slots = table;
    }

    QString *m_text;
    QVector<int> *m_wordAt;
    QVector<int> m_slots;
};

// Gives @p held room for the entries still to come, guessed from those of the ones taken: see
// Builder::readFolder().
template<typename Held> void makeRoom(Held &held, int taken, int coming)
{
    if (taken > 0 && coming > 0) {
        const qint64 room = held.size() + qint64(held.size()) * coming / taken * 9 / 8;
        if (held.capacity() < room && room < std::numeric_limits<int>::max() / 2) {
            held.reserve(int(room));
        }
    }
}

} // namespace

int ApplicationIndex::workerThreads()
{
    static const int threads = [] {
        // Qt counts the machine's processors; a process pinned to fewer (a container's share, taskset)
        // gains nothing from more threads than it may use, and each costs memory.
        int processors = QThread::idealThreadCount();
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            processors = std::min(processors, CPU_COUNT(&allowed));
        }
        return std::max(1, std::min(processors, 4));
    }();
    return threads;
}

void ApplicationIndex::Sources::stat(int folder, const QString &name, qint64 *modified, qint64 *size)
{
    struct stat info;
    if (::fstatat(folder, QFile::encodeName(name).constData(), &info, 0) == 0) {
        *modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        *size = S_ISDIR(info.st_mode) ? 0 : qint64(info.st_size);
    } else {
        *modified = *size = -1;
    }
}

/*
 * A build, step by step:
 *   1. the constructor empties the index;
 *   2. readFolder(), for each folder in order: stamp and list it (listFolder()), make room for its
 *      files, pick the files whose ids no earlier file claimed (wantedFiles()), then read and make
 *      searchable each of them on its own (prepare(), a chunk at a time on several threads) and take
 *      them into the index in order (take());
 *   3. finish(): the postings of the vocabulary and of the initial pairs from what each entry holds,
 *      then every table trimmed to its size.
 */
class ApplicationIndex::Builder
{
public:
    Builder(ApplicationIndex *index, const QStringList &currentDesktops, const ProblemHandler &onProblem,
        Sources *sources);

    // Reads the files of @p folder that no earlier folder's file hides; @p last: it is the last one.
    void readFolder(const QString &folder, bool last);
    // Turns what the entries hold into the index's postings.
    void finish();

private:
    // The folder being read.
    struct Listing
    {
        QDir root;
        QString rootPrefix; // its path with a "/" at the end
        int idAt = 0; // where a path's part below the folder begins
        qint16 prefix = -1; // its place in m_pathPrefixes
        bool prefixed = false; // whether it has one
        // The files by their paths below the folder, which the listing's paths all start with (a
        // whole path is kept for any other): a large folder has many.
        QStringList files;

        QString pathOf(int i) const
        {
            const QString &file = files.at(i);
            return QDir::isAbsolutePath(file) ? file : rootPrefix + file;
        }
    };

    // Each file is read and made searchable on its own, a chunk at a time on several threads, and
    // then taken into the index in order. Only what the index keeps, and what the build reports,
    // waits for its turn: a chunk's worth of anything more shows in a small index's memory.
    struct Prepared
    {
        int file = -1; // in files
        QString text; // the summary's
        ApplicationEntry::LoadResult result = ApplicationEntry::Skipped;
        QString problem;
        QString tryExec;
        bool tryExecFound = false;
        OrvDesktopFile::ReadStatus seen; // its modification time and size, as read
        Summary summary;
        Lumora::Matcher::Signature signature;
        Lumora::Matcher::Signature nameSignature;
        Lumora::Matcher::FieldSet set;
    };

    // Stamped before it is listed, so that a change while it is read shows.
    void stampFolder(const QString &path);
    // The folder's sub-folders stamped and its desktop files listed; false when it is not there.
    bool listFolder(const QString &folder, Listing *listing);
    // Room for @p files more entries at once: growing by doubling would hold old and new copies at
    // the same time.
    void reserveFor(int files);
    // The files the folder gives, in order: an id already claimed by an earlier file is not.
    QVector<int> wantedFiles(const Listing &listing, bool last);
    // Reads file @p i of @p listing into @p out. Called on helper threads, concurrently with itself
    // for other files; it reads only what the build does not change while a folder is read.
    void prepare(const Listing &listing, int i, Prepared *out) const;
    // Takes @p p into the index, after every file before it.
    void take(const Listing &listing, Prepared &p);
    // prepare() and take() for @p wanted, a chunk at a time.
    void readFiles(const Listing &listing, const QVector<int> &wanted);
    void makeVocabularyPostings();
    void makeInitialPairPostings();
    void trim();

    ApplicationIndex &m_index;
    const QStringList &m_currentDesktops;
    const ProblemHandler &m_onProblem;
    Sources *const m_sources;
    QHash<QString, int> m_folderIndex;
    WordTable m_words;
    // Per entry, the words it holds (entry i's are m_heldWords[m_heldAt[i], m_heldAt[i + 1])) and the
    // pairs that begin consecutive words, turned into postings at the end.
    QVector<int> m_heldWords;
    QVector<int> m_heldAt { 0 };
    QVector<quint32> m_heldPairs;
    QVector<int> m_heldPairAt { 0 };
    QVector<int> m_entryWords;
    QVector<quint32> m_entryPairs;
    // A file claims its id even when it is hidden or broken: the user's copy decides.
    QSet<QString> m_claimed;
};

ApplicationIndex::Builder::Builder(ApplicationIndex *index, const QStringList &currentDesktops,
    const ProblemHandler &onProblem, Sources *sources)
    : m_index(*index)
    , m_currentDesktops(currentDesktops)
    , m_onProblem(onProblem)
    , m_sources(sources)
    , m_words(&index->m_vocabulary.text, &index->m_vocabulary.wordAt)
{
    if (sources) {
        *sources = Sources();
        sources->builtAt = QDateTime::currentMSecsSinceEpoch() * 1000000;
    }
    ApplicationIndex &x = m_index;
    x.m_summaries.clear();
    x.m_summaryText.clear();
    x.m_fields.clear();
    x.m_signatures.clear();
    x.m_nameSignatures.clear();
    x.m_vocabulary = Vocabulary();
    x.m_initialPairs = InitialPairs();
    x.m_separators.clear();
    x.m_vocabulary.wordAt.append(0);
    x.m_scannedFolders.clear();
    x.m_pathPrefixes.clear();
    x.m_loaded = std::make_shared<Loaded>();
}

void ApplicationIndex::Builder::stampFolder(const QString &path)
{
    if (m_sources) {
        Sources::Folder f;
        f.path = path;
        qint64 size = 0;
        Sources::stat(AT_FDCWD, path, &f.modified, &size);
        m_folderIndex.insert(path, m_sources->folders.size());
        m_sources->folders.append(f);
    }
}

bool ApplicationIndex::Builder::listFolder(const QString &folder, Listing *listing)
{
    ApplicationIndex &x = m_index;
    listing->root = QDir(folder);
    const QDir &root = listing->root;
    stampFolder(root.absolutePath());
    if (!root.exists()) {
        return false;
    }
    x.m_scannedFolders.append(root.absolutePath());
    listing->rootPrefix = root.absolutePath() + QLatin1Char('/');
    listing->idAt = listing->rootPrefix.size();
    listing->prefix = qint16(x.m_pathPrefixes.size());
    if (x.m_pathPrefixes.size() < std::numeric_limits<qint16>::max()) {
        x.m_pathPrefixes.append(listing->rootPrefix);
    }
    listing->prefixed = listing->prefix < x.m_pathPrefixes.size();
    QStringList &files = listing->files;
    QDirIterator it(
        root.absolutePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            if (!info.isSymLink()) {
                x.m_scannedFolders.append(path);
            }
            stampFolder(path);
        } else if (OrvDesktopFile::isDesktopFile(path)) {
            files.append(path.startsWith(listing->rootPrefix) ? path.mid(listing->idAt) : path);
        }
    }
    files.sort();
    return true;
}

void ApplicationIndex::Builder::reserveFor(int files)
{
    ApplicationIndex &x = m_index;
    x.m_summaries.reserve(x.m_summaries.size() + files);
    x.m_fields.reserve(x.m_fields.size() + files);
    x.m_signatures.reserve(x.m_signatures.size() + files);
    x.m_nameSignatures.reserve(x.m_nameSignatures.size() + files);
    m_heldAt.reserve(m_heldAt.size() + files);
    m_heldPairAt.reserve(m_heldPairAt.size() + files);
    if (m_sources) {
        m_sources->files.reserve(m_sources->files.size() + files);
    }
}

QVector<int> ApplicationIndex::Builder::wantedFiles(const Listing &listing, bool last)
{
    const QStringList &files = listing.files;
    QVector<int> wanted;
    wanted.reserve(files.size());
    for (int i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        QString storageId = QDir::isAbsolutePath(file) ? listing.root.relativeFilePath(file) : file;
        storageId.replace(QLatin1Char('/'), QLatin1Char('-'));
        if (m_claimed.contains(storageId)) {
            continue;
        }
        // In the last folder only an id with a "-" can come again (from a sub-folder, which sorts
        // after the file of the same id), so the others need not be kept.
        if (!last || storageId.contains(QLatin1Char('-'))) {
            m_claimed.insert(storageId);
        }
        wanted.append(i);
    }
    return wanted;
}

void ApplicationIndex::Builder::prepare(const Listing &listing, int i, Prepared *out) const
{
    const QString &file = listing.files.at(i);
    const bool whole = QDir::isAbsolutePath(file);
    const QString path = listing.pathOf(i);
    out->file = i;
    ApplicationEntry entry;
    out->result
        = ApplicationEntry::load(path, m_currentDesktops, &entry, &out->problem, &out->tryExec, &out->seen);
    if (m_sources && !out->tryExec.isEmpty()) {
        // Looked for once more here: the answer is cached by the system anyway.
        out->tryExecFound = ApplicationEntry::programExists(out->tryExec);
    }
    if (out->result != ApplicationEntry::Loaded) {
        return;
    }
    using Lumora::Matcher;
    QVector<Matcher::Field> fields {
        Matcher::Field(entry.name, s_nameWeight),
        Matcher::Field(entry.genericName, s_genericNameWeight),
        Matcher::Field(entry.comment, s_commentWeight),
        Matcher::Field(entry.exec.executableName(), s_keywordWeight),
        Matcher::Field(entry.untranslatedName, s_untranslatedNameWeight),
        Matcher::Field(entry.untranslatedGenericName, s_untranslatedWeight),
    };
    fields.reserve(fields.size() + entry.keywords.size() + entry.untranslatedKeywords.size());
    for (const QString &keyword : qAsConst(entry.keywords)) {
        fields.append(Matcher::Field(keyword, s_keywordWeight));
    }
    for (const QString &keyword : qAsConst(entry.untranslatedKeywords)) {
        fields.append(Matcher::Field(keyword, s_untranslatedWeight));
    }
    Summary &summary = out->summary;
    const QString subtext = entry.subtext();
    // The folder's part of the path is kept once for all its files.
    const bool below = listing.prefixed && !whole;
    out->text = entry.name + subtext + entry.icon + (below ? file : path);
    summary.subtextAt = entry.name.size();
    summary.iconAt = summary.subtextAt + subtext.size();
    summary.pathAt = summary.iconAt + entry.icon.size();
    summary.idAt = summary.pathAt + (below || path.size() < listing.idAt ? 0 : listing.idAt);
    summary.folder = below ? listing.prefix : -1;
    summary.subtextField = entry.genericName.isEmpty() ? CommentField : GenericNameField;
    out->signature = Matcher::signature(fields);
    out->nameSignature = Matcher::signature({ fields.at(NameField), fields.at(UntranslatedNameField) });
    out->set = Matcher::FieldSet(fields);
}

void ApplicationIndex::Builder::take(const Listing &listing, Prepared &p)
{
    ApplicationIndex &x = m_index;
    const QString path = listing.pathOf(p.file);
    if (m_sources) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        Sources::File f;
        f.folder = m_folderIndex.value(path.left(slash), -1);
        f.nameAt = m_sources->names.size();
        f.nameSize = path.size() - slash - 1;
        f.modified = p.seen.modifiedNs;
        f.size = p.seen.size;
        if (f.folder >= 0) {
            m_sources->names.append(QStringView(path).mid(slash + 1));
            m_sources->files.append(f);
        }
        if (!p.tryExec.isEmpty()) {
            m_sources->tryExecs.append({ p.tryExec, p.tryExecFound });
        }
    }
    if (!p.problem.isEmpty() && m_onProblem) {
        m_onProblem(path, p.problem);
    }
    if (p.result != ApplicationEntry::Loaded) {
        return;
    }
    p.summary.textAt = x.m_summaryText.size();
    x.m_summaryText += p.text;
    p.text = QString(); // not kept until the chunk is done
    x.m_summaries.append(p.summary);
    x.m_signatures.append(p.signature);
    x.m_nameSignatures.append(p.nameSignature);
    x.m_fields.append(p.set);
    const Lumora::Matcher::FieldSet &set = p.set;

    m_entryWords.clear();
    set.forEachToken([this](QStringView word) { m_entryWords.append(m_words.intern(word)); });
    std::sort(m_entryWords.begin(), m_entryWords.end());
    m_entryWords.erase(std::unique(m_entryWords.begin(), m_entryWords.end()), m_entryWords.end());
    m_heldWords += m_entryWords;
    m_heldAt.append(m_heldWords.size());
    m_entryPairs.clear();
    set.forEachInitialPair([this](QChar first, QChar second) {
        m_entryPairs.append(quint32(first.unicode()) << 16 | second.unicode());
    });
    std::sort(m_entryPairs.begin(), m_entryPairs.end());
    m_entryPairs.erase(std::unique(m_entryPairs.begin(), m_entryPairs.end()), m_entryPairs.end());
    m_heldPairs += m_entryPairs;
    m_heldPairAt.append(m_heldPairs.size());
    for (const QChar c : set.separators()) {
        if (!x.m_separators.contains(c)) {
            x.m_separators.append(c);
        }
    }
}

void ApplicationIndex::Builder::readFiles(const Listing &listing, const QVector<int> &wanted)
{
    const int threads = wanted.size() < s_parallelFrom ? 1 : workerThreads();
    for (int from = 0; from < wanted.size(); from += s_buildChunk) {
        // The words, pairs and texts of the entries still to come get their room between two chunks:
        // growing by doubling in the middle of one would hold the old and the new copy while a
        // chunk's entries wait, and leave up to half of it unused.
        makeRoom(m_heldWords, m_heldAt.size() - 1, wanted.size() - from);
        makeRoom(m_heldPairs, m_heldPairAt.size() - 1, wanted.size() - from);
        makeRoom(m_index.m_summaryText, m_index.m_summaries.size(), wanted.size() - from);
        const int to = std::min(int(wanted.size()), from + s_buildChunk);
        std::vector<Prepared> prepared(size_t(to - from));
        std::atomic<int> next { from };
        const auto work = [&] {
            for (int k = next++; k < to; k = next++) {
                prepare(listing, wanted.at(k), &prepared[size_t(k - from)]);
            }
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < std::min(threads, to - from); ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error &) {
                break; // no more threads to be had: the ones there are, and this one, do it all
            }
        }
        work();
        for (std::thread &helper : helpers) {
            helper.join();
        }
        for (Prepared &p : prepared) {
            take(listing, p);
        }
    }
}

void ApplicationIndex::Builder::readFolder(const QString &folder, bool last)
{
    Listing listing;
    if (!listFolder(folder, &listing)) {
        return;
    }
    reserveFor(listing.files.size());
    const QVector<int> wanted = wantedFiles(listing, last);
    readFiles(listing, wanted);
}

// The postings, word by word; each word's entries come out in ascending order.
void ApplicationIndex::Builder::makeVocabularyPostings()
{
    Vocabulary &vocabulary = m_index.m_vocabulary;
    const int entryCount = m_heldAt.size() - 1;
    const int wordCount = vocabulary.wordAt.size() - 1;
    vocabulary.postingAt.fill(0, wordCount + 1);
    for (const int w : qAsConst(m_heldWords)) {
        ++vocabulary.postingAt[w + 1];
    }
    for (int w = 0; w < wordCount; ++w) {
        vocabulary.postingAt[w + 1] += vocabulary.postingAt.at(w);
    }
    vocabulary.postings.resize(m_heldWords.size());
    {
        QVector<int> next = vocabulary.postingAt;
        for (int e = 0; e < entryCount; ++e) {
            for (int k = m_heldAt.at(e); k < m_heldAt.at(e + 1); ++k) {
                vocabulary.postings[next[m_heldWords.at(k)]++] = e;
            }
        }
    }
    m_heldWords = QVector<int>();
    m_heldAt = QVector<int>();
}

// The same for the pairs.
void ApplicationIndex::Builder::makeInitialPairPostings()
{
    // Every entry taken has its place in both, so either counts them.
    const int entryCount = m_heldPairAt.size() - 1;
    InitialPairs &pairs = m_index.m_initialPairs;
    pairs.keys = m_heldPairs;
    std::sort(pairs.keys.begin(), pairs.keys.end());
    pairs.keys.erase(std::unique(pairs.keys.begin(), pairs.keys.end()), pairs.keys.end());
    const auto keyOf = [&pairs](quint32 pair) {
        return int(std::lower_bound(pairs.keys.cbegin(), pairs.keys.cend(), pair) - pairs.keys.cbegin());
    };
    pairs.postingAt.fill(0, pairs.keys.size() + 1);
    for (const quint32 pair : qAsConst(m_heldPairs)) {
        ++pairs.postingAt[keyOf(pair) + 1];
    }
    for (int k = 0; k < pairs.keys.size(); ++k) {
        pairs.postingAt[k + 1] += pairs.postingAt.at(k);
    }
    pairs.postings.resize(m_heldPairs.size());
    {
        QVector<int> next = pairs.postingAt;
        for (int e = 0; e < entryCount; ++e) {
            for (int k = m_heldPairAt.at(e); k < m_heldPairAt.at(e + 1); ++k) {
                pairs.postings[next[keyOf(m_heldPairs.at(k))]++] = e;
            }
        }
    }
}

void ApplicationIndex::Builder::trim()
{
    ApplicationIndex &x = m_index;
    x.m_initialPairs.keys.squeeze();
    x.m_initialPairs.postingAt.squeeze();
    x.m_separators.squeeze();
    x.m_summaries.squeeze();
    x.m_summaryText.squeeze();
    x.m_fields.squeeze();
    x.m_signatures.squeeze();
    x.m_nameSignatures.squeeze();
    Vocabulary &vocabulary = x.m_vocabulary;
    const int wordCount = vocabulary.wordAt.size() - 1;
    vocabulary.characters.resize(wordCount);
    for (int w = 0; w < wordCount; ++w) {
        vocabulary.characters[w] = Lumora::Matcher::tokenSignature(
            QStringView(vocabulary.text)
                .mid(vocabulary.wordAt.at(w), vocabulary.wordAt.at(w + 1) - vocabulary.wordAt.at(w)))
                                       .characters;
    }
    vocabulary.text.squeeze();
    vocabulary.wordAt.squeeze();
}

void ApplicationIndex::Builder::finish()
{
    m_claimed = QSet<QString>();
    makeVocabularyPostings();
    makeInitialPairPostings();
    trim();
}

void ApplicationIndex::build(const QStringList &folders, const QStringList &currentDesktops,
    const ProblemHandler &onProblem, Sources *sources)
{
    Builder builder(this, currentDesktops, onProblem, sources);
    for (int folderAt = 0; folderAt < folders.size(); ++folderAt) {
        builder.readFolder(folders.at(folderAt), folderAt == folders.size() - 1);
    }
    builder.finish();
}
