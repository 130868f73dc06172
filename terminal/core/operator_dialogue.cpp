/*
 * Turns key presses and scan notices into a screen text and a request to the collector. Two fields
 * carry the state: entryVisible_ (an operation is open) and heldBarcode_; State derives the banner
 * from them. A handler changes those fields, adds lines to messageText_ and then calls
 * RefreshScreen, which uses the lines up. A barcode travels from the reader through OnCopyData
 * into heldBarcode_, and on ENTER through ComposeRequest and SendRequest to the channel.
 */
#include "terminal/core/operator_dialogue.h"

#include "foundation/format.h"
#include "foundation/tcp_socket.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/core/operator_texts.h"
#include "terminal/core/terminal_settings.h"

COperatorDialogue::COperatorDialogue(CTcpChannel& channel, CBarcodeSource* reader)
    : channel_(channel), reader_(reader) {}

void COperatorDialogue::Configure(const CByteString& serverAddress, uint16_t serverPort,
                                  int16_t deviceId) {
    serverAddress_.Clear();
    serverAddress_.AppendString(serverAddress);
    serverPort_ = serverPort;
    deviceId_ = deviceId;
    // A new configuration lifts an earlier refusal, so RefusePort has to come after Configure, as
    // in Start.
    refusedPort_.Clear();
}

void COperatorDialogue::RefusePort(const CByteString& portText) {
    // Connect recognises a refusal by a non-empty refusedPort_; an empty text is therefore kept as
    // "0", or the refusal would be lost.
    refusedPort_ = portText.Length() > 0 ? portText : CByteString("0");
}

int COperatorDialogue::Start(IBarcodeTarget* target) {
    STerminalSettings settings;
    const int read = ReadTerminalSettings(settings);
    Configure(settings.serverAddress, settings.serverPort, settings.deviceId);
    if (!settings.serverPortValid) {
        RefusePort(settings.serverPortText);
    }
    SetRowHeader(settings.rowHeader);
    if (reader_ != nullptr) {
        // The target goes in first because OpenDefault starts the worker. Activate comes last
        // because opening first closes the reader, which clears active, and active can become 1
        // only once a port is open.
        reader_->SetTargetWindow(target);
        reader_->OpenDefault(settings.serialPort);
        reader_->Activate();
    }
    return read;
}

void COperatorDialogue::Stop() {
    if (reader_ != nullptr) {
        reader_->Close();  // waits for the worker's current poll
        reader_->SetTargetWindow(nullptr);
    }
    channel_.Close();
}

TdState COperatorDialogue::State() const {
    // Tested first, so a barcode scanned while no operation is open still gives TD_IDLE: it is
    // shown under the idle banner and the next ENTER drops it.
    if (!entryVisible_)
        return TD_IDLE;
    return heldBarcode_.Length() > 0 ? TD_QUANTITY_ENTRY : TD_OPERATION_OPEN;
}

const char* COperatorDialogue::EntryText() const {
    return heldBarcode_.Length() > 0 ? quantityText_.Text() : TD_SCAN_PROMPT;
}

void COperatorDialogue::SetEntryText(const CByteString& text) {
    quantityText_.Clear();
    quantityText_.Append(text.Text(), text.Length());
}

void COperatorDialogue::RefreshScreen() {
    const char* banner = TD_IDLE_BANNER;
    switch (State()) {
        case TD_IDLE:
            banner = TD_IDLE_BANNER;
            break;
        case TD_OPERATION_OPEN:
            banner = TD_OPERATION_BANNER;
            break;
        case TD_QUANTITY_ENTRY:
            banner = TD_QUANTITY_BANNER;
            break;
    }
    screenText_.Clear();
    screenText_.AppendText(banner);
    // Append, not AppendString: a barcode may hold zero bytes and must show whole.
    screenText_.Append(messageText_.Text(), messageText_.Length());
    // Lines live for one refresh: they must be added before the call, and a second call with no
    // event between shows the banner alone.
    messageText_.Clear();
}

void COperatorDialogue::BuildAddressText(const CByteString& address, uint16_t port,
                                         CByteString& out) {
    CByteString portText;
    FormatTyped(portText, ":%L", static_cast<unsigned>(port));
    out.Clear();
    out.AppendString(address);
    out.AppendString(portText);
}

uint32_t COperatorDialogue::BuildRequestLine(const CByteString& barcode, int16_t deviceId,
                                             CByteString& out) {
    CByteString number;
    FormatTyped(number, "%L", static_cast<unsigned>(static_cast<uint16_t>(deviceId)));
    out.Clear();
    // No separator stands between the parts: barcode 4601 and device 7 give "46017" and CR LF. A
    // line end that the barcode itself carries is kept by this overload.
    out.Append(barcode.Text(), barcode.Length());
    out.Append(number.Text(), number.Length());
    out.AppendText("\r\n");
    return out.Length();
}

uint32_t COperatorDialogue::BuildRequestLine(const CByteString& header, const CByteString& barcode,
                                             int16_t deviceId, CByteString& out) {
    // Only the end is trimmed: "4601\r\n" shrinks from 6 bytes to 4, while a CR or LF further in
    // stays. A barcode of nothing but line ends stops at length 0.
    uint32_t length = barcode.Length();
    while (length > 0 && (barcode.Text()[length - 1] == '\r' || barcode.Text()[length - 1] == '\n'))
        --length;
    CByteString trimmed;
    trimmed.Append(barcode.Text(), length);
    CByteString tail;
    BuildRequestLine(trimmed, deviceId, tail);
    out.Clear();
    out.Append(header.Text(), header.Length());
    out.Append(tail.Text(), tail.Length());
    return out.Length();
}

void COperatorDialogue::Connect() {
    CByteString addressText;
    if (refusedPort_.Length() > 0) {
        entryVisible_ = 0;
        messageText_.AppendText(TD_NET_ERR);
        messageText_.AppendString(serverAddress_);
        messageText_.AppendText(":");
        messageText_.AppendString(refusedPort_);
        return;
    }
    BuildAddressText(serverAddress_, serverPort_, addressText);
    const int connected = channel_.Connect(serverPort_, serverAddress_.Text(), TS_AF_INET,
                                           TS_SOCK_STREAM, TS_IPPROTO_TCP, TD_CONNECT_LIMIT_MS);
    if (connected) {
        // The result is not looked at: without the time-outs the foundation's own send
        // limit still bounds the wait, and a receive without one is bounded below.
        channel_.GetSocket()->SetTimeouts(TD_RECEIVE_TIMEOUT_MS, TD_SEND_TIMEOUT_MS);
        entryVisible_ = 1;
        messageText_.AppendText(TD_NET_OK);
    } else {
        entryVisible_ = 0;
        messageText_.AppendText(TD_NET_ERR);
    }
    messageText_.Append(addressText.Text(), addressText.Length());
}

int COperatorDialogue::ComposeRequest(CByteString& line) {
    if (!rowHeader_) {
        BuildRequestLine(heldBarcode_, deviceId_, line);
        return 1;
    }
    STerminalTime now;  // a clock that cannot be read dates the row with zeros
    (clock_ != nullptr ? clock_ : &systemClock_)->LocalNow(now);
    CByteString header;
    if (!BuildRowHeader(quantityText_, now, header))
        return 0;
    BuildRequestLine(header, heldBarcode_, deviceId_, line);
    return 1;
}

int COperatorDialogue::SendRequest(CByteString& line) {
    if (!channel_.Send(line, line.Length()))
        return 0;
    CTcpSocket* socket = channel_.GetSocket();
    if (socket == nullptr)
        return 0;
    // A socket whose receive time-out could not be set would wait without limit: the
    // answer is waited for here within the same limit first.
    int readable = 0;
    // A connection closed by the other end also counts as readable, so readiness alone proves no
    // answer; the result of Receive below decides.
    if (!socket->WaitReadable(TD_RECEIVE_TIMEOUT_MS, &readable, nullptr) || !readable) {
        return 0;
    }
    CByteString answer;  // not examined: any byte counts as the answer
    return channel_.Receive(answer, TD_ANSWER_SIZE, 0);
}

void COperatorDialogue::OnEnterKey() {
    if (!entryVisible_) {
        Connect();  // drops a barcode held while Idle, below
    } else {
        CByteString line;
        // Composed before any message is added, so that a refusal shows only its own lines. Its
        // early return skips the clearing at the end, which lets the operator correct the quantity
        // and press ENTER again.
        if (heldBarcode_.Length() > 0 && !ComposeRequest(line)) {
            // Refused: the barcode stays held and shown, with the reason below it.
            messageText_.AppendText(TD_BARCODE_MARK);
            messageText_.Append(heldBarcode_.Text(), heldBarcode_.Length());
            messageText_.AppendText("\r\n");
            messageText_.AppendText(TD_QUANTITY_MISSING_LINE);
            RefreshScreen();
            return;
        }
        messageText_.AppendText(TD_SCAN_PROMPT_LINE);
        if (heldBarcode_.Length() > 0) {
            if (SendRequest(line)) {
                messageText_.AppendText(TD_REQUEST_DONE);
            } else {
                // The socket stays open; the next connect replaces it and with it any
                // late answer.
                messageText_.AppendText(TD_REQUEST_REJECTED);
                entryVisible_ = 0;
            }
        }
    }
    // Cleared before the refresh because State looks at heldBarcode_: the other way round, an
    // answered request would still show the quantity banner.
    heldBarcode_.Clear();
    quantityText_.Clear();
    RefreshScreen();
}

int COperatorDialogue::OnCancelKey() {
    if (!entryVisible_)
        return 1;
    // CANCEL steps back one level at a time: from quantity entry the first press drops the
    // barcode, the second closes the operation, the third returns 1.
    if (heldBarcode_.Length() > 0) {
        messageText_.AppendText(TD_SCAN_PROMPT_LINE);
        heldBarcode_.Clear();
        quantityText_.Clear();
    } else {
        entryVisible_ = 0;  // the connection stays for the next operation's connect
    }
    RefreshScreen();
    return 0;
}

int COperatorDialogue::OnCopyData() {
    // Several notices may queue up for one pending barcode, as a newer burst replaces an older
    // one; the first notice takes it and the later ones end here.
    if (reader_ == nullptr || reader_->HasBarcode() == 0)
        return 0;
    // Keeps later polls from gathering a burst meanwhile. It does not wait for one under way,
    // which may still be stored as pending.
    reader_->Deactivate();
    const int length = reader_->TakeBarcode(heldBarcode_);
    if (length != 0) {
        quantityText_.Clear();
        quantityText_.AppendText(TD_QUANTITY_DEFAULT);
        messageText_.Clear();
        messageText_.AppendText(TD_BARCODE_MARK);
        messageText_.Append(heldBarcode_.Text(), heldBarcode_.Length());
        RefreshScreen();
    }
    reader_->Activate();
    return length != 0 ? 1 : 0;
}
