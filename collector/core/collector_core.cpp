#include "collector/core/collector_core.h"

#include <ctime>

#include "collector/core/store/day_store.h"

int CConnectionPeer::Receive(CByteString& into, uint32_t size) {
    return connection_->Receive(into, size);
}

int CConnectionPeer::WaitForMore(int timeoutMs) {
    return connection_->WaitForBytes(timeoutMs);
}

int CConnectionPeer::Send(CByteString& text, uint32_t chunk) {
    return connection_->Send(text, chunk);
}

int CConnectionPeer::WaitStopped() {
    return connection_->WaitStopped();
}

int CConnectionPeer::CanSendNow() {
    return CTcpSocket::CanSendNow();
}

uint32_t CConnectionPeer::SendNow(const char* bytes, uint32_t length) {
    return connection_->SendNow(bytes, length);
}

int CConnectionPeer::WaitAnswered(int timeoutMs) {
    return connection_->WaitReadable(timeoutMs);
}

CCollectorCore::~CCollectorCore() {
    StopWriting();
}

int CCollectorCore::StartWriting() {
    return writer_.StartWriting(&theDatabase, theTableName.Text(), theTableColumns,
                                DayStoreFile(), theCollectorName);
}

void CCollectorCore::StopWriting() {
    // Workers waiting in the writer are released by it, so listening stops first.
    StopListening();
    writer_.Stop();
}

void CCollectorCore::SetRowStore(IRowStore* store) {
    store_.store(store);
}

namespace {

// The store the exchange uses, counting each row that it commits.
class CCountingStore : public IRowStore {
  public:
    CCountingStore(IRowStore& store, CRowCounter& rows, int64_t clockOffset,
                   CClientConnection& connection)
        : store_(store), rows_(rows), clockOffset_(clockOffset), connection_(connection) {}
    int StoreRow(const SRecordItems& items, CByteString& failure) override {
        if (!store_.StoreRow(items, failure)) {
            return 0;
        }
        Count();
        return 1;
    }
    // A row that the store answers itself is counted just before its "OK" goes out, so
    // the count never lags behind what a terminal has been told.
    int StoreRowAnswering(const SRecordItems& items, IExchangePeer& peer, uint32_t& answered,
                          CByteString& failure) override {
        CCountingPeer counting(peer, *this);
        if (!store_.StoreRowAnswering(items, counting, answered, failure)) {
            return 0;
        }
        if (!counting.counted) {
            Count();
        }
        return 1;
    }
    // The collector's clock: the store's, moved by the service clock's offset, so a row's
    // received_at and the day it is counted in follow the same clock.
    std::chrono::system_clock::time_point Now() override {
        return store_.Now() + std::chrono::seconds(clockOffset_);
    }

  private:
    // Passes everything on to the connection's peer, counting the row at its SendNow (the
    // store's thread calls it once, for a committed row, before it lets the row go).
    class CCountingPeer : public IExchangePeer {
      public:
        CCountingPeer(IExchangePeer& peer, CCountingStore& store) : peer_(peer), store_(store) {}
        int Receive(CByteString& into, uint32_t size) override { return peer_.Receive(into, size); }
        int WaitForMore(int timeoutMs) override { return peer_.WaitForMore(timeoutMs); }
        int Send(CByteString& text, uint32_t chunk) override { return peer_.Send(text, chunk); }
        int WaitStopped() override { return peer_.WaitStopped(); }
        int CanSendNow() override { return peer_.CanSendNow(); }
        uint32_t SendNow(const char* bytes, uint32_t length) override {
            if (!counted) {
                store_.Count();
                counted = 1;
            }
            return peer_.SendNow(bytes, length);
        }
        int WaitAnswered(int timeoutMs) override { return peer_.WaitAnswered(timeoutMs); }
        int counted = 0;  // the store's thread's until it lets the row go, then the worker's

      private:
        IExchangePeer& peer_;
        CCountingStore& store_;
    };

    void Count() {
        const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(clockOffset_);
        rows_.RowStored(when);
        connection_.RowStored(when);
    }

    IRowStore& store_;
    CRowCounter& rows_;
    const int64_t clockOffset_;
    CClientConnection& connection_;  // the terminal whose rows these are
};

}  // namespace

int CCollectorCore::OnDataAvailable(CClientConnection* connection) {
    if (connection == nullptr) {
        return 0;
    }
    CConnectionPeer peer(connection);
    IRowStore* store = store_.load();
    CCountingStore counting(store != nullptr ? *store : static_cast<IRowStore&>(writer_), rows_,
                            clockOffset_.load(std::memory_order_relaxed), *connection);
    return ExchangeRecord(peer, counting, episodes_);
}

SCollectorFacts CCollectorCore::Facts() {
    SCollectorFacts facts;
    facts.listening = IsListening();
    facts.terminals = ConnectionCount();
    facts.rowsToday = rows_.RowsToday();
    facts.lastRow = rows_.LastRow();
    return facts;
}
