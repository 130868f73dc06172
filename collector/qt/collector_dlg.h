// CCollectorDlg: the collector's only window. It takes the TCP port, starts and stops
// listening, and then lives as a tray icon while it serves terminals. The window is the
// connection server; every decision is CCollectorWindowCore's: the handlers below only
// forward the dialog's events there, and the view's operations only draw. Its record
// exchange runs on the connection workers and never touches a widget, the day's workbook
// is written on a worker of its own; everything here runs on the GUI thread only.
#pragma once

#include "collector/core/window/collector_window_core.h"
#include "collector/core/window/collector_window_view.h"

#include <QDialog>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

class QCloseEvent;
class QFontMetrics;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class CCollectorDlg : public QDialog, public CCollectorWindowCore, public ICollectorWindowView {
    Q_OBJECT

  public:
    // Lays out the controls from the template; the port is read by the window core.
    explicit CCollectorDlg(QWidget* parent = nullptr);
    // DestroyWindow, so every connection has ended before the members go.
    ~CCollectorDlg() override;

    // In place of creating the modal window: OnInitDialog, then the window is shown.
    void OpenWindow();
    // In place of destroying the window: OnDestroy, once, and the window hidden. Later
    // calls do nothing.
    void DestroyWindow();

    // The window icon, then the core's start (REQUIRES: OpenDayStore gave 1).
    int OnInitDialog();
    void OnPlay();
    void OnStop();
    // The OK command (Enter, wherever the focus is) and the Cancel command (Escape).
    void OnOK();
    void OnCancel();
    void OnTimer(int id);
    // The tray icon was activated for reason: a left click (Trigger) or a right click
    // (Context) is the core's tray click; anything else is ignored.
    void OnTrayNotify(QSystemTrayIcon::ActivationReason reason);
    void OnDestroy();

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
    // Also what a stop signal asks: the window's own ending in any state (finished is
    // emitted; the start-up then leaves its event loop).
    void EndDialog(int ok) override;
    int StatusFits(const CByteString& line) override;
    void ShowStatus(const CByteString& line, int fitted) override;
    int AddTrayIcon(const char* tooltip) override;
    void RefreshTrayIcon(const char* tooltip) override;
    void RemoveTrayIcon() override;
    // The icon is made and the desktop has a notification area to show it in.
    int HasTrayIcon() override;

    // The status line's text for facts and notice in width pixels of metrics: the full
    // form, else the compact one, else the notice alone, else the shortest cut short
    // with an ellipsis.
    static QString FitStatusLine(const SCollectorFacts& facts, const CByteString& notice,
                                 const QFontMetrics& metrics, int width);

    // The window's icon (resource 128) at 16 and 32 pixels.
    static QIcon LoadAppIcon();

  protected:
    // QDialog's accept and reject become the dialog's OK and Cancel commands, and the
    // close event the close box.
    void accept() override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Whether the desktop has a notification area; seam for tests.
    virtual int HasNotificationArea();

  private:
    QTimer* TimerOf(int id);
    // The status line's text for line: whole, or cut short at its end.
    QString StatusText(const CByteString& line, int fitted) const;

    QSystemTrayIcon* m_trayData = nullptr;  // owned by the dialog (Qt parent); null: none
    QLineEdit* m_portEdit = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_playButton = nullptr;
    QIcon m_icon;
    QLabel* m_portLabel = nullptr;
    QLabel* m_statusLine = nullptr;
    QTimer m_trayTimer;    // timer 1
    QTimer m_hideTimer;    // timer 2
    QTimer m_statusTimer;  // timer 3: the status line's refresh
    bool m_destroyed = false;
};
