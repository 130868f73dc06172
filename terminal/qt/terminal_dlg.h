// CTerminalDlg: the terminal's one window, a caption-less dialog with the ten-line screen,
// the hidden quantity box and the ENTER and CANCEL keys. It shows what COperatorDialogue
// holds and feeds it the keys and the reader's barcodes. Uses but does not own the
// channel and the reader. GUI thread only, except OnBarcodeReady (the reader's worker).
#pragma once

#include <QDialog>
#include <QString>

#include "foundation/byte_string.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/core/operator_dialogue.h"
#include "terminal/core/terminal_look.h"

class QEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class CTcpChannel;

// The size of the template in dialog units.
constexpr int TD_DIALOG_WIDTH_DU = 122, TD_DIALOG_HEIGHT_DU = 140;
constexpr const char* TD_SCREEN_FONT = "DejaVu Sans Mono";
constexpr int TD_SCREEN_FONT_POINTS = 10;

class CTerminalDlg : public QDialog, private IBarcodeTarget {
    Q_OBJECT

  public:
    CTerminalDlg(CTcpChannel& channel, CBarcodeSource& reader, QWidget* parent = nullptr);
    ~CTerminalDlg() override;  // OnDestroy, when the dialog has not ended before

    // Start-up: the idle screen, the settings (read once, defaults saved), then the reader
    // opened with this dialog as its target. A port that cannot be opened has shown its
    // box; the terminal goes on without scans. Call once, before the dialog is shown.
    void OnInitDialog();

    // The screen as Windows-1251 bytes, and the dialogue behind the window (for tests).
    const CByteString& ScreenBytes() const { return m_dialogue.ScreenText(); }
    const COperatorDialogue& Dialogue() const { return m_dialogue; }
    COperatorDialogue& Dialogue() { return m_dialogue; }  // a test's clock goes in here

  public slots:
    void OnEnterKey();
    void OnCancelKey();
    // The reader's notice, arriving here through a queued call on the GUI thread.
    void OnCopyData();

  protected:
    // The application-wide key filter: Return and Enter act as ENTER, Escape and Clear (the
    // key symbol Clear, and the keypad's 5 without NumLock) as CANCEL, wherever the focus
    // is and on every key-down, repeats included.
    bool eventFilter(QObject* receiver, QEvent* event) override;
    void done(int result) override;  // the dialog ends: OnDestroy

  private:
    bool PreTranslateMessage(QObject* receiver, QKeyEvent* key);
    // Puts the dialogue's screen and entry box into the widgets.
    void RefreshScreen();
    // Shut-down: the reader closed (its worker stopped), then the channel. Runs once.
    void OnDestroy();
    void OnBarcodeReady() override;  // worker thread: queues OnCopyData, never waits
    void BuildControls();

    COperatorDialogue m_dialogue;
    bool m_destroyed = false;

    QLineEdit* m_entryBox = nullptr;        // control 1000: digits only, hidden while Idle,
                                            // as many as the dialogue's EntryLimit
    QLabel* m_screen = nullptr;             // control 1006: the ten-line screen
    QPushButton* m_enterButton = nullptr;   // control 1001
    QPushButton* m_cancelButton = nullptr;  // control 1002
    QString m_screenText;                   // what the screen shows, decoded
};
