// COperatorDialogue: the operator's side of the terminal without any window: the three
// states, what ENTER, CANCEL and an arriving barcode do in each, the screen text that
// follows, and the request sent to the collector with its answer judged. The dialog
// window shows what this object holds. Uses but does not own the channel and the reader.
// Dialog thread only: every operation runs there, and the network calls block it.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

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

    // Start-up, once the idle screen shows: reads the settings (terminal_settings.h) into
    // the dialogue, then hands target to the reader, opens it on the SERIAL_PORT device
    // (absent: COM1:) and lets it read. A port that cannot be opened has shown its box;
    // the terminal goes on without scans. Returns what ReadTerminalSettings returns.
    int Start(IBarcodeTarget* target);
    // Shut-down: the reader closed (its worker stopped) and its target forgotten, then the
    // channel closed. A notice the target queued before may still arrive; OnCopyData then
    // finds no barcode. Harmless when repeated.
    void Stop();

    // Rebuilds the screen: the banner of the current state, then the message lines the
    // last event left, which are then forgotten; and the entry box's text and enabling.
    void RefreshScreen();
    // ENTER. Idle: connects (at most TD_CONNECT_LIMIT_MS) and opens the operation on
    // success. Operation open: asks for a scan. Quantity entry: sends the held barcode and
    // waits up to TD_RECEIVE_TIMEOUT_MS for any answer; no answer, a failure or a closed
    // connection closes the operation. The held barcode is dropped in every case.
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
    // selected while a barcode is held. EntryText is Windows-1251.
    int IsEntryVisible() const { return entryVisible_; }
    int IsEntryEnabled() const { return heldBarcode_.Length() > 0 ? 1 : 0; }
    const char* EntryText() const;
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

  private:
    void Connect();
    // 1 when the request was sent and at least one byte came back.
    int SendRequest();

    CTcpChannel& channel_;
    CBarcodeSource* reader_;  // not owned; null: no scans
    CByteString serverAddress_;
    uint16_t serverPort_ = 0;
    int16_t deviceId_ = 0;
    CByteString heldBarcode_;  // taken from the reader, not yet sent or dropped
    int entryVisible_ = 0;     // an operation is open
    CByteString messageText_;  // lines for the next refresh
    CByteString screenText_;
};
