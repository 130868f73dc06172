// The collector program: checks for a display, then hands its whole life to
// CCollectorApp. It takes no command-line arguments of its own.
#include "collector/qt/collector_app.h"
#include "foundation/qt/display_check.h"
#include "foundation/signal_wait.h"
#include "foundation/tcp_socket.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!HasDisplay("collector")) {
        return 1;
    }
    // Before Qt starts any thread, so that every thread has the stop signals blocked and
    // SIGTERM or SIGINT end the program cleanly through the event loop.
    CSignalWait stopSignals;
    CWinsockStartup sockets;
    QApplication application(argc, argv);
    CCollectorApp app(&stopSignals);
    app.InitInstance();
    return app.ExitCode();
}
