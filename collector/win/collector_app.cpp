#include "collector/win/collector_app.h"

#include <cstdio>
#include <optional>

#include "collector/core/day_store.h"
#include "foundation/message_report.h"
#include "collector/core/stop_watchdog.h"
#include "collector/win/collector_dlg.h"

CCollectorApp::CCollectorApp(HINSTANCE instance)
    : instance_(instance), previousReporter_(SetMessageReporter(&ActiveWindowMessageReporter())) {}

CCollectorApp::~CCollectorApp() {
    SetMessageReporter(previousReporter_);
}

int CCollectorApp::InitInstance() {
    exitCode_ = CA_EXIT_DONE;
    if (!OpenDayStore()) {
        exitCode_ = CA_EXIT_NO_STORE;
        if (DayStoreDamage().Length() > 0) {
            ReportMessage(DayStoreDamage().Text(), "ERROR", MB_OK_ONLY);
            exitCode_ = CA_EXIT_DAMAGED_STORE;
        }
        return 0;
    }
    // Made when the end begins; ends with this call, once the store is closed.
    std::optional<CStopWatchdog> watchdog;
    {
        CCollectorDlg dlg(instance_);
        const int writing = dlg.StartWriting();
        if (!writing) {
            std::fprintf(stderr, "Tarvex collector: the row writer could not be started\n");
            exitCode_ = CA_EXIT_NO_WRITER;
        } else {
            if (dlg.DoModal() == -1) {
                std::fprintf(stderr, "Tarvex collector: the window could not be made (%lu)\n",
                             GetLastError());
            }
        }
        // The end begins: each step below may wait for the database, all of them bounded.
        watchdog.emplace("collector");
        // Listening stops here, so every connection has ended before the writer stops.
        dlg.Shutdown();
        watchdog->Enter(CStopWatchdog::WD_STEP_WRITER);
        dlg.StopWriting();
        // The day's workbook gets its last write once every row is stored.
        watchdog->Enter(CStopWatchdog::WD_STEP_WORKBOOK);
        if (writing) {
            dlg.WriteLastWorkbook();
        }
    }
    // The window's own parts have ended with it; the store closes last.
    watchdog->Enter(CStopWatchdog::WD_STEP_CLOSE);
    CloseDayStore();
    return 0;
}
