#include "launcherviews.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

QString firstCharacter(const QString &text)
{
    if (text.isEmpty()) {
        return QString();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const int end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}

void LauncherViews::copyText(const QString &text) const
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString LauncherViews::firstCharacter(const QString &text) const
{
    return ::firstCharacter(text);
}

ThemeIconProvider::ThemeIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
}

QPixmap ThemeIconProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QSize wanted(requestedSize.width() > 0 ? requestedSize.width() : 32,
        requestedSize.height() > 0 ? requestedSize.height()
                                   : (requestedSize.width() > 0 ? requestedSize.width() : 32));
    QIcon icon;
    if (id.startsWith(QLatin1Char('/'))) {
        icon = QIcon(id);
    } else {
        icon = QIcon::fromTheme(id);
    }
    const QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(wanted);
    if (size) {
        *size = pixmap.size();
    }
    return pixmap;
}

namespace {

void registerLauncherViews()
{
    qmlRegisterSingletonType<LauncherViews>(
        "Tern5.Launcher", 1, 0, "Views", [](QQmlEngine *engine, QJSEngine *) -> QObject * {
            if (!engine->imageProvider(QStringLiteral("launchericon"))) {
                engine->addImageProvider(QStringLiteral("launchericon"), new ThemeIconProvider);
            }
            return new LauncherViews;
        });
}

} // namespace

// Registered as the application object is made, before any QML is loaded.
Q_COREAPP_STARTUP_FUNCTION(registerLauncherViews)
