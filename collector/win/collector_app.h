// CCollectorApp (Windows): the collector's whole life. InitInstance opens the day store,
// runs the window modally until the operator ends it, and closes the store once every
// connection has ended and the day's workbook is written. Made and run on the program's
// main thread, which becomes the window's.
#pragma once

#include <windows.h>

#include "collector/core/stop_watchdog.h"
#include "foundation/message_report.h"

class CCollectorApp {
  public:
    // Exit codes of the program, as on Linux.
    static constexpr int CA_EXIT_DONE = 0;       // the window was ended by the operator
    static constexpr int CA_EXIT_NO_STORE = 1;   // the day store could not be opened
    static constexpr int CA_EXIT_NO_WRITER = 2;  // rows could not be stored at all
    static constexpr int CA_EXIT_DAMAGED_STORE = 7;  // the database file is not sound
    // The end did not finish within WD_STOP_SECONDS (the database did not answer): cut short
    // (the line says which step did not end); every row answered "OK" was committed before.
    static constexpr int CA_EXIT_STOP_TIMED_OUT = WD_EXIT_STOP_TIMED_OUT;

    explicit CCollectorApp(HINSTANCE instance);
    // Installs the message boxes owned by the active window (ActiveWindowMessageReporter),
    // so a box from the window stays in front of it; restores the one before at the end.
    ~CCollectorApp();

    // Opens the day store; when that fails ("ERROR OPEN DB" when the data source could not
    // be registered) no window is made. Otherwise runs the window until it ends, then stops
    // listening (every connection ends), stops the writer, writes the day's workbook (a
    // failure is one line on standard error) and closes the store. Always returns 0, as a
    // dialog program's start-up does; the program's result is ExitCode().
    int InitInstance();
    int ExitCode() const { return exitCode_; }

  private:
    HINSTANCE instance_;
    IMessageReporter* previousReporter_ = nullptr;
    int exitCode_ = CA_EXIT_DONE;
};
