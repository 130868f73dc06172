#include "collector/win32/collector_app.h"

#include <cstdio>

#include "collector/win32/collector_dlg.h"

#ifdef TARVEX_HAS_DAY_PAGE
#include "collector/web/window_page.h"
#else
// Built without the day page: nothing serves it.
class CWindowDayPage {};
#endif

CCollectorApp::CCollectorApp(HINSTANCE instance)
    : instance_(instance), previousReporter_(SetMessageReporter(&ActiveWindowMessageReporter())) {}

CCollectorApp::~CCollectorApp() {
    SetMessageReporter(previousReporter_);
}

int CCollectorApp::InitInstance() {
    exitCode_ = RunCollectorProgram(*this);
    return 0;
}

CCollectorWindowCore& CCollectorApp::MakeWindow() {
    window_ = std::make_unique<CCollectorDlg>(instance_);
#ifdef TARVEX_HAS_DAY_PAGE
    page_ = std::make_unique<CWindowDayPage>(*window_);
    window_->SetListeningWatcher(page_.get());
#endif
    return *window_;
}

void CCollectorApp::RunWindow() {
    if (window_->DoModal() == -1) {
        std::fprintf(stderr, "Tarvex collector: the window could not be made (%lu)\n",
                     GetLastError());
    }
}

void CCollectorApp::DestroyWindow() {
    // The dialog has destroyed its window by now (or never made one): what is left of its
    // end is the core's, and safe to run again.
    window_->OnWindowDestroyed();
}

void CCollectorApp::FreeWindow() {
    window_.reset();
    page_.reset();
}
