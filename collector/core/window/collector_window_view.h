// ICollectorWindowView: what the collector's window core asks of a window on the screen. The
// Qt window (Linux) and the Win32 one (Windows) implement it and only draw: every decision
// of when to show, hide, time or end is CCollectorWindowCore's. Called on the window's
// thread only, from the core's event handlers.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

class ICollectorWindowView {
  public:
    virtual ~ICollectorWindowView() = default;

    // The port edit's text as the operator left it (ASCII digits, perhaps blanks).
    virtual CByteString PortText() = 0;
    // The port edit shows port in decimal.
    virtual void ShowPort(int32_t port) = 0;
    // Listening: the port edit disabled and STOP in PLAY's place. Stopped: the edit enabled
    // and PLAY in STOP's place. Either way a focus on the button that goes moves to the one
    // that comes, so the keyboard stays in the window.
    virtual void ShowListening() = 0;
    virtual void ShowStopped() = 0;

    // The window leaves the screen; only the tray icon is left.
    virtual void HideWindow() = 0;
    // The window becomes its title bar's button (there is no tray icon to find it by).
    virtual void MinimizeWindow() = 0;
    // The window is back in front: shown, restored, activated, the keyboard on the window.
    virtual void ShowWindowAgain() = 0;

    // Starts timer id to expire every intervalMs (a running one starts over); the view
    // reports each expiry to the core's OnTimerExpired. KillTimer stops it; harmless when
    // it does not run.
    virtual void SetTimer(int id, int intervalMs) = 0;
    virtual void KillTimer(int id) = 0;
    // Ends the window's modal run: ok 1 as the OK command does, 0 as Cancel.
    virtual void EndDialog(int ok) = 0;

    // 1 when line (UTF-8) fits the status line whole.
    virtual int StatusFits(const CByteString& line) = 0;
    // The status line shows line (UTF-8); fitted 0: it does not fit, and is cut short with
    // an ellipsis at its end.
    virtual void ShowStatus(const CByteString& line, int fitted) = 0;

    // Adds the tray icon with tooltip (replacing one shown); 1 when the desktop took it, 0
    // when it has no notification area now.
    virtual int AddTrayIcon(const char* tooltip) = 0;
    // The icon shown gets its picture afresh and tooltip. REQUIRES: HasTrayIcon.
    virtual void RefreshTrayIcon(const char* tooltip) = 0;
    // No tray icon any more; harmless when none is shown.
    virtual void RemoveTrayIcon() = 0;
    // 1 when the desktop shows the window's tray icon now.
    virtual int HasTrayIcon() = 0;
};
