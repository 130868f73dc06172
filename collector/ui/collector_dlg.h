// CCollectorDlg: the collector's only window. It takes the TCP port, starts and stops
// listening, and then lives as a tray icon while it serves terminals. The window is the
// connection server: its record exchange (CCollectorCore) runs on the connection workers
// and never touches a widget; the day's workbook is written on a worker of its own;
// everything else here runs on the GUI thread only.
#pragma once

#include "collector/core/collector_core.h"
#include "collector/core/workbook.h"

#include <QDialog>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdint>

class QFontMetrics;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class CCollectorDlg : public QDialog, public CCollectorCore {
    Q_OBJECT

  public:
    // The dialog template, its controls and the icon, by their resource numbers.
    static constexpr int CD_IDD = 102;
    static constexpr int CD_IDC_PORT = 1000;
    static constexpr int CD_IDC_PLAY = 1001;
    static constexpr int CD_IDC_STOP = 1002;
    static constexpr int CD_IDI_ICON = 128;
    // Timers: 1 refreshes the tray icon (and the day's workbook, when its pace allows and
    // rows were added), 2 hides the window five seconds after PLAY or a click on the tray
    // icon.
    static constexpr int CD_TIMER_TRAY = 1;
    static constexpr int CD_TIMER_HIDE = 2;
    static constexpr int CD_TRAY_INTERVAL_MS = 60000;
    static constexpr int CD_HIDE_INTERVAL_MS = 5000;
    // The status line under the port is brought up to date this often, from the core's
    // counters (never from the database).
    static constexpr int CD_STATUS_INTERVAL_MS = 1000;
    static constexpr int CD_TOOLTIP_LIMIT = 63;

    // Lays out the controls from the template and reads SERVER_PORT (adding the default
    // and saving the file at every construction). A settings file that cannot be opened,
    // or a value that is no number or does not fit in 32 bits, leaves the port at 0 (one
    // line on standard error says what was wrong).
    explicit CCollectorDlg(QWidget* parent = nullptr);
    // DestroyWindow, so every connection has ended before the members go.
    ~CCollectorDlg() override;

    // In place of creating the modal window: OnInitDialog, then the window is shown.
    void OpenWindow();
    // In place of destroying the window: OnDestroy, once. Later calls do nothing.
    void DestroyWindow();
    // Ends the dialog whatever its state, as a stop signal asks: the window's own ending
    // (finished is emitted; the start-up then leaves its event loop).
    void EndDialog(int result);

    // The program's last write of the day's workbook, on the calling thread, once every
    // row is stored, when rows were added since the last write (a refresh still under way
    // is abandoned and redone here); given up after WB_FINAL_WRITE_SECONDS, the last
    // complete workbook staying. Then the workbook lets go of its database connection.
    // REQUIRES: DestroyWindow and StopWriting have run. 1 when written or current; 0 (one
    // line on standard error) when not.
    int WriteLastWorkbook();
    // For tests: waits up to timeoutMs for the workbook write in progress; 1 when none
    // is left.
    int WaitWorkbookIdle(int timeoutMs) { return m_workbookWriter.WaitIdle(timeoutMs); }
    // For tests: the day's workbook (its pace may be shortened before any write runs).
    CDayWorkbook& Workbook() { return m_workbook; }

    // Also binds the day's workbook beside the database. REQUIRES: OpenDayStore gave 1.
    int OnInitDialog();
    void OnPlay();
    void OnStop();
    // Enter and timer 2: hide while listening; otherwise end the dialog when the port text
    // is valid (a refused text shows its message and the dialog stays).
    void OnOK();
    // Escape and the close box: hide while listening; otherwise end the dialog.
    void OnCancel();
    void OnTimer(int id);
    // The tray icon was activated for reason: a left click (Trigger) or a right click
    // (Context) brings the window back for five seconds; anything else is ignored.
    void OnTrayNotify(QSystemTrayIcon::ActivationReason reason);
    void OnDestroy();

    void AddTrayIcon();
    void RemoveTrayIcon();
    void RefreshTrayIcon();
    // The status line from the core's counters (FormatStatusLine).
    void RefreshStatusLine();
    // The status line's text for facts in width pixels of metrics: the full form, else
    // the compact one, else the compact one cut short with an ellipsis.
    static QString FitStatusLine(const SCollectorFacts& facts, const QFontMetrics& metrics,
                                 int width);

    // save 1: the port text into m_port; 1 when taken, 0 when refused (message shown,
    // m_port kept). save 0: m_port into the edit; always 1.
    int UpdateData(int save = 1);

    // For tests: the state the window shows.
    int32_t PortValue() const { return m_port; }
    int IsTimerSet(int id) const;
    int TimerInterval(int id) const;
    QSystemTrayIcon* TrayIcon() const { return m_trayData; }
    int IsDestroyed() const { return m_destroyed ? 1 : 0; }

    // The window's icon (resource 128) at 16 and 32 pixels.
    static QIcon LoadAppIcon();

  protected:
    // QDialog's accept and reject become the dialog's OK and Cancel commands.
    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    // Whether the desktop has a notification area; seam for tests.
    virtual int HasNotificationArea();

  private:
    // Results of taking the port text.
    enum PortExchange { PX_NOT_A_NUMBER = 0, PX_TAKEN = 1, PX_OUT_OF_RANGE = 2 };
    int ExchangePort();
    void SetTimer(int id);
    void KillTimer(int id);
    QTimer* TimerOf(int id);
    const QTimer* TimerOf(int id) const;
    void HideToTray();

    QSystemTrayIcon* m_trayData = nullptr;  // owned by the dialog (Qt parent); null: none
    QLineEdit* m_portEdit = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_playButton = nullptr;
    int32_t m_port = 0;
    QIcon m_icon;
    QLabel* m_portLabel = nullptr;
    QLabel* m_statusLine = nullptr;
    QTimer m_trayTimer;    // timer 1
    QTimer m_hideTimer;    // timer 2
    QTimer m_statusTimer;  // the status line's refresh
    bool m_destroyed = false;
    CDayWorkbook m_workbook;                       // the worker's while a write runs
    CWorkbookWorker m_workbookWriter{m_workbook};  // declared after it: stops first
};
