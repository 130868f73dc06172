// CTerminalApp: the terminal program's application object. InitInstance runs the whole
// program: the terminal dialog, modal, until the operator (or a stop signal) ends it. The
// module-level objects it hands the dialog (the channel to the collector, the reader)
// live in terminal_app.cpp. GUI thread only.
#pragma once

#include <QApplication>

class CSignalWait;

class CTerminalApp : public QApplication {
  public:
    // stopSignals (not owned; null: none): SIGTERM and SIGINT, watched while InitInstance
    // runs; either ends the dialog as Escape in Idle does.
    CTerminalApp(int& argc, char** argv, CSignalWait* stopSignals = nullptr);

    // Shows the dialog at the top-left corner and returns when it has ended; always 0.
    // The reader is closed and the connection ended before it returns.
    int InitInstance();

  private:
    CSignalWait* stopSignals_ = nullptr;  // not owned
};
