// The Desktop Entry index against the plain line-by-line reading of the same bytes (OrvConfigFormat::parse
// and the lookup rules of the format): real files, the awkward fixture and many generated damaged ones
// must read alike in every group, key and translation.

#include <orvconfigformat_p.h>
#include <orvdesktopentries_p.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The orders of preferred languages to try, from no language at all to a list whose names hold a
// non-ASCII letter, "]" and "[". Such names make suffixes like "Name[x]y]", which a search for the
// first "]" would cut short. The list is static, so references into it stay valid.
const QVector<QStringList> &languageLists()
{
    static const QVector<QStringList> lists {
        {},
        { QStringLiteral("de_DE"), QStringLiteral("de") },
        { QStringLiteral("sr_RS@latin"), QStringLiteral("sr_RS"), QStringLiteral("sr@latin"),
            QStringLiteral("sr") },
        { QStringLiteral("fr"), QStringLiteral("pt_BR"), QStringLiteral("pt"), QStringLiteral("de") },
        { QStringLiteral("\u00e9"), QStringLiteral("x]y"), QStringLiteral("a[b") },
    };
    return lists;
}

// A file that cannot be opened gives the same empty array as an empty one; realFiles() rejects
// both.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the bytes of a failing file printable. Printable ASCII stays, a backslash is doubled and
// other bytes become hexadecimal, so a newline shows as \x0a while a real backslash followed by
// "n" shows as \\n.
QString show(const QByteArray &data)
{
    QString out;
    for (const char c : data) {
        // Plain char may be signed. Without the cast, 0xff would be -1 and print as a long
        // negative pattern instead of ff.
        const uchar u = uchar(c);
        if (u == '\\') {
            out += QLatin1String("\\\\");
        } else if (u >= 0x20 && u < 0x7f) {
            out += QLatin1Char(c);
        } else {
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// The format's lookup over the plain tree: a key without "[" in its first translation found, in the
// order of the languages, else as it stands.
bool referenceLookup(const OrvConfigTree &tree, const QStringList &path, const QString &key,
    const QStringList &languages, bool translated, QString *stored)
{
    // On a miss *stored is left alone; difference() relies on that when it compares the two output
    // strings.
    const auto group = tree.constFind(path);
    if (group == tree.cend()) {
        return false;
    }
    // A key with its own "[" is looked up literally, so "Name[de]" never becomes "Name[de][de]".
    if (translated && !key.contains(QLatin1Char('['))) {
        for (const QString &language : languages) {
            const auto entry = group->constFind(key + QLatin1Char('[') + language + QLatin1Char(']'));
            // The order of the languages decides, not the order in the file, and a translation
            // that is present but empty still counts as found.
            if (entry != group->cend()) {
                *stored = *entry;
                return true;
            }
        }
    }
    const auto entry = group->constFind(key);
    if (entry == group->cend()) {
        return false;
    }
    *stored = *entry;
    return true;
}

// The first way in which the two readings differ; empty when they agree.
QString difference(const QByteArray &data, const QStringList &languages)
{
    // The index gets the languages when it is built, while the tree keeps each translation under
    // its full key and leaves the choice to referenceLookup().
    const OrvDesktopEntries index(data, languages);
    const OrvConfigTree tree = OrvConfigFormat::parse(data, OrvConfigFormat::DesktopEntry);

    QStringList groups;
    // The top level, a group with an unlikely name and a path of two levels are asked for whatever
    // the file holds, so that misses are compared too.
    QList<QStringList> paths { {}, { QStringLiteral("missing") },
        { QStringLiteral("Desktop Entry"), QStringLiteral("sub") } };
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        // Entries before the first header are kept under the empty path, which is not the name of
        // a group.
        if (!it.key().isEmpty()) {
            groups << it.key().constFirst();
        }
        paths << it.key();
    }
    if (index.groupList({}) != groups) {
        return QStringLiteral("groups %1, expected %2")
            .arg(index.groupList({}).join(QLatin1Char('|')), groups.join(QLatin1Char('|')));
    }
    for (const QStringList &path : qAsConst(paths)) {
        const QString where = QStringLiteral("group [%1]: ").arg(path.join(QLatin1Char('/')));
        const auto group = tree.constFind(path);
        // A missing group stands as an empty map, so the index has to report no keys and no
        // entries for it.
        const OrvConfigEntryMap entries = group == tree.cend() ? OrvConfigEntryMap() : *group;
        // The empty path exists as soon as the tree holds anything, even when no entry comes
        // before the first header.
        const bool exists = path.isEmpty() ? !tree.isEmpty() : group != tree.cend();
        if (index.exists(path) != exists) {
            return where + QStringLiteral("exists() is %1").arg(index.exists(path));
        }
        // Only the top level may list groups.
        if (!index.groupList(path).isEmpty() && !path.isEmpty()) {
            return where + QStringLiteral("has sub-groups");
        }
        if (index.keyList(path) != entries.keys()) {
            return where
                + QStringLiteral("keys %1, expected %2")
                      .arg(index.keyList(path).join(QLatin1Char('|')), entries.keys().join(QLatin1Char('|')));
        }
        // The tree holds values as written, while entryMap() returns them decoded, so they are
        // decoded here first. The lookups further down compare the undecoded values.
        OrvConfigEntryMap decoded;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            decoded.insert(
                it.key(), OrvConfigFormat::decodeString(it.value(), OrvConfigFormat::DesktopEntry));
        }
        if (index.entryMap(path) != decoded) {
            return where + QStringLiteral("entryMap() differs");
        }
        // Every key, every base name of a translated key, and a few that are not there.
        QStringList names = entries.keys();
        for (const QString &key : entries.keys()) {
            // "Name[de]" adds "Name" and "[de]" adds the empty key. Without a "[" indexOf() gives
            // -1 and left(-1) returns the whole key, a harmless repeat.
            names << key.left(key.indexOf(QLatin1Char('[')));
        }
        // U+FFFD is what invalid bytes decode to, so it can match a damaged key. The lone
        // surrogate has no valid UTF-8 form, and both readings must still give the same answer for
        // it.
        names << QStringLiteral("Absent") << QStringLiteral("Name") << QString() << QStringLiteral("\ufffd")
              << QString(QChar(0xd800)) << QStringLiteral("Name[de]");
        for (const QString &name : qAsConst(names)) {
            for (const bool translated : { true, false }) {
                QString want;
                QString got;
                const bool wantFound = referenceLookup(tree, path, name, languages, translated, &want);
                const bool gotFound = index.lookup(path, name, &got, translated);
                // Both strings start out empty, so this also catches a failed lookup that writes
                // to its output.
                if (gotFound != wantFound || got != want) {
                    return where
                        + QStringLiteral("key \"%1\"%2: %3 \"%4\", expected %5 \"%6\"")
                              .arg(name, translated ? QString() : QStringLiteral(" untranslated"))
                              .arg(gotFound)
                              .arg(got)
                              .arg(wantFound)
                              .arg(want);
                }
            }
        }
    }
    return {};
}

// A file put together from the pieces that the format's rules are about.
QByteArray generatedFile(QRandomGenerator &random)
{
    // The newline is listed four times among 34 pieces, so it is drawn four times as often as the
    // others and the data breaks into lines. The NUL needs an explicit length, as the literal "\0"
    // would convert to an empty array. Several pieces are cut-off or invalid UTF-8, and two
    // neighbours may join into a valid character.
    static const QByteArray pieces[] = { "[", "]", "=", " ", "\t", "\r", "\\", "#", "\n", "\n", "\n", "\n",
        "\xEF\xBB\xBF", QByteArray(1, '\0'), "\xff", "\xc3", "\xc3\xa9", "\xe2\x82", "\xf0\x9f\x98\x80",
        "\xed\xa0\x80", "Name", "Name[de]", "Name[sr@latin]", "Keywords[de_DE]", "[de]", "[Desktop Entry]\n",
        "Desktop Entry", "de", "a", ";", "\\s", "x]y", "a[b", "Name[\xc3\xa9]" };
    const int count = int(sizeof(pieces) / sizeof(pieces[0]));
    QByteArray data;
    // The upper bound is exclusive: 1 to 59 pieces.
    const int length = random.bounded(1, 60);
    for (int i = 0; i < length; ++i) {
        data += pieces[random.bounded(count)];
    }
    return data;
}

} // namespace

class OrvDesktopEntriesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void realFiles_data();
    void realFiles();
    void awkwardFiles_data();
    void awkwardFiles();
    void generatedFiles();
    void emptyIndex();
};

void OrvDesktopEntriesTest::realFiles_data()
{
    QTest::addColumn<QString>("path");
    // The literals are joined at compile time, so TERN5_TEST_DATA_DIR has to be a string literal.
    const QString corpus = QStringLiteral(TERN5_TEST_DATA_DIR "/applications-corpus/applications");
    const QStringList names = QDir(corpus).entryList({ QStringLiteral("*.desktop") }, QDir::Files);
    // A wrong path gives an empty list rather than an error; without this check the test would
    // pass having read hardly anything.
    QVERIFY(names.size() > 40);
    for (const QString &name : names) {
        QTest::newRow(qPrintable(name)) << corpus + QLatin1Char('/') + name;
    }
    QTest::newRow("runner.desktop") << QStringLiteral(TERN5_TEST_DATA_DIR "/config/runner.desktop");
}

void OrvDesktopEntriesTest::realFiles()
{
    QFETCH(QString, path);
    const QByteArray data = readFile(path);
    QVERIFY(!data.isEmpty());
    for (const QStringList &languages : languageLists()) {
        const QString problem = difference(data, languages);
        QVERIFY2(
            problem.isEmpty(), qPrintable(languages.join(QLatin1Char(':')) + QStringLiteral(": ") + problem));
    }
}

// What the generated files rarely put together.
void OrvDesktopEntriesTest::awkwardFiles_data()
{
    // The rows name no expected result, because the plain reading of the same bytes is the
    // expectation.
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("key twice") << QByteArray("[Desktop Entry]\nName=a\nName=b\n");
    QTest::newRow("translation twice")
        << QByteArray("[Desktop Entry]\nName[de]=a\nName[de_DE]=x\nName[de]=b\nName[sr@latin]=c\n");
    // With de_DE before de, the later Name[de]=b must not replace "a". In the Serbian list the
    // better translation comes last and must replace "c".
    QTest::newRow("worse translation after a better one")
        << QByteArray("[Desktop Entry]\nName[de_DE]=a\nName[de]=b\nName[sr]=c\nName[sr_RS@latin]=d\n");
    // The tree has one entry map for a path, so an index that keeps the two parts of the group
    // separate would differ.
    QTest::newRow("group in two parts")
        << QByteArray("[Desktop Entry]\nName=a\n[Other]\nName=x\n[Desktop Entry]\nName[de]=b\nName=c\n");
    QTest::newRow("entries before any group") << QByteArray("Name=root\nName[de]=Wurzel\n[Desktop Entry]\n");
    QTest::newRow("empty group") << QByteArray("[Empty]\n[Desktop Entry]\nName=a\n[Empty too]\n# x\n");
    QTest::newRow("same key in two groups") << QByteArray("[A]\nName=a\nName[de]=b\n[B]\nName=c\n");
    QTest::newRow("translations only") << QByteArray("[Desktop Entry]\nName[de]=a\nName[fr]=b\n");
    // 0xff and 0xfe are invalid UTF-8 and decode to U+FFFD, which the third key spells out in
    // valid bytes. Three keys that differ as bytes are thus one key as text, and comparing bytes
    // alone would miss that.
    QTest::newRow("keys that decode alike")
        << QByteArray("[Desktop Entry]\nK\xff=a\nK\xfe=b\nK\xef\xbf\xbd=c\n");
    // Marks stand at the start of the file, at the start of a line and after a blank, once and
    // twice in a row.
    QTest::newRow("byte order marks")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf[Desktop Entry]\n\xef\xbb\xbfName=a\n"
                      " \xef\xbb\xbfName=b\n\xef\xbb\xbf\xef\xbb\xbfName=c\n");
    QTest::newRow("blanks and escapes")
        << QByteArray("[Desktop Entry]\n  Name \\ = a\\ \r\nX=\\\\ \t\r\r\nY= \\s \n");
}

void OrvDesktopEntriesTest::awkwardFiles()
{
    QFETCH(QByteArray, data);
    for (const QStringList &languages : languageLists()) {
        const QString problem = difference(data, languages);
        QVERIFY2(
            problem.isEmpty(), qPrintable(languages.join(QLatin1Char(':')) + QStringLiteral(": ") + problem));
    }
}

void OrvDesktopEntriesTest::generatedFiles()
{
    // The fixed seed gives the same files on every run, so a failure can be repeated. Adding a
    // draw or a piece changes the files that follow.
    QRandomGenerator random(20240615);
    for (int i = 0; i < 4000; ++i) {
        const QByteArray data = generatedFile(random);
        // Each file is read with one list drawn at random, where the other tests go through all of
        // them.
        const QStringList &languages = languageLists().at(random.bounded(languageLists().size()));
        const QString problem = difference(data, languages);
        QVERIFY2(problem.isEmpty(),
            qPrintable(QStringLiteral("file \"%1\" in %2: %3")
                           .arg(show(data), languages.join(QLatin1Char(':')), problem)));
    }
}

void OrvDesktopEntriesTest::emptyIndex()
{
    // An index built without data must answer like an empty file: even the empty path does not
    // exist, which is the rule difference() applies to an empty tree.
    const OrvDesktopEntries index;
    QString stored;
    QVERIFY(!index.lookup({}, QStringLiteral("Name"), &stored));
    QVERIFY(!index.exists({}));
    QVERIFY(index.groupList({}).isEmpty());
    QVERIFY(index.keyList({ QStringLiteral("Desktop Entry") }).isEmpty());
}

QTEST_GUILESS_MAIN(OrvDesktopEntriesTest)

#include "tst_orvdesktopentries.moc"
