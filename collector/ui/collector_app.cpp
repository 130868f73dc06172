#include "collector/ui/collector_app.h"

#include "collector/core/day_store.h"
#include "collector/ui/collector_dlg.h"

#include <QApplication>
#include <QObject>

#include <cstdio>

CCollectorApp::CCollectorApp() : previousReporter_(SetMessageReporter(&reporter_)) {}

CCollectorApp::~CCollectorApp() { SetMessageReporter(previousReporter_); }

int CCollectorApp::InitInstance() {
    exitCode_ = CA_EXIT_DONE;
    // Hiding the window into the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!OpenDayStore()) {
        exitCode_ = CA_EXIT_NO_STORE;
        return 0;
    }
    {
        CCollectorDlg dlg;
        if (!dlg.StartWriting()) {
            std::fprintf(stderr, "Tarvex collector: the row writer could not be started\n");
            exitCode_ = CA_EXIT_NO_WRITER;
        } else {
            mainWnd_ = &dlg;
            QObject::connect(&dlg, &QDialog::finished, qApp, &QCoreApplication::quit);
            dlg.OpenWindow();
            QApplication::exec();
            mainWnd_ = nullptr;
        }
        // Listening stops here, so every connection has ended before the writer stops.
        dlg.DestroyWindow();
        dlg.StopWriting();
        // The day's workbook gets its last refresh here, once every row is stored.
    }
    CloseDayStore();
    return 0;
}
