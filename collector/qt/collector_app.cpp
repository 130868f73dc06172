#include "collector/qt/collector_app.h"

#include "collector/qt/collector_dlg.h"
#include "foundation/message_report.h"
#include "foundation/qt/stop_signal_watch.h"

#include <QApplication>
#include <QObject>

#ifdef TARVEX_HAS_DAY_PAGE
#include "collector/web/window_page.h"
#else
// Built without the day page: nothing serves it.
class CWindowDayPage {};
#endif

CCollectorApp::CCollectorApp(CSignalWait* stopSignals)
    : previousReporter_(SetMessageReporter(&reporter_)), stopSignals_(stopSignals) {}

CCollectorApp::~CCollectorApp() {
    SetMessageReporter(previousReporter_);
}

int CCollectorApp::InitInstance() {
    stopRequested_ = 0;
    // Hiding the window into the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Watched from the start, so a signal during the "ERROR OPEN DB" box ends that too.
    CStopSignalWatch stopWatch(stopSignals_, "collector", [this] {
        stopRequested_ = 1;
        if (mainWnd_ != nullptr) {
            mainWnd_->EndDialog(0);
        }
    });
    exitCode_ = RunCollectorProgram(*this);
    return 0;
}

CCollectorWindowCore& CCollectorApp::MakeWindow() {
    window_ = std::make_unique<CCollectorDlg>();
#ifdef TARVEX_HAS_DAY_PAGE
    page_ = std::make_unique<CWindowDayPage>(*window_);
    window_->SetListeningWatcher(page_.get());
#endif
    return *window_;
}

void CCollectorApp::RunWindow() {
    mainWnd_ = window_.get();
    QObject::connect(window_.get(), &QDialog::finished, qApp, &QCoreApplication::quit);
    window_->OpenWindow();
    QApplication::exec();
    mainWnd_ = nullptr;
}

void CCollectorApp::DestroyWindow() {
    window_->DestroyWindow();
}

void CCollectorApp::FreeWindow() {
    window_.reset();
    page_.reset();
}
