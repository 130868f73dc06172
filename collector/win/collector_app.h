// CCollectorApp (Windows): the collector's whole life. InitInstance opens the day store,
// runs the window modally until the operator ends it, and closes the store once every
// connection has ended and the day's workbook is written. Made and run on the program's
// main thread, which becomes the window's.
#pragma once

#include <windows.h>

#include "foundation/message_report.h"

// The program's message boxes: MessageBoxA owned by the calling thread's active window (the
// collector window, when the box comes from it), so the box stays in front of it; owned by
// no window before the window exists, after it, and on other threads. Any thread.
class CWindowMessageReporter : public IMessageReporter {
  public:
    int ShowMessage(const char* text, const char* caption, int buttons) override;
};

class CCollectorApp {
  public:
    // Exit codes of the program, as on Linux.
    static constexpr int CA_EXIT_DONE = 0;       // the window was ended by the operator
    static constexpr int CA_EXIT_NO_STORE = 1;   // the day store could not be opened
    static constexpr int CA_EXIT_NO_WRITER = 2;  // rows could not be stored at all

    explicit CCollectorApp(HINSTANCE instance);
    // Restores the message reporter that was installed before.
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
    CWindowMessageReporter reporter_;
    IMessageReporter* previousReporter_ = nullptr;
    int exitCode_ = CA_EXIT_DONE;
};
