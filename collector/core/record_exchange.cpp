#include "collector/core/record_exchange.h"

#include <cstdio>

int CutRecord(const char* request, uint32_t length, SRecordItems& items) {
    for (CByteString& item : items.item) {
        item.Clear();
    }
    if (request == nullptr || length <= WF_LINE_END_LENGTH) {
        return 0;
    }
    CByteString text;
    text.Append(request, length);
    text.SetLength(text.Length() - WF_LINE_END_LENGTH);
    if (text.Length() < WF_SHORT_RECORD) {
        char pad[WF_PAD_LENGTH];
        for (char& byte : pad) {
            byte = WF_PAD_BYTE;
        }
        text.Insert(pad, 0, WF_PAD_LENGTH);
    }
    // From here the text is at least 29 bytes long, so every fixed position exists and
    // item8 holds at least one byte.
    const char* bytes = text.Data();
    items.item[0].Append(bytes, 2);
    items.item[0].Append(&WF_ITEM1_SEPARATOR, 1);
    items.item[0].Append(bytes + 2, 2);
    for (uint32_t i = 1; i < WF_ITEM_COUNT - 1; ++i) {
        items.item[i].Append(bytes + WF_ITEM_START[i], WF_ITEM_LENGTH[i]);
    }
    const uint32_t last = WF_ITEM_START[WF_ITEM_COUNT - 1];
    items.item[WF_ITEM_COUNT - 1].Append(bytes + last, text.Length() - last);
    return 1;
}

namespace {

int SendReply(IExchangePeer& peer) {
    CByteString reply(0, CByteString::kDefaultGrowStep);
    reply.AppendText(WF_REPLY);
    return peer.Send(reply, WF_REPLY_LENGTH);
}

// One line, whatever the driver's text holds.
void ReportRowFailure(const CByteString& failure) {
    CByteString line;
    line.AppendText("Tarvex collector: row not stored, no \"OK\" sent, connection closed: ");
    const uint32_t start = line.Length();
    line.AppendString(failure);
    for (uint32_t i = start; i < line.Length(); ++i) {
        const char c = line.Buffer()[i];
        if (c == '\r' || c == '\n') {
            line.Buffer()[i] = ' ';
        }
    }
    line.AppendText("\n");
    std::fputs(line.Text(), stderr);
}

}  // namespace

int ExchangeRecord(IExchangePeer& peer, IRowStore& store) {
    CByteString request(0, CByteString::kDefaultGrowStep);
    peer.Receive(request, WF_MAX_REQUEST);
    // Taken here, before the row waits for the writer, so it is the request's own time.
    const auto receivedAt = std::chrono::system_clock::now();
    SRecordItems items;
    if (!CutRecord(request.Data(), request.Length(), items)) {
        // Nothing to store: answered all the same, and the connection ends.
        SendReply(peer);
        return 0;
    }
    items.receivedAt = receivedAt;
    CByteString failure;
    if (!store.StoreRow(items, failure)) {
        ReportRowFailure(failure);
        return 0;
    }
    return SendReply(peer);
}
