#include "collector/core/collector_core.h"

#include "collector/core/day_store.h"

namespace {

// The connection as the exchange sees it.
class CConnectionPeer : public IExchangePeer {
  public:
    explicit CConnectionPeer(CClientConnection* connection) : connection_(connection) {}
    int Receive(CByteString& into, uint32_t size) override {
        return connection_->Receive(into, size);
    }
    int Send(CByteString& text, uint32_t chunk) override { return connection_->Send(text, chunk); }

  private:
    CClientConnection* connection_;
};

}  // namespace

CCollectorCore::~CCollectorCore() {
    StopWriting();
}

int CCollectorCore::StartWriting() {
    return writer_.StartWriting(&theDatabase, theTableName.Text(), theTableHasReceivedAt);
}

void CCollectorCore::StopWriting() {
    // Workers waiting in the writer are released by it, so listening stops first.
    StopListening();
    writer_.Stop();
}

void CCollectorCore::SetRowStore(IRowStore* store) {
    store_.store(store);
}

int CCollectorCore::OnDataAvailable(CClientConnection* connection) {
    if (connection == nullptr) {
        return 0;
    }
    CConnectionPeer peer(connection);
    IRowStore* store = store_.load();
    return ExchangeRecord(peer, store != nullptr ? *store : static_cast<IRowStore&>(writer_));
}
