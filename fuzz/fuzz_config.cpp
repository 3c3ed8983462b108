// The configuration file reader and writer, fed with arbitrary file content.
//
// The input is a file. It is read in full (every group, every key, as text, as a list and as the other
// types), and then written out three ways, each read back and compared with what was read first:
//   - every entry copied as a string into a new file (strings must come back unchanged);
//   - every entry copied as a string list into a new file (lists must come back unchanged);
//   - the input file itself rewritten by a sync (the clean file must hold the same entries), and that
//     clean file rewritten once more (which must give the same bytes).
// A mismatch aborts: the reader, the escapes or the writer lost or changed something.

#include "fuzzcommon.h"

#include <orvconfig.h>
#include <orvconfiggroup.h>

#include <QDateTime>
#include <QMap>
#include <QUrl>

namespace {

struct Entry
{
    QString text;
    QStringList list;
};

// Group path (empty for the root group) -> key -> value.
using Tree = QMap<QStringList, QMap<QString, Entry>>;

QString describe(const QStringList &path, const QString &key)
{
    return QStringLiteral("group ") + Fuzz::show(path) + QStringLiteral(" key ") + Fuzz::show(key);
}

void checkSorted(const QStringList &list, const QString &what)
{
    for (int i = 1; i < list.size(); ++i) {
        FUZZ_CHECK(list.at(i - 1) < list.at(i),
            what + QStringLiteral(" not sorted or not unique: ") + Fuzz::show(list));
    }
}

// Reads key as every type the group converts to. Their results have no single right answer to compare
// with; the conversions must only cope with any text.
void readTyped(const OrvConfigGroup &group, const QString &key)
{
    (void)group.readEntry(key, false);
    (void)group.readEntry(key, 7);
    (void)group.readEntry(key, QVariant(1.5));
    (void)group.readEntry(key, QVariant(qint64(-1)));
    (void)group.readEntry(key, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    (void)group.readEntry(key, QDate(2000, 1, 1));
    (void)group.readEntry(key, QUrl(QStringLiteral("file:///")));
    (void)group.readEntry(key, QByteArray("x"));
    (void)group.readEntry(key, QVariantList { QVariant(1) });
}

// Reads one group's entries and, recursively, its sub-groups into tree.
void collect(const OrvConfigGroup &group, const QStringList &path, Tree &tree, bool typed)
{
    FUZZ_CHECK(
        group.groupPath() == path, Fuzz::show(group.groupPath()) + QStringLiteral(" != ") + Fuzz::show(path));
    const QStringList keys = group.keyList();
    checkSorted(keys, QStringLiteral("keyList"));
    const QMap<QString, QString> entryMap = group.entryMap();
    FUZZ_CHECK(
        entryMap.keys() == keys, Fuzz::show(entryMap.keys()) + QStringLiteral(" != ") + Fuzz::show(keys));
    if (!keys.isEmpty()) {
        FUZZ_CHECK(group.exists(), Fuzz::show(path));
    }
    for (const QString &key : keys) {
        FUZZ_CHECK(group.hasKey(key), describe(path, key));
        Entry entry;
        entry.text = group.readEntry(key, QString());
        entry.list = group.readEntry(key, QStringList());
        FUZZ_CHECK(entryMap.value(key) == entry.text,
            describe(path, key) + QStringLiteral(": ") + Fuzz::show(entryMap.value(key))
                + QStringLiteral(" != ") + Fuzz::show(entry.text));
        if (typed) {
            readTyped(group, key);
        }
        tree[path].insert(key, entry);
    }
    const QStringList groups = group.groupList();
    checkSorted(groups, QStringLiteral("groupList"));
    for (const QString &name : groups) {
        FUZZ_CHECK(group.hasGroup(name), Fuzz::show(path) + QStringLiteral(" / ") + Fuzz::show(name));
        const OrvConfigGroup sub = group.group(name);
        FUZZ_CHECK(sub.exists(), Fuzz::show(path) + QStringLiteral(" / ") + Fuzz::show(name));
        FUZZ_CHECK(sub.name() == name, Fuzz::show(sub.name()) + QStringLiteral(" != ") + Fuzz::show(name));
        collect(sub, path + QStringList { name }, tree, typed);
    }
}

OrvConfigGroup rootOf(OrvConfig &config)
{
    return config.group(QStringLiteral("x")).parent();
}

// The group at path, made level by level from the file.
OrvConfigGroup groupAt(OrvConfig &config, const QStringList &path)
{
    OrvConfigGroup group = rootOf(config);
    for (const QString &name : path) {
        group = group.group(name);
    }
    return group;
}

Tree readAll(const QString &file, bool typed = false)
{
    OrvConfig config(file, OrvConfig::SimpleConfig);
    const QStringList top = config.groupList();
    checkSorted(top, QStringLiteral("top-level groupList"));
    Tree tree;
    collect(rootOf(config), QStringList(), tree, typed);
    QStringList fromRoot;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().isEmpty() && !fromRoot.contains(it.key().first())) {
            fromRoot.append(it.key().first());
        }
    }
    std::sort(fromRoot.begin(), fromRoot.end());
    FUZZ_CHECK(top == fromRoot, Fuzz::show(top) + QStringLiteral(" != ") + Fuzz::show(fromRoot));
    FUZZ_CHECK(!config.isDirty(), file);
    return tree;
}

enum class Compare { Text, List, Both };

void compareTrees(const Tree &expected, const Tree &actual, Compare what, const char *step)
{
    const QString label = QString::fromLatin1(step) + QStringLiteral(": ");
    FUZZ_CHECK(expected.keys() == actual.keys(), label + QStringLiteral("groups differ"));
    for (auto group = expected.cbegin(); group != expected.cend(); ++group) {
        const QMap<QString, Entry> &other = actual[group.key()];
        FUZZ_CHECK(group->keys() == other.keys(),
            label + QStringLiteral("keys of ") + Fuzz::show(group.key()) + QStringLiteral(": ")
                + Fuzz::show(group->keys()) + QStringLiteral(" != ") + Fuzz::show(other.keys()));
        for (auto entry = group->cbegin(); entry != group->cend(); ++entry) {
            const Entry &was = entry.value();
            const Entry &now = other[entry.key()];
            if (what != Compare::List) {
                FUZZ_CHECK(was.text == now.text,
                    label + describe(group.key(), entry.key()) + QStringLiteral(": ") + Fuzz::show(was.text)
                        + QStringLiteral(" != ") + Fuzz::show(now.text));
            }
            if (what != Compare::Text) {
                FUZZ_CHECK(was.list == now.list,
                    label + describe(group.key(), entry.key()) + QStringLiteral(": ") + Fuzz::show(was.list)
                        + QStringLiteral(" != ") + Fuzz::show(now.list));
            }
        }
    }
}

// Copies every entry of tree into a new file, as text or as a list, and reads that file back.
Tree copyInto(const QString &file, const Tree &tree, bool asList)
{
    QFile::remove(file);
    {
        OrvConfig config(file, OrvConfig::SimpleConfig);
        for (auto group = tree.cbegin(); group != tree.cend(); ++group) {
            OrvConfigGroup target = groupAt(config, group.key());
            for (auto entry = group->cbegin(); entry != group->cend(); ++entry) {
                if (asList) {
                    target.writeEntry(entry.key(), entry->list);
                } else {
                    target.writeEntry(entry.key(), entry->text);
                }
            }
        }
        FUZZ_CHECK(config.sync(), file);
        FUZZ_CHECK(!config.isDirty(), file);
    }
    return readAll(file);
}

const QStringList s_sentinelPath { QStringLiteral("\x01sentinel") };
const QString s_sentinelKey = QStringLiteral("k");

// Opens file, changes one entry so that the whole file is written anew, and syncs.
void rewrite(const QString &file)
{
    OrvConfig config(file, OrvConfig::SimpleConfig);
    OrvConfigGroup group = groupAt(config, s_sentinelPath);
    // Two writes, so that the file is dirty even when the input already held the final value.
    group.writeEntry(s_sentinelKey, QStringLiteral("w"));
    group.writeEntry(s_sentinelKey, QStringLiteral("v"));
    FUZZ_CHECK(config.sync(), file);
}

bool isCleanUtf8(const QByteArray &bytes)
{
    return !bytes.contains('\0') && QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

FUZZ_INITIALIZE_WITH_APPLICATION(QCoreApplication)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString dir = Fuzz::scratchDir();
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const QString inputFile = dir + QStringLiteral("/input.rc");
    Fuzz::writeFile(inputFile, input);

    const Tree original = readAll(inputFile, true);
    // Reading alone never writes.
    FUZZ_CHECK(Fuzz::readFile(inputFile) == input, QStringLiteral("reading changed the file"));

    compareTrees(
        original, copyInto(dir + QStringLiteral("/strings.rc"), original, false), Compare::Text, "strings");
    compareTrees(
        original, copyInto(dir + QStringLiteral("/lists.rc"), original, true), Compare::List, "lists");

    const QString cleanFile = dir + QStringLiteral("/clean.rc");
    Fuzz::writeFile(cleanFile, input);
    rewrite(cleanFile);
    Tree expected = original;
    expected[s_sentinelPath].insert(
        s_sentinelKey, Entry { QStringLiteral("v"), QStringList { QStringLiteral("v") } });
    compareTrees(expected, readAll(cleanFile), Compare::Both, "rewritten");

    const QByteArray clean = Fuzz::readFile(cleanFile);
    FUZZ_CHECK(isCleanUtf8(clean), QString::fromLatin1(clean.toPercentEncoding()));
    const QString againFile = dir + QStringLiteral("/again.rc");
    Fuzz::writeFile(againFile, clean);
    rewrite(againFile);
    const QByteArray again = Fuzz::readFile(againFile);
    FUZZ_CHECK(again == clean,
        QStringLiteral("second rewrite differs:\n") + QString::fromUtf8(clean) + QStringLiteral("\n---\n")
            + QString::fromUtf8(again));
    return 0;
}
