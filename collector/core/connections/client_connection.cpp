// CClientConnection: one terminal's channel and the worker that polls it.
#include "collector/core/connections/client_connection.h"

CClientConnection::CClientConnection(CTcpChannel* channel) : channel_(channel) {
    CByteString address;
    if (channel_ && channel_->GetSocket() && channel_->GetSocket()->PeerAddress(address))
        address_.assign(address.Text(), address.Length());
}

void CClientConnection::Describe(STerminalFacts& facts) const {
    facts.address = address_;
    facts.rows = rows_.load(std::memory_order_relaxed);
    facts.lastRow = static_cast<std::time_t>(lastRow_.load(std::memory_order_relaxed));
}

CClientConnection::~CClientConnection() {
    Shutdown();
    {
        CLockScope hold(connectionLock_);
        delete channel_;  // closes the socket
        channel_ = nullptr;
    }
    // Cleared only now: the worker has ended (or is this very call), so nothing can be
    // calling through them.
    eventSink_.store(nullptr);
    dataSink_.store(nullptr);
}

int CClientConnection::StartGuarded() {
    CLockScope hold(connectionLock_);
    return Start();
}

void CClientConnection::WakeUp() {
    CLockScope hold(connectionLock_);
    // A shutdown, not a close: the worker may be polling this descriptor, and a closed
    // number could be handed to the next terminal while it does.
    if (channel_ && channel_->GetSocket())
        channel_->GetSocket()->Shutdown();
}

void CClientConnection::BeginStop() {
    int idle = 0;
    {
        std::lock_guard<std::mutex> hold(callLock_);
        stopping_.store(1);
        idle = !inCall_ || inWait_;
    }
    // Between requests: no call can start now (the worker checks the flag under the same
    // lock), so it is woken at once. Waiting for the rest of a request: nothing of it has
    // been stored or answered, and no wait starts now (WaitForBytes checks the flag under
    // the same lock), so it is woken too and drops the request. Answering one: FinishStop
    // waits for it.
    if (idle)
        WakeUp();
}

int CClientConnection::FinishStop(std::chrono::steady_clock::time_point deadline) {
    int finished = 0;
    {
        std::unique_lock<std::mutex> hold(callLock_);
        finished = callDone_.wait_until(hold, deadline, [this] { return !inCall_; }) ? 1 : 0;
    }
    WakeUp();
    return finished;
}

int CClientConnection::EnterCall() {
    std::lock_guard<std::mutex> hold(callLock_);
    if (stopping_.load())
        return 0;
    inCall_ = 1;
    return 1;
}

void CClientConnection::LeaveCall() {
    {
        std::lock_guard<std::mutex> hold(callLock_);
        inCall_ = 0;
    }
    callDone_.notify_all();
}

void CClientConnection::Shutdown() {
    WakeUp();
    Stop();  // not under connectionLock_: the worker takes it on starting
}

int CClientConnection::Send(CByteString& text, unsigned chunk) {
    return channel_ ? channel_->Send(text, chunk) : 0;
}

uint32_t CClientConnection::SendNow(const char* bytes, uint32_t length) {
    // channel_ stays while the worker is in its call, which the caller's row keeps it in.
    CTcpSocket* socket = channel_ ? channel_->GetSocket() : nullptr;
    const int64_t sent = socket ? socket->SendNow(bytes, length) : -1;
    return sent > 0 ? static_cast<uint32_t>(sent) : 0;
}

int CClientConnection::WaitReadable(int timeoutMs) {
    CTcpSocket* socket = channel_ ? channel_->GetSocket() : nullptr;
    int readable = 0;
    int failed = 0;
    if (!socket || !socket->WaitReadable(timeoutMs, &readable, &failed))
        return 1;
    return readable || failed ? 1 : 0;
}

int CClientConnection::Receive(CByteString& into, unsigned size) {
    // Without the channel's look at the bytes waiting: the caller has looked (one call to
    // the system per request fewer).
    return channel_ ? channel_->Receive(into, size, 0) : 0;
}

int CClientConnection::WaitForBytes(int timeoutMs) {
    {
        std::lock_guard<std::mutex> hold(callLock_);
        waitStopped_ = stopping_.load();
        if (waitStopped_)
            return 0;
        inWait_ = 1;
    }
    CTcpSocket* socket = channel_ ? channel_->GetSocket() : nullptr;
    int readable = 0;
    int failed = 0;
    uint32_t waiting = 0;
    const int waited = socket && socket->WaitReadable(timeoutMs, &readable, &failed);
    {
        // A stop that came during the wait has shut the socket down (whether or not the
        // wait saw it): what came meanwhile cannot be answered.
        std::lock_guard<std::mutex> hold(callLock_);
        inWait_ = 0;
        waitStopped_ = stopping_.load();
        if (waitStopped_)
            return 0;
    }
    if (!waited || failed || !readable)
        return 0;
    // Readable with nothing waiting: the terminal has closed its side.
    return socket->BytesWaiting(&waiting) && waiting > 0 ? 1 : 0;
}

void CClientConnection::SetEventSink(IConnectionSink* sink) {
    eventSink_.store(sink);
}

void CClientConnection::SetDataSink(IDataSink* sink) {
    Lock();  // the data sink is called only inside Steps, which hold this lock
    dataSink_.store(sink);
    Unlock();
}

int CClientConnection::Run() {
    {
        CLockScope hold(connectionLock_);
        if (IConnectionSink* sink = eventSink_.load())
            sink->OnConnectionStarted(this);
    }
    int result = CWorkerThread::Run();
    if (IConnectionSink* sink = eventSink_.load())
        sink->OnConnectionEnded(this);
    // Nothing of the object is touched here: OnConnectionEnded may have destroyed it.
    return result;
}

int CClientConnection::Step() {
    // channel_ is released only after this worker has ended, so the worker reads it freely.
    CTcpSocket* socket = channel_ ? channel_->GetSocket() : nullptr;
    if (!socket || !socket->IsOpen() || stopping_.load())
        return 0;
    int readable = 0;
    int failed = 0;
    int result = socket->WaitReadable(CC_POLL_MS, &readable, &failed);
    if (!IsRunning() || !result)
        return result;
    if (readable) {
        // Readable with nothing waiting means the terminal closed the connection.
        result = 0;
        for (int calls = 0; calls < CC_CALLS_PER_STEP && IsRunning(); ++calls) {
            uint32_t waiting = 0;
            IDataSink* sink = dataSink_.load();
            if (!socket->BytesWaiting(&waiting) || waiting == 0 || !sink)
                break;
            if (!EnterCall()) {
                result = 0;  // stopping: this request is not taken
                break;
            }
            result = sink->OnDataAvailable(this);
            LeaveCall();
            if (!result)
                break;
        }
    }
    if (failed)
        result = 0;
    return result;
}
