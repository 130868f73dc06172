// What the message reporting needs from the system: its own message box, where it has one
// below any dialog framework. One implementation per platform (port/posix, port/win); only
// the foundation includes this. Any thread; a box waits for its answer on the calling one.
#pragma once

namespace port {

// Shows text under caption in the system's message box with the MB_ buttons of
// message_report.h: the MR_ answer, or 0 when no box can be shown (always on Linux, whose
// boxes are the Qt layer's). ownedByActiveWindow: the box is owned by the calling thread's
// active window where it has one (and stays in front of it); else by no window.
int ShowSystemMessageBox(const char* text, const char* caption, int buttons,
                         int ownedByActiveWindow);

}  // namespace port
