#include "resident.h"

#include <orvconfiggroup.h>
#include <orvsharedconfig.h>

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>

const char ResidentLauncher::busName[] = "org.tern5.launcher";
const char ResidentLauncher::objectPath[] = "/org/tern5/launcher";

ResidentLauncher::ResidentLauncher(QObject *parent)
    : QObject(parent)
{
    readSettings();
}

ResidentLauncher::~ResidentLauncher() = default;

void ResidentLauncher::releaseWindows()
{
    // Made by the engine: gone before it.
    delete m_settingsWindow.data();
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = nullptr;
    m_engine = nullptr;
}

void ResidentLauncher::setWindow(QQuickWindow *window, QQmlEngine *engine)
{
    m_window = window;
    m_engine = engine;
    // No title bar, above the windows it was called over.
    window->setFlags(window->flags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Closing (Escape, a match ran) only hides it: the next use finds it as it is, models and all.
    window->installEventFilter(this);
    connect(window, &QWindow::activeChanged, this, &ResidentLauncher::activeChanged);
    connect(window, &QQuickWindow::frameSwapped, this, [this] {
        if (m_firstFrame && m_window && m_window->isVisible()) {
            m_firstFrame = false;
            Q_EMIT Shown();
        }
    });
    if (m_showWhenReady) {
        m_showWhenReady = false;
        show(m_pendingText);
        m_pendingText.clear();
    }
}

bool ResidentLauncher::hideOnFocusLoss() const
{
    return m_hideOnFocusLoss;
}

void ResidentLauncher::Toggle()
{
    if (IsVisible()) {
        hide();
    } else {
        show(QString());
    }
}

void ResidentLauncher::Show(const QString &text)
{
    show(text);
}

void ResidentLauncher::Hide()
{
    m_showWhenReady = false;
    hide();
}

bool ResidentLauncher::OpenSettings()
{
    if (m_settingsWindow) {
        m_settingsWindow->show();
        m_settingsWindow->raise();
        m_settingsWindow->requestActivate();
        return true;
    }
    const QString file = QStringLiteral(":/Settings.qml");
    if (!m_engine || !QFile::exists(file)) {
        std::fprintf(stderr, "This launcher has no settings window\n");
        return false;
    }
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Settings.qml")));
    QObject *object = component.create();
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        std::fprintf(
            stderr, "The settings window could not be created: %s\n", qPrintable(component.errorString()));
        delete object;
        return false;
    }
    // Kept once made: closing it only hides it.
    m_settingsWindow = window;
    window->show();
    window->raise();
    window->requestActivate();
    return true;
}

void ResidentLauncher::Quit()
{
    QCoreApplication::quit();
}

bool ResidentLauncher::IsVisible() const
{
    return m_window ? m_window->isVisible() : m_showWhenReady;
}

bool ResidentLauncher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        event->ignore();
        hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ResidentLauncher::show(const QString &text)
{
    if (!m_window) {
        m_showWhenReady = true;
        m_pendingText = text;
        return;
    }
    // Text given replaces what the field holds, shown or not.
    if (!m_window->isVisible() || !text.isEmpty()) {
        QObject *root = m_window;
        if (root->metaObject()->indexOfMethod("prepareToShow()") >= 0) {
            QMetaObject::invokeMethod(root, "prepareToShow");
        }
    }
    if (!m_window->isVisible()) {
        // Whatever changed in findrarc since the last use counts from this one on.
        readSettings();
        place();
        m_hadFocus = false;
        m_firstFrame = true;
        m_window->show();
    }
    m_window->raise();
    // Wayland compositors give the keyboard to a new window themselves; asking is X11's way.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        m_window->requestActivate();
    }
    typeText(text);
}

void ResidentLauncher::hide()
{
    if (!m_window || !m_window->isVisible()) {
        return;
    }
    m_hadFocus = false;
    m_firstFrame = false;
    m_window->hide();
    // The search session ends with each use, as when a window of its own closes: launch counts are
    // saved now, not only when the resident process ends.
    if (m_window->metaObject()->indexOfMethod("windowHidden()") >= 0) {
        QMetaObject::invokeMethod(m_window, "windowHidden");
    }
    Q_EMIT Hidden();
}

// Centred on the screen the pointer is on (the primary one when the pointer's place is unknown).
// Where clients cannot place their windows (Wayland), the compositor decides and this only picks
// the screen as a hint.
void ResidentLauncher::place()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    m_window->setScreen(screen);
    const QRect area = screen->availableGeometry();
    const QSize size = m_window->size().boundedTo(area.size());
    m_window->resize(size);
    m_window->setPosition(
        area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void ResidentLauncher::readSettings()
{
    const OrvSharedConfig::Ptr config = OrvSharedConfig::openConfig(QStringLiteral("findrarc"));
    config->reparseConfiguration();
    const OrvConfigGroup group(config, "Launcher");
    m_hideOnFocusLoss = group.readEntry("HideOnFocusLoss", true);
}

// Typed as keys, as the user would: the field reacts to it as to typing.
void ResidentLauncher::typeText(const QString &text)
{
    for (const QChar c : text) {
        const int key = c.isLetter() ? int(c.toUpper().unicode()) : int(c.unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(m_window, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(m_window, &release);
    }
}

void ResidentLauncher::activeChanged()
{
    if (!m_window || !m_window->isVisible()) {
        return;
    }
    if (m_window->isActive()) {
        m_hadFocus = true;
    } else if (m_hadFocus && m_hideOnFocusLoss) {
        // Another window took the keyboard (the settings window too, which stays).
        hide();
    }
}
