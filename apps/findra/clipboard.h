#ifndef FINDRA_CLIPBOARD_H
#define FINDRA_CLIPBOARD_H

namespace Findra {

/// How long findra keeps what it copied available when nothing takes the clipboard over, in ms.
constexpr int clipboardHoldMs = 2000;

/**
 * On a display, copied text stays in the program that copied it: others ask that program for it
 * when they paste. So while this process owns the clipboard, this keeps serving it, until a
 * clipboard manager (or any other program) takes the clipboard over or clipboardHoldMs pass.
 * Returns at once when the process does not own the clipboard: nothing was copied, or there is
 * no display (the minimal platform keeps the clipboard within the process).
 */
void keepClipboard();

} // namespace Findra

#endif
