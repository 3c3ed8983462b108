#ifndef RESIDENT_H
#define RESIDENT_H

#include <QObject>
#include <QPointer>
#include <QString>

class QQmlEngine;
class QQuickWindow;

/*
 * The launcher window kept by the one launcher process of a session, and what the bus may ask of it
 * (interface org.tern5.launcher at objectPath under busName).
 *
 * The window is built once and hidden between uses. Before each show it is emptied through the
 * root object's QML function prepareToShow() (when the QML has one), centred on the screen that has
 * the pointer, kept above other windows and given the keyboard. It hides again when it is closed
 * (Escape, a match ran) and, unless group "Launcher", key "HideOnFocusLoss" of findrarc says false,
 * when another window takes the keyboard.
 *
 * Lives on the user-interface thread; the bus calls its slots there.
 */
class ResidentLauncher : public QObject
{
    Q_OBJECT

public:
    static const char busName[];
    static const char objectPath[];

    explicit ResidentLauncher(QObject *parent = nullptr);
    ~ResidentLauncher() override;

    // The window to keep; calls that arrived before it was there act on it once it is.
    void setWindow(QQuickWindow *window, QQmlEngine *engine);
    bool hideOnFocusLoss() const;
    // Lets go of the windows before their engine goes.
    void releaseWindows();

public Q_SLOTS:
    void Toggle();
    void Show(const QString &text);
    void Hide();
    bool OpenSettings();
    void Quit();
    bool IsVisible() const;

Q_SIGNALS:
    void Shown();
    void Hidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const QString &text);
    void hide();
    void place();
    void readSettings();
    void typeText(const QString &text);
    void activeChanged();

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickWindow> m_settingsWindow;
    QQmlEngine *m_engine = nullptr;
    // What was asked before the window existed: shown with this text when it comes.
    bool m_showWhenReady = false;
    QString m_pendingText;
    // The window had the keyboard since it was last shown: losing it now means another window took it.
    bool m_hadFocus = false;
    // The next frame is the first one after a show.
    bool m_firstFrame = false;
    bool m_hideOnFocusLoss = true;
};

#endif
