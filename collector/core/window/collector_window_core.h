// CCollectorWindowCore: every decision of the collector's window, below any dialog
// framework. The Qt window (Linux) and the Win32 one (Windows) forward their events here
// (PLAY, STOP, the OK and Cancel commands, the close box, a timer's expiry, a tray click,
// the window opened and destroyed) and draw what the core asks of them through
// ICollectorWindowView. Here: the port as the settings give it at start and as the edit
// gives it on PLAY, listening and the setting written when it starts, what STOP and the
// window's end do, when the window hides, comes back or ends, the timers, the tray icon
// and the status line, and the day's workbook that the window keeps up to date. The
// window's thread only, except where a member says otherwise; the record exchange runs on
// the connection workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "collector/core/collector_core.h"
#include "collector/core/window/collector_window_view.h"
#include "collector/core/workbook/day_workbook.h"

// Told when the window's listening begins and before it ends, on the window's thread: for a
// part that lives only while terminals are served (the day page).
class IListeningWatcher {
  public:
    virtual ~IListeningWatcher() = default;
    virtual void OnListening() = 0;
    // Before listening stops (STOP, PLAY again, the window's end).
    virtual void OnListeningEnds() = 0;
};

class CCollectorWindowCore : public CCollectorCore {
  public:
    // Timers of the window: 1 refreshes the tray icon (adding it when the desktop shows
    // none, as when its notification area came up late) and the day's workbook, when its
    // pace allows and rows were added; 2 runs the OK command five seconds after PLAY or a
    // click on the tray icon (hiding the listening window, ending the stopped one); 3
    // brings the status line up to date every second, from the core's counters (never
    // from the database).
    static constexpr int CW_TIMER_TRAY = 1;
    static constexpr int CW_TIMER_HIDE = 2;
    static constexpr int CW_TIMER_STATUS = 3;
    static constexpr int CW_TRAY_INTERVAL_MS = 60000;
    static constexpr int CW_HIDE_INTERVAL_MS = 5000;
    static constexpr int CW_STATUS_INTERVAL_MS = 1000;
    // How long the status line tells where PLAY listens, when that is not what the edit
    // held, before it shows the figures alone.
    static constexpr int CW_NOTICE_MS = 10000;
    // The tray icon's tooltip holds at most this many characters.
    static constexpr int CW_TOOLTIP_LIMIT = 63;
    // What a port text gives.
    enum EPortText { PT_NOT_A_NUMBER = 0, PT_TAKEN = 1, PT_OUT_OF_RANGE = 2 };

    // Reads SERVER_PORT, adding the default and saving the file at every construction. A
    // settings file that cannot be opened, or a value that is no number or does not fit in
    // 32 bits, leaves the port at 0 (one line in the log says what was wrong).
    // view (not owned; null: none yet, see SetView) draws the window.
    explicit CCollectorWindowCore(ICollectorWindowView* view = nullptr);
    // Shutdown, so every connection has ended before the members go.
    ~CCollectorWindowCore() override;

    // The window that draws what the events decide (not owned; it outlives its use here).
    // A window class that is its own view sets itself here once it is made.
    void SetView(ICollectorWindowView* view) { view_ = view; }

    // The window's events, each drawn on the view (nothing happens without one):
    // Opened: the day's workbook is bound beside the database, the edit shows the port,
    // the tray icon comes without a tooltip, timers 1 and 3 run, the status line is drawn.
    // REQUIRES: OpenDayStore gave 1.
    void OnWindowOpened();
    // PLAY: Play with the edit's text; the edit then shows ChosenPort and the status line
    // what came of it. When listening has started: the Listening look and timer 2 set.
    void OnPlayClicked();
    // STOP: timer 2 killed, StopPlaying, the Stopped look, the status line drawn.
    void OnStopClicked();
    // The OK command (Enter, wherever the focus is; timer 2) and the Cancel command
    // (Escape) and the close box. While listening each hides the window into the tray (or
    // minimises it where the desktop shows no tray icon) and kills timer 2; listening goes
    // on. Otherwise Cancel and the close box end the dialog, and OK does when the edit's
    // text is a port (a refused text shows its message, and the dialog stays).
    void OnOKCommand();
    void OnCancelCommand();
    void OnCloseBox();
    // The expiry of timer id: CW_TIMER_TRAY, CW_TIMER_HIDE (killed, then the OK command)
    // or CW_TIMER_STATUS; any other id does nothing.
    void OnTimerExpired(int id);
    // A left or right click on the tray icon (the view tells the clicks apart): the window
    // comes back in front and timer 2 is set, so it hides (or, stopped, ends) five seconds
    // later.
    void OnTrayClicked();
    // The window is being destroyed: its timers killed, Shutdown, the tray icon removed.
    // Safe to call again, and on a window that never opened.
    void OnWindowDestroyed();

    // The port that the edit shows and PLAY listens on.
    int32_t ChosenPort() const { return port_; }

    // The edit's text (decimal digits, blanks around them ignored) into the port: PT_TAKEN;
    // otherwise the port is kept and the message box says why ("Please enter an integer."
    // or the port range, through ReportMessage under the program's name).
    int TakePortText(const char* text);

    // PLAY: stops listening, takes the text, and listens on the port on every local
    // interface. A text that is no number keeps the previous port; one outside 1 to 65535
    // is refused, and so is a kept port outside it. 1 when listening has started, and
    // SERVER_PORT is then written; 0 when not (the window stays Stopped, nothing written).
    // Either way the edit is then to show ChosenPort, and the status line's notice says
    // what came of it: after a text that was no number "listening on 5050" for
    // CW_NOTICE_MS; until the next PLAY or STOP "port 5050 is in use", "port 5050: <the
    // system's reason>", "port 70000 is out of range"; nothing after a PLAY as typed.
    int Play(const char* portText);
    // STOP: returns when every connection has ended; the day's workbook is then written
    // in the background when rows were added.
    void StopPlaying();
    // The OK and Cancel commands, the close box and timer 2: 1 when they hide the window
    // (it is listening), 0 when they end it.
    int HidesOnClose() { return IsListening(); }

    // The window's end: listening stops, a workbook write under way is not waited for.
    // Safe to call again.
    void Shutdown();

    // The program's last write of the day's workbook, on the calling thread, once every
    // row is stored, when rows were added since the last write (a refresh still under way
    // is abandoned and redone here); given up after WB_FINAL_WRITE_SECONDS, the last
    // complete workbook staying. Then the workbook lets go of its database connection.
    // REQUIRES: Shutdown and StopWriting have run. 1 when written or current; 0 (one line
    // in the log) when not.
    int WriteLastWorkbook();
    // For tests: waits up to timeoutMs for the workbook write in progress; 1 when none
    // is left.
    int WaitWorkbookIdle(int timeoutMs) { return workbookWriter_.WaitIdle(timeoutMs); }
    // For tests: the day's workbook (its pace may be shortened before any write runs).
    CDayWorkbook& Workbook() { return workbook_; }

    // What the status line says before its figures: a workbook that the last write could
    // not write ("workbook not written: <reason>") while it lasts, else PLAY's notice while
    // it lasts; empty when there is nothing to say.
    CByteString StatusNotice() const;

    // The status line that fits: the full form when fits says it does, else the compact
    // one; a notice goes first ("<notice> · <figures>"), and alone when neither form fits
    // beside it. 1 when the form in line fits; 0 when even the shortest does not (the
    // window then cuts it short). fits is called with a UTF-8 text.
    static int FitStatusLine(const SCollectorFacts& facts, const CByteString& notice,
                             const std::function<int(const CByteString&)>& fits, CByteString& line);

    // The watcher of listening (not owned; null: none). It must outlive the window's
    // Shutdown, or be set to null first.
    void SetListeningWatcher(IListeningWatcher* watcher) { watcher_ = watcher; }

  private:
    // Tells the watcher that listening ends, when it was told that it began.
    void EndWatch();
    IListeningWatcher* watcher_ = nullptr;
    int watching_ = 0;  // the watcher was told that listening began
    // The OK command (ok 1) or Cancel's.
    void HideOrEnd(int ok);
    // The status line from the core's counters and notice, in the form that fits.
    void RefreshStatus();
    // Sets PLAY's notice, for lastMs (0: until the next PLAY or STOP).
    void SetNotice(const char* text, int lastMs);

    ICollectorWindowView* view_ = nullptr;  // not owned
    int32_t port_ = 0;
    CByteString notice_;
    std::chrono::steady_clock::time_point noticeEnds_{};  // max: until replaced
    CDayWorkbook workbook_;                               // the worker's while a write runs
    CWorkbookWorker workbookWriter_{workbook_};           // declared after it: stops first
};
