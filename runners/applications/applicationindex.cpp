#include "applicationindex.h"

#include <orvdesktopfile.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

bool intersects(const QStringList &a, const QStringList &b)
{
    return std::any_of(a.cbegin(), a.cend(), [&b](const QString &s) { return b.contains(s); });
}

bool programExists(const QString &program)
{
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// How much a match in each kind of field counts (see the class comment).
const qreal s_nameWeight = 1.0;
const qreal s_untranslatedNameWeight = 0.95;
const qreal s_genericNameWeight = 0.75;
const qreal s_keywordWeight = 0.7;
const qreal s_untranslatedWeight = 0.65;
const qreal s_commentWeight = 0.5;

// The untranslated value of @p key, when it differs from the translated @p translated.
QString untranslated(const QMap<QString, QString> &raw, const QString &key, const QString &translated)
{
    const QString value = raw.value(key);
    return value == translated ? QString() : value;
}

} // namespace

const DesktopAction *ApplicationEntry::action(const QString &id) const
{
    for (const DesktopAction &a : actions) {
        if (a.id == id) {
            return &a;
        }
    }
    return nullptr;
}

ApplicationEntry::LoadResult ApplicationEntry::load(
    const QString &path, const QStringList &currentDesktops, ApplicationEntry *entry, QString *problem)
{
    // Never open anything but a regular file: a FIFO would block the reader for good.
    const QFileInfo info(path);
    if (!info.isFile()) {
        return Skipped;
    }
    if (info.size() > ApplicationIndex::s_maxFileSize) {
        *problem = QStringLiteral("the file is larger than %1 bytes").arg(ApplicationIndex::s_maxFileSize);
        return Invalid;
    }

    const OrvDesktopFile file(path);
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
    const QMap<QString, QString> raw = group.entryMap();
    e.untranslatedName = untranslated(raw, QStringLiteral("Name"), e.name);
    e.untranslatedGenericName = untranslated(raw, QStringLiteral("GenericName"), e.genericName);
    QStringList rawKeywords
        = raw.value(QStringLiteral("Keywords")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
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

void ApplicationIndex::build(
    const QStringList &folders, const QStringList &currentDesktops, const ProblemHandler &onProblem)
{
    m_summaries.clear();
    m_fields.clear();
    m_signatures.clear();
    m_nameSignatures.clear();
    m_vocabulary = Vocabulary();
    m_vocabulary.wordAt.append(0);
    m_scannedFolders.clear();
    m_loaded = std::make_shared<Loaded>();
    WordTable words(&m_vocabulary.text, &m_vocabulary.wordAt);
    // Per entry, the words it holds, as (word, entry) pairs turned into postings at the end.
    QVector<QPair<int, int>> holds;
    QVector<int> entryWords;

    // A file claims its id even when it is hidden or broken: the user's copy decides.
    QSet<QString> claimed;
    for (const QString &folder : folders) {
        const QDir root(folder);
        if (!root.exists()) {
            continue;
        }
        m_scannedFolders.append(root.absolutePath());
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
            } else if (OrvDesktopFile::isDesktopFile(path)) {
                files.append(path);
            }
        }
        files.sort();
        const int idAt = root.absolutePath().size() + 1;
        for (const QString &path : qAsConst(files)) {
            QString storageId = root.relativeFilePath(path);
            storageId.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (claimed.contains(storageId)) {
                continue;
            }
            claimed.insert(storageId);

            ApplicationEntry entry;
            QString problem;
            const ApplicationEntry::LoadResult result
                = ApplicationEntry::load(path, currentDesktops, &entry, &problem);
            if (!problem.isEmpty() && onProblem) {
                onProblem(path, problem);
            }
            if (result != ApplicationEntry::Loaded) {
                continue;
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
            const int index = m_summaries.size();
            Summary summary;
            const QString subtext = entry.subtext();
            summary.text = entry.name + subtext + entry.icon + path;
            summary.subtextAt = entry.name.size();
            summary.iconAt = summary.subtextAt + subtext.size();
            summary.pathAt = summary.iconAt + entry.icon.size();
            summary.idAt = summary.pathAt + (path.size() >= idAt ? idAt : 0);
            summary.subtextField = entry.genericName.isEmpty() ? CommentField : GenericNameField;
            summary.text.squeeze();
            m_summaries.append(summary);
            m_signatures.append(Matcher::signature(fields));
            m_nameSignatures.append(
                Matcher::signature({ fields.at(NameField), fields.at(UntranslatedNameField) }));
            const Matcher::FieldSet set(fields);
            m_fields.append(set);

            entryWords.clear();
            set.forEachToken([&](QStringView word) { entryWords.append(words.intern(word)); });
            std::sort(entryWords.begin(), entryWords.end());
            entryWords.erase(std::unique(entryWords.begin(), entryWords.end()), entryWords.end());
            for (const int word : qAsConst(entryWords)) {
                holds.append({ word, index });
            }
        }
    }

    // The postings, word by word; each word's entries come out in ascending order.
    const int wordCount = m_vocabulary.wordAt.size() - 1;
    m_vocabulary.postingAt.fill(0, wordCount + 1);
    for (const QPair<int, int> &h : qAsConst(holds)) {
        ++m_vocabulary.postingAt[h.first + 1];
    }
    for (int w = 0; w < wordCount; ++w) {
        m_vocabulary.postingAt[w + 1] += m_vocabulary.postingAt.at(w);
    }
    m_vocabulary.postings.resize(holds.size());
    QVector<int> next = m_vocabulary.postingAt;
    for (const QPair<int, int> &h : qAsConst(holds)) {
        m_vocabulary.postings[next[h.first]++] = h.second;
    }
    m_summaries.squeeze();
    m_fields.squeeze();
    m_signatures.squeeze();
    m_nameSignatures.squeeze();
    m_vocabulary.text.squeeze();
    m_vocabulary.wordAt.squeeze();
}

QStringView ApplicationIndex::summaryPart(int i, int part) const
{
    const Summary &s = m_summaries.at(i);
    const int bounds[] = { 0, s.subtextAt, s.iconAt, s.pathAt, int(s.text.size()) };
    return QStringView(s.text).mid(bounds[part], bounds[part + 1] - bounds[part]);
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
    return summaryPart(i, 3).toString();
}

QString ApplicationIndex::storageId(int i) const
{
    const Summary &s = m_summaries.at(i);
    QString id = QStringView(s.text).mid(s.idAt).toString();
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
    // Names first: an entry whose names cannot match scores at most what a generic name equal to
    // the query does, and less after the name length is taken off.
    const qreal bestWithoutName = s_genericNameWeight;
    const auto byNames = [&](int i) {
        return matcher.mayMatch(m_nameSignatures.at(i), false) && matcher.mayMatch(m_signatures.at(i), false);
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
        for (int i = 0; i < count; ++i) {
            if (!byNames(i) && matcher.mayMatch(m_signatures.at(i), false)) {
                rank(i, false);
            }
        }
    }
    // A typo or a subsequence scores below every other grade (by more than the name length takes
    // off), so they matter only when the other grades leave room, and only in entries that hold a
    // word the query may be a typo or a subsequence of.
    if (ranked.size() < limit) {
        QVector<bool> candidate(count, false);
        const Vocabulary &v = m_vocabulary;
        const QStringView text(v.text);
        for (int w = 0; w + 1 < v.wordAt.size(); ++w) {
            if (matcher.mayMatchFuzzily(text.mid(v.wordAt.at(w), v.wordAt.at(w + 1) - v.wordAt.at(w)))) {
                for (int p = v.postingAt.at(w); p < v.postingAt.at(w + 1); ++p) {
                    candidate[v.postings.at(p)] = true;
                }
            }
        }
        for (const Ranked &r : qAsConst(ranked)) {
            candidate[r.entry] = false;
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
        hits.append(Hit { r.entry, r.relevance, r.exact, result.ranges.value(NameField),
            result.ranges.value(m_summaries.at(r.entry).subtextField) });
    }
    return hits;
}
