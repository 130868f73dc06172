// CClientConnection: one terminal's channel and the worker that polls it.
#include "collector/core/connection_server.h"

CClientConnection::CClientConnection(CTcpChannel* channel) : channel_(channel) {}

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
    stopping_.store(1);
    // Taken: no call is in progress, and none can start now (the worker checks the flag
    // under the gate). Not taken: a call is in progress (or the lock failed spuriously);
    // FinishStop waits for it.
    if (callGate_.try_lock()) {
        callGate_.unlock();
        WakeUp();
    }
}

int CClientConnection::FinishStop(std::chrono::steady_clock::time_point deadline) {
    const int finished = callGate_.try_lock_until(deadline) ? 1 : 0;
    if (finished) {
        callGate_.unlock();
    }
    WakeUp();
    return finished;
}

void CClientConnection::Shutdown() {
    WakeUp();
    Stop();  // not under connectionLock_: the worker takes it on starting
}

int CClientConnection::Send(CByteString& text, unsigned chunk) {
    return channel_ ? channel_->Send(text, chunk) : 0;
}

int CClientConnection::Receive(CByteString& into, unsigned size) {
    return channel_ ? channel_->Receive(into, size, 1) : 0;
}

int CClientConnection::WaitForBytes(int timeoutMs) {
    CTcpSocket* socket = channel_ ? channel_->GetSocket() : nullptr;
    int readable = 0;
    int failed = 0;
    uint32_t waiting = 0;
    if (!socket || !socket->WaitReadable(timeoutMs, &readable, &failed) || failed || !readable)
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
            std::lock_guard<std::timed_mutex> gate(callGate_);
            if (stopping_.load()) {
                result = 0;  // stopping: this request is not taken
                break;
            }
            result = sink->OnDataAvailable(this);
            if (!result)
                break;
        }
    }
    if (failed)
        result = 0;
    return result;
}
