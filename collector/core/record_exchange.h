// The record exchange: one request received from a terminal becomes one stored row, and
// only a stored row is answered "OK". CutRecord is a pure function; ExchangeRecord runs on
// a connection's worker thread and blocks in IRowStore::StoreRow until the row's
// transaction has committed. Any number of workers may run it at once over one store.
#pragma once

#include <chrono>
#include <cstdint>

#include "collector/core/wire_format.h"
#include "foundation/byte_string.h"

// The eight items of one row, item1 first, as the record's bytes (Windows-1251), and when
// the request came: the collector's clock when its receive returned (ExchangeRecord sets
// it; left at its default, the row's received_at stays empty).
struct SRecordItems {
    CByteString item[WF_ITEM_COUNT];
    std::chrono::system_clock::time_point receivedAt{};
};

// Cuts one request as received (line end included) into the eight items: the last two
// bytes are dropped, a record text under 29 bytes gets 28 '0' in front, and the items are
// taken at the fixed positions. Any bytes, zero bytes included, go into the items
// unchanged (receivedAt is not touched). 1 with items set; 0 when the request is 2 bytes
// or fewer (nothing to store; items left empty). Any length is accepted; requests come at most 1024
// bytes long.
int CutRecord(const char* request, uint32_t length, SRecordItems& items);

// Where rows go. StoreRow blocks until the row is committed (1) or has been refused (0,
// with the reason in failure as one line of text). Safe from any number of threads.
class IRowStore {
  public:
    virtual ~IRowStore() = default;
    virtual int StoreRow(const SRecordItems& items, CByteString& failure) = 0;
};

// The connection the exchange talks over, as the connection server offers it.
class IExchangePeer {
  public:
    virtual ~IExchangePeer() = default;
    // One receive of at most size bytes of what is waiting, appended to into; 1 when bytes
    // came, 0 otherwise.
    virtual int Receive(CByteString& into, uint32_t size) = 0;
    // Sends all of text in pieces of at most chunk bytes; 1 (text emptied) or 0.
    virtual int Send(CByteString& text, uint32_t chunk) = 0;
};

// One exchange on peer: receives one request (at most 1024 bytes), stores its row with the
// time the receive returned, then answers "OK". Result 1: the connection goes on. Result 0: it is
// to end, because the request was 2 bytes or fewer (answered "OK", nothing stored), the row could
// not be stored (no "OK"; one line on standard error), or the answer could not be sent.
int ExchangeRecord(IExchangePeer& peer, IRowStore& store);
