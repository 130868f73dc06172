// The terminal program: one operator station's window. Takes no arguments; its settings
// are in settings/Tarvex_Data.$$$ beside the executable.
#include "foundation/ui/display_check.h"
#include "terminal/ui/terminal_app.h"

int main(int argc, char** argv) {
    if (!HasDisplay("terminal")) return 1;  // one clear line instead of Qt's abort
    CTerminalApp app(argc, argv);
    return app.InitInstance();
}
