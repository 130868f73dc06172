// CCollectorCore: the collector without a window, the connection server whose data sink
// is the record exchange, with the one row writer behind it. The window and a headless
// service reuse it; tests run it on loopback. Listen/StopListening/StartWriting/StopWriting
// belong to the owner's thread; OnDataAvailable runs on the connection workers.
#pragma once

#include "collector/core/connection_server.h"
#include "collector/core/record_exchange.h"
#include "collector/core/row_writer.h"

class CCollectorCore : public CConnectionServer {
public:
    CCollectorCore() = default;
    ~CCollectorCore() override;  // StopWriting

    // Starts the row writer over theDatabase and theTableName. REQUIRES: OpenDayStore
    // returned 1. 1 when the writer runs; 0 otherwise.
    int StartWriting();
    // Stops listening (every connection ends, each after its exchange in progress), then
    // the writer, so the day store may be closed. Safe when nothing runs.
    void StopWriting();

    // The record exchange on the connection's worker: 1 goes on, 0 ends the connection.
    int OnDataAvailable(CClientConnection* connection) override;

    const CRowWriter& Writer() const { return writer_; }

private:
    CRowWriter writer_;
};
