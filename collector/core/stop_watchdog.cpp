/*
 * Bounds a stop with a deadline fixed at construction, which a second thread waits for on a
 * condition variable. The destructor sets ended_ under lock_ and wakes that thread, which then
 * returns quietly. If the deadline comes first, Step reads the step last stored, logs it and ends
 * the process.
 */
#include "collector/core/stop_watchdog.h"

#include <cstdio>
#include <cstring>

#include "foundation/process.h"
#include "foundation/log_line.h"

namespace {

// What did not end, for each step.
const char* const kStepText[CStopWatchdog::WD_STEP_COUNT] = {
    "the database did not answer the rows in progress, so their connections did not end "
    "(those rows got no \"OK\")",
    "the database did not answer the row writer's last batch (its rows got no \"OK\")",
    "the workbook's last write did not end (the last complete workbook stays)",
    "the database did not close",
};

}  // namespace

CStopWatchdog::CStopWatchdog(const char* program, std::chrono::milliseconds bound)
    : program_(program), bound_(bound), deadline_(std::chrono::steady_clock::now() + bound) {
    if (!Start()) {
        char line[256];
        const int length = std::snprintf(
            line, sizeof line,
            "Tarvex %s: no thread could be made to bound the stop; it goes on without its "
            "time limit\n",
            program_);
        if (length > 0)
            WriteLogLine(line, std::strlen(line));
    }
}

CStopWatchdog::~CStopWatchdog() {
    {
        // Setting the flag under lock_ keeps the wake-up from falling between the waiter's check
        // of ended_ and its sleep.
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
    }
    changed_.notify_all();
    Stop();
}

void CStopWatchdog::FormatTimedOutLine(const char* program, std::chrono::milliseconds bound,
                                       EStopStep step, char* line, size_t size) {
    char within[32];
    // Whole seconds print without a fraction: 13000 ms gives "13 s", 1500 ms gives "1.5 s".
    if (bound.count() % 1000 == 0) {
        std::snprintf(within, sizeof within, "%lld s",
                      static_cast<long long>(bound.count() / 1000));
    } else {
        std::snprintf(within, sizeof within, "%.1f s", static_cast<double>(bound.count()) / 1000);
    }
    const int index = static_cast<int>(step);
    // WD_STEP_COUNT itself (4) is out of range and gets the general text.
    const int known = index >= 0 && index < WD_STEP_COUNT;
    std::snprintf(line, size,
                  "Tarvex %s: the stop did not end within %s: %s; every row answered \"OK\" was "
                  "committed before; ending now with exit code %d",
                  program, within, known ? kStepText[index] : "a step did not end",
                  WD_EXIT_STOP_TIMED_OUT);
}

int CStopWatchdog::Step() {
    std::unique_lock<std::mutex> hold(lock_);
    // ended_ is checked once more at the deadline. After a timeout lock_ stays held, so a
    // destructor arriving late blocks while the line is written.
    if (changed_.wait_until(hold, deadline_, [this] { return ended_; })) {
        return 0;  // the stop ended in time
    }
    char line[512];
    FormatTimedOutLine(program_, bound_, static_cast<EStopStep>(step_.load()), line,
                       sizeof line - 1);
    const size_t length = std::strlen(line);
    // Overwrites the terminating zero, so the length is passed explicitly; the byte held back
    // above guarantees room.
    line[length] = '\n';
    WriteLogLine(line, length + 1);
    EndProcessNow(WD_EXIT_STOP_TIMED_OUT);
}
