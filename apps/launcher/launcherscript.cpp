/*
 * Drives a window through a list of text steps, such as sending keys, waiting for a condition,
 * saving a screenshot or printing the window's state. parse() turns the lines into steps and
 * start() ties the script to the window; from then on each swapped frame queues advance(), which
 * runs steps until one has to wait. m_dirty links the two sides: set by a change or by input sent,
 * cleared by a frame, it holds the next step back until the window has drawn. The window has to
 * provide the changed() signal and the functions called by name.
 */
#include "launcherscript.h"

#include <QCoreApplication>
#include <QImage>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickWindow>
#include <QRegularExpression>

#include <cstdio>

bool LauncherScript::parse(const QStringList &lines, QString *error)
{
    m_steps.clear();
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const int space = line.indexOf(QLatin1Char(' '));
        // Without a space, space is -1 and left(-1) gives the whole line, so "quit" is its own
        // command.
        const QString command = line.left(space);
        const QString argument = space < 0 ? QString() : line.mid(space + 1).trimmed();
        Step step;
        step.argument = argument;
        bool ok = true;
        if (command == QLatin1String("wait")) {
            // "rows", or "rows N" for N rows at least.
            static const QRegularExpression rows(QStringLiteral("^rows( [1-9][0-9]{0,3})?$"));
            // Takes "results", "rows" and "rows 1" to "rows 9999"; "rows 0" is refused.
            ok = argument == QLatin1String("results") || rows.match(argument).hasMatch();
        } else if (command == QLatin1String("key")) {
            step.kind = Step::Key;
            const QKeySequence sequence = QKeySequence::fromString(argument, QKeySequence::PortableText);
            // Exactly one key combination: an empty argument counts 0 and "Ctrl+X, Ctrl+C" counts
            // 2, so both are refused.
            ok = sequence.count() == 1 && sequence[0] != Qt::Key_unknown;
            if (ok) {
                step.key = sequence[0] & ~Qt::KeyboardModifierMask;
                step.modifiers = Qt::KeyboardModifiers(sequence[0] & Qt::KeyboardModifierMask);
                // What the platform reports for Shift+Tab.
                if (step.key == Qt::Key_Tab && (step.modifiers & Qt::ShiftModifier)) {
                    step.key = Qt::Key_Backtab;
                }
            }
        } else if (command == QLatin1String("type")) {
            step.kind = Step::Type;
            ok = !argument.isEmpty();
        } else if (command == QLatin1String("shot")) {
            step.kind = Step::Shot;
            ok = !argument.isEmpty();
        } else if (command == QLatin1String("report") || command == QLatin1String("quit")
            || command == QLatin1String("prepare")) {
            step.kind = command == QLatin1String("report")
                ? Step::Report
                : (command == QLatin1String("quit") ? Step::Quit : Step::Prepare);
            ok = argument.isEmpty();
        } else {
            ok = false;
        }
        if (!ok) {
            *error = QStringLiteral("line %1: not a step: %2").arg(i + 1).arg(line);
            return false;
        }
        m_steps.append(step);
    }
    return true;
}

void LauncherScript::start(QQuickWindow *window)
{
    m_window = window;
    connect(window, &QQuickWindow::frameSwapped, this, &LauncherScript::frameSwapped);
    // Connected by name because QQuickWindow itself declares no changed() signal; the window's own
    // type has to.
    connect(window, SIGNAL(changed()), this, SLOT(windowChanged()));
    redraw();
}

void LauncherScript::windowChanged()
{
    m_dirty = true;
    redraw();
}

void LauncherScript::frameSwapped()
{
    m_dirty = false;
    // Not from inside the render loop's signal: a step may close the window.
    QMetaObject::invokeMethod(this, &LauncherScript::advance, Qt::QueuedConnection);
}

void LauncherScript::redraw()
{
    if (m_window) {
        m_window->update();
    }
}

void LauncherScript::advance()
{
    while (m_window && !m_dirty && m_next < m_steps.size()) {
        const Step &step = m_steps.at(m_next);
        // A continue goes straight on to the next step; a break leads to the lines below the
        // switch, which hold the script until another frame is drawn.
        switch (step.kind) {
        case Step::Wait:
            if (!condition(step.argument)) {
                // m_next stays put, so the next call tests the same step again.
                return; // asked again when the window changes or draws
            }
            ++m_next;
            continue;
        case Step::Key: {
            ++m_next;
            // Qt's letter key codes are those of the capitals, hence toLower(): "A" sends the text
            // "a". With a modifier, as in "Ctrl+A", the text stays empty.
            const bool printable = step.modifiers == Qt::NoModifier && step.key >= Qt::Key_Space
                && step.key <= Qt::Key_AsciiTilde;
            sendKey(step.key, step.modifiers, printable ? QString(QChar(step.key)).toLower() : QString());
            break;
        }
        case Step::Type:
            ++m_next;
            for (const QChar c : step.argument) {
                // Both "a" and "A" give the key code 0x41; only the text tells them apart, as no
                // Shift is sent.
                const int key = c.isLetter() ? int(c.toUpper().unicode()) : int(c.unicode());
                sendKey(key, Qt::NoModifier, QString(c));
            }
            break;
        case Step::Shot:
            ++m_next;
            if (!saveShot(step.argument)) {
                QCoreApplication::exit(1);
                return;
            }
            continue;
        case Step::Report:
            ++m_next;
            report();
            continue;
        case Step::Prepare:
            ++m_next;
            QMetaObject::invokeMethod(m_window, "prepareToShow");
            break;
        case Step::Quit:
            ++m_next;
            m_window->close();
            return;
        }
        // The key went in: look again once the window shows what it did.
        m_dirty = true;
        redraw();
    }
}

bool LauncherScript::condition(const QString &name) const
{
    // Stays invalid if the call fails, which reads as false, so the script keeps waiting.
    QVariant result;
    QMetaObject::invokeMethod(
        m_window, "scriptCondition", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, QVariant(name)));
    return result.toBool();
}

void LauncherScript::sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(m_window, &press);
    // Handling the press may make the window go away, so it is tested again before the release.
    if (m_window) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(m_window, &release);
    }
}

bool LauncherScript::saveShot(const QString &fileName)
{
    // grabWindow() lays out and renders the scene as it is now.
    const QImage image = m_window->grabWindow();
    if (image.isNull() || !image.save(fileName, "PNG")) {
        std::fprintf(stderr, "Cannot write the screenshot %s\n", qPrintable(fileName));
        return false;
    }
    return true;
}

void LauncherScript::report()
{
    QVariant state;
    QMetaObject::invokeMethod(m_window, "scriptState", Q_RETURN_ARG(QVariant, state));
    // A JavaScript object may arrive wrapped in a QJSValue, which has to be unwrapped before
    // toMap() can read its members.
    if (state.userType() == qMetaTypeId<QJSValue>()) {
        state = state.value<QJSValue>().toVariant();
    }
    const QJsonObject object = QJsonObject::fromVariantMap(state.toMap());
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed so that a program reading through a pipe gets each report at once, one JSON object
    // per line.
    std::fflush(stdout);
}
