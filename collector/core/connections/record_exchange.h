// The record exchange: one request received from a terminal becomes one stored row, and
// only a stored row is answered "OK". CutRecord is a pure function; ExchangeRecord runs on
// a connection's worker thread and blocks in IRowStore::StoreRow until the row's
// transaction has committed. Any number of workers may run it at once over one store and
// one SExchangeEpisodes.
#pragma once

#include <chrono>
#include <cstdint>

#include "collector/core/connections/log_episode.h"
#include "collector/core/connections/wire_format.h"
#include "foundation/byte_string.h"

// The eight items of one row, item1 first, as the record's bytes (Windows-1251), and when
// the request came: the collector's clock when its receive returned (ExchangeRecord sets
// it; left at its default, the row's received_at stays empty).
struct SRecordItems {
    CByteString item[WF_ITEM_COUNT];
    std::chrono::system_clock::time_point receivedAt{};
    // The latest moment at which the row may still be committed: after it the terminal
    // has given up waiting for its "OK" (WF_ANSWER_BY_MS after the request's first bytes
    // came), so a row not committed by then is withdrawn and never stored. Left at its
    // default, the row has no such limit.
    std::chrono::steady_clock::time_point answerBy{};
};

// Cuts one request as received (line end included) into the eight items: the last two
// bytes are dropped, a record text under 29 bytes gets 28 '0' in front, and the items are
// taken at the fixed positions. Any bytes, zero bytes included, go into the items
// unchanged (receivedAt is not touched). 1 with items set; 0 when the request is 2 bytes
// or fewer (nothing to store; items left empty). Any length is accepted; requests come at most 1024
// bytes long.
int CutRecord(const char* request, uint32_t length, SRecordItems& items);

class IExchangePeer;

// Where rows go. StoreRow blocks until the row is committed (1) or has been refused (0,
// with the reason in failure as one line of text). Safe from any number of threads.
class IRowStore {
  public:
    virtual ~IRowStore() = default;
    virtual int StoreRow(const SRecordItems& items, CByteString& failure) = 0;
    // StoreRow, where the store may itself send the committed row's "OK" on peer (its
    // SendNow, from the store's own thread) before it lets the caller go: answered is the
    // count of WF_REPLY's bytes already sent that way (0 when none; always 0 for a refused
    // row), and the caller sends the rest. The base sends nothing.
    virtual int StoreRowAnswering(const SRecordItems& items, IExchangePeer& peer,
                                  uint32_t& answered, CByteString& failure) {
        (void)peer;
        answered = 0;
        return StoreRow(items, failure);
    }
    // The store's clock, which times each request (received_at, and the day it belongs
    // to): the system clock unless the store keeps another. Any thread.
    virtual std::chrono::system_clock::time_point Now() { return std::chrono::system_clock::now(); }
};

// The connection the exchange talks over, as the connection server offers it.
class IExchangePeer {
  public:
    virtual ~IExchangePeer() = default;
    // One receive of at most size bytes of what is waiting, appended to into; 1 when bytes
    // came, 0 otherwise.
    virtual int Receive(CByteString& into, uint32_t size) = 0;
    // Waits up to timeoutMs for more bytes. 1 when bytes wait to be received; 0 when the
    // time ran out or the peer closed or failed.
    virtual int WaitForMore(int timeoutMs) = 0;
    // Sends all of text in pieces of at most chunk bytes; 1 (text emptied) or 0.
    virtual int Send(CByteString& text, uint32_t chunk) = 0;
    // 1 when the last WaitForMore returned 0 because the collector is stopping: the
    // connection can no longer be answered, so the request waited for is dropped.
    virtual int WaitStopped() { return 0; }
    // For a store that answers a committed row itself (IRowStore::StoreRowAnswering):
    // 1 when SendNow can send. SendNow sends what the connection takes of length bytes at
    // once, never waiting, from any thread while the worker is inside the exchange: the
    // count sent (0: none). WaitAnswered waits up to timeoutMs, inside the exchange, for
    // what follows an answer sent that way (the terminal's next request, or its end): 1
    // when it came, 0 after the time. The base offers none of it.
    virtual int CanSendNow() { return 0; }
    virtual uint32_t SendNow(const char* bytes, uint32_t length) {
        (void)bytes;
        (void)length;
        return 0;
    }
    virtual int WaitAnswered(int timeoutMs) {
        (void)timeoutMs;
        return 0;
    }
};

// The lines the exchanges of one server write, shared by all its connections' workers.
// A store that refuses rows (a full disk, a locked database) or terminals that vanish
// before their answers would otherwise write a line per row: each is an episode instead.
struct SExchangeEpisodes {
    explicit SExchangeEpisodes(TEpisodeClock clock = nullptr);
    // Rows refused: a line when refusing begins and for each new reason; it ends when a
    // row is stored again.
    CLogEpisode refused;
    // Rows stored whose "OK" could not be sent: a line when it begins; it ends with the
    // first answer sent CLogEpisode::LE_CLEAR_MS after the last one lost (other terminals
    // are answered in between all the while).
    CLogEpisode answersLost;
};

// Receives one request into request (emptied first): one receive of what is waiting, and
// when its bytes do not end in CR LF, more receives as the rest arrives within
// WF_SPLIT_WAIT_MS of the first, until the bytes end in CR LF or reach WF_MAX_REQUEST.
// The wait ends early when the peer closes. 1: whatever has come by then is the request
// (empty when nothing could be received). 0: the collector began to stop during the wait
// (IExchangePeer::WaitStopped); request is emptied, as the request is not to be taken.
int ReceiveRequest(IExchangePeer& peer, CByteString& request);

// One exchange on peer: receives one request (ReceiveRequest), stores its row with the
// time the request had come (StoreRowAnswering), then answers "OK" (what the store did not
// send of it). Result 1: the connection goes on. Result
// 0: it is to end, because the request was 2 bytes or fewer (answered "OK", nothing
// stored), a stop cut the wait for the rest of the request (nothing stored, no "OK", no
// line), the row could not be stored (no "OK"), or the answer could not be sent (the row
// stays stored). The last two are told in the log through episodes.
int ExchangeRecord(IExchangePeer& peer, IRowStore& store, SExchangeEpisodes& episodes);
