// The launcher's helpers for its QML: the placeholder letter of a row without an icon, and the
// theme icons of the group titles and the settings, with the theme's fallbacks.

#include "launcherviews.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A one-colour picture @p name of @p size in the theme folder @p theme.
bool writeIcon(const QString &theme, int size, const QString &name, const QColor &colour)
{
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    return QDir().mkpath(folder) && image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool writeIndex(const QString &theme, const QByteArray &text)
{
    QFile index(theme + QStringLiteral("/index.theme"));
    return index.open(QIODevice::WriteOnly) && index.write(text) == text.size();
}

} // namespace

class LauncherViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void firstCharacter_data();
    void firstCharacter();
    void themeIcons_data();
    void themeIcons();

private:
    QTemporaryDir m_icons;
};

// The theme "child" (16 and 64 px "editor") inherits "base" (16 px "viewer").
void LauncherViewsTest::initTestCase()
{
    QVERIFY(m_icons.isValid());
    const QString child = m_icons.filePath(QStringLiteral("child"));
    const QString base = m_icons.filePath(QStringLiteral("base"));
    QVERIFY(writeIcon(child, 16, QStringLiteral("editor"), QColor(255, 0, 0)));
    QVERIFY(writeIcon(child, 64, QStringLiteral("editor"), QColor(0, 200, 0)));
    QVERIFY(writeIcon(base, 16, QStringLiteral("viewer"), QColor(0, 0, 255)));
    QVERIFY(writeIndex(child,
        "[Icon "
        "Theme]\nName=child\nInherits=base\nDirectories=16x16/apps,64x64/apps\n\n[16x16/apps]\nSize=16\n"
        "Type=Fixed\n\n[64x64/apps]\nSize=64\nType=Fixed\n"));
    QVERIFY(writeIndex(
        base, "[Icon Theme]\nName=base\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n"));
    QImage file(8, 8, QImage::Format_RGB32);
    file.fill(QColor(10, 20, 30));
    QVERIFY(file.save(m_icons.filePath(QStringLiteral("file.png"))));
    QIcon::setThemeSearchPaths({ m_icons.path() });
    QIcon::setThemeName(QStringLiteral("child"));
}

void LauncherViewsTest::firstCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("letter");

    QTest::newRow("a letter, in capitals") << QStringLiteral("editor") << QStringLiteral("E");
    QTest::newRow("empty") << QString() << QString();
    // U+1F600, two UTF-16 units: charAt(0) would give half of it.
    QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600 smile") << QString::fromUcs4(U"\U0001F600");
    // U+1D49C MATHEMATICAL SCRIPT CAPITAL A, a surrogate pair that is a letter.
    QTest::newRow("letter outside the basic plane")
        << QString::fromUcs4(U"\U0001D49Cbc") << QString::fromUcs4(U"\U0001D49C");
    // e and a combining acute accent: one character for the reader.
    QTest::newRow("combining accent") << QString::fromUcs4(U"e\u0301te") << QString::fromUcs4(U"E\u0301");
    // Two regional indicators make one flag.
    QTest::newRow("flag") << QString::fromUcs4(U"\U0001F1E9\U0001F1EAx")
                          << QString::fromUcs4(U"\U0001F1E9\U0001F1EA");
}

void LauncherViewsTest::firstCharacter()
{
    QFETCH(QString, text);
    QFETCH(QString, letter);
    QCOMPARE(::firstCharacter(text), letter);
}

void LauncherViewsTest::themeIcons_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("size");
    // The colour of the picture drawn, invalid for none.
    QTest::addColumn<QColor>("colour");

    const QColor own(255, 0, 0);
    const QColor parent(0, 0, 255);
    const QColor large(0, 200, 0);
    QTest::newRow("the theme's own") << QStringLiteral("editor") << 16 << own;
    QTest::newRow("from the parent theme") << QStringLiteral("viewer") << 16 << parent;
    QTest::newRow("without its last part") << QStringLiteral("viewer-symbolic-extra") << 16 << parent;
    QTest::newRow("the size asked for") << QStringLiteral("editor") << 64 << large;
    QTest::newRow("unknown") << QStringLiteral("tern5-nothing") << 16 << QColor();
    QTest::newRow("a file") << QStringLiteral("FILE") << 16 << QColor(10, 20, 30);
}

void LauncherViewsTest::themeIcons()
{
    QFETCH(QString, id);
    QFETCH(int, size);
    QFETCH(QColor, colour);

    if (id == QLatin1String("FILE")) {
        id = m_icons.filePath(QStringLiteral("file.png"));
    }
    ThemeIconProvider provider;
    QSize reported;
    const QPixmap pixmap = provider.requestPixmap(id, &reported, QSize(size, size));
    if (!colour.isValid()) {
        QVERIFY(pixmap.isNull());
        return;
    }
    QVERIFY(!pixmap.isNull());
    QCOMPARE(reported, pixmap.size());
    const QImage image = pixmap.toImage();
    QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() / 2)), colour);
    QVERIFY(image.width() <= size);
}

TERN5_ISOLATED_TEST_MAIN_WITH(LauncherViewsTest, QGuiApplication)

#include "tst_launcherviews.moc"
