/*
 * Turns a desktop file into an ApplicationEntry, or into a verdict why not, and gives back what a
 * built index holds. The texts of a match are cut out of one shared string by the offsets in
 * m_summaries, without touching the disk. entries() goes back to the files: it takes each path
 * from those texts, runs load() on it and keeps the result for later calls. entryForPath() relies
 * on the table filled on the way.
 */
#include "applicationindex.h"

#include <orvdesktopfile.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

bool intersects(const QStringList &a, const QStringList &b)
{
    return std::any_of(a.cbegin(), a.cend(), [&b](const QString &s) { return b.contains(s); });
}

} // namespace

// An absolute path must itself be an executable file; other names are searched for in PATH.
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

// The cheap reasons to skip come before the fields are read. @p entry is written only on Loaded,
// so a caller's object is never left half filled. @p problem must not be null: it is set on
// Invalid, left alone on Skipped, and overwritten on Loaded, with an empty string when no action
// was broken.
ApplicationEntry::LoadResult ApplicationEntry::load(const QString &path, const QStringList &currentDesktops,
    ApplicationEntry *entry, QString *problem, QString *tryExecOut, OrvDesktopFile::ReadStatus *seen)
{
    // The reader never opens anything but a regular file: a FIFO would block it for good.
    OrvDesktopFile::ReadStatus status;
    const OrvDesktopFile file(path, &status);
    // Handed over before the first return, so that the caller learns it for skipped and broken
    // files too.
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
    // An absent or empty list sets no restriction; otherwise one shared name is enough.
    if (!onlyShowIn.isEmpty() && !intersects(onlyShowIn, currentDesktops)) {
        return Skipped;
    }
    if (intersects(group.readEntry("NotShowIn", QStringList()), currentDesktops)) {
        return Skipped;
    }
    const QString tryExec = group.readEntry("TryExec", QString());
    // Told before the check, so that the caller also hears of a program that was not found.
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
    // A list such as "a;;b" leaves an empty keyword. The untranslated list below drops its empty
    // parts as well, so the two compare equal when only such gaps differ.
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
        // An id listed twice keeps its first accepted action.
        if (id.isEmpty() || !file.hasActionGroup(id) || e.action(id)) {
            continue;
        }
        const OrvConfigGroup actionGroup = file.actionGroup(id);
        DesktopAction action;
        action.id = id;
        action.name = actionGroup.readEntry("Name", QString());
        action.icon = actionGroup.readEntry("Icon", QString());
        const QString actionLine = actionGroup.readEntry("Exec", QString());
        // Without a name or a command there is nothing to offer, so the action is dropped
        // silently; only a command line that fails to parse is reported.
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
        // Cleaned first, so that two spellings of one folder, with a doubled slash for instance,
        // compare equal. The first occurrence stays, which keeps the order of precedence.
        const QString folder = QDir::cleanPath(data + QStringLiteral("/applications"));
        if (!folders.contains(folder)) {
            folders.append(folder);
        }
    }
    return folders;
}

QStringList ApplicationIndex::currentDesktops()
{
    // With the variable unset the list is empty: entries with OnlyShowIn are then skipped, and
    // NotShowIn excludes none.
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringView ApplicationIndex::summaryText(int i) const
{
    const int at = m_summaries.at(i).textAt;
    // An entry ends where the next one begins, and the last at the end of the string. With textAt
    // 0 and 40, entry 0 takes characters 0 to 39. The summaries must therefore stay in the order
    // of their texts.
    const int end = i + 1 < m_summaries.size() ? m_summaries.at(i + 1).textAt : m_summaryText.size();
    return QStringView(m_summaryText).mid(at, end - at);
}

QStringView ApplicationIndex::summaryPart(int i, int part) const
{
    const Summary &s = m_summaries.at(i);
    const QStringView text = summaryText(i);
    // The bounds count from the entry's own start, and @p part must be 0 to 3. With subtextAt 7
    // and iconAt 20, part 1 is the 13 characters from 7 to 19.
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
    // The prefix already ends in "/", so the two are joined as they are.
    return folder < 0 ? summaryPart(i, 3).toString() : m_pathPrefixes.at(folder) + summaryPart(i, 3);
}

QString ApplicationIndex::storageId(int i) const
{
    const Summary &s = m_summaries.at(i);
    // The path is the last text of an entry, so everything from idAt on belongs to the id:
    // "kde/foo.desktop" gives "kde-foo.desktop".
    QString id = summaryText(i).mid(s.idAt).toString();
    id.replace(QLatin1Char('/'), QLatin1Char('-'));
    return id;
}

const QVector<ApplicationEntry> &ApplicationIndex::entries() const
{
    Loaded &loaded = *m_loaded;
    // Threads that arrive during the first call wait here until the list is complete; after that
    // it is only read, so no lock is needed.
    std::call_once(loaded.once, [this, &loaded] {
        const QStringList desktops = currentDesktops();
        loaded.entries.reserve(size());
        for (int i = 0; i < size(); ++i) {
            ApplicationEntry entry;
            QString problem;
            if (ApplicationEntry::load(path(i), desktops, &entry, &problem) != ApplicationEntry::Loaded) {
                // A file that no longer loads still gets an entry, so that position i here stays
                // entry i of the index. Starting from a fresh object keeps only the texts the
                // index itself holds.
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
    // This call has to come before the lookup, because it fills byPath. The pointer returned
    // points into the shared list and holds as long as that list lives.
    const QVector<ApplicationEntry> &all = entries();
    const auto it = m_loaded->byPath.constFind(path);
    return it == m_loaded->byPath.cend() ? nullptr : &all.at(it.value());
}
