/*
 * Connects Windows messages to CCollectorWindowCore and lets the core draw through the same
 * object, which is both the core and its view. DoModal passes the object to DialogProc, which
 * keeps it in the window's user data; OnMessage sorts the messages into handlers that raise the
 * core's events, and the core draws through the view methods. Both directions depend on m_hWnd,
 * set at WM_INITDIALOG and null again after WM_DESTROY. Clicks on the tray icon come back through
 * the same procedure as CD_TRAY_MESSAGE.
 */
#include "collector/win32/collector_dlg.h"

#include <cstring>

namespace {

// The status line as UTF-16 for the window (it is formed in UTF-8).
std::wstring Wide(const CByteString& text) {
    const int length = static_cast<int>(text.Length());
    // MultiByteToWideChar fails for a length of 0, so empty text is answered before it is asked.
    if (length == 0) {
        return std::wstring();
    }
    // The first call only measures. With an explicit byte length no closing zero is counted, so
    // size is exactly the number of UTF-16 units to hold.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.Text(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.Text(), length, wide.data(), size);
    }
    return wide;
}

// The buttons' own window procedure, which ButtonProc passes every message on to.
WNDPROC theButtonProc = nullptr;

// PLAY and STOP never say they may be the default button, so the dialog manager never makes
// a focused one the default: Enter is the dialog's OK command wherever the focus is, and
// Space still presses a focused button.
LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = CallWindowProcA(theButtonProc, button, message, wParam, lParam);
    if (message == WM_GETDLGCODE) {
        // Only the two default-button bits go; the rest of the button's answer must stay, or the
        // dialog manager would no longer treat it as a button.
        result &= ~static_cast<LRESULT>(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
    }
    return result;
}

}  // namespace

CCollectorDlg::CCollectorDlg(HINSTANCE instance) : m_instance(instance) {
    SetView(this);
    // Loaded without LR_SHARED, so the handle belongs to this object and the destructor must
    // destroy it.
    m_icon = static_cast<HICON>(
        LoadImageA(instance, MAKEINTRESOURCEA(IDI_COLLECTOR), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

CCollectorDlg::~CCollectorDlg() {
    // Has to run in this body, while the view's methods can still be reached through the core;
    // once the body ends, the derived part is gone.
    Shutdown();
    if (m_icon != nullptr) {
        DestroyIcon(m_icon);
    }
}

INT_PTR CCollectorDlg::DoModal() {
    return DialogBoxParamA(m_instance, MAKEINTRESOURCEA(IDD_COLLECTOR), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CCollectorDlg::DialogProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    CCollectorDlg* dlg = nullptr;
    if (message == WM_INITDIALOG) {
        dlg = reinterpret_cast<CCollectorDlg*>(lParam);
        // Set before OnMessage runs, because OnInitDialog already looks up the buttons through
        // m_hWnd.
        dlg->m_hWnd = window;
        SetWindowLongPtrA(window, DWLP_USER, lParam);
    } else {
        dlg = reinterpret_cast<CCollectorDlg*>(GetWindowLongPtrA(window, DWLP_USER));
    }
    if (dlg == nullptr) {
        return FALSE;  // messages before WM_INITDIALOG
    }
    const INT_PTR result = dlg->OnMessage(message, wParam, lParam);
    // Cleared only after OnMessage, so the destroy handling still has its window. Later messages,
    // such as WM_NCDESTROY, find no object and go unhandled, and PortText, SetTimer and KillTimer
    // see the null handle and leave Windows alone.
    if (message == WM_DESTROY) {
        SetWindowLongPtrA(window, DWLP_USER, 0);
        dlg->m_hWnd = nullptr;
    }
    return result;
}

INT_PTR CCollectorDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CLOSE:
            // Taking WM_CLOSE here keeps the close box apart from Esc: the dialog manager's
            // default would turn it into an IDCANCEL command.
            OnCloseBox();
            return TRUE;
        case WM_TIMER:
            OnTimer(wParam);
            return TRUE;
        case CD_TRAY_MESSAGE:
            OnTrayNotify(lParam);
            // A dialog procedure's TRUE only says that the message was handled; the result the
            // sender gets is what DWLP_MSGRESULT holds.
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_DESTROY:
            OnDestroy();
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CCollectorDlg::OnInitDialog() {
    for (const int id : {IDC_PLAY, IDC_STOP}) {
        HWND button = GetDlgItem(m_hWnd, id);
        const auto previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProc)));
        if (theButtonProc == nullptr) {
            theButtonProc = previous;  // the same class's procedure for both
        }
    }
    // WM_SETICON does not take the icon over: both sizes use m_icon, which must outlive the
    // window.
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    OnWindowOpened();
    return TRUE;  // the first control that takes the keyboard, the port edit, gets it
}

void CCollectorDlg::OnCommand(int id, int code) {
    if (code != BN_CLICKED) {
        return;  // the edit's notifications; IDOK and IDCANCEL come as BN_CLICKED too
    }
    switch (id) {
        case IDC_PLAY:
            OnPlay();
            break;
        case IDC_STOP:
            OnStop();
            break;
        case IDOK:
            OnOK();
            break;
        case IDCANCEL:
            OnCancel();
            break;
        default:
            break;
    }
}

void CCollectorDlg::OnPlay() {
    OnPlayClicked();
}

void CCollectorDlg::OnStop() {
    OnStopClicked();
}

void CCollectorDlg::OnOK() {
    OnOKCommand();
}

void CCollectorDlg::OnCancel() {
    OnCancelCommand();
}

void CCollectorDlg::OnTimer(UINT_PTR id) {
    OnTimerExpired(static_cast<int>(id));
}

void CCollectorDlg::OnTrayNotify(LPARAM lParam) {
    // No NIM_SETVERSION is sent for the icon, so lParam is the plain mouse message. A double click
    // brings one button-down and then a WM_LBUTTONDBLCLK, which is ignored, so it counts as one
    // click.
    const UINT mouse = static_cast<UINT>(lParam);
    if (mouse == WM_LBUTTONDOWN || mouse == WM_RBUTTONDOWN) {
        OnTrayClicked();
    }
}

void CCollectorDlg::OnDestroy() {
    OnWindowDestroyed();
}

CByteString CCollectorDlg::PortText() {
    char text[64] = {0};  // digits only (ES_NUMBER); a longer paste is out of range anyway
    // Without a window the answer is empty text; with one, at most 63 characters and the closing
    // zero are copied.
    if (m_hWnd != nullptr) {
        GetDlgItemTextA(m_hWnd, IDC_PORT, text, sizeof text);
    }
    return CByteString(text);
}

void CCollectorDlg::ShowPort(int32_t port) {
    SetDlgItemInt(m_hWnd, IDC_PORT, static_cast<UINT>(port), TRUE);
}

void CCollectorDlg::ShowListening() {
    EnableWindow(GetDlgItem(m_hWnd, IDC_PORT), FALSE);
    SwapButtons(IDC_PLAY, IDC_STOP);
}

void CCollectorDlg::ShowStopped() {
    EnableWindow(GetDlgItem(m_hWnd, IDC_PORT), TRUE);
    SwapButtons(IDC_STOP, IDC_PLAY);
}

void CCollectorDlg::HideWindow() {
    // Minimised first and hidden second; ShowWindowAgain undoes the two steps one by one.
    ShowWindow(m_hWnd, SW_MINIMIZE);
    ShowWindow(m_hWnd, SW_HIDE);
}

void CCollectorDlg::MinimizeWindow() {
    ShowWindow(m_hWnd, SW_MINIMIZE);
}

void CCollectorDlg::ShowWindowAgain() {
    // SW_SHOW ends the hiding but leaves the window minimised, and SW_RESTORE then opens it.
    // Foreground and focus come last, since a hidden window cannot take the keyboard.
    ShowWindow(m_hWnd, SW_SHOW);
    ShowWindow(m_hWnd, SW_RESTORE);
    SetForegroundWindow(m_hWnd);
    SetFocus(m_hWnd);
}

void CCollectorDlg::SetTimer(int id, int intervalMs) {
    // With a null window the system would still make a timer, one whose WM_TIMER never reaches
    // DialogProc.
    if (m_hWnd != nullptr) {
        ::SetTimer(m_hWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(intervalMs), nullptr);
    }
}

void CCollectorDlg::KillTimer(int id) {
    if (m_hWnd != nullptr) {
        ::KillTimer(m_hWnd, static_cast<UINT_PTR>(id));
    }
}

// Only marks the dialog as ended: Windows destroys the window after the current message is
// handled, and DoModal then returns this result.
void CCollectorDlg::EndDialog(int ok) {
    ::EndDialog(m_hWnd, ok ? IDOK : IDCANCEL);
}

// Measures the line in pixels as one row in the control's own font and compares it with the client
// width; exactly as wide still fits. With no status control there is nothing to overflow, so the
// answer is 1.
int CCollectorDlg::StatusFits(const CByteString& line) {
    HWND status = GetDlgItem(m_hWnd, IDC_STATUS);
    if (status == nullptr) {
        return 1;
    }
    RECT area{};
    GetClientRect(status, &area);
    HDC dc = GetDC(status);
    // A fresh device context carries the system font, which would give the wrong width. The
    // previous font goes back in before the context is released.
    HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(status, WM_GETFONT, 0, 0)));
    const std::wstring wide = Wide(line);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(status, dc);
    return size.cx <= area.right - area.left ? 1 : 0;
}

void CCollectorDlg::ShowStatus(const CByteString& line, int) {
    HWND status = GetDlgItem(m_hWnd, IDC_STATUS);
    if (status == nullptr) {
        return;
    }
    // A line too wide even in its compact form is cut short by the control's end ellipsis.
    const std::wstring wide = Wide(line);
    // An unchanged line is not set again, which spares the control a repaint when the same status
    // comes repeatedly.
    if (wide != m_statusText) {
        m_statusText = wide;
        SetWindowTextW(status, wide.c_str());
    }
}

HICON CCollectorDlg::FillTrayData(const char* tooltip) {
    std::memset(&m_trayData, 0, sizeof m_trayData);
    // Selects the oldest layout of the structure, whose tip holds 64 characters with the closing
    // zero; CW_TOOLTIP_LIMIT must therefore not exceed 63.
    m_trayData.cbSize = NOTIFYICONDATAA_V1_SIZE;
    m_trayData.hWnd = m_hWnd;
    m_trayData.uID = CD_TRAY_ID;
    m_trayData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_trayData.uCallbackMessage = CD_TRAY_MESSAGE;
    m_trayData.hIcon = static_cast<HICON>(LoadImageA(m_instance, MAKEINTRESOURCEA(IDI_COLLECTOR),
                                                     IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON), 0));
    // At most CW_TOOLTIP_LIMIT characters and the closing zero.
    lstrcpynA(m_trayData.szTip, tooltip, CW_TOOLTIP_LIMIT + 1);
    return m_trayData.hIcon;
}

int CCollectorDlg::AddTrayIcon(const char* tooltip) {
    // An icon with the same window and id cannot be added twice, so an earlier one is taken away
    // first.
    RemoveTrayIcon();
    HICON icon = FillTrayData(tooltip);
    m_trayShown = Shell_NotifyIconA(NIM_ADD, &m_trayData) ? 1 : 0;
    // The shell keeps its own copy of the icon, so the handle can go at once, whether or not the
    // add succeeded.
    if (icon != nullptr) {
        DestroyIcon(icon);
    }
    return m_trayShown;
}

void CCollectorDlg::RefreshTrayIcon(const char* tooltip) {
    if (m_trayData.hWnd == nullptr) {
        return;  // modifying an icon that is not there changes nothing
    }
    HICON icon = FillTrayData(tooltip);
    Shell_NotifyIconA(NIM_MODIFY, &m_trayData);
    if (icon != nullptr) {
        DestroyIcon(icon);
    }
}

void CCollectorDlg::RemoveTrayIcon() {
    // Goes by hWnd, which FillTrayData sets before the add, and not by m_trayShown, which tells
    // whether the add succeeded. NIM_DELETE finds the icon by window and id, so the hIcon
    // destroyed earlier plays no part.
    if (m_trayData.hWnd != nullptr) {
        Shell_NotifyIconA(NIM_DELETE, &m_trayData);
    }
    std::memset(&m_trayData, 0, sizeof m_trayData);
    m_trayShown = 0;
}

void CCollectorDlg::SwapButtons(int hide, int show) {
    HWND hidden = GetDlgItem(m_hWnd, hide);
    HWND shown = GetDlgItem(m_hWnd, show);
    // Order matters: the focus is looked up first, the new button is shown so that it can take the
    // keyboard, and the old one is hidden last. Hiding it earlier would leave the keyboard on an
    // invisible button.
    const bool hadFocus = GetFocus() == hidden;
    ShowWindow(shown, SW_SHOW);
    if (hadFocus) {
        // TRUE makes wParam the handle of the control to focus, and the message lets the dialog
        // manager keep its own focus state right, which a bare SetFocus would not.
        SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(shown), TRUE);
    }
    ShowWindow(hidden, SW_HIDE);
}
