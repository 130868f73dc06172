#include "collector/ui/collector_app.h"

#include "collector/core/day_store.h"
#include "foundation/message_report.h"
#include "collector/core/stop_watchdog.h"
#include "collector/ui/collector_dlg.h"
#include "foundation/ui/stop_signal_watch.h"

#include <QApplication>
#include <QObject>

#include <cstdio>
#include <optional>

CCollectorApp::CCollectorApp(CSignalWait* stopSignals)
    : previousReporter_(SetMessageReporter(&reporter_)), stopSignals_(stopSignals) {}

CCollectorApp::~CCollectorApp() {
    SetMessageReporter(previousReporter_);
}

int CCollectorApp::InitInstance() {
    exitCode_ = CA_EXIT_DONE;
    // Hiding the window into the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Watched from the start, so a signal during the "ERROR OPEN DB" box ends that too.
    CStopSignalWatch stopWatch(stopSignals_, "collector", [this] {
        if (mainWnd_ != nullptr) {
            mainWnd_->EndDialog(QDialog::Rejected);
        }
    });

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
        CCollectorDlg dlg;
        const int writing = dlg.StartWriting();
        if (!writing) {
            std::fprintf(stderr, "Tarvex collector: the row writer could not be started\n");
            exitCode_ = CA_EXIT_NO_WRITER;
        } else if (!stopWatch.IsStopRequested()) {
            mainWnd_ = &dlg;
            QObject::connect(&dlg, &QDialog::finished, qApp, &QCoreApplication::quit);
            dlg.OpenWindow();
            QApplication::exec();
            mainWnd_ = nullptr;
        }
        // The end begins: each step below may wait for the database, all of them bounded.
        watchdog.emplace("collector");
        // Listening stops here, so every connection has ended before the writer stops.
        dlg.DestroyWindow();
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
