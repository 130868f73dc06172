// CCollectorApp (Windows): the collector's whole life. InitInstance runs RunCollectorProgram
// (collector_run.h: the day store, the window until the operator ends it, the end); this
// class is its Win32 part: the modal window and the message boxes owned by the active
// window. Made and run on the program's main thread, which becomes the window's.
#pragma once

#include <windows.h>

#include <memory>

#include "collector/core/window/collector_run.h"
#include "foundation/message_report.h"

class CCollectorDlg;

class CWindowDayPage;

class CCollectorApp : private ICollectorProgram {
  public:
    explicit CCollectorApp(HINSTANCE instance);
    // Installs the message boxes owned by the active window (ActiveWindowMessageReporter),
    // so a box from the window stays in front of it; restores the one before at the end.
    ~CCollectorApp() override;

    // The run of collector_run.h, the window run modally. Always returns 0, as a dialog
    // program's start-up does; the program's result is ExitCode().
    int InitInstance();
    int ExitCode() const { return exitCode_; }

  private:
    CCollectorWindowCore& MakeWindow() override;
    // A window that cannot be made is one line on standard error; the run then ends.
    void RunWindow() override;
    void DestroyWindow() override;
    void FreeWindow() override;

    HINSTANCE instance_;
    IMessageReporter* previousReporter_ = nullptr;
    // Declared first, so that it goes after the window, which tells it that listening ends.
    std::unique_ptr<CWindowDayPage> page_;  // null: the program is built without it
    std::unique_ptr<CCollectorDlg> window_;
    int exitCode_ = CA_EXIT_DONE;
};
