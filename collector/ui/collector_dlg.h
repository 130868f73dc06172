// CCollectorDlg: the collector's only window. It takes the TCP port, starts and stops
// listening, and then lives as a tray icon while it serves terminals. The window is the
// connection server: its decisions are CCollectorWindowCore's, its record exchange runs on
// the connection workers and never touches a widget, the day's workbook is written on a
// worker of its own; everything here runs on the GUI thread only.
#pragma once

#include "collector/core/collector_window_core.h"
#include "collector/core/collector_window_template.h"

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

class CCollectorDlg : public QDialog, public CCollectorWindowCore {
    Q_OBJECT

  public:
    // The dialog template, its controls and the icon, by their resource numbers.
    static constexpr int CD_IDD = IDD_COLLECTOR;
    static constexpr int CD_IDC_PORT = IDC_PORT;
    static constexpr int CD_IDC_PLAY = IDC_PLAY;
    static constexpr int CD_IDC_STOP = IDC_STOP;
    static constexpr int CD_IDI_ICON = IDI_COLLECTOR;
    static constexpr int CD_TIMER_TRAY = CW_TIMER_TRAY;
    static constexpr int CD_TIMER_HIDE = CW_TIMER_HIDE;
    static constexpr int CD_TRAY_INTERVAL_MS = CW_TRAY_INTERVAL_MS;
    static constexpr int CD_HIDE_INTERVAL_MS = CW_HIDE_INTERVAL_MS;
    static constexpr int CD_STATUS_INTERVAL_MS = CW_STATUS_INTERVAL_MS;
    static constexpr int CD_TOOLTIP_LIMIT = CW_TOOLTIP_LIMIT;

    // Lays out the controls from the template; the port is read by the window core.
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
    // The status line from the core's counters and its notice (FormatStatusLine).
    void RefreshStatusLine();
    // The status line's text for facts and notice in width pixels of metrics: the full
    // form, else the compact one, else the notice alone, else the shortest cut short
    // with an ellipsis.
    static QString FitStatusLine(const SCollectorFacts& facts, const CByteString& notice,
                                 const QFontMetrics& metrics, int width);

    // save 1: the port text into the port; 1 when taken, 0 when refused (message shown,
    // port kept). save 0: the port into the edit; always 1.
    int UpdateData(int save = 1);

    // For tests: the state the window shows.
    int32_t PortValue() const { return ChosenPort(); }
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
    void SetTimer(int id);
    void KillTimer(int id);
    QTimer* TimerOf(int id);
    const QTimer* TimerOf(int id) const;
    void HideToTray();

    QSystemTrayIcon* m_trayData = nullptr;  // owned by the dialog (Qt parent); null: none
    QLineEdit* m_portEdit = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_playButton = nullptr;
    QIcon m_icon;
    QLabel* m_portLabel = nullptr;
    QLabel* m_statusLine = nullptr;
    QTimer m_trayTimer;    // timer 1
    QTimer m_hideTimer;    // timer 2
    QTimer m_statusTimer;  // the status line's refresh
    bool m_destroyed = false;
};
