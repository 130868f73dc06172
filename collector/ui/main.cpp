// The collector program: checks for a display, then hands its whole life to
// CCollectorApp. It takes no command-line arguments of its own.
#include "collector/ui/collector_app.h"
#include "foundation/tcp_socket.h"
#include "foundation/ui/display_check.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!HasDisplay("collector")) {
        return 1;
    }
    CWinsockStartup sockets;
    QApplication application(argc, argv);
    CCollectorApp app;
    app.InitInstance();
    return app.ExitCode();
}
