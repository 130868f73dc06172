// The collector program for Windows: a dialog program that takes no command-line
// arguments and hands its whole life to CCollectorApp.
#include <windows.h>

#include "collector/win32/collector_app.h"
#include "foundation/tcp_socket.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CWinsockStartup sockets;
    CCollectorApp app(instance);
    app.InitInstance();
    return app.ExitCode();
}
