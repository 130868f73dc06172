// CStopWatchdog: the bound on the collector's stop, whatever the database does. Made on the
// stopping thread when the stop begins and destroyed when the stop has ended; meanwhile its
// own thread waits. When the bound passes first, it writes one line in the log naming
// the step that did not end and ends the process at once with WD_EXIT_STOP_TIMED_OUT. Every
// row answered "OK" was committed before its answer went out, so nothing answered is lost;
// the rows still waiting for the database get no answer. Enter belongs to the stopping
// thread; the watchdog reads the step from its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "collector/core/workbook/day_workbook.h"
#include "foundation/worker_thread.h"

// The exit code of a collector program whose stop was cut short (the service's and the
// windows' tables name it).
constexpr int WD_EXIT_STOP_TIMED_OUT = 6;
// The bound on the whole stop. Above the ordinary stop's own bounds (listening ends within
// a tick of about a second, each exchange's row is committed or refused within a second, the
// workbook's last write is given up after WB_FINAL_WRITE_SECONDS, closing takes a moment)
// with room for a slow machine; below the 30 seconds that systemd gives the service
// (TimeoutStopSec), so the line and the exit code are this program's, not a SIGKILL's.
constexpr int WD_STOP_SECONDS = WB_FINAL_WRITE_SECONDS + 5;

class CStopWatchdog : private CWorkerThread {
  public:
    // The steps of a stop that may wait for the database, in their order.
    enum EStopStep {
        WD_STEP_CONNECTIONS,  // listening ends; each connection after its row in progress
        WD_STEP_WRITER,       // the row writer ends after its batch in progress
        WD_STEP_WORKBOOK,     // the workbook's last write, and its connection's end
        WD_STEP_CLOSE,        // the database closes
        WD_STEP_COUNT
    };

    // Starts waiting, in WD_STEP_CONNECTIONS, for at most bound. program names the line
    // ("collector-service"; not owned, lives as long as the watchdog). When no thread can be
    // made, one line says the stop is not bounded, and the stop goes on without the bound.
    explicit CStopWatchdog(const char* program,
                           std::chrono::milliseconds bound = std::chrono::seconds(WD_STOP_SECONDS));
    // The stop has ended: the watchdog's thread ends without a word.
    ~CStopWatchdog() override;
    CStopWatchdog(const CStopWatchdog&) = delete;
    CStopWatchdog& operator=(const CStopWatchdog&) = delete;

    // The stop goes on to step.
    void Enter(EStopStep step) { step_.store(step); }

    // The line written when the bound passes in step (without its line end).
    static void FormatTimedOutLine(const char* program, std::chrono::milliseconds bound,
                                   EStopStep step, char* line, size_t size);

  private:
    int Step() override;  // the watchdog's one wait; not for callers

    const char* program_;
    const std::chrono::milliseconds bound_;
    const std::chrono::steady_clock::time_point deadline_;
    std::atomic<int> step_{WD_STEP_CONNECTIONS};
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;  // guarded by lock_: the stop has ended
};
