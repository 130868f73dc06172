// CCollectorApp: the collector's whole life. InitInstance opens the day store, runs the
// window until the operator (or a stop signal) ends it, and closes the store once every
// connection has ended and the day's workbook is written. Made and run on the GUI thread,
// after the QApplication exists.
#pragma once

#include "collector/core/stop_watchdog.h"
#include "foundation/ui/qt_message_reporter.h"

class CCollectorDlg;
class CSignalWait;

class CCollectorApp {
  public:
    // Exit codes of the program.
    static constexpr int CA_EXIT_DONE = 0;       // the window was ended by the operator
    static constexpr int CA_EXIT_NO_STORE = 1;   // the day store could not be opened
    static constexpr int CA_EXIT_NO_WRITER = 2;  // rows could not be stored at all
    static constexpr int CA_EXIT_DAMAGED_STORE = 7;  // the database file is not sound
    // The end did not finish within WD_STOP_SECONDS (the database did not answer): cut short
    // (the line says which step did not end); every row answered "OK" was committed before.
    static constexpr int CA_EXIT_STOP_TIMED_OUT = WD_EXIT_STOP_TIMED_OUT;

    // stopSignals (not owned; null: none): SIGTERM and SIGINT, watched while InitInstance
    // runs; either ends the program as the window's own ending does.
    explicit CCollectorApp(CSignalWait* stopSignals = nullptr);
    // Restores the message reporter that was installed before.
    ~CCollectorApp();

    // Opens the day store; when that fails ("ERROR OPEN DB" when the data source could not
    // be registered) no window is made. Otherwise runs the window under the application's
    // event loop, so hiding it into the tray does not end the program, and ends only when
    // the window ends; then stops listening (every connection ends), stops the writer,
    // writes the day's workbook (a failure is one line on standard error) and closes the
    // store. A stop signal ends the window in any state (answering a message box in front
    // as Escape would), or keeps it from being made when it comes first; the run then ends
    // the same way, with CA_EXIT_DONE unless the store had failed. Always returns 0,
    // as a dialog program's start-up does; the program's result is ExitCode().
    int InitInstance();

    int ExitCode() const { return exitCode_; }
    // The window while InitInstance runs it; null otherwise. For tests.
    CCollectorDlg* MainWindow() const { return mainWnd_; }

  private:
    CQtMessageReporter reporter_;
    IMessageReporter* previousReporter_ = nullptr;
    CSignalWait* stopSignals_ = nullptr;  // not owned
    CCollectorDlg* mainWnd_ = nullptr;    // not owned: InitInstance's own window
    int exitCode_ = CA_EXIT_DONE;
};
