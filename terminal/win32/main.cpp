// The terminal program on Windows: one operator station's window. Takes no arguments; its
// settings are in settings\Tarvex_Data.$$$ beside the executable.
#include <windows.h>

#include "terminal/win32/terminal_app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CTerminalApp app;
    return app.InitInstance(instance);
}
