// Field codes and quoting in desktop-entry command lines: a field code inside quotes would put a
// file name or URL into text the program parses again (a shell's script, most dangerously), so such
// a line is refused, and the entry (or the action) holding it is left out with a warning.

#include "applicationindexcache.h"
#include "desktopexec.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Commands = QVector<QStringList>;

namespace QTest {
template<> char *toString(const QVector<QStringList> &lists)
{
    QStringList parts;
    for (const QStringList &list : lists) {
        parts.append(QLatin1Char('[') + list.join(QStringLiteral("|")) + QLatin1Char(']'));
    }
    return qstrdup(parts.join(QStringLiteral(" ")).toUtf8().constData());
}
} // namespace QTest

class DesktopExecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quotedFieldCodes_data();
    void quotedFieldCodes();
    void entriesWithQuotedCodes();
};

void DesktopExecTest::quotedFieldCodes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Commands>("expected"); // empty: the line is refused for a code inside quotes

    using L = QStringList;
    const Commands refused;
    QTest::newRow("shell script with %f") << R"(sh -c "mpv %f")" << refused;
    QTest::newRow("%f alone in quotes") << R"(app "%f")" << refused;
    QTest::newRow("%u with text in quotes") << R"(app "--url=%u")" << refused;
    QTest::newRow("%F in quotes") << R"(app "%F")" << refused;
    QTest::newRow("%i in quotes") << R"(app "%i")" << refused;
    QTest::newRow("%c in quotes") << R"(app "--name=%c")" << refused;
    QTest::newRow("deprecated %d in quotes") << R"(app "%d")" << refused;
    QTest::newRow("quoted program with a code") << R"("run %k")" << refused;
    QTest::newRow("code letter quoted") << R"(app %"f")" << refused;
    QTest::newRow("percent quoted, letter not") << R"(app "%"f)" << refused;
    // Read after unquoting, "%" "%f" would turn into "%%f", a literal.
    QTest::newRow("quoted percent before a code") << R"(app "%"%f)" << refused;
    QTest::newRow("percent ends the quotes") << R"(app "50%")" << refused;
    QTest::newRow("in the second quoted part") << R"(app "a" b "c %u d")" << refused;

    const QString file = QStringLiteral("/tmp/x\"; rm -rf ~; \".mkv");
    QTest::newRow("%% inside quotes is a percent sign")
        << R"(app "100%%" %f)" << Commands { L { "app", "100%", file } };
    QTest::newRow("%%f inside quotes stays literal") << R"(app "%%f")" << Commands { L { "app", "%f" } };
    QTest::newRow("code right after a quoted part")
        << R"(app --title="A B"%f)" << Commands { L { "app", "--title=A B" + file } };
    // The safe way to hand a file to a script: as an argument of its own, outside the quotes.
    QTest::newRow("file as the script's $0")
        << R"(sh -c "mpv -- \"\$0\"" %f)" << Commands { L { "sh", "-c", "mpv -- \"$0\"", file } };
}

void DesktopExecTest::quotedFieldCodes()
{
    QFETCH(QString, line);
    QFETCH(Commands, expected);

    const DesktopExec exec(line);
    const QList<QUrl> urls { QUrl::fromLocalFile(QStringLiteral("/tmp/x\"; rm -rf ~; \".mkv")) };
    if (expected.isEmpty()) {
        QVERIFY2(!exec.isValid(), qPrintable(exec.arguments().join(QLatin1Char('|'))));
        QVERIFY2(exec.errorString().contains(QLatin1String("quote")), qPrintable(exec.errorString()));
        QVERIFY(exec.commandLines(urls, {}).isEmpty());
        QStringList arguments;
        QString error;
        QVERIFY(!DesktopExec::split(line, &arguments, &error));
        QCOMPARE(error, exec.errorString());
        return;
    }
    QVERIFY2(exec.isValid(), qPrintable(exec.errorString()));
    QCOMPARE(
        exec.commandLines(urls, { QStringLiteral("icon"), QStringLiteral("Name"), QString() }), expected);
}

// Through the index as the runner builds it: the application is not offered, a broken action is
// dropped from an application that stays, and each file is named in a warning.
void DesktopExecTest::entriesWithQuotedCodes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto write = [&](const char *name, const QByteArray &body) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("[Desktop Entry]\nType=Application\n" + body) > 0);
    };
    write("player.desktop", "Name=Player\nExec=sh -c \"mpv %f\"\n");
    write("viewer.desktop",
        "Name=Viewer\nExec=viewer %U\nActions=open;new;\n"
        "[Desktop Action open]\nName=Open\nExec=viewer \"--open=%u\"\n"
        "[Desktop Action new]\nName=New\nExec=viewer --new %u\n");
    write("plain.desktop", "Name=Plain\nExec=plain \"100%%\" %f\n");

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("player\\.desktop.*field code \"%f\" inside quotes")));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("viewer\\.desktop.*action \"open\".*field code \"%u\" inside quotes")));
    ApplicationIndexCache cache([&] { return QStringList { folder.path() }; });
    const auto index = cache.index();

    QStringList names;
    for (const ApplicationEntry &entry : index->entries()) {
        names.append(entry.name);
    }
    names.sort();
    QCOMPARE(names, (QStringList { "Plain", "Viewer" }));
    const ApplicationEntry *viewer = index->entryForPath(folder.filePath(QStringLiteral("viewer.desktop")));
    QVERIFY(viewer);
    QVERIFY(!viewer->action(QStringLiteral("open")));
    QVERIFY(viewer->action(QStringLiteral("new")));
    const ApplicationEntry *plain = index->entryForPath(folder.filePath(QStringLiteral("plain.desktop")));
    QVERIFY(plain);
    QCOMPARE(plain->exec.commandLines({ QUrl::fromLocalFile(QStringLiteral("/tmp/a")) }, {}),
        (Commands { { "plain", "100%", "/tmp/a" } }));
}

TERN5_ISOLATED_TEST_MAIN(DesktopExecTest)

#include "tst_desktopexec.moc"
