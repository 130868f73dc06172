#include "collector/core/collector_core.h"

#include "collector/core/day_store.h"

int CConnectionPeer::Receive(CByteString& into, uint32_t size) {
    return connection_->Receive(into, size);
}

int CConnectionPeer::WaitForMore(int timeoutMs) {
    return connection_->WaitForBytes(timeoutMs);
}

int CConnectionPeer::Send(CByteString& text, uint32_t chunk) {
    return connection_->Send(text, chunk);
}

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
