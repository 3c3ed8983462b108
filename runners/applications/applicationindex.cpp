#include "applicationindex.h"
#include "bytestream.h"

#include <orvdesktopfile.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

namespace {

bool intersects(const QStringList &a, const QStringList &b)
{
    return std::any_of(a.cbegin(), a.cend(), [&b](const QString &s) { return b.contains(s); });
}

// How much a match in each kind of field counts (see the class comment).
const qreal s_nameWeight = 1.0;
const qreal s_untranslatedNameWeight = 0.95;
const qreal s_genericNameWeight = 0.75;
const qreal s_keywordWeight = 0.7;
const qreal s_untranslatedWeight = 0.65;
const qreal s_commentWeight = 0.5;
// The edits a typo may have at most (Lumora::Matcher: 1 for words of 4 to 7 characters, 2 for longer).
const int s_mostTypoEdits = 2;
// A build reads a folder's files on several threads (workerThreads()), a chunk at a time, and on one
// only when there are few.
const int s_buildChunk = 256;
const int s_parallelFrom = 64;

} // namespace

bool ApplicationEntry::programExists(const QString &program)
{
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

const DesktopAction *ApplicationEntry::action(const QString &id) const
{
    for (const DesktopAction &a : actions) {
        if (a.id == id) {
            return &a;
        }
    }
    return nullptr;
}

ApplicationEntry::LoadResult ApplicationEntry::load(const QString &path, const QStringList &currentDesktops,
    ApplicationEntry *entry, QString *problem, QString *tryExecOut, OrvDesktopFile::ReadStatus *seen)
{
    // The reader never opens anything but a regular file: a FIFO would block it for good.
    OrvDesktopFile::ReadStatus status;
    const OrvDesktopFile file(path, &status);
    if (seen) {
        *seen = status;
    }
    switch (status.result) {
    case OrvDesktopFile::ReadStatus::Read:
        break;
    case OrvDesktopFile::ReadStatus::Missing:
    case OrvDesktopFile::ReadStatus::NotRegular:
        return Skipped;
    case OrvDesktopFile::ReadStatus::TooLarge:
        *problem = QStringLiteral("the file is larger than %1 bytes").arg(ApplicationIndex::s_maxFileSize);
        return Invalid;
    case OrvDesktopFile::ReadStatus::Unreadable:
        if (status.size < 0) {
            return Skipped; // nothing there that could be read (a loop of links, say)
        }
        *problem = status.error;
        return Invalid;
    }
    const OrvConfigGroup group = file.desktopGroup();
    if (file.readType() != QLatin1String("Application") || group.readEntry("Hidden", false)
        || file.noDisplay()) {
        return Skipped;
    }
    const QStringList onlyShowIn = group.readEntry("OnlyShowIn", QStringList());
    if (!onlyShowIn.isEmpty() && !intersects(onlyShowIn, currentDesktops)) {
        return Skipped;
    }
    if (intersects(group.readEntry("NotShowIn", QStringList()), currentDesktops)) {
        return Skipped;
    }
    const QString tryExec = group.readEntry("TryExec", QString());
    if (tryExecOut) {
        *tryExecOut = tryExec;
    }
    if (!tryExec.isEmpty() && !programExists(tryExec)) {
        return Skipped;
    }
    const QString commandLine = group.readEntry("Exec", QString());
    if (commandLine.isEmpty()) {
        // Nothing we could start (an entry meant for activation over the bus only).
        return Skipped;
    }

    ApplicationEntry e;
    e.path = path;
    e.name = file.readName();
    if (e.name.isEmpty()) {
        *problem = QStringLiteral("no Name");
        return Invalid;
    }
    e.exec = DesktopExec(commandLine);
    if (!e.exec.isValid()) {
        *problem = QStringLiteral("Exec: ") + e.exec.errorString();
        return Invalid;
    }
    e.genericName = file.readGenericName();
    e.comment = file.readComment();
    e.icon = file.readIcon();
    e.keywords = group.readEntry("Keywords", QStringList());
    e.keywords.removeAll(QString());
    // The entries as they stand, so that an English name still finds the application in German.
    const QString rawName = group.readEntryUntranslated("Name", QString());
    e.untranslatedName = rawName == e.name ? QString() : rawName;
    const QString rawGeneric = group.readEntryUntranslated("GenericName", QString());
    e.untranslatedGenericName = rawGeneric == e.genericName ? QString() : rawGeneric;
    QStringList rawKeywords
        = group.readEntryUntranslated("Keywords", QString()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (rawKeywords != e.keywords) {
        e.untranslatedKeywords = rawKeywords;
    }
    e.workingDirectory = group.readEntry("Path", QString());
    e.terminal = group.readEntry("Terminal", false);

    QStringList brokenActions;
    for (const QString &id : file.readActions()) {
        if (id.isEmpty() || !file.hasActionGroup(id) || e.action(id)) {
            continue;
        }
        const OrvConfigGroup actionGroup = file.actionGroup(id);
        DesktopAction action;
        action.id = id;
        action.name = actionGroup.readEntry("Name", QString());
        action.icon = actionGroup.readEntry("Icon", QString());
        const QString actionLine = actionGroup.readEntry("Exec", QString());
        if (action.name.isEmpty() || actionLine.isEmpty()) {
            continue;
        }
        action.exec = DesktopExec(actionLine);
        if (!action.exec.isValid()) {
            brokenActions.append(
                QStringLiteral("action \"%1\": Exec: %2").arg(id, action.exec.errorString()));
            continue;
        }
        e.actions.append(action);
    }
    *problem = brokenActions.join(QStringLiteral("; "));
    *entry = e;
    return Loaded;
}

QStringList ApplicationIndex::applicationFolders()
{
    QStringList folders;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString folder = QDir::cleanPath(data + QStringLiteral("/applications"));
        if (!folders.contains(folder)) {
            folders.append(folder);
        }
    }
    return folders;
}

QStringList ApplicationIndex::currentDesktops()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

namespace {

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

void ApplicationIndex::build(const QStringList &folders, const QStringList &currentDesktops,
    const ProblemHandler &onProblem, Sources *sources)
{
    if (sources) {
        *sources = Sources();
        sources->builtAt = QDateTime::currentMSecsSinceEpoch() * 1000000;
    }
    QHash<QString, int> folderIndex;
    m_summaries.clear();
    m_summaryText.clear();
    m_fields.clear();
    m_signatures.clear();
    m_nameSignatures.clear();
    m_vocabulary = Vocabulary();
    m_initialPairs = InitialPairs();
    m_separators.clear();
    m_vocabulary.wordAt.append(0);
    m_scannedFolders.clear();
    m_pathPrefixes.clear();
    m_loaded = std::make_shared<Loaded>();
    WordTable words(&m_vocabulary.text, &m_vocabulary.wordAt);
    // Per entry, the words it holds (entry i's are heldWords[heldAt[i], heldAt[i + 1])) and the
    // pairs that begin consecutive words, turned into postings at the end.
    QVector<int> heldWords;
    QVector<int> heldAt { 0 };
    QVector<quint32> heldPairs;
    QVector<int> heldPairAt { 0 };
    QVector<int> entryWords;
    QVector<quint32> entryPairs;

    // A file claims its id even when it is hidden or broken: the user's copy decides.
    QSet<QString> claimed;
    for (int folderAt = 0; folderAt < folders.size(); ++folderAt) {
        const QString &folder = folders.at(folderAt);
        const bool last = folderAt == folders.size() - 1;
        const QDir root(folder);
        // Stamped before it is listed, so that a change while it is read shows.
        const auto stampFolder = [sources, &folderIndex](const QString &path) {
            if (sources) {
                Sources::Folder f;
                f.path = path;
                qint64 size = 0;
                Sources::stat(AT_FDCWD, path, &f.modified, &size);
                folderIndex.insert(path, sources->folders.size());
                sources->folders.append(f);
            }
        };
        stampFolder(root.absolutePath());
        if (!root.exists()) {
            continue;
        }
        m_scannedFolders.append(root.absolutePath());
        const QString rootPrefix = root.absolutePath() + QLatin1Char('/');
        const int idAt = rootPrefix.size();
        const auto prefix = qint16(m_pathPrefixes.size());
        if (m_pathPrefixes.size() < std::numeric_limits<qint16>::max()) {
            m_pathPrefixes.append(rootPrefix);
        }
        const bool prefixed = prefix < m_pathPrefixes.size();
        // The files by their paths below the folder, which the listing's paths all start with (a
        // whole path is kept for any other): a large folder has many.
        QStringList files;
        QDirIterator it(root.absolutePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isDir()) {
                if (!info.isSymLink()) {
                    m_scannedFolders.append(path);
                }
                stampFolder(path);
            } else if (OrvDesktopFile::isDesktopFile(path)) {
                files.append(path.startsWith(rootPrefix) ? path.mid(idAt) : path);
            }
        }
        files.sort();
        // Room for all at once: growing by doubling would hold old and new copies at the same time.
        m_summaries.reserve(m_summaries.size() + files.size());
        m_fields.reserve(m_fields.size() + files.size());
        m_signatures.reserve(m_signatures.size() + files.size());
        m_nameSignatures.reserve(m_nameSignatures.size() + files.size());
        heldAt.reserve(heldAt.size() + files.size());
        heldPairAt.reserve(heldPairAt.size() + files.size());
        if (sources) {
            sources->files.reserve(sources->files.size() + files.size());
        }
        // The files this folder gives, in order: an id already claimed by an earlier file is not.
        QVector<int> wanted;
        wanted.reserve(files.size());
        for (int i = 0; i < files.size(); ++i) {
            const QString &file = files.at(i);
            QString storageId = QDir::isAbsolutePath(file) ? root.relativeFilePath(file) : file;
            storageId.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (claimed.contains(storageId)) {
                continue;
            }
            // In the last folder only an id with a "-" can come again (from a sub-folder, which
            // sorts after the file of the same id), so the others need not be kept.
            if (!last || storageId.contains(QLatin1Char('-'))) {
                claimed.insert(storageId);
            }
            wanted.append(i);
        }

        // Each file is read and made searchable on its own, a chunk at a time on several threads,
        // and then taken into the index in order. Only what the index keeps, and what the build
        // reports, waits for its turn: a chunk's worth of anything more shows in a small index's
        // memory.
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
        const auto pathOf = [&](int i) {
            const QString &file = files.at(i);
            return QDir::isAbsolutePath(file) ? file : rootPrefix + file;
        };
        const auto prepare = [&](int i, Prepared *out) {
            const QString &file = files.at(i);
            const bool whole = QDir::isAbsolutePath(file);
            const QString path = pathOf(i);
            out->file = i;
            ApplicationEntry entry;
            out->result = ApplicationEntry::load(
                path, currentDesktops, &entry, &out->problem, &out->tryExec, &out->seen);
            if (sources && !out->tryExec.isEmpty()) {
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
            const bool below = prefixed && !whole;
            out->text = entry.name + subtext + entry.icon + (below ? file : path);
            summary.subtextAt = entry.name.size();
            summary.iconAt = summary.subtextAt + subtext.size();
            summary.pathAt = summary.iconAt + entry.icon.size();
            summary.idAt = summary.pathAt + (below || path.size() < idAt ? 0 : idAt);
            summary.folder = below ? prefix : -1;
            summary.subtextField = entry.genericName.isEmpty() ? CommentField : GenericNameField;
            out->signature = Matcher::signature(fields);
            out->nameSignature
                = Matcher::signature({ fields.at(NameField), fields.at(UntranslatedNameField) });
            out->set = Matcher::FieldSet(fields);
        };
        const auto take = [&](Prepared &p) {
            const QString path = pathOf(p.file);
            if (sources) {
                const int slash = path.lastIndexOf(QLatin1Char('/'));
                Sources::File f;
                f.folder = folderIndex.value(path.left(slash), -1);
                f.nameAt = sources->names.size();
                f.nameSize = path.size() - slash - 1;
                f.modified = p.seen.modifiedNs;
                f.size = p.seen.size;
                if (f.folder >= 0) {
                    sources->names.append(QStringView(path).mid(slash + 1));
                    sources->files.append(f);
                }
                if (!p.tryExec.isEmpty()) {
                    sources->tryExecs.append({ p.tryExec, p.tryExecFound });
                }
            }
            if (!p.problem.isEmpty() && onProblem) {
                onProblem(path, p.problem);
            }
            if (p.result != ApplicationEntry::Loaded) {
                return;
            }
            p.summary.textAt = m_summaryText.size();
            m_summaryText += p.text;
            p.text = QString(); // not kept until the chunk is done
            m_summaries.append(p.summary);
            m_signatures.append(p.signature);
            m_nameSignatures.append(p.nameSignature);
            m_fields.append(p.set);
            const Lumora::Matcher::FieldSet &set = p.set;

            entryWords.clear();
            set.forEachToken([&](QStringView word) { entryWords.append(words.intern(word)); });
            std::sort(entryWords.begin(), entryWords.end());
            entryWords.erase(std::unique(entryWords.begin(), entryWords.end()), entryWords.end());
            heldWords += entryWords;
            heldAt.append(heldWords.size());
            entryPairs.clear();
            set.forEachInitialPair([&](QChar first, QChar second) {
                entryPairs.append(quint32(first.unicode()) << 16 | second.unicode());
            });
            std::sort(entryPairs.begin(), entryPairs.end());
            entryPairs.erase(std::unique(entryPairs.begin(), entryPairs.end()), entryPairs.end());
            heldPairs += entryPairs;
            heldPairAt.append(heldPairs.size());
            for (const QChar c : set.separators()) {
                if (!m_separators.contains(c)) {
                    m_separators.append(c);
                }
            }
        };
        // The words and pairs of the entries still to come, guessed from those of the ones taken, get
        // their room between two chunks: growing by doubling in the middle of one would hold the old
        // and the new copy while a chunk's entries wait, and leave up to half of it unused.
        const auto makeRoom = [](auto &held, int taken, int coming) {
            if (taken > 0 && coming > 0) {
                const qint64 room = held.size() + qint64(held.size()) * coming / taken * 9 / 8;
                if (held.capacity() < room && room < std::numeric_limits<int>::max() / 2) {
                    held.reserve(int(room));
                }
            }
        };
        const int threads = wanted.size() < s_parallelFrom ? 1 : workerThreads();
        for (int from = 0; from < wanted.size(); from += s_buildChunk) {
            makeRoom(heldWords, heldAt.size() - 1, wanted.size() - from);
            makeRoom(heldPairs, heldPairAt.size() - 1, wanted.size() - from);
            makeRoom(m_summaryText, m_summaries.size(), wanted.size() - from);
            const int to = std::min(int(wanted.size()), from + s_buildChunk);
            std::vector<Prepared> prepared(size_t(to - from));
            std::atomic<int> next { from };
            const auto work = [&] {
                for (int k = next++; k < to; k = next++) {
                    prepare(wanted.at(k), &prepared[size_t(k - from)]);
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
                take(p);
            }
        }
    }

    claimed = QSet<QString>();
    // The postings, word by word; each word's entries come out in ascending order.
    const int entryCount = heldAt.size() - 1;
    const int wordCount = m_vocabulary.wordAt.size() - 1;
    m_vocabulary.postingAt.fill(0, wordCount + 1);
    for (const int w : qAsConst(heldWords)) {
        ++m_vocabulary.postingAt[w + 1];
    }
    for (int w = 0; w < wordCount; ++w) {
        m_vocabulary.postingAt[w + 1] += m_vocabulary.postingAt.at(w);
    }
    m_vocabulary.postings.resize(heldWords.size());
    {
        QVector<int> next = m_vocabulary.postingAt;
        for (int e = 0; e < entryCount; ++e) {
            for (int k = heldAt.at(e); k < heldAt.at(e + 1); ++k) {
                m_vocabulary.postings[next[heldWords.at(k)]++] = e;
            }
        }
    }
    heldWords = QVector<int>();
    heldAt = QVector<int>();
    // The same for the pairs.
    InitialPairs &pairs = m_initialPairs;
    pairs.keys = heldPairs;
    std::sort(pairs.keys.begin(), pairs.keys.end());
    pairs.keys.erase(std::unique(pairs.keys.begin(), pairs.keys.end()), pairs.keys.end());
    const auto keyOf = [&pairs](quint32 pair) {
        return int(std::lower_bound(pairs.keys.cbegin(), pairs.keys.cend(), pair) - pairs.keys.cbegin());
    };
    pairs.postingAt.fill(0, pairs.keys.size() + 1);
    for (const quint32 pair : qAsConst(heldPairs)) {
        ++pairs.postingAt[keyOf(pair) + 1];
    }
    for (int k = 0; k < pairs.keys.size(); ++k) {
        pairs.postingAt[k + 1] += pairs.postingAt.at(k);
    }
    pairs.postings.resize(heldPairs.size());
    {
        QVector<int> next = pairs.postingAt;
        for (int e = 0; e < entryCount; ++e) {
            for (int k = heldPairAt.at(e); k < heldPairAt.at(e + 1); ++k) {
                pairs.postings[next[keyOf(heldPairs.at(k))]++] = e;
            }
        }
    }
    m_initialPairs.keys.squeeze();
    m_initialPairs.postingAt.squeeze();
    m_separators.squeeze();
    m_summaries.squeeze();
    m_summaryText.squeeze();
    m_fields.squeeze();
    m_signatures.squeeze();
    m_nameSignatures.squeeze();
    m_vocabulary.characters.resize(wordCount);
    for (int w = 0; w < wordCount; ++w) {
        m_vocabulary.characters[w] = Lumora::Matcher::tokenSignature(
            QStringView(m_vocabulary.text)
                .mid(m_vocabulary.wordAt.at(w), m_vocabulary.wordAt.at(w + 1) - m_vocabulary.wordAt.at(w)))
                                         .characters;
    }
    m_vocabulary.text.squeeze();
    m_vocabulary.wordAt.squeeze();
}

QStringView ApplicationIndex::summaryText(int i) const
{
    const int at = m_summaries.at(i).textAt;
    const int end = i + 1 < m_summaries.size() ? m_summaries.at(i + 1).textAt : m_summaryText.size();
    return QStringView(m_summaryText).mid(at, end - at);
}

QStringView ApplicationIndex::summaryPart(int i, int part) const
{
    const Summary &s = m_summaries.at(i);
    const QStringView text = summaryText(i);
    const int bounds[] = { 0, s.subtextAt, s.iconAt, s.pathAt, int(text.size()) };
    return text.mid(bounds[part], bounds[part + 1] - bounds[part]);
}

QString ApplicationIndex::name(int i) const
{
    return summaryPart(i, 0).toString();
}

QString ApplicationIndex::subtext(int i) const
{
    return summaryPart(i, 1).toString();
}

QString ApplicationIndex::icon(int i) const
{
    return summaryPart(i, 2).toString();
}

QString ApplicationIndex::path(int i) const
{
    const qint16 folder = m_summaries.at(i).folder;
    return folder < 0 ? summaryPart(i, 3).toString() : m_pathPrefixes.at(folder) + summaryPart(i, 3);
}

QString ApplicationIndex::storageId(int i) const
{
    const Summary &s = m_summaries.at(i);
    QString id = summaryText(i).mid(s.idAt).toString();
    id.replace(QLatin1Char('/'), QLatin1Char('-'));
    return id;
}

const QVector<ApplicationEntry> &ApplicationIndex::entries() const
{
    Loaded &loaded = *m_loaded;
    std::call_once(loaded.once, [this, &loaded] {
        const QStringList desktops = currentDesktops();
        loaded.entries.reserve(size());
        for (int i = 0; i < size(); ++i) {
            ApplicationEntry entry;
            QString problem;
            if (ApplicationEntry::load(path(i), desktops, &entry, &problem) != ApplicationEntry::Loaded) {
                entry = ApplicationEntry();
                entry.name = name(i);
                entry.path = path(i);
                entry.icon = icon(i);
            }
            entry.storageId = storageId(i);
            loaded.byPath.insert(entry.path, i);
            loaded.entries.append(entry);
        }
    });
    return loaded.entries;
}

const ApplicationEntry *ApplicationIndex::entryForPath(const QString &path) const
{
    const QVector<ApplicationEntry> &all = entries();
    const auto it = m_loaded->byPath.constFind(path);
    return it == m_loaded->byPath.cend() ? nullptr : &all.at(it.value());
}

namespace {

// How markPlain() marks an entry: the word may begin a word of it (or match as initials), or it
// occurs only inside words, which makes it a Substring at best.
const char s_insideWord = 1;
const char s_beginsWord = 2;

// The ranges that lie within a text of @p length: all of them, but for an index read from a damaged
// file, whose fields need not be the texts shown.
QVector<Lumora::TextRange> within(QVector<Lumora::TextRange> ranges, int length)
{
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                     [length](const Lumora::TextRange &r) {
                         return r.start < 0 || r.length < 0 || r.start > length
                             || r.length > length - r.start;
                     }),
        ranges.end());
    return ranges;
}

} // namespace

bool ApplicationIndex::markPlain(const QString &word, std::vector<char> *marks) const
{
    // Shorter words match only at the beginnings of words, which the signatures check well enough.
    const int m = word.size();
    if (m < 3) {
        return false;
    }
    // A word of separators could run over several tokens.
    for (const QChar c : word) {
        if (m_separators.contains(c)) {
            return false;
        }
    }
    // Exact, Prefix, WordPrefix and Substring: a token holds it.
    const Vocabulary &v = m_vocabulary;
    const QStringView text(v.text);
    for (int at = text.indexOf(word); at >= 0;) {
        const int w = int(std::upper_bound(v.wordAt.cbegin(), v.wordAt.cend(), at) - v.wordAt.cbegin()) - 1;
        const int wordEnd = v.wordAt.at(w + 1);
        if (at + m <= wordEnd) {
            // The first place in the word: at its start, or nowhere there.
            const char mark = at == v.wordAt.at(w) ? s_beginsWord : s_insideWord;
            for (int p = v.postingAt.at(w); p < v.postingAt.at(w + 1); ++p) {
                char &entry = (*marks)[v.postings.at(p)];
                entry = std::max(entry, mark);
            }
            at = text.indexOf(word, wordEnd);
        } else {
            at = text.indexOf(word, at + 1);
        }
    }
    // Initials: its first character and a later one begin two consecutive words.
    const InitialPairs &pairs = m_initialPairs;
    for (int j = 1; j < m; ++j) {
        if (word.midRef(1, j - 1).contains(word.at(j))) {
            continue; // that pair was looked at
        }
        const quint32 key = quint32(word.at(0).unicode()) << 16 | word.at(j).unicode();
        const auto it = std::lower_bound(pairs.keys.cbegin(), pairs.keys.cend(), key);
        if (it == pairs.keys.cend() || *it != key) {
            continue;
        }
        const int k = int(it - pairs.keys.cbegin());
        for (int p = pairs.postingAt.at(k); p < pairs.postingAt.at(k + 1); ++p) {
            (*marks)[pairs.postings.at(p)] = s_beginsWord;
        }
    }
    return true;
}

void ApplicationIndex::markFuzzy(const QString &word, std::vector<char> *marks) const
{
    const Lumora::Matcher fuzzy(word);
    // A subsequence holds every character of the word, and each one a token lacks costs a typo an
    // edit, of which it has two at most: a token that lacks more is not worth asking the matcher
    // about (most of them are not, and they are asked one at a time).
    const quint64 characters = Lumora::Matcher::tokenSignature(word).characters;
    const Vocabulary &v = m_vocabulary;
    const QStringView text(v.text);
    Lumora::Matcher::Signature signature;
    for (int w = 0; w + 1 < v.wordAt.size(); ++w) {
        signature.characters = v.characters.at(w);
        if (qPopulationCount(characters & ~signature.characters) > s_mostTypoEdits) {
            continue;
        }
        if (fuzzy.mayMatchFuzzily(text.mid(v.wordAt.at(w), v.wordAt.at(w + 1) - v.wordAt.at(w)), signature)) {
            for (int p = v.postingAt.at(w); p < v.postingAt.at(w + 1); ++p) {
                (*marks)[v.postings.at(p)] = 1;
            }
        }
    }
}

QVector<ApplicationIndex::Hit> ApplicationIndex::search(const QString &query, int limit) const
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
    QVector<Ranked> ranked;
    const auto rank = [&](int i, bool fuzzy) {
        const Lumora::Matcher::Result result = matcher.rank(m_fields.at(i), fuzzy);
        if (!result.isMatch()) {
            return;
        }
        const bool byName = result.field == NameField || result.field == UntranslatedNameField;
        // Shorter names first within a rank; never enough to reach the next rank.
        const qreal relevance = result.score - 0.0005 * std::min(m_summaries.at(i).subtextAt, 40);
        ranked.append(Ranked { i, relevance, byName && result.grade == Lumora::Matcher::Exact });
    };
    const int count = m_fields.size();
    // Per word, the entries it may match plainly (empty where the vocabulary cannot tell), and the
    // entries all of them may match.
    const QStringList words = matcher.words();
    std::vector<std::vector<char>> plainByWord(words.size());
    std::vector<char> plain(count, 1);
    for (int k = 0; k < words.size(); ++k) {
        std::vector<char> marks(count, 0);
        if (markPlain(words.at(k), &marks)) {
            for (int i = 0; i < count; ++i) {
                plain[i] = char(plain[i] && marks[i]);
            }
            plainByWord[k] = std::move(marks);
        }
    }
    // Names first: an entry whose names cannot match scores at most what a generic name equal to
    // the query does, and less after the name length is taken off.
    const qreal bestWithoutName = s_genericNameWeight;
    const auto byNames = [&](int i) {
        return plain.at(i) && matcher.mayMatch(m_nameSignatures.at(i), false)
            && matcher.mayMatch(m_signatures.at(i), false);
    };
    int aboveRest = 0;
    for (int i = 0; i < count; ++i) {
        if (byNames(i)) {
            const int before = ranked.size();
            rank(i, false);
            if (ranked.size() > before && ranked.constLast().relevance > bestWithoutName) {
                ++aboveRest;
            }
        }
    }
    if (aboveRest < limit) {
        // With one word, an entry that holds it only inside words of fields other than its names
        // scores at most a substring of a generic name: ranked last, and only when needed.
        const std::vector<char> *inside
            = words.size() == 1 && !plainByWord[0].empty() ? &plainByWord[0] : nullptr;
        const auto rest = [&](int i) {
            return plain.at(i) && !byNames(i) && matcher.mayMatch(m_signatures.at(i), false);
        };
        for (int i = 0; i < count; ++i) {
            if (rest(i) && !(inside && (*inside)[i] == s_insideWord)) {
                rank(i, false);
            }
        }
        if (inside) {
            const qreal bestInside = 0.5 * s_genericNameWeight;
            const int aboveInside = int(std::count_if(ranked.cbegin(), ranked.cend(),
                [bestInside](const Ranked &r) { return r.relevance > bestInside; }));
            if (aboveInside < limit) {
                for (int i = 0; i < count; ++i) {
                    if (rest(i) && (*inside)[i] == s_insideWord) {
                        rank(i, false);
                    }
                }
            }
        }
    }
    // A typo or a subsequence scores below every other grade (by more than the name length takes
    // off), so they matter only when the other grades leave room, and only in entries that hold a
    // word the query may be a typo or a subsequence of.
    if (ranked.size() < limit) {
        // An entry matches when every word matches it, plainly or fuzzily, and one fuzzily.
        std::vector<char> candidate(count, 1);
        std::vector<char> anyFuzzy(count, 0);
        for (int k = 0; k < words.size(); ++k) {
            std::vector<char> marks(count, 0);
            markFuzzy(words.at(k), &marks);
            const std::vector<char> &plainMarks = plainByWord[k];
            for (int i = 0; i < count; ++i) {
                anyFuzzy[i] |= marks[i];
                candidate[i] = char(candidate[i] && (plainMarks.empty() || marks[i] || plainMarks[i]));
            }
        }
        for (int i = 0; i < count; ++i) {
            candidate[i] = char(candidate[i] && anyFuzzy[i]);
        }
        for (const Ranked &r : qAsConst(ranked)) {
            candidate[r.entry] = 0;
        }
        // Names first again, for a query of one word: then an entry whose names cannot match
        // scores at most a subsequence in a generic name. (With several words, one that matches
        // plainly outside the names and one in them give as much as names alone.)
        const int room = limit - ranked.size();
        const qreal bestFuzzyWithoutName = 0.2 * s_genericNameWeight;
        const bool oneWord = matcher.wordCount() == 1;
        const auto fuzzyByNames
            = [&](int i) { return oneWord && matcher.mayMatch(m_nameSignatures.at(i), true); };
        int fuzzyAboveRest = 0;
        for (int i = 0; i < count; ++i) {
            if (candidate.at(i) && fuzzyByNames(i) && matcher.mayMatch(m_signatures.at(i), true)) {
                const int before = ranked.size();
                rank(i, true);
                if (ranked.size() > before && ranked.constLast().relevance > bestFuzzyWithoutName) {
                    ++fuzzyAboveRest;
                }
            }
        }
        if (fuzzyAboveRest < room) {
            for (int i = 0; i < count; ++i) {
                if (candidate.at(i) && !fuzzyByNames(i) && matcher.mayMatch(m_signatures.at(i), true)) {
                    rank(i, true);
                }
            }
        }
    }

    const auto better = [this](const Ranked &a, const Ranked &b) {
        if (a.relevance != b.relevance) {
            return a.relevance > b.relevance;
        }
        const int byName = summaryPart(a.entry, 0).compare(summaryPart(b.entry, 0), Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : storageId(a.entry) < storageId(b.entry);
    };
    if (ranked.size() > limit) {
        std::partial_sort(ranked.begin(), ranked.begin() + limit, ranked.end(), better);
        ranked.resize(limit);
    } else {
        std::sort(ranked.begin(), ranked.end(), better);
    }

    QVector<Hit> hits;
    hits.reserve(ranked.size());
    for (const Ranked &r : qAsConst(ranked)) {
        const Lumora::Matcher::Result result = matcher.match(m_fields.at(r.entry));
        hits.append(Hit { r.entry, r.relevance, r.exact,
            within(result.ranges.value(NameField), summaryPart(r.entry, 0).size()),
            within(
                result.ranges.value(m_summaries.at(r.entry).subtextField), summaryPart(r.entry, 1).size()) });
    }
    return hits;
}

/*
 * writeTo(): the index's members one after the other, in this machine's byte order: counts as 32-bit
 * values, each string as its length and UTF-16 units, each field set as its length and
 * Lumora::Matcher::FieldSet::toData(). readFrom() reads them back through ByteReader, which never
 * reads past the end, and checks that every position points into what it belongs to.
 */
namespace {

// Offsets that run from 0 to @p end without going down, with @p count + 1 of them.
bool isOffsets(const QVector<int> &at, int count, int end)
{
    if (at.size() != count + 1 || at.constFirst() != 0 || at.constLast() != end) {
        return false;
    }
    return std::is_sorted(at.cbegin(), at.cend());
}

bool allBelow(const QVector<int> &values, int bound)
{
    return std::all_of(values.cbegin(), values.cend(), [bound](int v) { return v >= 0 && v < bound; });
}

} // namespace

bool ApplicationIndex::writeTo(ByteWriter &w) const
{
    w.put<qint32>(m_pathPrefixes.size());
    for (const QString &prefix : m_pathPrefixes) {
        w.putString(prefix);
    }
    w.put<qint32>(m_summaries.size());
    w.put<qint32>(m_summaryText.size());
    for (int i = 0; i < m_summaries.size(); ++i) {
        const Summary &s = m_summaries.at(i);
        w.putString(summaryText(i));
        w.put<qint32>(s.subtextAt);
        w.put<qint32>(s.iconAt);
        w.put<qint32>(s.pathAt);
        w.put<qint32>(s.idAt);
        w.put<qint16>(s.folder);
        w.put<quint8>(s.subtextField);
        const QByteArray fields = m_fields.at(i).toData();
        if (fields.isEmpty()) {
            return false;
        }
        w.putBytes(fields);
        w.put<quint64>(m_signatures.at(i).characters);
        w.put<quint64>(m_signatures.at(i).wordStarts);
        w.put<quint64>(m_nameSignatures.at(i).characters);
        w.put<quint64>(m_nameSignatures.at(i).wordStarts);
    }
    w.putString(m_vocabulary.text);
    w.putVector(m_vocabulary.wordAt);
    w.putVector(m_vocabulary.postingAt);
    w.putVector(m_vocabulary.postings);
    w.putVector(m_initialPairs.keys);
    w.putVector(m_initialPairs.postingAt);
    w.putVector(m_initialPairs.postings);
    w.putString(m_separators);
    w.put<qint32>(m_scannedFolders.size());
    for (const QString &folder : m_scannedFolders) {
        w.putString(folder);
    }
    w.flush();
    return w.ok();
}

bool ApplicationIndex::readFrom(ByteReader &r)
{
    *this = ApplicationIndex();
    ApplicationIndex index;
    const int prefixes = r.count(4);
    for (int i = 0; i < prefixes && r.ok(); ++i) {
        index.m_pathPrefixes.append(r.getString());
        if (index.m_pathPrefixes.constLast().contains(QChar(0))) {
            return false;
        }
    }
    if (index.m_pathPrefixes.size() > std::numeric_limits<qint16>::max()) {
        return false;
    }
    // An entry takes far more than 64 bytes, so the count is checked against that.
    const int count = r.count(64);
    // The texts' total length first, so that they are read into a block of their size.
    const int textTotal = r.count(2);
    index.m_summaries.reserve(count);
    index.m_fields.reserve(count);
    index.m_summaryText.reserve(textTotal);
    for (int i = 0; i < count && r.ok(); ++i) {
        Summary s;
        const QString text = r.getString();
        if (index.m_summaryText.size() + text.size() > textTotal) {
            return false;
        }
        s.textAt = index.m_summaryText.size();
        index.m_summaryText += text;
        s.subtextAt = r.get<qint32>();
        s.iconAt = r.get<qint32>();
        s.pathAt = r.get<qint32>();
        s.idAt = r.get<qint32>();
        s.folder = r.get<qint16>();
        s.subtextField = r.get<quint8>();
        if (!(0 <= s.subtextAt && s.subtextAt <= s.iconAt && s.iconAt <= s.pathAt && s.pathAt <= s.idAt
                && s.idAt <= text.size())
            || s.folder < -1 || s.folder >= index.m_pathPrefixes.size()
            || (s.subtextField != GenericNameField && s.subtextField != CommentField)) {
            return false;
        }
        Lumora::Matcher::FieldSet set;
        if (!Lumora::Matcher::FieldSet::fromData(r.getBytes(), &set) || set.size() <= UntranslatedNameField) {
            return false;
        }
        Lumora::Matcher::Signature all;
        all.characters = r.get<quint64>();
        all.wordStarts = r.get<quint64>();
        Lumora::Matcher::Signature names;
        names.characters = r.get<quint64>();
        names.wordStarts = r.get<quint64>();
        index.m_summaries.append(s);
        index.m_fields.append(set);
        index.m_signatures.append(all);
        index.m_nameSignatures.append(names);
    }
    Vocabulary &v = index.m_vocabulary;
    v.text = r.getString();
    v.wordAt = r.getVector<int>();
    v.postingAt = r.getVector<int>();
    v.postings = r.getVector<int>();
    InitialPairs &pairs = index.m_initialPairs;
    pairs.keys = r.getVector<quint32>();
    pairs.postingAt = r.getVector<int>();
    pairs.postings = r.getVector<int>();
    index.m_separators = r.getString();
    const int folders = r.count(4);
    for (int i = 0; i < folders && r.ok(); ++i) {
        index.m_scannedFolders.append(r.getString());
        if (index.m_scannedFolders.constLast().contains(QChar(0))) {
            return false;
        }
    }
    if (!r.ok() || !r.atEnd() || v.wordAt.isEmpty() || index.m_summaryText.size() != textTotal) {
        return false;
    }
    const int words = v.wordAt.size() - 1;
    if (!isOffsets(v.wordAt, words, v.text.size()) || !isOffsets(v.postingAt, words, v.postings.size())
        || !allBelow(v.postings, count)
        || !isOffsets(pairs.postingAt, pairs.keys.size(), pairs.postings.size())
        || !allBelow(pairs.postings, count) || !std::is_sorted(pairs.keys.cbegin(), pairs.keys.cend())) {
        return false;
    }
    v.characters.resize(words);
    for (int w = 0; w < words; ++w) {
        v.characters[w] = Lumora::Matcher::tokenSignature(
            QStringView(v.text).mid(v.wordAt.at(w), v.wordAt.at(w + 1) - v.wordAt.at(w)))
                              .characters;
    }
    *this = index;
    return true;
}
