// CCollectorDlg (Windows): the collector's only window as a Win32 dialog on template 102. It
// takes the TCP port, starts and stops listening, and then lives as a notification-area
// icon while it serves terminals. Every decision is CCollectorWindowCore's; this class only
// turns the dialog's messages into its events and draws what it asks (the view). The
// window's thread only; the record exchange runs on the connection workers and never
// touches the window.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "collector/core/window/collector_window_core.h"
#include "collector/core/window/collector_window_template.h"
#include "collector/core/window/collector_window_view.h"

class CCollectorDlg : public CCollectorWindowCore, public ICollectorWindowView {
  public:
    // The tray icon's id and its callback message (WM_APP + 100).
    static constexpr UINT CD_TRAY_ID = 1000;
    static constexpr UINT CD_TRAY_MESSAGE = WM_APP + 100;

    // instance holds the template and the icon. The port is read by the window core.
    explicit CCollectorDlg(HINSTANCE instance);
    ~CCollectorDlg() override;

    // Runs the window modally (DialogBoxParamA) until it ends; hiding it into the tray
    // does not end it. The dialog's result: IDOK, IDCANCEL, or -1 when it could not be made.
    INT_PTR DoModal();
    HWND Window() const { return m_hWnd; }

    // The view: what the core draws with.
    CByteString PortText() override;
    void ShowPort(int32_t port) override;
    void ShowListening() override;
    void ShowStopped() override;
    void HideWindow() override;
    void MinimizeWindow() override;
    void ShowWindowAgain() override;
    void SetTimer(int id, int intervalMs) override;
    void KillTimer(int id) override;
    void EndDialog(int ok) override;
    int StatusFits(const CByteString& line) override;
    void ShowStatus(const CByteString& line, int fitted) override;
    int AddTrayIcon(const char* tooltip) override;
    void RefreshTrayIcon(const char* tooltip) override;
    void RemoveTrayIcon() override;
    // The system took the icon (Shell_NotifyIcon's NIM_ADD succeeded).
    int HasTrayIcon() override { return m_trayShown; }

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void OnCommand(int id, int code);
    void OnPlay();
    void OnStop();
    void OnOK();
    void OnCancel();
    void OnTimer(UINT_PTR id);
    void OnTrayNotify(LPARAM lParam);
    void OnDestroy();

    // Fills m_trayData for the icon and tooltip; the icon handle is the caller's to destroy.
    HICON FillTrayData(const char* tooltip);
    // Moves the keyboard from a button that is about to hide to the one that replaces it.
    void SwapButtons(int hide, int show);

    HINSTANCE m_instance;
    HWND m_hWnd = nullptr;
    NOTIFYICONDATAA m_trayData{};  // all zero when no icon is shown
    HICON m_icon = nullptr;        // resource 128, the window's own icon
    int m_trayShown = 0;           // the system took the icon
    std::wstring m_statusText;     // what the status line shows now
};
