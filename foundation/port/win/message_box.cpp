// MessageBoxA: owned by the calling thread's active window when asked and there is one
// (modal to that window); else owned by no window and in front of the others, as a program
// without a window of its own (or before its window exists) shows it.
#include "foundation/port/message_box_port.h"

#include <windows.h>

#include "foundation/message_report.h"

namespace port {

int ShowSystemMessageBox(const char* text, const char* caption, int buttons,
                         int ownedByActiveWindow) {
    HWND owner = ownedByActiveWindow ? GetActiveWindow() : nullptr;
    const UINT style = (buttons == MB_OK_CANCEL ? MB_OKCANCEL : MB_OK) |
                       (owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL | MB_SETFOREGROUND);
    switch (MessageBoxA(owner, text != nullptr ? text : "", caption, style)) {
        case IDOK:
            return MR_OK;
        case IDCANCEL:
            return MR_CANCEL;
        default:
            return 0;  // no box: no desktop to show it on, or no memory
    }
}

}  // namespace port
