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

void ApplicationIndex::build(
    const QStringList &folders, const QStringList &currentDesktops, const ProblemHandler &onProblem)
{
    m_entries.clear();
    m_searchable.clear();
    m_signatures.clear();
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

            using Lumora::Matcher;
            Searchable searchable;
            searchable.fields = {
                Matcher::Field(entry.name, s_nameWeight),
                Matcher::Field(entry.genericName, s_genericNameWeight),
                Matcher::Field(entry.comment, s_commentWeight),
                Matcher::Field(entry.exec.executableName(), s_keywordWeight),
                Matcher::Field(entry.untranslatedName, s_untranslatedNameWeight),
            };
            searchable.subtextField = entry.genericName.isEmpty() ? CommentField : GenericNameField;
            searchable.fields.append(Matcher::Field(entry.untranslatedGenericName, s_untranslatedWeight));
            for (const QString &keyword : qAsConst(entry.keywords)) {
                searchable.fields.append(Matcher::Field(keyword, s_keywordWeight));
            }
            for (const QString &keyword : qAsConst(entry.untranslatedKeywords)) {
                searchable.fields.append(Matcher::Field(keyword, s_untranslatedWeight));
            }
            m_byPath.insert(path, m_entries.size());
            m_entries.append(entry);
            m_signatures.append(Matcher::signature(searchable.fields));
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
        if (!matcher.mayMatch(m_signatures.at(i), fuzzy)) {
            return;
        }
        const Lumora::Matcher::Result result = matcher.rank(m_searchable.at(i).fields, fuzzy);
        if (!result.isMatch()) {
            return;
        }
        const bool byName = result.field == NameField || result.field == UntranslatedNameField;
        // Shorter names first within a rank; never enough to reach the next rank.
        const qreal relevance = result.score - 0.0005 * std::min(m_entries.at(i).name.size(), 40);
        ranked.append(Ranked { i, relevance, byName && result.grade == Lumora::Matcher::Exact });
    };
    const int count = m_searchable.size();
    for (int i = 0; i < count; ++i) {
        rank(i, false);
    }
    // A typo or a subsequence scores below every other grade (by more than the name length takes
    // off), so they matter only when the other grades leave room.
    if (ranked.size() < limit) {
        const int plain = ranked.size();
        for (int i = 0, next = 0; i < count; ++i) {
            if (next < plain && ranked.at(next).entry == i) {
                ++next;
                continue;
            }
            rank(i, true);
        }
    }

    const auto better = [this](const Ranked &a, const Ranked &b) {
        if (a.relevance != b.relevance) {
            return a.relevance > b.relevance;
        }
        const int byName
            = m_entries.at(a.entry).name.compare(m_entries.at(b.entry).name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : m_entries.at(a.entry).storageId < m_entries.at(b.entry).storageId;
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
        const Searchable &s = m_searchable.at(r.entry);
        const Lumora::Matcher::Result result = matcher.match(s.fields);
        hits.append(Hit { r.entry, r.relevance, r.exact, result.ranges.value(NameField),
            result.ranges.value(s.subtextField) });
    }
    return hits;
}
