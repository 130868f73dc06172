// The user's Documents folder as the desktop names it, and a folder shown to the user in the
// desktop's file manager: what a program started from a menu entry needs to leave a file
// where the user looks and show it there. One implementation per platform (port/posix,
// port/win). No state: any thread.
#pragma once

#include "foundation/byte_string.h"

// The character that joins a folder and a name in the paths shown to the user: '\' on
// Windows, '/' on Linux.
char PathSeparator();

// Sets folder to the user's Documents folder, without a separator at its end: on Windows
// the known folder Documents (SHGetKnownFolderPath) in the system's code page; on Linux
// $XDG_DOCUMENTS_DIR when it is an absolute path, else $HOME/Documents. The folder need
// not exist. 1 with folder set; 0 with folder empty and the reason in failure (no home
// folder, or a name the system's code page cannot spell).
int FindDocumentsFolder(CByteString& folder, CByteString& failure);

// Opens folder in the desktop's file manager and returns without waiting for it: the
// shell's "open" on Windows, xdg-open on Linux (its output discarded). 1 when it was handed
// over; 0 when it could not be (no desktop, no xdg-open).
int ShowFolder(const char* folder);
