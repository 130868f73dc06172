// CTcpListener: the listening socket and the worker that accepts terminals on it.
#include "collector/core/connections/tcp_listener.h"

#include <cerrno>
#include <vector>

CTcpListener::CTcpListener(IListenerSink* sink) : listenerSink_(sink) {}

CTcpListener::~CTcpListener() {
    StopListening();
}

int CTcpListener::Listen(unsigned short port, const char* address) {
    // Stopping clears the sink; a Listen while listening restarts with the sink it had.
    IListenerSink* sink = listenerSink_.load();
    StopListening();
    if (sink && !listenerSink_.load())
        SetListenerSink(sink);
    CLockScope hold(listenerLock_);
    if (listenSocket_ || !listenerSink_.load() || !acceptWake_.IsValid())
        return 0;
    acceptWake_.Reset();
    auto* socket = new CTcpSocket(1);
    listenError_ = 0;
    // Non-blocking, so an Accept after the terminal gave up returns instead of waiting.
    if (!socket->Open(port, address, TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP) ||
        !socket->SetBacklog(TL_LISTEN_BACKLOG) || !socket->SetBlocking(0)) {
        listenError_ = socket->OpenError();
        delete socket;
        return 0;
    }
    listenSocket_ = socket;
    if (!Start()) {
        // Without a worker nothing would accept: report the failure, do not pretend.
        listenSocket_ = nullptr;
        delete socket;
        return 0;
    }
    return 1;
}

int CTcpListener::StopListening() {
    {
        CLockScope hold(listenerLock_);
        // Only woken here: the socket stays until the worker is out of its wait, so its
        // descriptor cannot be closed (and reused) under the wait.
        if (listenSocket_)
            acceptWake_.Set();
    }
    Stop();  // waits for the worker, which closes every connection at its end
    CloseListenSocket();
    return 1;
}

void CTcpListener::CloseListenSocket() {
    CLockScope hold(listenerLock_);
    delete listenSocket_;  // closes it
    listenSocket_ = nullptr;
}

int CTcpListener::IsListening() {
    CLockScope hold(listenerLock_);
    return listenerSink_.load() && listenSocket_ && listenSocket_->IsOpen() ? 1 : 0;
}

unsigned short CTcpListener::Port() {
    CLockScope hold(listenerLock_);
    return listenSocket_ ? listenSocket_->LocalPort() : 0;
}

void CTcpListener::SetListenerSink(IListenerSink* sink) {
    CLockScope hold(sinkLock_);
    listenerSink_.store(sink);
}

int CTcpListener::Accept(CTcpChannel** out) {
    if (!out)
        return 0;
    *out = nullptr;
    CTcpSocket* socket = listenSocket_;  // the worker's own read, see the member
    CTcpSocket* accepted = nullptr;
    if (!listenerSink_.load() || !socket) {
        errno = EBADF;
        return 0;
    }
    if (!socket->Accept(&accepted))
        return 0;
    auto* channel = new CTcpChannel;
    channel->Attach(accepted);
    *out = channel;
    return 1;
}

int CTcpListener::Step() {
    CTcpSocket* socket = listenSocket_;
    if (!socket)
        return 0;
    int seen = acceptWake_.WaitWith(socket, EpisodeWaitMs());
    if (seen < 0 || !IsRunning() || (seen & (WE_SET | WE_SOCKET_FAILED)))
        return 0;
    descriptorsShort_.EndIfClear();
    threadsShort_.EndIfClear();
    if (!(seen & WE_READABLE))
        return 1;
    // The listen queue is short (a full one makes the next terminal wait a second for
    // the system's retry) and starting a connection's worker is slow next to accepting,
    // so the queue is emptied into a local batch before every start.
    std::vector<CTcpChannel*> batch;
    int failedFirst = 0;
    for (int round = 0; round < TL_ACCEPTS_PER_STEP && IsRunning(); ++round) {
        while (batch.size() < static_cast<size_t>(TL_ACCEPTS_PER_STEP)) {
            CTcpChannel* channel = nullptr;
            const int accepted = Accept(&channel);
            NoteAccept(accepted, accepted ? 0 : errno);
            if (!accepted)
                break;
            channel->GetSocket()->SetTimeouts(10, 0);
            batch.push_back(channel);
        }
        if (batch.empty()) {
            failedFirst = round == 0;
            break;
        }
        HandOver(batch.front());
        batch.erase(batch.begin());
    }
    for (CTcpChannel* channel : batch)
        HandOver(channel);
    // Accept failed at once: the terminal gave up in between, or no descriptor is free.
    // Go on waiting after a short pause (a stop still ends it at once), so a lasting
    // failure cannot spin.
    if (failedFirst)
        acceptWake_.WaitWith(nullptr, 50);
    return 1;
}

void CTcpListener::NoteAccept(int accepted, int systemError) {
    if (accepted) {
        descriptorsShort_.Succeeded();
    } else if (IsDescriptorShortage(systemError)) {
        CByteString line;
        DescribeDescriptorShortage(systemError, line);
        descriptorsShort_.Failed(line);
    }
}

int CTcpListener::EpisodeWaitMs() {
    const int descriptors = descriptorsShort_.MillisecondsUntilClear();
    const int threads = threadsShort_.MillisecondsUntilClear();
    if (descriptors < 0 || threads < 0)
        return descriptors < threads ? threads : descriptors;
    return descriptors < threads ? descriptors : threads;
}

void CTcpListener::HandOver(CTcpChannel* channel) {
    int taken = 0;
    {
        CLockScope hold(sinkLock_);
        if (IListenerSink* sink = listenerSink_.load())
            taken = sink->OnAccepted(this, channel);
    }
    if (!taken)
        delete channel;
}

int CTcpListener::Run() {
    int result = CWorkerThread::Run();
    // Not StopListening: a worker that stopped itself would let go of its own thread, and
    // a later StopListening could then no longer wait for the teardown below.
    CloseListenSocket();
    CLockScope hold(sinkLock_);
    if (IListenerSink* sink = listenerSink_.load())
        sink->OnListenerStopped(this);
    return result;
}
