// CCollectorApp: the collector's whole life on Linux. InitInstance runs RunCollectorProgram
// (collector_run.h: the day store, the window until the operator or a stop signal ends it,
// the end); this class is its Qt part: the window's event loop, the Qt message boxes and
// the stop signals. Made and run on the GUI thread, after the QApplication exists.
#pragma once

#include <memory>

#include "collector/core/window/collector_run.h"
#include "foundation/qt/qt_message_reporter.h"

class CCollectorDlg;
class CSignalWait;

class CWindowDayPage;

class CCollectorApp : private ICollectorProgram {
  public:
    // stopSignals (not owned; null: none): SIGTERM and SIGINT, watched while InitInstance
    // runs; either ends the program as the window's own ending does.
    explicit CCollectorApp(CSignalWait* stopSignals = nullptr);
    // Restores the message reporter that was installed before.
    ~CCollectorApp() override;

    // The run of collector_run.h, the window under the application's event loop, so
    // hiding it into the tray does not end the program. A stop signal ends the window in
    // any state (answering a message box in front as Escape would), or keeps it from being
    // made when it comes first. Always returns 0, as a dialog program's start-up does; the
    // program's result is ExitCode().
    int InitInstance();

    int ExitCode() const { return exitCode_; }
    // The window while InitInstance runs it; null otherwise. For tests.
    CCollectorDlg* MainWindow() const { return mainWnd_; }

  private:
    CCollectorWindowCore& MakeWindow() override;
    void RunWindow() override;
    void DestroyWindow() override;
    void FreeWindow() override;
    int IsStopRequested() override { return stopRequested_; }

    CQtMessageReporter reporter_;
    IMessageReporter* previousReporter_ = nullptr;
    CSignalWait* stopSignals_ = nullptr;  // not owned
    // Declared first, so that it goes after the window, which tells it that listening ends.
    std::unique_ptr<CWindowDayPage> page_;  // null: the program is built without it
    std::unique_ptr<CCollectorDlg> window_;
    CCollectorDlg* mainWnd_ = nullptr;  // window_ while RunWindow runs it
    int stopRequested_ = 0;
    int exitCode_ = CA_EXIT_DONE;
};
