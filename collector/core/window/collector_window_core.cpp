#include "collector/core/window/collector_window_core.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "collector/core/collector_settings.h"
#include "collector/core/window/collector_window_template.h"
#include "foundation/log_line.h"
#include "foundation/message_report.h"
#include "foundation/module_path.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"
#include "foundation/system_error.h"
#include "foundation/tcp_socket.h"
#include "foundation/typed_value.h"

namespace {

// The caption of the window's own number checks: the program's name.
constexpr const char* CW_CHECK_CAPTION = "collector";
constexpr const char* CW_NOT_A_NUMBER = "Please enter an integer.";
// Followed by the port range, "1 and 65535.".
constexpr const char* CW_PORT_RANGE = "Please enter an integer between %d and %d.";

int IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// text without the blanks around it.
std::string_view Trimmed(const char* text) {
    std::string_view rest = text != nullptr ? text : "";
    while (!rest.empty() && IsBlank(rest.front())) {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && IsBlank(rest.back())) {
        rest.remove_suffix(1);
    }
    return rest;
}

}  // namespace

CCollectorWindowCore::CCollectorWindowCore(ICollectorWindowView* view) : view_(view) {
    // The default is added when missing and the file saved at every start. The edit shows
    // the port as read, one outside 1 to 65535 included (PLAY refuses it); a line on
    // standard error says what the file held instead of a port. A file that another
    // program holds is waited for a few seconds, with a line that says so; one that cannot
    // be opened is a line that says why (held by another program, or unreadable).
    CSettingsStore store;
    CSectionWaitLine waiting("Tarvex collector");
    int error = 0;  // the FE_ code of a failed open
    const int opened = OpenSection(SF_SECTION, store, &waiting, &error);
    AddCollectorDefaults(store);
    store.Save();
    SPortSetting setting;
    CByteString failure;
    if (!opened) {
        WriteLogFormat("Tarvex collector: the settings file %s %s; SERVER_PORT reads as 0\n",
                       SectionFilePath(SF_SECTION).Text(), SectionFailureText(error));
    }
    if (!ReadPortSetting(store, setting, failure) && opened) {
        WriteLogFormat("Tarvex collector: %s\n", failure.Text());
    }
    port_ = setting.port;
}

CCollectorWindowCore::~CCollectorWindowCore() {
    Shutdown();
}

int CCollectorWindowCore::TakePortText(const char* text) {
    const std::string_view digitsText = Trimmed(text);
    const char* begin = digitsText.data();
    const char* end = begin + digitsText.size();
    // Digits only; more than ten are out of range anyway, so the value cannot overflow.
    int64_t value = 0;
    int digits = 0;
    for (const char* c = begin; c < end; ++c) {
        if (*c < '0' || *c > '9') {
            digits = -1;
            break;
        }
        if (++digits > 10) {
            break;
        }
        value = value * 10 + (*c - '0');
    }
    if (digits <= 0) {
        ReportMessage(CW_NOT_A_NUMBER, CW_CHECK_CAPTION, MB_OK_ONLY);
        return PT_NOT_A_NUMBER;
    }
    if (digits > 10 || !IsListeningPort(value)) {
        char message[64];
        std::snprintf(message, sizeof message, CW_PORT_RANGE, CS_PORT_MIN, CS_PORT_MAX);
        ReportMessage(message, CW_CHECK_CAPTION, MB_OK_ONLY);
        return PT_OUT_OF_RANGE;
    }
    port_ = static_cast<int32_t>(value);
    return PT_TAKEN;
}

void CCollectorWindowCore::EndWatch() {
    if (watcher_ != nullptr && watching_) {
        watching_ = 0;
        watcher_->OnListeningEnds();
    }
}

int CCollectorWindowCore::Play(const char* portText) {
    EndWatch();
    StopListening();
    SetListenerSink(static_cast<IListenerSink*>(this));
    // A text that is no number keeps the previous port, as the exchange always did; a
    // number outside the port range is refused, and so is a kept port outside it (a
    // settings file that could not be read leaves 0), so nothing listens on a port the
    // operator did not mean.
    char notice[160];
    const int taken = TakePortText(portText);
    if (taken == PT_OUT_OF_RANGE || !IsListeningPort(port_)) {
        const std::string refused =
            taken == PT_OUT_OF_RANGE ? std::string(Trimmed(portText)) : std::to_string(port_);
        std::snprintf(notice, sizeof notice, "port %.20s is out of range", refused.c_str());
        SetNotice(notice, 0);
        return 0;
    }
    if (!Listen(static_cast<unsigned short>(port_ & 0xFFFF), nullptr)) {
        const int error = ListenError();
        if (IsPortInUse(error)) {
            std::snprintf(notice, sizeof notice, "port %d is in use", port_);
        } else {
            std::snprintf(notice, sizeof notice, "port %d: %s", port_,
                          error != 0 ? SystemErrorText(error).Text() : "cannot listen");
        }
        SetNotice(notice, 0);
        return 0;
    }
    // The text was not what is listened on: the edit shows the port again, and so does
    // the status line for a while. After a PLAY as typed, the figures say enough.
    notice_.Clear();
    if (taken == PT_NOT_A_NUMBER) {
        std::snprintf(notice, sizeof notice, "listening on %d", port_);
        SetNotice(notice, CW_NOTICE_MS);
    }
    CSettingsStore store;
    OpenSection(SF_SECTION, store);
    store.Set(CS_KEY_SERVER_PORT, CTypedValue(port_));
    store.Save();
    if (watcher_ != nullptr) {
        watching_ = 1;
        watcher_->OnListening();
    }
    return 1;
}

void CCollectorWindowCore::StopPlaying() {
    EndWatch();
    StopListening();  // returns when every connection has ended
    notice_.Clear();  // the status line says "stopped"
    // Every row is stored now: a refresh under way may lack the last ones, so it gives way
    // to a write of all of them, in the background (the window goes on meanwhile).
    workbook_.Abandon();
    workbookWriter_.Request(CWorkbookWorker::WW_WRITE_IF_CHANGED);
}

void CCollectorWindowCore::OnWindowOpened() {
    if (view_ == nullptr) {
        return;
    }
    workbook_.BindToDayStore(CModulePath().GetFolder());
    view_->ShowPort(port_);
    view_->AddTrayIcon("");  // no tooltip until the first refresh
    view_->SetTimer(CW_TIMER_TRAY, CW_TRAY_INTERVAL_MS);
    RefreshStatus();
    view_->SetTimer(CW_TIMER_STATUS, CW_STATUS_INTERVAL_MS);
}

void CCollectorWindowCore::OnPlayClicked() {
    if (view_ == nullptr) {
        return;
    }
    const int playing = Play(view_->PortText().Text());
    view_->ShowPort(port_);  // the port that is listened on, or would have been
    RefreshStatus();
    if (!playing) {
        return;  // the port is refused, taken or cannot be bound: the window stays Stopped
    }
    view_->ShowListening();
    view_->SetTimer(CW_TIMER_HIDE, CW_HIDE_INTERVAL_MS);
}

void CCollectorWindowCore::OnStopClicked() {
    if (view_ == nullptr) {
        return;
    }
    view_->KillTimer(CW_TIMER_HIDE);
    StopPlaying();  // returns when every connection has ended
    view_->ShowStopped();
    RefreshStatus();
}

void CCollectorWindowCore::OnOKCommand() {
    HideOrEnd(1);
}

void CCollectorWindowCore::OnCancelCommand() {
    HideOrEnd(0);
}

void CCollectorWindowCore::OnCloseBox() {
    HideOrEnd(0);
}

void CCollectorWindowCore::HideOrEnd(int ok) {
    if (view_ == nullptr) {
        return;
    }
    if (HidesOnClose()) {
        // Without a tray icon a hidden window could never be found again.
        if (view_->HasTrayIcon()) {
            view_->HideWindow();
        } else {
            view_->MinimizeWindow();
        }
        view_->KillTimer(CW_TIMER_HIDE);
        return;
    }
    if (ok && TakePortText(view_->PortText().Text()) != PT_TAKEN) {
        return;  // the message has been shown; the dialog stays
    }
    view_->EndDialog(ok);
}

void CCollectorWindowCore::OnTimerExpired(int id) {
    if (view_ == nullptr) {
        return;
    }
    if (id == CW_TIMER_TRAY) {
        if (view_->HasTrayIcon()) {
            view_->RefreshTrayIcon(CT_TOOLTIP);
        } else {
            view_->AddTrayIcon(CT_TOOLTIP);  // the notification area may have come up since
        }
        workbookWriter_.Request(CWorkbookWorker::WW_REFRESH);
    } else if (id == CW_TIMER_HIDE) {
        view_->KillTimer(CW_TIMER_HIDE);
        HideOrEnd(1);
    } else if (id == CW_TIMER_STATUS) {
        RefreshStatus();
    }
}

void CCollectorWindowCore::OnTrayClicked() {
    if (view_ == nullptr) {
        return;
    }
    view_->ShowWindowAgain();
    view_->SetTimer(CW_TIMER_HIDE, CW_HIDE_INTERVAL_MS);
}

void CCollectorWindowCore::OnWindowDestroyed() {
    if (view_ != nullptr) {
        view_->KillTimer(CW_TIMER_TRAY);
        view_->KillTimer(CW_TIMER_HIDE);
        view_->KillTimer(CW_TIMER_STATUS);
    }
    Shutdown();
    if (view_ != nullptr) {
        view_->RemoveTrayIcon();
    }
}

void CCollectorWindowCore::RefreshStatus() {
    CByteString line;
    const int fitted = FitStatusLine(
        Facts(), StatusNotice(),
        [this](const CByteString& candidate) { return view_->StatusFits(candidate); }, line);
    view_->ShowStatus(line, fitted);
}

void CCollectorWindowCore::Shutdown() {
    EndWatch();
    StopListening();
    // The program's last write comes after the writer has stopped; one under way now is
    // not waited for.
    workbook_.Abandon();
    workbookWriter_.Stop();
}

int CCollectorWindowCore::WriteLastWorkbook() {
    workbook_.Abandon();     // a refresh still under way is redone here, whole
    workbookWriter_.Stop();  // from here the workbook is this thread's
    if (workbook_.WorkbookPath().Length() == 0) {
        // The window never opened (a stop signal came first).
        workbook_.BindToDayStore(CModulePath().GetFolder());
    }
    const int written = workbook_.WriteIfChanged(std::chrono::steady_clock::now() +
                                                 std::chrono::seconds(WB_FINAL_WRITE_SECONDS));
    workbook_.Close();
    return written;
}

void CCollectorWindowCore::SetNotice(const char* text, int lastMs) {
    notice_ = text;
    noticeEnds_ = lastMs > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(lastMs)
                             : std::chrono::steady_clock::time_point::max();
}

CByteString CCollectorWindowCore::StatusNotice() const {
    CByteString notice;
    if (workbook_.Trouble(notice)) {
        return notice;
    }
    if (notice_.Length() > 0 && std::chrono::steady_clock::now() < noticeEnds_) {
        notice = notice_;
    }
    return notice;
}

int CCollectorWindowCore::FitStatusLine(const SCollectorFacts& facts, const CByteString& notice,
                                        const std::function<int(const CByteString&)>& fits,
                                        CByteString& line) {
    for (const int form : {CS_LINE_FULL, CS_LINE_COMPACT}) {
        CByteString figures;
        FormatStatusLine(facts, figures, form);
        line = notice;
        if (notice.Length() > 0) {
            line.AppendText(CS_LINE_SEPARATOR);
        }
        line.AppendString(figures);
        if (fits(line)) {
            return 1;
        }
    }
    if (notice.Length() == 0) {
        return 0;
    }
    line = notice;
    return fits(line);
}
