#ifndef LAUNCHERVIEWS_H
#define LAUNCHERVIEWS_H

#include <QObject>
#include <QQuickImageProvider>
#include <QString>

// The first character of @p text as a reader sees it (a letter with its accents, an emoji with its
// modifiers, never half of a surrogate pair), in capitals; empty for an empty text.
QString firstCharacter(const QString &text);

/*
 * What the launcher's QML needs beyond Qt Quick, as the singleton Views of the module
 * Tern5.Launcher: the clipboard and the placeholder letter. Creating it also gives its engine the
 * image provider "launchericon".
 */
class LauncherViews : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Puts @p text on the clipboard (and, where there is one, the selection stays as it was).
    Q_INVOKABLE void copyText(const QString &text) const;
    Q_INVOKABLE QString firstCharacter(const QString &text) const;
};

/*
 * "image://launchericon/NAME": the icon NAME of the icon theme, with the theme's fallbacks (its
 * parent themes, then "hicolor", then the name without its last "-part", as QIcon::fromTheme()
 * looks), drawn at the requested size; an absolute file name is read as it stands. Nothing for an
 * unknown name.
 */
class ThemeIconProvider : public QQuickImageProvider
{
public:
    ThemeIconProvider();
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;
};

#endif
