// COperatorDialogue: the operator's side of the terminal without any window: the three
// states, what ENTER, CANCEL and an arriving barcode do in each, the screen text that
// follows, and the request sent to the collector with its answer judged. The dialog
// window shows what this object holds, and forwards the entry box's text before ENTER.
// With the row header on (the ROW_HEADER setting) the request carries the typed quantity
// and the clock's time of the scan before the barcode (row_header.h). Uses but does not
// own the channel, the reader and an injected clock.
// Dialog thread only: every operation runs there, and the network calls block it.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"
#include "terminal/core/row_header.h"

class CTcpChannel;
class CBarcodeSource;
class IBarcodeTarget;

// A connect gives up after this long (the system's own limit would freeze the screen
// for about two minutes on an unreachable address).
constexpr int TD_CONNECT_LIMIT_MS = 5000;
// Time-outs of the collector's socket, and the most one answer receive takes in.
constexpr int TD_RECEIVE_TIMEOUT_MS = 1000;
constexpr int TD_SEND_TIMEOUT_MS = 1000;
constexpr uint32_t TD_ANSWER_SIZE = 1024;

// Which banner the screen shows.
enum TdState { TD_IDLE = 0, TD_OPERATION_OPEN = 1, TD_QUANTITY_ENTRY = 2 };

class COperatorDialogue {
  public:
    // reader may be null: the terminal then works without scans.
    COperatorDialogue(CTcpChannel& channel, CBarcodeSource* reader);
    COperatorDialogue(const COperatorDialogue&) = delete;
    COperatorDialogue& operator=(const COperatorDialogue&) = delete;

    // The collector's address and this terminal's number, as read from the settings.
    void Configure(const CByteString& serverAddress, uint16_t serverPort, int16_t deviceId);
    // SERVER_PORT as written is no port (out of 1 to 65535, or no number): ENTER then shows
    // "NET ERR - " with the address and portText, and connects nowhere.
    void RefusePort(const CByteString& portText);
    // 1: each request carries the row header, and an empty quantity is refused; 0 (the
    // default): requests as without the setting, the quantity not looked at.
    void SetRowHeader(int on) { rowHeader_ = on != 0 ? 1 : 0; }
    int RowHeader() const { return rowHeader_; }
    // The clock that dates each request's header; null: the system's. Not owned; it must
    // outlive its use here.
    void SetClock(ITerminalClock* clock) { clock_ = clock; }

    // Start-up, once the idle screen shows: reads the settings (terminal_settings.h) into
    // the dialogue (the address, the device number, the row header), then hands target to the
    // reader, opens it on the SERIAL_PORT device (absent: COM1:) and lets it read. A port that
    // cannot be opened has shown its box; the terminal goes on without scans. Returns what
    // ReadTerminalSettings returns.
    int Start(IBarcodeTarget* target);
    // Shut-down: the reader closed (its worker stopped) and its target forgotten, then the
    // channel closed. A notice the target queued before may still arrive; OnCopyData then
    // finds no barcode. Harmless when repeated.
    void Stop();

    // Rebuilds the screen: the banner of the current state, then the message lines the
    // last event left, which are then forgotten; and the entry box's text and enabling.
    void RefreshScreen();
    // The entry box's text as the operator left it (Windows-1251), forwarded by the window
    // before ENTER; a barcode's arrival offers TD_QUANTITY_DEFAULT again.
    void SetEntryText(const CByteString& text);
    // ENTER. Idle: connects (at most TD_CONNECT_LIMIT_MS) and opens the operation on
    // success. Operation open: asks for a scan. Quantity entry: with the row header on, a
    // quantity that is not 1 to TD_QUANTITY_DIGITS digits is refused on the screen, the
    // barcode kept and nothing sent; otherwise sends the held barcode and waits up to
    // TD_RECEIVE_TIMEOUT_MS for any answer; no answer, a failure or a closed connection
    // closes the operation. The held barcode is dropped in every case but the refusal.
    void OnEnterKey();
    // CANCEL. Returns 1 when the terminal is to end (pressed in Idle), else 0 after
    // dropping the held barcode (quantity entry) or closing the operation.
    int OnCancelKey();
    // The reader's notice that a barcode waits: takes it (replacing the held one) and
    // shows it after "SH:". Returns 1 when a barcode was taken, 0 when none waited.
    int OnCopyData();

    TdState State() const;
    // The whole screen as Windows-1251 bytes, lines ended by CR LF.
    const CByteString& ScreenText() const { return screenText_; }
    // The entry box: shown while an operation is open; enabled, focused and fully
    // selected while a barcode is held. EntryText is Windows-1251: the quantity while a
    // barcode is held, else the scan prompt. EntryLimit: the most characters the box
    // takes, TD_QUANTITY_DIGITS while a barcode is held with the row header on, else 0
    // (the box's own limit, so the prompt shows whole).
    int IsEntryVisible() const { return entryVisible_; }
    int IsEntryEnabled() const { return heldBarcode_.Length() > 0 ? 1 : 0; }
    const char* EntryText() const;
    uint32_t EntryLimit() const { return rowHeader_ && IsEntryEnabled() ? TD_QUANTITY_DIGITS : 0; }
    const CByteString& HeldBarcode() const { return heldBarcode_; }
    const CByteString& ServerAddress() const { return serverAddress_; }
    uint16_t ServerPort() const { return serverPort_; }
    int16_t DeviceId() const { return deviceId_; }

    // "host:port", the port as an unsigned decimal number (so 40000 stays 40000).
    static void BuildAddressText(const CByteString& address, uint16_t port, CByteString& out);
    // The request line: the barcode's bytes unchanged, the device number in decimal, CR LF.
    // A negative device number is sent as its unsigned 16-bit value (-1 as 65535), so the
    // number keeps at most five digits. Returns the line's length.
    static uint32_t BuildRequestLine(const CByteString& barcode, int16_t deviceId,
                                     CByteString& out);
    // The request line with a row header (row_header.h) before the barcode: the header,
    // the barcode without the CR and LF bytes that end it, the device number as above,
    // CR LF. Returns the line's length.
    static uint32_t BuildRequestLine(const CByteString& header, const CByteString& barcode,
                                     int16_t deviceId, CByteString& out);

  private:
    void Connect();
    // 1 when the request was sent and at least one byte came back.
    int SendRequest(CByteString& line);
    // The line for the held barcode into line; 0 (nothing to send) when the row header's
    // quantity is refused.
    int ComposeRequest(CByteString& line);

    CTcpChannel& channel_;
    CBarcodeSource* reader_;  // not owned; null: no scans
    CByteString serverAddress_;
    uint16_t serverPort_ = 0;
    CByteString refusedPort_;  // SERVER_PORT as written when it is no port; empty otherwise
    int16_t deviceId_ = 0;
    int rowHeader_ = 0;
    ITerminalClock* clock_ = nullptr;  // not owned; null: systemClock_
    CSystemClock systemClock_;
    CByteString quantityText_;  // the entry box's text while a barcode is held
    CByteString heldBarcode_;   // taken from the reader, not yet sent or dropped
    int entryVisible_ = 0;      // an operation is open
    CByteString messageText_;   // lines for the next refresh
    CByteString screenText_;
};
