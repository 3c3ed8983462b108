#ifndef LAUNCHERSCRIPT_H
#define LAUNCHERSCRIPT_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class QQuickWindow;

/*
 * Plays a list of steps on the launcher window, one a line, for demonstrations and tests:
 *
 *   wait results    until the results of the field's text are complete and drawn
 *   wait rows [N]   until rows of the field's text are drawn, N of them at least (the query may
 *                   still run)
 *   key KEYS        presses a key as QKeySequence names it: "Down", "Shift+Return", "Ctrl+2"
 *   type TEXT       types TEXT, one key a character
 *   shot FILE       saves a picture of the window as PNG (exit status 1 when that fails)
 *   report          prints the window's state as one line of JSON on standard output
 *   prepare         calls the window's prepareToShow(), as the launcher does before it shows a
 *                   window it kept
 *   quit            closes the window, as the user would
 *
 * Empty lines and lines starting with "#" are skipped. Every step starts after the window was drawn
 * with the changes of the step before. After the last step the window goes on as usual.
 */
class LauncherScript : public QObject
{
    Q_OBJECT

public:
    // Reads the steps; false with @p error set when a line is not a step.
    bool parse(const QStringList &lines, QString *error);
    // Plays the steps on @p window, which provides the QML functions scriptCondition(name) and
    // scriptState() and the signal changed().
    void start(QQuickWindow *window);

private Q_SLOTS:
    void windowChanged();
    void frameSwapped();

private:
    struct Step
    {
        enum Kind { Wait, Key, Type, Shot, Report, Prepare, Quit };
        Kind kind = Wait;
        QString argument;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
    };

    void advance();
    // Asks for a frame: the next step sees the window drawn with what this one changed.
    void redraw();
    bool condition(const QString &name) const;
    void sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    bool saveShot(const QString &fileName);
    void report();

    QVector<Step> m_steps;
    int m_next = 0;
    QPointer<QQuickWindow> m_window;
    // The window changed since it was last drawn: what it shows does not tell its state yet.
    bool m_dirty = true;
};

#endif
