// The collector window program's whole life, once for the Linux and the Windows program:
// the day store opened (or the run ends without a window), the window made and run until
// it ends, then listening stopped (every connection ends), the writer stopped, the day's
// workbook written and the store closed, each step of that end bounded by CStopWatchdog.
// ICollectorProgram is the platform's part: the window's type, its message loop and a stop
// signal. Messages go through the message reporter that the program has installed. Runs on
// the program's main thread, which becomes the window's.
#pragma once

#include "collector/core/stop_watchdog.h"
#include "collector/core/window/collector_window_core.h"

// Exit codes of the collector window program.
constexpr int CA_EXIT_DONE = 0;           // the window was ended (by the operator, the session
                                          // or a stop signal)
constexpr int CA_EXIT_NO_STORE = 1;       // the day store could not be opened
constexpr int CA_EXIT_NO_WRITER = 2;      // rows could not be stored at all
constexpr int CA_EXIT_DAMAGED_STORE = 7;  // the database file is not sound
// The end did not finish within WD_STOP_SECONDS (the database did not answer): cut short
// (the line says which step did not end); every row answered "OK" was committed before.
constexpr int CA_EXIT_STOP_TIMED_OUT = WD_EXIT_STOP_TIMED_OUT;

class ICollectorProgram {
  public:
    virtual ~ICollectorProgram() = default;

    // Makes the program's window (not yet open), which the program keeps until
    // FreeWindow. Made only once the day store is open.
    virtual CCollectorWindowCore& MakeWindow() = 0;
    // Opens the window and runs the message loop until the window ends: by the operator,
    // by a stop signal, or as the session ends.
    virtual void RunWindow() = 0;
    // Destroys the window: its timers and tray icon go, listening stops and every
    // connection ends. Safe after RunWindow has destroyed it, and when it never ran.
    virtual void DestroyWindow() = 0;
    // The window object goes; its own parts have ended.
    virtual void FreeWindow() = 0;
    // 1 once a stop signal has asked the program to end (the window is then not run).
    virtual int IsStopRequested() { return 0; }
};

// The run, in this order: OpenDayStore; when that fails no window is made ("ERROR OPEN DB"
// has been shown when the data source could not be registered; a damaged database file's
// text is shown as "ERROR"). Otherwise the window is made and the writer started (when it
// cannot start, one line on standard error and no window is run), the window runs unless
// a stop signal came first, and the end follows as above. Returns the exit code:
// CA_EXIT_DONE unless the store or the writer failed.
int RunCollectorProgram(ICollectorProgram& program);
