/*
 * Keeps configuration values in three layers: transient values over the user's file over the
 * defaults merged from other files. Persistent writes change the user layer at once and are also
 * recorded as pending changes, which are replayed onto a fresh read of the file at each load and
 * each save. Saving runs under a lock file, so keys that other processes wrote in between survive.
 * When the lock cannot be had, the destructor puts the pending changes into a side file, and a
 * later load or save applies it. Desktop Entry files take a separate, read-only path through the
 * same private class. The methods ending in Locked expect their caller to hold the mutex.
 */
#include "orvconfig.h"
#include "orvconfig_p.h"
#include "orvconfigfile_p.h"
#include "orvconfigformat_p.h"
#include "orvconfiglockfile_p.h"
#include "orvconfigwatcher_p.h"
#include "orvdesktopentries_p.h"
#include "orvdesktopfile.h"
#include "orvlanguages_p.h"
#include "orvlogging_p.h"
#include "orvprintable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlobalStatic>

#include <algorithm>

#include <unistd.h>

namespace {

// Long enough for any other writer to finish, short enough that a hung one does not hang us for good.

const QLatin1String s_globalsName("tern5globals");

// Files whose failure was reported already: one warning per file until it works again.
struct WarnedFiles
{
    // Guards paths for the whole process: each configuration object has a mutex of its own, which
    // does not keep two objects on different threads from warning at the same time.
    QMutex mutex;
    QSet<QString> paths;
};
Q_GLOBAL_STATIC(WarnedFiles, s_warnedFiles)

void warnOnce(
    const QString &path, const QString &what, OrvConfigFormat::Syntax syntax = OrvConfigFormat::Native)
{
    // Null once the global has been destroyed at program exit. A configuration object that is
    // destroyed even later still syncs, and then goes without the warning.
    WarnedFiles *warned = s_warnedFiles();
    if (!warned) {
        return;
    }
    {
        // Held only for the look-up and the insertion. The message is logged after it is released,
        // so a message handler that ends up here again does not block on this mutex.
        QMutexLocker locker(&warned->mutex);
        if (warned->paths.contains(path)) {
            return;
        }
        warned->paths.insert(path);
    }
    qCWarning(ORV_PLATFORM, "%s %s: %s",
        syntax == OrvConfigFormat::Native ? "Configuration file" : "Desktop Entry file",
        qUtf8Printable(orvPrintable(path)), qUtf8Printable(orvPrintable(what)));
}

// Called after a successful write, so that a file which fails again later is reported again
// instead of staying silent for the rest of the process.
void clearWarning(const QString &path)
{
    if (WarnedFiles *warned = s_warnedFiles()) {
        QMutexLocker locker(&warned->mutex);
        warned->paths.remove(path);
    }
}

qint64 maxFileSize(OrvConfigFormat::Syntax syntax)
{
    return syntax == OrvConfigFormat::Native ? OrvConfig::MaxFileSize : OrvDesktopFile::MaxFileSize;
}

// A missing file reads as empty and is no error; one that exists but cannot be read whole is.
bool readTree(const QString &path, OrvConfigFormat::Syntax syntax, OrvConfigTree *tree, QString *error)
{
    // Cleared before anything can fail: a caller that goes on after an error works with an empty
    // tree, not with the values of an earlier read.
    tree->clear();
    QByteArray data;
    switch (OrvConfigFile::read(path, maxFileSize(syntax), &data, error)) {
    case OrvConfigFile::Missing:
        return true;
    case OrvConfigFile::Failed:
        return false;
    case OrvConfigFile::Read:
        break;
    }
    *tree = OrvConfigFormat::parse(data, syntax);
    return true;
}

// Works key by key, not group by group: merging {a=2} into a group holding {a=1, b=1} leaves {a=2,
// b=1}. The tree merged last therefore wins.
void mergeInto(OrvConfigTree &into, const OrvConfigTree &from)
{
    for (auto group = from.cbegin(), end = from.cend(); group != end; ++group) {
        OrvConfigEntryMap &entries = into[group.key()];
        for (auto entry = group->cbegin(), entryEnd = group->cend(); entry != entryEnd; ++entry) {
            entries.insert(entry.key(), entry.value());
        }
    }
}

// A group goes away with its last key, so deleting keys one by one leaves no empty group behind in
// the tree.
void removeEntry(OrvConfigTree &tree, const QStringList &path, const QString &key)
{
    auto group = tree.find(path);
    if (group != tree.end()) {
        group->remove(key);
        if (group->isEmpty()) {
            tree.erase(group);
        }
    }
}

// Relies on the tree's order, in which a path is directly followed by the paths below it: ("A"),
// ("A", "x"), ("B"). The walk can therefore start at the lower bound and stop at the first path
// without the prefix. Groups without entries do not count.
bool hasSubtree(const OrvConfigTree &tree, const QStringList &path)
{
    for (auto it = tree.lowerBound(path); it != tree.cend() && OrvConfigFormat::isPrefix(path, it.key());
         ++it) {
        if (!it->isEmpty()) {
            return true;
        }
    }
    return false;
}

} // namespace

// Only native files are looked up in the standard locations. A Desktop Entry file is named by its
// path, and a relative one is taken from the current directory.
OrvConfigPrivate::OrvConfigPrivate(const QString &fileName, OrvConfig::OpenFlags openFlags,
    QStandardPaths::StandardLocation locationType, OrvConfigFormat::Syntax fileSyntax, bool quietReads)
    : flags(openFlags)
    , type(locationType)
    , syntax(fileSyntax)
    , quiet(quietReads)
{
    if (syntax == OrvConfigFormat::Native) {
        resolve(fileName, type, &name, &filePath);
    } else {
        name = fileName;
        filePath = QFileInfo(fileName).absoluteFilePath();
    }
    QMutexLocker locker(&mutex);
    loadLocked();
}

// An empty name stands for the application's own file: an application called "demo" gets "demorc"
// in the writable location of the given type. An absolute path is only cleaned, so the location
// plays no part in it.
void OrvConfigPrivate::resolve(
    const QString &fileName, QStandardPaths::StandardLocation type, QString *name, QString *path)
{
    *name = fileName.isEmpty() ? QCoreApplication::applicationName() + QLatin1String("rc") : fileName;
    if (QDir::isAbsolutePath(*name)) {
        *path = QDir::cleanPath(*name);
    } else {
        *path = QDir::cleanPath(QStandardPaths::writableLocation(type) + QLatin1Char('/') + *name);
    }
}

// Serves both the first load and reparse(). The pending changes and the transient layer are not
// cleared here, so a reload picks up what others wrote without losing what this object has yet to
// save.
void OrvConfigPrivate::loadLocked()
{
    defaults.clear();
    if (syntax == OrvConfigFormat::DesktopEntry) {
        QByteArray data;
        readError.clear();
        readResult = OrvConfigFile::read(filePath, maxFileSize(syntax), &data, &readError, &seen);
        // Quiet objects keep the failure in readResult and readError without logging it.
        if (readResult == OrvConfigFile::Failed && !quiet) {
            warnOnce(filePath, readError, syntax);
        }
        desktop = OrvDesktopEntries(data, OrvLanguages::current());
        return;
    }
    // Lowest priority first; each file overrides those before it.
    QStringList files;
    const QString writable = QDir::cleanPath(QStandardPaths::writableLocation(type));
    if (flags.testFlag(OrvConfig::CascadeConfig) && !QDir::isAbsolutePath(name)) {
        QStringList systemDirs;
        const QStringList dirs = QStandardPaths::standardLocations(type);
        // The standard locations come with the highest priority first, and prepending reverses
        // them: "/home/u/.config", "/etc/a", "/etc/b" gives "/etc/b", "/etc/a" once the writable
        // one is left out. A directory listed twice keeps its first, higher place.
        for (const QString &dir : dirs) {
            const QString clean = QDir::cleanPath(dir);
            if (clean != writable && !systemDirs.contains(clean)) {
                systemDirs.prepend(clean);
            }
        }
        // The globals of all the system directories go in before the first system file with our
        // own name, so a specific file overrides even the globals of a directory with higher
        // priority.
        if (flags.testFlag(OrvConfig::IncludeGlobals)) {
            for (const QString &dir : qAsConst(systemDirs)) {
                files << dir + QLatin1Char('/') + s_globalsName;
            }
        }
        for (const QString &dir : qAsConst(systemDirs)) {
            files << dir + QLatin1Char('/') + name;
        }
    }
    // Added after the system files, so the user's globals override those too. This one is also
    // read without the cascade and for an absolute file name.
    if (flags.testFlag(OrvConfig::IncludeGlobals)) {
        files << writable + QLatin1Char('/') + s_globalsName;
    }
    for (const QString &file : qAsConst(files)) {
        // An object may be opened on a file that is in this list, such as the globals file itself.
        // Read into the defaults as well, its keys would still be found there after being deleted
        // from the user layer.
        if (file == filePath) {
            continue;
        }
        OrvConfigTree tree;
        QString error;
        if (readTree(file, syntax, &tree, &error)) {
            mergeInto(defaults, tree);
        } else {
            warnOnce(file, error, syntax);
        }
    }

    OrvConfigTree tree;
    QString error;
    // A failed read leaves the tree empty and loading goes on, so the user layer then starts from
    // nothing but side files and pending changes.
    if (!readTree(filePath, syntax, &tree, &error)) {
        warnOnce(filePath, error, syntax);
    }
    // What another process set aside is read as part of the file, and written into it by our next sync.
    QString target;
    bool exists = false;
    if (OrvConfigFile::resolveForWriting(filePath, &target, &exists, &error)) {
        QStringList found;
        applySideFiles(target, tree, &found);
        // Marks the object as changed although it has no changes of its own; otherwise write()
        // would return early and the side files would not be worked into the main file.
        if (!found.isEmpty()) {
            dirty = true;
        }
    }
    // Has to run before the assignment below: it takes the values of our changed keys from the old
    // user layer, which the assignment replaces.
    applyChangesLocked(tree);
    user = tree;
}

namespace {

// The groups of a side file: below each of the last three, the group path of the file it changes.
const QLatin1String s_sideDeletedGroups("Deleted groups");
const QLatin1String s_sideSet("Set");
const QLatin1String s_sideDeleted("Deleted");
const QLatin1String s_sideMerged("Merged");

// Puts the kind of change in front of the group path: "Set" and ("A", "B") become ("Set", "A",
// "B"). applySideFiles() takes it apart again with constFirst() and mid(1).
QStringList under(const QLatin1String &top, const QStringList &path)
{
    return QStringList { QString(top) } + path;
}

} // namespace

/*
 * A side file holds the pending changes, not the values: a key this process merged (launch counts
 * added to) is merged again into whatever the file holds when the side file is applied, so launches
 * that other processes saved in between are kept. Example, for two pending changes:
 *   [Set][LumoraRunnerManager]        enabledCategories=a,b
 *   [Merged][LumoraRunnerManager]     LaunchCounts=<the list of merges, each its kind and arguments>
 * A merge made without a kind cannot be made again elsewhere: its result is set aside as a plain value.
 */
bool OrvConfigPrivate::setAsideLocked(QString *error)
{
    // Nothing pending counts as success, and no side file is written.
    if (!dirty) {
        return true;
    }
    if (syntax != OrvConfigFormat::Native) {
        *error = QStringLiteral("a read-only file has nothing to set aside");
        return false;
    }
    OrvConfigTree side;
    // The numbers 1, 2, 3 only give each deleted group a key of its own; the reader uses the
    // values and ignores the keys.
    int deleted = 0;
    for (const QStringList &group : qAsConst(deletedGroups)) {
        side[{ QString(s_sideDeletedGroups) }].insert(
            QString::number(++deleted), OrvConfigFormat::encodeList(group));
    }
    for (auto changed = changedKeys.cbegin(), end = changedKeys.cend(); changed != end; ++changed) {
        const QStringList &path = changed.key();
        const auto ours = user.constFind(path);
        const auto groupMerges = merges.constFind(path);
        for (const QString &key : *changed) {
            const bool merged = groupMerges != merges.cend() && groupMerges->contains(key);
            const QVector<OrvConfigPendingMerge> pending
                = merged ? groupMerges->value(key) : QVector<OrvConfigPendingMerge>();
            // One merge without a kind is enough to store the key as a plain value, because the
            // merges build on each other and leaving one out of the list would change the result.
            const bool named = merged
                && std::all_of(pending.cbegin(), pending.cend(),
                    [](const OrvConfigPendingMerge &merge) { return !merge.kind.isEmpty(); });
            if (named) {
                QStringList recipes;
                for (const OrvConfigPendingMerge &merge : pending) {
                    // Encoded twice: the kind and its arguments become one string, and the strings
                    // of all merges of this key become the stored value. applySideFiles() decodes
                    // in the opposite order.
                    recipes.append(OrvConfigFormat::encodeList(QStringList { merge.kind } + merge.arguments));
                }
                side[under(s_sideMerged, path)].insert(key, OrvConfigFormat::encodeList(recipes));
            } else if (ours != user.cend() && ours->contains(key)) {
                // Reached by plain writes and by merges that lack a kind. For both, the user layer
                // already holds the final value.
                side[under(s_sideSet, path)].insert(key, ours->value(key));
            } else {
                // A changed key without a value in the user layer is one that was deleted. Only
                // its name matters, so the stored value is empty.
                side[under(s_sideDeleted, path)].insert(key, QString());
            }
        }
    }
    // Can be empty although the object is dirty, namely when loading found side files and nothing
    // was changed since. Those files stay where they are for the next load or save.
    if (!side.isEmpty()) {
        QString target;
        bool exists = false;
        // Follows links as write() and loadLocked() do, so that the side file is filed under the
        // same target they search with.
        if (!OrvConfigFile::resolveForWriting(filePath, &target, &exists, error)) {
            return false;
        }
        if (!exists && !QDir().mkpath(QFileInfo(target).absolutePath())) {
            *error = QStringLiteral("cannot create the folder of ") + target;
            return false;
        }
        QString sidePath;
        if (!OrvConfigFile::writeSideFile(target, OrvConfigFormat::serialize(side), &sidePath, error)) {
            return false;
        }
    }
    // Reached only after the side file is written: every failure above returns with all changes
    // still pending. The user layer keeps its values, so readers of this object see no difference.
    changedKeys.clear();
    deletedGroups.clear();
    merges.clear();
    dirty = false;
    return true;
}

// Applies the files one after the other, each on top of the result of those before it. The paths
// in applied are those whose changes are now in the tree, and write() deletes exactly these.
void OrvConfigPrivate::applySideFiles(const QString &target, OrvConfigTree &tree, QStringList *applied) const
{
    for (const QString &path : OrvConfigFile::sideFiles(target)) {
        QByteArray data;
        QString error;
        // Ours alone: a link or anything but a regular file in its place is not read.
        const OrvConfigFile::ReadResult read = OrvConfigFile::read(
            path, OrvConfig::MaxFileSize, &data, &error, nullptr, OrvFileUtils::Links::Refuse);
        if (read != OrvConfigFile::Read) {
            if (read == OrvConfigFile::Failed) {
                warnOnce(path, QStringLiteral("a side file that is not applied: ") + error);
            }
            // A missing file passes without a warning: another process may have saved and removed
            // it after the list was made.
            continue;
        }
        const OrvConfigTree side = OrvConfigFormat::parse(data, OrvConfigFormat::Native);
        // Changes go into a copy, so a file that turns out to hold an unknown merge half-way
        // through leaves nothing of itself in the tree.
        OrvConfigTree result = tree;
        // Before the other groups, because a side file can delete a group and also set keys that
        // were written into it afterwards. In the other order those keys would be lost.
        for (const QString &stored : side.value({ QString(s_sideDeletedGroups) })) {
            OrvConfigFormat::removeSubtree(
                result, OrvConfigFormat::decodeList(stored, OrvConfigFormat::Native));
        }
        bool known = true;
        for (auto group = side.cbegin(), end = side.cend(); known && group != end; ++group) {
            const QStringList &sidePath = group.key();
            // Entries outside any group have no kind of change to read, and constFirst() below
            // needs at least one element.
            if (sidePath.isEmpty()) {
                continue;
            }
            const QString &what = sidePath.constFirst();
            const QStringList changed = sidePath.mid(1);
            for (auto entry = group->cbegin(), entryEnd = group->cend(); known && entry != entryEnd;
                 ++entry) {
                // The group of deleted groups matches none of these branches; it was dealt with
                // above.
                if (what == s_sideSet) {
                    result[changed].insert(entry.key(), entry.value());
                } else if (what == s_sideDeleted) {
                    removeEntry(result, changed, entry.key());
                } else if (what == s_sideMerged) {
                    // The merge starts from what the file and the earlier side files hold now, not
                    // from the value the other process saw. A key that does not exist starts as an
                    // empty list.
                    const auto current = result.constFind(changed);
                    QStringList value = current != result.cend() && current->contains(entry.key())
                        ? OrvConfigFormat::decodeList(current->value(entry.key()), OrvConfigFormat::Native)
                        : QStringList();
                    for (const QString &recipe :
                        OrvConfigFormat::decodeList(entry.value(), OrvConfigFormat::Native)) {
                        const QStringList parts
                            = OrvConfigFormat::decodeList(recipe, OrvConfigFormat::Native);
                        // An empty recipe and a kind that is not registered in this program both
                        // end up as a null function, and the whole file is then left alone.
                        const OrvConfigGroup::NamedListMerge merge = parts.isEmpty()
                            ? OrvConfigGroup::NamedListMerge()
                            : OrvConfigGroup::registeredListMerge(parts.constFirst());
                        if (!merge) {
                            known = false;
                            // Leaves only the loop over the recipes. The half-merged value is
                            // still inserted below, but known then ends both outer loops and the
                            // copy is dropped.
                            break;
                        }
                        value = merge(value, parts.mid(1));
                    }
                    result[changed].insert(entry.key(), OrvConfigFormat::encodeList(value));
                }
            }
        }
        if (!known) {
            warnOnce(path,
                QStringLiteral(
                    "a side file with a merge this program does not know is left for one that does"));
            // Not added to applied, so write() does not delete the file and its changes stay
            // available.
            continue;
        }
        tree = result;
        applied->append(path);
    }
}

// Replays this object's pending changes onto a tree just read from disk. Keys this object did not
// touch keep the value from the tree, which is how the work of other writers survives.
void OrvConfigPrivate::applyChangesLocked(OrvConfigTree &tree) const
{
    // Deleted groups first: whatever this object wrote into them afterwards is in changedKeys.
    for (const QStringList &group : deletedGroups) {
        OrvConfigFormat::removeSubtree(tree, group);
    }
    for (auto changed = changedKeys.cbegin(), end = changedKeys.cend(); changed != end; ++changed) {
        const auto ours = user.constFind(changed.key());
        const auto groupMerges = merges.constFind(changed.key());
        for (const QString &key : *changed) {
            // Merges are made again on the value in the tree instead of copying ours. If we
            // appended b to "a" while another process saved "a,c", the result is "a,c,b"; copying
            // our "a,b" would lose c.
            if (groupMerges != merges.cend() && groupMerges->contains(key)) {
                const auto group = tree.constFind(changed.key());
                QStringList value;
                if (group != tree.cend() && group->contains(key)) {
                    value = OrvConfigFormat::decodeList(group->value(key), syntax);
                }
                // In the order they were made, since each merge takes the result of the one
                // before.
                for (const OrvConfigPendingMerge &merge : groupMerges->value(key)) {
                    value = merge.apply(value);
                }
                tree[changed.key()].insert(key, OrvConfigFormat::encodeList(value));
            } else if (ours != user.cend() && ours->contains(key)) {
                tree[changed.key()].insert(key, ours->value(key));
            } else {
                // Recorded as changed but absent from the user layer, which is how deleteLocked()
                // marks a deleted key.
                removeEntry(tree, changed.key(), key);
            }
        }
    }
}

// The first layer that has the key wins, even if its value is empty. When no layer has it, stored
// is left untouched.
bool OrvConfigPrivate::lookupOneLocked(const QStringList &path, const QString &key, QString *stored) const
{
    for (const OrvConfigTree *layer : { &transient, &user, &defaults }) {
        const auto group = layer->constFind(path);
        if (group != layer->cend()) {
            const auto entry = group->constFind(key);
            if (entry != group->cend()) {
                *stored = *entry;
                return true;
            }
        }
    }
    return false;
}

bool OrvConfigPrivate::lookupLocked(
    const QStringList &path, const QString &key, QString *stored, bool translated) const
{
    // Only Desktop Entry files look at translated; native files have one value per key.
    if (syntax == OrvConfigFormat::DesktopEntry) {
        return desktop.lookup(path, key, stored, translated);
    }
    return lookupOneLocked(path, key, stored);
}

QStringList OrvConfigPrivate::keyListLocked(const QStringList &path) const
{
    if (syntax == OrvConfigFormat::DesktopEntry) {
        return desktop.keyList(path);
    }
    // Collected in a set because a key may be present in several layers, then sorted because a set
    // has no fixed order.
    QSet<QString> keys;
    for (const OrvConfigTree *layer : { &transient, &user, &defaults }) {
        const auto group = layer->constFind(path);
        if (group != layer->cend()) {
            for (auto it = group->cbegin(), end = group->cend(); it != end; ++it) {
                keys.insert(it.key());
            }
        }
    }
    QStringList list(keys.cbegin(), keys.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QStringList OrvConfigPrivate::groupListLocked(const QStringList &path) const
{
    if (syntax == OrvConfigFormat::DesktopEntry) {
        return desktop.groupList(path);
    }
    QSet<QString> names;
    for (const OrvConfigTree *layer : { &transient, &user, &defaults }) {
        for (auto it = layer->lowerBound(path);
             it != layer->cend() && OrvConfigFormat::isPrefix(path, it.key()); ++it) {
            // Names the direct children only: for the path ("A"), a group ("A", "B", "C")
            // contributes "B", the element at index 1. A parent is thus listed even if it has no
            // entries of its own.
            if (it.key().size() > path.size() && !it->isEmpty()) {
                names.insert(it.key().at(path.size()));
            }
        }
    }
    QStringList list(names.cbegin(), names.cend());
    std::sort(list.begin(), list.end());
    return list;
}

bool OrvConfigPrivate::existsLocked(const QStringList &path) const
{
    if (syntax == OrvConfigFormat::DesktopEntry) {
        return desktop.exists(path);
    }
    return hasSubtree(transient, path) || hasSubtree(user, path) || hasSubtree(defaults, path);
}

OrvConfigEntryMap OrvConfigPrivate::entryMapLocked(const QStringList &path) const
{
    if (syntax == OrvConfigFormat::DesktopEntry) {
        return desktop.entryMap(path);
    }
    OrvConfigEntryMap map;
    // The reverse of the order in lookupOneLocked(): insert() replaces what is there, so the layer
    // with the highest priority has to come last.
    for (const OrvConfigTree *layer : { &defaults, &user, &transient }) {
        const auto group = layer->constFind(path);
        if (group != layer->cend()) {
            for (auto it = group->cbegin(), end = group->cend(); it != end; ++it) {
                map.insert(it.key(), OrvConfigFormat::decodeString(it.value(), syntax));
            }
        }
    }
    return map;
}

void OrvConfigPrivate::writeLocked(const QStringList &path, const QString &key, const QString &stored,
    OrvConfigBase::WriteConfigFlags writeFlags)
{
    // Deletes and merges are passed on to this method too, so the single warning per object covers
    // every kind of change.
    if (syntax != OrvConfigFormat::Native) {
        if (!readOnlyWarned) {
            readOnlyWarned = true;
            qCWarning(
                ORV_PLATFORM, "Configuration file %s is read-only; writes are ignored", qPrintable(filePath));
        }
        return;
    }
    // Stays in memory only: the object does not become dirty, and the value hides the saved one
    // until a persistent write or a delete removes it.
    if (!writeFlags.testFlag(OrvConfigBase::Persistent)) {
        transient[path].insert(key, stored);
        return;
    }
    // Without this, an older transient value would go on hiding the new one in every look-up.
    removeEntry(transient, path, key);
    user[path].insert(key, stored);
    changedKeys[path].insert(key);
    // The new value replaces earlier merges. applyChangesLocked() checks for merges first, so one
    // left here would be replayed in place of this write.
    dropMergesLocked(path, key);
    dirty = true;
    if (writeFlags.testFlag(OrvConfigBase::Notify)) {
        notifyKeys[path].insert(key);
    }
}

void OrvConfigPrivate::deleteLocked(
    const QStringList &path, const QString &key, OrvConfigBase::WriteConfigFlags writeFlags)
{
    if (syntax != OrvConfigFormat::Native) {
        writeLocked(path, key, QString(), writeFlags); // warns
        return;
    }
    // Without the Persistent flag this is all that happens, and the saved value shows through
    // again.
    removeEntry(transient, path, key);
    if (!writeFlags.testFlag(OrvConfigBase::Persistent)) {
        return;
    }
    removeEntry(user, path, key);
    // In changedKeys but no longer in the user layer: the pair that means deletion on replay. A
    // default for the key, if there is one, becomes visible again.
    changedKeys[path].insert(key);
    dropMergesLocked(path, key);
    dirty = true;
    if (writeFlags.testFlag(OrvConfigBase::Notify)) {
        notifyKeys[path].insert(key);
    }
}

void OrvConfigPrivate::deleteGroupLocked(const QStringList &path, OrvConfigBase::WriteConfigFlags writeFlags)
{
    if (syntax != OrvConfigFormat::Native) {
        writeLocked(path, QString(), QString(), writeFlags); // warns
        return;
    }
    OrvConfigFormat::removeSubtree(transient, path);
    if (!writeFlags.testFlag(OrvConfigBase::Persistent)) {
        return;
    }
    // Has to come before the subtree is removed, as the names of the keys to announce are read
    // from it.
    if (writeFlags.testFlag(OrvConfigBase::Notify)) {
        for (auto it = user.lowerBound(path); it != user.cend() && OrvConfigFormat::isPrefix(path, it.key());
             ++it) {
            QSet<QString> &keys = notifyKeys[it.key()];
            for (auto entry = it->cbegin(), end = it->cend(); entry != end; ++entry) {
                keys.insert(entry.key());
            }
        }
    }
    OrvConfigFormat::removeSubtree(user, path);
    // Recorded by path and not key by key, so that keys other processes added to the group since
    // our last read are deleted as well.
    deletedGroups.append(path);
    // Merges made before the deletion must not bring their keys back. Entries in changedKeys may
    // stay: without a value in the user layer they replay as deletions of keys that are already
    // gone.
    for (auto it = merges.begin(); it != merges.end();) {
        it = OrvConfigFormat::isPrefix(path, it.key()) ? merges.erase(it) : std::next(it);
    }
    dirty = true;
}

// Also removes the group's entry once its last key is gone, so no empty groups pile up in merges.
void OrvConfigPrivate::dropMergesLocked(const QStringList &path, const QString &key)
{
    const auto group = merges.find(path);
    if (group != merges.end()) {
        group->remove(key);
        if (group->isEmpty()) {
            merges.erase(group);
        }
    }
}

void OrvConfigPrivate::mergeLocked(const QStringList &path, const QString &key,
    const OrvConfigPendingMerge &merge, OrvConfigBase::WriteConfigFlags writeFlags)
{
    if (syntax != OrvConfigFormat::Native || !writeFlags.testFlag(OrvConfigBase::Persistent)) {
        // Read-only files warn there; a transient value is nobody else's to keep.
        QString stored;
        const QStringList current
            = lookupLocked(path, key, &stored) ? OrvConfigFormat::decodeList(stored, syntax) : QStringList();
        writeLocked(path, key, OrvConfigFormat::encodeList(merge.apply(current)), writeFlags);
        return;
    }
    // Reads the user layer alone, without the defaults, because the replay in applyChangesLocked()
    // also starts from the file's own value. The value shown now and the one saved later thus have
    // the same basis.
    const auto ourGroup = user.constFind(path);
    const bool hasValue = ourGroup != user.cend() && ourGroup->contains(key);
    const QStringList current
        = hasValue ? OrvConfigFormat::decodeList(ourGroup->value(key), syntax) : QStringList();
    // After a plain write that is not on disk yet, that write is what this merge changes.
    const bool plainPending = changedKeys.value(path).contains(key) && !merges.value(path).contains(key);
    removeEntry(transient, path, key);
    user[path].insert(key, OrvConfigFormat::encodeList(merge.apply(current)));
    changedKeys[path].insert(key);
    // Example: after writing "a", a merge that appends b makes the user layer "a,b", to be saved
    // as a plain value. Recorded as a merge, it would be replayed on the file's old "x" and give
    // "x,b", losing the write.
    if (!plainPending) {
        merges[path][key].append(merge);
    }
    dirty = true;
    if (writeFlags.testFlag(OrvConfigBase::Notify)) {
        notifyKeys[path].insert(key);
    }
}

// Every failure returns before the pending changes are cleared, so a later call tries again with
// all of them. With nothing to save it returns true and leaves notify as it was.
bool OrvConfigPrivate::write(OrvConfigKeySets *notify)
{
    {
        QMutexLocker locker(&mutex);
        if (!dirty) {
            return true;
        }
        // Through symbolic links: replace the file at the end of the chain and keep the links.
        QString target;
        QString error;
        bool exists = false;
        if (!OrvConfigFile::resolveForWriting(filePath, &target, &exists, &error)) {
            warnOnce(filePath, QStringLiteral("cannot write: ") + error);
            return false;
        }
        // Before the lock is taken, since the lock file lies in the same folder.
        if (!exists) {
            const QString folder = QFileInfo(target).absolutePath();
            if (!QDir().mkpath(folder)) {
                warnOnce(filePath, QStringLiteral("cannot create the folder ") + folder);
                return false;
            }
        }
        OrvConfigLockFile lock(target + QLatin1String(".lock"));
        if (!lock.lock(lockTimeoutMs)) {
            // Tells the destructor that the lock was what failed, the case in which it sets the
            // changes aside. It stays set until a later attempt gets the lock.
            lockBusy = true;
            warnOnce(filePath, QStringLiteral("cannot lock: ") + lock.errorString());
            return false;
        }
        lockBusy = false;
        // Left by writers killed half-way; nobody else can be writing one while we hold the lock.
        OrvConfigFile::removeStaleTemporaries(target);
        // Re-read under the lock so that keys other writers added since we read survive. A file that
        // cannot be read whole is never written over: what could not be read would be lost.
        OrvConfigTree tree;
        if (!readTree(target, syntax, &tree, &error)) {
            warnOnce(filePath, QStringLiteral("cannot read before writing, so it is not written: ") + error);
            return false;
        }
        // What other processes set aside comes first, under the lock, and goes once it is written:
        // a process killed in between applies it once more at worst, and never loses it.
        QStringList sideFiles;
        // Our own changes are applied after the side files, so where both set the same key to a
        // plain value, ours is kept.
        applySideFiles(target, tree, &sideFiles);
        applyChangesLocked(tree);
        const QByteArray data = OrvConfigFormat::serialize(tree);
        // The same limit is passed when the file is read, so it is checked before the old file is
        // replaced. Exactly the maximum is still written.
        if (data.size() > OrvConfig::MaxFileSize) {
            warnOnce(filePath,
                QStringLiteral("cannot write: it would be larger than %1, the most a configuration file may "
                               "hold")
                    .arg(OrvConfigFile::sizeText(OrvConfig::MaxFileSize)));
            return false;
        }
        if (!OrvConfigFile::writeAtomically(target, data, &error)) {
            warnOnce(filePath, QStringLiteral("cannot write: ") + error);
            return false;
        }
        // Still under the lock: otherwise another writer could apply a side file a second time
        // between our write and its removal, and a merge that adds to a value would then count
        // twice.
        for (const QString &side : qAsConst(sideFiles)) {
            ::unlink(QFile::encodeName(side).constData());
        }
        lock.unlock();
        // From here on the user layer also shows what other processes saved. The defaults are not
        // read again; that takes a reparse.
        user = tree;
        changedKeys.clear();
        deletedGroups.clear();
        merges.clear();
        dirty = false;
        // Hands over the keys collected since the last successful write and, as sync() passes an
        // empty set, leaves none behind to be announced twice.
        notify->swap(notifyKeys);
    }
    clearWarning(filePath);
    return true;
}

bool OrvConfigPrivate::sync(const OrvConfig *q)
{
    OrvConfigKeySets notify;
    if (!write(&notify)) {
        return false;
    }
    // Runs after write() has released the mutex and the lock file, so whatever the dispatch sets
    // off can use this object and the file without waiting for this call.
    if (!notify.isEmpty()) {
        OrvConfigWatcherPrivate::dispatch(q, filePath, notify);
    }
    return true;
}

void OrvConfigPrivate::reparse()
{
    QMutexLocker locker(&mutex);
    loadLocked();
}

// Reads the files right away: the private object's constructor loads them, so the values are there
// when this returns.
OrvConfig::OrvConfig(const QString &file, OpenFlags mode, QStandardPaths::StandardLocation type)
    : d(new OrvConfigPrivate(file, mode, type, OrvConfigFormat::Native))
{
}

// Keeps a pointer to dd, not a copy, so it must have been created individually and still exist
// when the destructor syncs.
OrvConfig::OrvConfig(OrvConfigPrivate &dd)
    : d(&dd)
{
}

OrvConfig::~OrvConfig()
{
    // The last chance to keep the changes: with another writer holding the lock, they go aside.
    if (!d->sync(this) && d->lockBusy) {
        setAside();
    }
}

// On success the object is no longer dirty although the main file is unchanged. The next load
// finds the side file, applies it and marks that object dirty, so its sync completes the save.
bool OrvConfig::setAside()
{
    QMutexLocker locker(&d->mutex);
    QString error;
    if (!d->setAsideLocked(&error)) {
        qCWarning(ORV_PLATFORM, "Configuration file %s: the changes could not be set aside and are lost: %s",
            qUtf8Printable(orvPrintable(d->filePath)), qUtf8Printable(orvPrintable(error)));
        return false;
    }
    return true;
}

// Read without the mutex, like the three getters after it: the constructor sets these values and
// no method here changes them later.
QString OrvConfig::name() const
{
    return d->name;
}

QString OrvConfig::filePath() const
{
    return d->filePath;
}

OrvConfig::OpenFlags OrvConfig::openFlags() const
{
    return d->flags;
}

QStandardPaths::StandardLocation OrvConfig::locationType() const
{
    return d->type;
}

bool OrvConfig::sync()
{
    return d->sync(this);
}

void OrvConfig::reparseConfiguration()
{
    d->reparse();
}

void OrvConfig::setLockTimeout(int msec)
{
    QMutexLocker locker(&d->mutex);
    // Negative times are stored as 0, so setLockTimeout(-5) makes lockTimeout() return 0.
    d->lockTimeoutMs = std::max(msec, 0);
}

int OrvConfig::lockTimeout() const
{
    QMutexLocker locker(&d->mutex);
    return d->lockTimeoutMs;
}

// Can be true on an object nobody has written to: loading sets it when side files are waiting to
// be worked into the file.
bool OrvConfig::isDirty() const
{
    QMutexLocker locker(&d->mutex);
    return d->dirty;
}
