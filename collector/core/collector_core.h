// CCollectorCore: the collector without a window, the connection server whose data sink
// is the record exchange. Rows go to the core's own row writer, or to another row store
// that its owner runs (the headless service's, whose table changes at midnight). The
// window and the service reuse it; tests run it on loopback. Listen/StopListening/
// StartWriting/StopWriting/SetRowStore belong to the owner's thread; OnDataAvailable runs
// on the connection workers.
#pragma once

#include <atomic>

#include "collector/core/collector_status.h"
#include "collector/core/connections/connection_server.h"
#include "collector/core/connections/record_exchange.h"
#include "collector/core/store/row_writer.h"

// A connection as the record exchange sees it. On the connection's worker.
class CConnectionPeer : public IExchangePeer {
  public:
    explicit CConnectionPeer(CClientConnection* connection) : connection_(connection) {}
    int Receive(CByteString& into, uint32_t size) override;
    int WaitForMore(int timeoutMs) override;
    int Send(CByteString& text, uint32_t chunk) override;
    int WaitStopped() override;
    int CanSendNow() override;
    uint32_t SendNow(const char* bytes, uint32_t length) override;
    int WaitAnswered(int timeoutMs) override;

  private:
    CClientConnection* connection_;  // not owned
};

class CCollectorCore : public CConnectionServer {
  public:
    CCollectorCore() = default;
    ~CCollectorCore() override;  // StopWriting

    // Starts the core's own row writer over theDatabase and theTableName (the optional
    // columns of theTableColumns filled, the collector's with theCollectorName), guarding
    // the day store's file (DayStoreFile).
    // REQUIRES: OpenDayStore returned 1. 1 when the writer runs; 0 otherwise.
    int StartWriting();
    // Stops listening (every connection ends, each after its exchange in progress), then
    // the own writer, so the day store may be closed. Safe when nothing runs.
    void StopWriting();

    // Sends the rows to store (not owned; its owner starts and stops it) instead of the
    // own writer; null returns to the own writer. REQUIRES: not listening, so no exchange
    // is using the store being replaced, and store outlives the next listening.
    void SetRowStore(IRowStore* store);

    // The record exchange on the connection's worker: 1 goes on, 0 ends the connection.
    int OnDataAvailable(CClientConnection* connection) override;

    const CRowWriter& Writer() const { return writer_; }

    // What the collector is doing now, for its status line. Reads atomics and the
    // listening state only (no database); the owner's thread.
    SCollectorFacts Facts();
    // The rows of today count from 0 again: the rows now go to a new day's table. Any
    // thread.
    void StartCountingDay() { rows_.StartDay(); }
    // Seconds added to the system clock when a row's time is taken (the service's clock,
    // which a test may move). Any thread.
    void SetClockOffset(int64_t seconds) { clockOffset_.store(seconds, std::memory_order_relaxed); }

  private:
    CRowWriter writer_;
    CRowCounter rows_;  // every row committed through the exchange
    std::atomic<int64_t> clockOffset_{0};
    // Where the exchanges store rows; null means writer_. Read by the connection workers.
    std::atomic<IRowStore*> store_{nullptr};
    SExchangeEpisodes episodes_;  // the exchanges' lines; thread-safe itself
};
