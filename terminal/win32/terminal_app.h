// CTerminalApp: the terminal program's application object on Windows. InitInstance runs
// the whole program: the terminal dialog, modal, until the operator (or the system) ends
// it. The module-level objects it hands the dialog (the channel to the collector, the
// reader) live in terminal_app.cpp. Dialog thread only.
#pragma once

#include <windows.h>

class CTerminalApp {
  public:
    // Shows the dialog at the top-left corner and returns when it has ended: the reader
    // closed and the connection ended. Always FALSE (0): the program ends there.
    int InitInstance(HINSTANCE instance);
};
