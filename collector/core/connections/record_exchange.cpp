#include "collector/core/connections/record_exchange.h"

#include <chrono>
#include <cstring>

#include "collector/core/store/database.h"
#include "foundation/deadline.h"

int CutRecord(const char* request, uint32_t length, SRecordItems& items) {
    for (CByteString& item : items.item) {
        item.Clear();
    }
    if (request == nullptr || length <= WF_LINE_END_LENGTH) {
        return 0;
    }
    uint32_t textLength = length - WF_LINE_END_LENGTH;
    const char* bytes = request;
    // A short record is padded in front, in a buffer of its own (the request is left as it is).
    char padded[WF_PAD_LENGTH + WF_SHORT_RECORD];
    if (textLength < WF_SHORT_RECORD) {
        for (uint32_t i = 0; i < WF_PAD_LENGTH; ++i) {
            padded[i] = WF_PAD_BYTE;
        }
        std::memcpy(padded + WF_PAD_LENGTH, request, textLength);
        textLength += WF_PAD_LENGTH;
        bytes = padded;
    }
    // From here the text is at least 29 bytes long, so every fixed position exists and
    // item8 holds at least one byte.
    items.item[0].Append(bytes, 2);
    items.item[0].Append(&WF_ITEM1_SEPARATOR, 1);
    items.item[0].Append(bytes + 2, 2);
    for (uint32_t i = 1; i < WF_ITEM_COUNT - 1; ++i) {
        items.item[i].Append(bytes + WF_ITEM_START[i], WF_ITEM_LENGTH[i]);
    }
    const uint32_t last = WF_ITEM_START[WF_ITEM_COUNT - 1];
    items.item[WF_ITEM_COUNT - 1].Append(bytes + last, textLength - last);
    return 1;
}

namespace {

// Sends the reply from byte from on (what a store has not sent of it already).
int SendReply(IExchangePeer& peer, uint32_t from = 0) {
    if (from >= WF_REPLY_LENGTH) {
        return 1;
    }
    CByteString reply(0, CByteString::kDefaultGrowStep);
    reply.Append(WF_REPLY + from, WF_REPLY_LENGTH - from);
    return peer.Send(reply, WF_REPLY_LENGTH);
}

int EndsInLineEnd(const CByteString& request) {
    const uint32_t length = request.Length();
    return length >= WF_LINE_END_LENGTH && std::memcmp(request.Data() + length - WF_LINE_END_LENGTH,
                                                       WF_LINE_END, WF_LINE_END_LENGTH) == 0
               ? 1
               : 0;
}

constexpr const char* RE_REFUSED = "row not stored, no \"OK\" sent, connection closed: ";
// The reason of every refusal whose failure is a connection's (CDatabase::IsConnectionState).
constexpr const char* RE_UNREACHABLE = "the database server cannot be reached";
constexpr const char* RE_REFUSED_MORE =
    " (further rows refused for this reason are counted until a row is stored again)";
constexpr const char* RE_ANSWER_LOST =
    "row stored, but its \"OK\" could not be sent: the answer is lost (the terminal sees "
    "the request rejected; a new scan stores the row again), connection closed (further "
    "such rows are counted until answers go out again)";

}  // namespace

SExchangeEpisodes::SExchangeEpisodes(TEpisodeClock clock)
    : refused("rows are stored again", "rows refused without \"OK\"", 0, clock),
      answersLost("answers reach their terminals again", "rows stored whose \"OK\" was lost",
                  CLogEpisode::LE_CLEAR_MS, clock) {}

int ReceiveRequest(IExchangePeer& peer, CByteString& request) {
    request.Clear();
    peer.Receive(request, WF_MAX_REQUEST);
    if (request.Length() == 0 || EndsInLineEnd(request)) {
        return 1;
    }
    // A line split in transit (a peer writing in parts, a slow link, a lost segment sent
    // again) is waited for, so it is not stored as two rows. Each round takes at least one
    // byte, so the loop ends.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WF_SPLIT_WAIT_MS);
    while (request.Length() < WF_MAX_REQUEST && !EndsInLineEnd(request)) {
        const int left = MillisecondsUntil(deadline);
        if (left <= 0) {
            return 1;
        }
        if (!peer.WaitForMore(left)) {
            if (peer.WaitStopped()) {
                request.Clear();
                return 0;
            }
            return 1;
        }
        if (!peer.Receive(request, WF_MAX_REQUEST - request.Length())) {
            return 1;
        }
    }
    return 1;
}

int ExchangeRecord(IExchangePeer& peer, IRowStore& store, SExchangeEpisodes& episodes) {
    // Taken when the request's first bytes are there to be received, before the rest of
    // a split request is waited for and before the row waits for the writer: the
    // request's own time, and the start of what is left of its terminal's wait.
    const auto receivedAt = store.Now();
    const auto answerBy =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WF_ANSWER_BY_MS);
    // One exchange at a time on each worker thread: the request and its items keep their
    // room from one request to the next.
    thread_local CByteString request(0, CByteString::kDefaultGrowStep);
    thread_local SRecordItems items;
    if (!ReceiveRequest(peer, request)) {
        // Stopping: nothing of this request is stored or answered; the terminal sees it
        // rejected and scans again.
        return 0;
    }
    if (!CutRecord(request.Data(), request.Length(), items)) {
        // Nothing to store: answered all the same, and the connection ends.
        SendReply(peer);
        return 0;
    }
    items.receivedAt = receivedAt;
    items.answerBy = answerBy;
    CByteString failure;
    uint32_t answered = 0;
    if (!store.StoreRowAnswering(items, peer, answered, failure)) {
        CByteString line(RE_REFUSED);
        // A server that cannot be reached fails in several ways while it is away (the lost
        // connection, each connect that times out): one reason for them all, so that the
        // episode says once that it is unreachable, and once that rows are stored again.
        const int unreachable = CDatabase::IsConnectionState(failure.Text());
        if (unreachable) {
            line.AppendText(RE_UNREACHABLE);
            line.AppendText(": ");
        }
        line.AppendString(failure);
        line.AppendText(RE_REFUSED_MORE);
        const CByteString reason(unreachable ? RE_UNREACHABLE : "");
        episodes.refused.Failed(line, unreachable ? &reason : &failure);
        return 0;
    }
    episodes.refused.Succeeded();
    if (!SendReply(peer, answered)) {
        // The terminal shows the request as rejected and its operator will likely scan
        // again: the day then holds this row twice.
        episodes.answersLost.Failed(RE_ANSWER_LOST);
        return 0;
    }
    episodes.answersLost.Succeeded();
    return 1;
}
