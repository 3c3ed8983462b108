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

enum MatchKind { NoMatch = -1, Inside = 0, WordStart = 1, Prefix = 2, Equal = 3 };

// Separates the fields of Searchable::others; no text typed or read from a desktop file holds it
// after folding (control characters are dropped from queries).
const QChar s_separator(0x1f);

quint64 charMask(const QString &text)
{
    quint64 mask = 0;
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != s_separator) {
            mask |= quint64(1) << (c.unicode() & 63);
        }
    }
    return mask;
}

bool isWordStart(const QString &text, int pos)
{
    return pos == 0 || !text.at(pos - 1).isLetterOrNumber();
}

MatchKind matchKind(const QString &text, const QString &query, bool allowInside)
{
    if (text.size() < query.size()) {
        return NoMatch;
    }
    if (text.startsWith(query)) {
        return text.size() == query.size() ? Equal : Prefix;
    }
    int pos = text.indexOf(query, 1);
    if (pos < 0) {
        return NoMatch;
    }
    for (; pos >= 0; pos = text.indexOf(query, pos + 1)) {
        if (isWordStart(text, pos)) {
            return WordStart;
        }
    }
    return allowInside ? Inside : NoMatch;
}

// The best kind of match in any of the separated fields of @p fields.
MatchKind fieldsMatchKind(const QString &fields, const QString &query, bool allowInside)
{
    MatchKind best = NoMatch;
    for (int pos = fields.indexOf(query); pos >= 0; pos = fields.indexOf(query, pos + 1)) {
        MatchKind kind;
        if (pos == 0 || fields.at(pos - 1) == s_separator) {
            const int end = pos + query.size();
            if (end == fields.size() || fields.at(end) == s_separator) {
                return Equal;
            }
            kind = Prefix;
        } else if (!fields.at(pos - 1).isLetterOrNumber()) {
            kind = WordStart;
        } else {
            kind = allowInside ? Inside : NoMatch;
        }
        best = std::max(best, kind);
    }
    return best;
}

// True when each of @p words starts some word of @p text.
bool wordsStartWords(const QString &text, const QStringList &words)
{
    return std::all_of(words.cbegin(), words.cend(),
        [&text](const QString &w) { return matchKind(text, w, false) >= WordStart; });
}

const int s_minInsideLength = 3;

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

void ApplicationIndex::build(
    const QStringList &folders, const QStringList &currentDesktops, const ProblemHandler &onProblem)
{
    m_entries.clear();
    m_searchable.clear();
    m_byPath.clear();
    m_scannedFolders.clear();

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
            entry.storageId = storageId;

            QStringList others = entry.keywords;
            others << entry.genericName << entry.exec.executableName();
            others.removeAll(QString());
            Searchable searchable;
            searchable.name = entry.name.toCaseFolded();
            searchable.others = others.join(s_separator).toCaseFolded();
            searchable.nameMask = charMask(searchable.name);
            searchable.othersMask = charMask(searchable.others);
            m_byPath.insert(path, m_entries.size());
            m_entries.append(entry);
            m_searchable.append(searchable);
        }
    }
}

const ApplicationEntry *ApplicationIndex::entryForPath(const QString &path) const
{
    const auto it = m_byPath.constFind(path);
    return it == m_byPath.cend() ? nullptr : &m_entries.at(it.value());
}

QVector<ApplicationIndex::Hit> ApplicationIndex::search(const QString &query, int limit) const
{
    QString folded;
    for (const QChar c : query) {
        // Control characters never match and must not meet the field separator.
        if (c.unicode() >= 0x20) {
            folded += c;
        }
    }
    folded = folded.toCaseFolded().simplified();
    if (folded.isEmpty() || limit <= 0) {
        return {};
    }
    const bool allowInside = folded.size() >= s_minInsideLength;
    const quint64 queryMask = charMask(folded);
    QStringList words = folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2) {
        words.clear();
    }

    QVector<Hit> hits;
    for (int i = 0, count = m_searchable.size(); i < count; ++i) {
        const Searchable &s = m_searchable.at(i);
        qreal relevance = 0;
        bool exact = false;
        if ((s.nameMask & queryMask) == queryMask) {
            switch (matchKind(s.name, folded, allowInside)) {
            case Equal:
                relevance = 1.0;
                exact = true;
                break;
            case Prefix:
                relevance = 0.9;
                break;
            case WordStart:
                relevance = 0.8;
                break;
            case Inside:
                relevance = 0.5;
                break;
            case NoMatch:
                break;
            }
            if (relevance < 0.75 && !words.isEmpty() && wordsStartWords(s.name, words)) {
                relevance = 0.75;
            }
        }
        if (relevance < 0.7 && (s.othersMask & queryMask) == queryMask) {
            static const qreal byKind[] = { 0.4, 0.6, 0.65, 0.7 };
            const MatchKind kind = fieldsMatchKind(s.others, folded, allowInside);
            if (kind != NoMatch) {
                relevance = std::max(relevance, byKind[kind]);
            }
        }
        if (relevance > 0) {
            // Shorter names first within a rank; never enough to reach the next rank.
            relevance -= 0.0005 * std::min(s.name.size(), 40);
            hits.append(Hit { i, relevance, exact });
        }
    }

    const auto better = [this](const Hit &a, const Hit &b) {
        if (a.relevance != b.relevance) {
            return a.relevance > b.relevance;
        }
        const int byName = m_searchable.at(a.entry).name.compare(m_searchable.at(b.entry).name);
        return byName != 0 ? byName < 0 : m_entries.at(a.entry).storageId < m_entries.at(b.entry).storageId;
    };
    if (hits.size() > limit) {
        std::partial_sort(hits.begin(), hits.begin() + limit, hits.end(), better);
        hits.resize(limit);
    } else {
        std::sort(hits.begin(), hits.end(), better);
    }
    return hits;
}
