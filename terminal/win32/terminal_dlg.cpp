#include "terminal/win32/terminal_dlg.h"

#include <string>

#include "foundation/byte_string.h"
#include "foundation/cp1251.h"
#include "foundation/format.h"
#include "terminal/core/terminal_look.h"
#include "terminal/win32/terminal_resource.h"

namespace {

// Windows-1251 bytes as the UTF-16 text the controls take, whatever the system's own
// single-byte code page is. CR LF stays: the screen control breaks its lines there.
std::wstring WideText(const char* bytes, uint32_t length) {
    std::wstring text;
    text.reserve(length);
    for (uint32_t i = 0; i < length; ++i)
        text.push_back(static_cast<wchar_t>(Cp1251ToUnicode(static_cast<uint8_t>(bytes[i]))));
    return text;
}

std::wstring WideText(const char* text) {
    return WideText(text, TextLength(text));
}

}  // namespace

CByteString CTerminalDlg::EntryBytes() const {
    CByteString bytes;
    if (m_entryBox == nullptr)
        return bytes;
    wchar_t text[TW_ENTRY_READ_CHARS] = {};
    const int length = GetWindowTextW(m_entryBox, text, TW_ENTRY_READ_CHARS);
    std::string utf8;
    for (int i = 0; i < length; ++i) {
        // Digits and Latin letters stay themselves; anything else is not a digit either,
        // which is all the dialogue asks of it.
        utf8.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
    AppendBytes(bytes, utf8);
    return bytes;
}

CTerminalDlg::CTerminalDlg(CTcpChannel& channel, CBarcodeSource& reader)
    : m_dialogue(channel, &reader) {}

CTerminalDlg::~CTerminalDlg() {
    if (m_hWnd != nullptr)
        DestroyWindow(m_hWnd);  // OnDestroy runs there
    if (m_backgroundBrush != nullptr)
        DeleteObject(m_backgroundBrush);
}

int CTerminalDlg::DoModal(HINSTANCE instance) {
    HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(TW_IDD_TERMINAL), nullptr,
                                     &CTerminalDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    if (window == nullptr)
        return 0;
    // The dialog's own loop, so that every key-down passes PreTranslateMessage before the
    // dialog manager or a control sees it. Ends when the window is gone.
    MSG message;
    while (!m_ended) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            EndDialog();  // the system's quit, or a failure: end as a close does
            break;
        }
        if (PreTranslateMessage(message))
            continue;
        if (m_hWnd == nullptr || !IsDialogMessageW(m_hWnd, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 1;
}

INT_PTR CALLBACK CTerminalDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CTerminalDlg* dialog = nullptr;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CTerminalDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
    } else {
        dialog = reinterpret_cast<CTerminalDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (dialog == nullptr)
        return FALSE;  // messages before WM_INITDIALOG: the defaults
    return dialog->OnMessage(message, wParam, lParam);
}

INT_PTR CTerminalDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == TW_IDC_ENTER) {
                OnEnterKey();
            } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == TW_IDC_CANCEL) {
                OnCancelKey();
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog();  // the system closes the window: it ends as a cancel ends it
            }
            return TRUE;
        case WM_CLOSE:
            EndDialog();
            return TRUE;
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            return OnCtlColor(message);
        case WM_COPYDATA:
        case TW_WM_BARCODE_READY:
            OnCopyData();
            return FALSE;  // the default window procedure's answer to WM_COPYDATA
        case WM_DESTROY:
            OnDestroy();
            return FALSE;
        default:
            return FALSE;
    }
}

BOOL CTerminalDlg::OnInitDialog() {
    m_entryBox = GetDlgItem(m_hWnd, TW_IDC_ENTRY);
    m_backgroundBrush =
        CreateSolidBrush(RGB(TD_BACKGROUND_RED, TD_BACKGROUND_GREEN, TD_BACKGROUND_BLUE));
    SetWindowTextW(m_hWnd, WideText(TD_WINDOW_TITLE).c_str());  // the taskbar button's
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(TW_IDI_TERMINAL));
    if (icon != nullptr) {
        SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    m_dialogue.RefreshScreen();
    RefreshScreen();  // the idle banner, before anything can fail or wait
    m_dialogue.Start(this);
    return TRUE;
}

INT_PTR CTerminalDlg::OnCtlColor(UINT message) {
    if (message == WM_CTLCOLORDLG && m_backgroundBrush != nullptr)
        return reinterpret_cast<INT_PTR>(m_backgroundBrush);
    return FALSE;  // the system's colours
}

void CTerminalDlg::RefreshScreen() {
    if (m_hWnd == nullptr)
        return;
    const CByteString& screen = m_dialogue.ScreenText();
    SetDlgItemTextW(m_hWnd, TW_IDC_SCREEN, WideText(screen.Text(), screen.Length()).c_str());

    const int held = m_dialogue.IsEntryEnabled();
    // A disabled control loses the focus to nobody, and keys then come as system keys that
    // the key handling does not see: the focus goes on to the next key first.
    if (!held && GetFocus() == m_entryBox)
        SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, FALSE);
    ShowWindow(m_entryBox, m_dialogue.IsEntryVisible() ? SW_SHOW : SW_HIDE);
    EnableWindow(m_entryBox, held ? TRUE : FALSE);
    // 0: the control's own limit.
    SendMessageW(m_entryBox, EM_SETLIMITTEXT, static_cast<WPARAM>(m_dialogue.EntryLimit()), 0);
    SetWindowTextW(m_entryBox, WideText(m_dialogue.EntryText()).c_str());
    if (held) {
        SetFocus(m_entryBox);
        SendMessageW(m_entryBox, EM_SETSEL, 0, -1);  // typing replaces the offered quantity
        SendMessageW(m_entryBox, EM_SCROLLCARET, 0, 0);
    }
}

void CTerminalDlg::OnEnterKey() {
    m_dialogue.SetEntryText(EntryBytes());
    m_dialogue.OnEnterKey();
    RefreshScreen();
}

void CTerminalDlg::OnCancelKey() {
    if (m_dialogue.OnCancelKey()) {
        EndDialog();  // Idle: the dialog, and with it the program, ends
        return;
    }
    RefreshScreen();
}

void CTerminalDlg::OnCopyData() {
    if (m_ended)
        return;  // a notice posted just before the reader was closed
    if (m_dialogue.OnCopyData())
        RefreshScreen();
}

void CTerminalDlg::OnBarcodeReady() {
    PostMessageW(m_hWnd, TW_WM_BARCODE_READY, 0, 0);
}

int CTerminalDlg::PreTranslateMessage(const MSG& message) {
    if (message.message != WM_KEYDOWN || m_hWnd == nullptr)
        return 0;
    if (message.hwnd != m_hWnd && !IsChild(m_hWnd, message.hwnd))
        return 0;
    switch (message.wParam) {
        case VK_RETURN:
            OnEnterKey();
            return 1;
        case VK_ESCAPE:
        case VK_CLEAR:
            OnCancelKey();
            return 1;
        default:
            return 0;
    }
}

void CTerminalDlg::EndDialog() {
    if (m_hWnd != nullptr)
        DestroyWindow(m_hWnd);
    m_ended = 1;
}

void CTerminalDlg::OnDestroy() {
    if (m_hWnd == nullptr)
        return;
    m_dialogue.Stop();  // the worker has ended: nothing posts to this window any more
    m_ended = 1;
    m_hWnd = nullptr;
    m_entryBox = nullptr;
}
