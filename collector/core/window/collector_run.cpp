#include "collector/core/window/collector_run.h"

#include <cstdio>
#include <optional>

#include "collector/core/store/day_store.h"
#include "foundation/message_report.h"

int RunCollectorProgram(ICollectorProgram& program) {
    if (!OpenDayStore()) {
        if (DayStoreDamage().Length() > 0) {
            ReportMessage(DayStoreDamage().Text(), "ERROR", MB_OK_ONLY);
            return CA_EXIT_DAMAGED_STORE;
        }
        return CA_EXIT_NO_STORE;
    }
    int exitCode = CA_EXIT_DONE;
    // Made when the end begins; ends with this call, once the store is closed.
    std::optional<CStopWatchdog> watchdog;
    CCollectorWindowCore& window = program.MakeWindow();
    const int writing = window.StartWriting();
    if (!writing) {
        std::fprintf(stderr, "Tarvex collector: the row writer could not be started\n");
        exitCode = CA_EXIT_NO_WRITER;
    } else if (!program.IsStopRequested()) {
        program.RunWindow();
    }
    // The end begins: each step below may wait for the database, all of them bounded.
    watchdog.emplace("collector");
    // Listening stops here, so every connection has ended before the writer stops.
    program.DestroyWindow();
    watchdog->Enter(CStopWatchdog::WD_STEP_WRITER);
    window.StopWriting();
    // The day's workbook gets its last write once every row is stored.
    watchdog->Enter(CStopWatchdog::WD_STEP_WORKBOOK);
    if (writing) {
        window.WriteLastWorkbook();
    }
    // The window's own parts end with it; the store closes last.
    program.FreeWindow();
    watchdog->Enter(CStopWatchdog::WD_STEP_CLOSE);
    CloseDayStore();
    return exitCode;
}
