// CConnectionServer: the list of live connections, their start, self-removal and the
// teardown when listening ends; RaiseOpenFileLimit.
#include "collector/core/connections/connection_server.h"

#include <algorithm>

#include "foundation/process.h"

CConnectionServer::CConnectionServer() : CTcpListener(nullptr), listLock_(new CCriticalLock) {
    SetListenerSink(this);
}

CConnectionServer::~CConnectionServer() {
    StopListening();
    SetListenerSink(nullptr);
    delete listLock_;
    listLock_ = nullptr;
}

int CConnectionServer::Remove(CClientConnection* connection) {
    CLockScope hold(*listLock_);
    auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end())
        return 0;
    connections_.erase(found);  // the others keep their order
    live_.store(static_cast<int>(connections_.size()));
    return 1;
}

int CConnectionServer::OnAccepted(CTcpListener* listener, CTcpChannel* channel) {
    if (listener != this || !channel)
        return 0;
    auto* connection = new CClientConnection(channel);
    connection->SetEventSink(this);
    {
        // Listed before its worker starts, so a teardown always finds it, however far
        // its start has come.
        CLockScope hold(*listLock_);
        if (connections_.size() == connections_.capacity())
            connections_.reserve(connections_.size() + CS_LIST_STEP);
        connections_.push_back(connection);
        live_.store(static_cast<int>(connections_.size()));
    }
    if (!connection->StartGuarded()) {
        CByteString line;
        DescribeThreadShortage(line);
        threadsShort_.Failed(line);
        Remove(connection);
        delete connection;  // closes the accepted socket
        return 1;
    }
    threadsShort_.Succeeded();
    return 1;
}

int CConnectionServer::OnConnectionStarted(CClientConnection* connection) {
    if (!connection)
        return 0;
    CLockScope hold(*listLock_);
    // One that the teardown has already taken out gets no data sink: it is ending.
    if (std::find(connections_.begin(), connections_.end(), connection) != connections_.end())
        connection->SetDataSink(this);
    return 1;
}

int CConnectionServer::OnConnectionEnded(CClientConnection* connection) {
    if (!connection)
        return 0;
    {
        CLockScope hold(*listLock_);
        auto found = std::find(connections_.begin(), connections_.end(), connection);
        if (found == connections_.end())
            return 1;  // the teardown has it and deletes it
        connections_.erase(found);
        live_.store(static_cast<int>(connections_.size()));
        std::lock_guard<std::mutex> count(endingLock_);
        ++ending_;
    }
    connection->SetDataSink(nullptr);
    delete connection;  // on its own worker: its Stop does not wait for itself
    std::lock_guard<std::mutex> count(endingLock_);
    if (--ending_ == 0)
        endingDone_.notify_all();
    return 1;
}

int CConnectionServer::OnListenerStopped(CTcpListener* listener) {
    if (listener != this)
        return 0;
    SetListenerSink(nullptr);
    std::vector<CClientConnection*> closing;
    {
        CLockScope hold(*listLock_);
        closing.swap(connections_);
        live_.store(0);
    }
    // No new request is taken from here on: the workers between requests are woken at
    // once, and those answering one finish it (row committed, "OK" sent) before their
    // connection ends, so no row is stored without its answer. Every worker is woken
    // first and only then waited for, one after another: the stop takes about as long as
    // the slowest, not the sum. No list lock is held meanwhile, so a worker that is
    // starting or ending can still pass through the list.
    for (CClientConnection* connection : closing)
        connection->BeginStop();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CS_FINISH_MS);
    for (CClientConnection* connection : closing)
        connection->FinishStop(deadline);
    for (CClientConnection* connection : closing)
        delete connection;
    std::unique_lock<std::mutex> count(endingLock_);
    endingDone_.wait(count, [this] { return ending_ == 0; });
    return 1;
}

int CConnectionServer::OnDataAvailable(CClientConnection*) {
    return 0;
}

int CConnectionServer::ConnectionCount() {
    return live_.load();
}

size_t CConnectionServer::DescribeTerminals(std::vector<STerminalFacts>& out, size_t limit) {
    out.clear();
    CLockScope hold(*listLock_);
    const size_t count = std::min(limit, connections_.size());
    out.resize(count);
    for (size_t i = 0; i < count; ++i)
        connections_[i]->Describe(out[i]);
    return count;
}

int RaiseOpenFileLimit() {
    const int64_t limit = RaiseProcessLimit(PL_OPEN_FILES);
    return limit == PL_NONE || limit > 0x7fffffff ? 0x7fffffff : static_cast<int>(limit);
}
