// The terminal program: one operator station's window. Takes no arguments; its settings
// are in settings/Tarvex_Data.$$$ beside the executable.
#include "foundation/qt/display_check.h"
#include "foundation/signal_wait.h"
#include "terminal/qt/terminal_app.h"

int main(int argc, char** argv) {
    if (!HasDisplay("terminal"))
        return 1;  // one clear line instead of Qt's abort
    // Before Qt starts any thread, so that every thread has the stop signals blocked and
    // SIGTERM or SIGINT end the dialog cleanly through the event loop.
    CSignalWait stopSignals;
    CTerminalApp app(argc, argv, &stopSignals);
    return app.InitInstance();
}
