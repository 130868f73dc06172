// CTerminalApp: the terminal program's application object. InitInstance runs the whole
// program: the terminal dialog, modal, until the operator ends it. The module-level
// objects it hands the dialog (the channel to the collector, the reader) live in
// terminal_app.cpp. GUI thread only.
#pragma once

#include <QApplication>

class CTerminalApp : public QApplication {
public:
    CTerminalApp(int& argc, char** argv);

    // Shows the dialog at the top-left corner and returns when it has ended; always 0.
    // The reader is closed and the connection ended before it returns.
    int InitInstance();
};
