/*
 * Runs a local event loop so that paste requests are still answered, ending it early once another
 * program owns the clipboard.
 */
#include "clipboard.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace Findra {

void keepClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->ownsClipboard()) {
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(clipboardHoldMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // With the loop as context object, this connection ends with it.
    QObject::connect(clipboard, &QClipboard::changed, &loop, [&loop, clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
            loop.quit();
        }
    });
    loop.exec();
}

} // namespace Findra
