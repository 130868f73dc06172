// CTerminalDlg: the terminal's one window on Windows, a dialog made from template
// TW_IDD_TERMINAL: the ten-line screen, the hidden quantity box and the ENTER and CANCEL
// keys. It shows what COperatorDialogue holds and feeds it the keys and the reader's
// notices. Uses but does not own the channel and the reader. Dialog thread only, except
// OnBarcodeReady (the reader's worker), which only posts a message.
#pragma once

#include <windows.h>

#include "foundation/byte_string.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/core/operator_dialogue.h"

class CTcpChannel;

// Posted by the reader's worker: a barcode waits. Posted, never sent, so the worker never
// waits for this thread, which may itself be waiting for the worker in Close.
constexpr UINT TW_WM_BARCODE_READY = WM_APP + 1;
// Room for the entry box's text when it is read: more than any quantity the dialogue takes.
constexpr int TW_ENTRY_READ_CHARS = 64;

class CTerminalDlg : private IBarcodeTarget {
  public:
    CTerminalDlg(CTcpChannel& channel, CBarcodeSource& reader);
    ~CTerminalDlg() override;  // ends the window if it still lives
    CTerminalDlg(const CTerminalDlg&) = delete;
    CTerminalDlg& operator=(const CTerminalDlg&) = delete;

    // Makes the window from the template and runs it until it has ended, as a modal
    // dialog does: OnInitDialog runs while it is made, OnDestroy when it ends. Returns 1
    // once it ended, 0 when the window could not be made.
    int DoModal(HINSTANCE instance);

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Start-up: the brush, the idle screen, then the settings and the reader (a port that
    // cannot be opened shows its box here; the terminal goes on without scans).
    BOOL OnInitDialog();
    void OnEnterKey();
    void OnCancelKey();
    // The reader's notice (posted, or a WM_COPYDATA as its original form): takes the
    // barcode that waits, if any.
    void OnCopyData();
    // The dialog's own background is teal; every control keeps the system's colours.
    INT_PTR OnCtlColor(UINT message);
    // Shut-down: the reader closed (its worker stopped), then the channel. Runs once.
    void OnDestroy();
    // Return acts as ENTER, Escape and Clear as CANCEL, wherever the focus is in this
    // window and on every key-down, repeats included; the key goes no further. 1 when the
    // message was taken.
    int PreTranslateMessage(const MSG& message);
    // The entry box's text as the dialogue takes it (Windows-1251; a character beyond
    // ASCII as '?'), at most TW_ENTRY_READ_CHARS - 1 characters.
    CByteString EntryBytes() const;
    // Puts the dialogue's screen and entry box into the controls.
    void RefreshScreen();
    // Ends the window, as a modal dialog's end does; the loop in DoModal then returns.
    void EndDialog();
    void OnBarcodeReady() override;  // worker thread: posts TW_WM_BARCODE_READY

    COperatorDialogue m_dialogue;
    HWND m_hWnd = nullptr;      // null once destroyed; the worker reads it only while the
                                // reader runs, which ends before it is cleared
    HWND m_entryBox = nullptr;  // control TW_IDC_ENTRY
    HBRUSH m_backgroundBrush = nullptr;
    int m_ended = 0;  // the window has been destroyed
};
