// CConnectionServer: the collector's network side. It listens as a CTcpListener, runs one
// CClientConnection (worker thread) per terminal and hands every burst of incoming bytes to
// its OnDataAvailable. The server owns its connections, each connection its channel.
// Listen, StopListening, IsListening and SetListenerSink belong to the owner's (window's)
// thread; the sinks are called on the workers. No Qt here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "collector/core/connections/client_connection.h"
#include "collector/core/connections/tcp_listener.h"

// The one server of the collector: implements the sinks, keeps the live connections and
// closes them all when listening ends. Derive and override OnDataAvailable.
// REQUIRES: a derived class (whose OnDataAvailable is its own) calls StopListening in its
// own destructor, so no worker calls into a half-destroyed object.
class CConnectionServer : public CTcpListener,
                          public IListenerSink,
                          public IConnectionSink,
                          public IDataSink {
  public:
    CConnectionServer();
    ~CConnectionServer() override;

    int OnAccepted(CTcpListener* listener, CTcpChannel* channel) override;
    int OnListenerStopped(CTcpListener* listener) override;
    int OnConnectionStarted(CClientConnection* connection) override;
    int OnConnectionEnded(CClientConnection* connection) override;
    // Handles nothing and ends the connection (0).
    int OnDataAvailable(CClientConnection* connection) override;

    // Live connections (those started and not yet ended or torn down). Any thread; one
    // atomic read, no lock.
    int ConnectionCount();
    // The facts of at most limit live connections, in the order they connected, into out
    // (emptied first); their number. Any thread; holds the list lock for the copy only.
    size_t DescribeTerminals(std::vector<STerminalFacts>& out, size_t limit);

    static constexpr size_t CS_LIST_STEP = 200;  // the list grows this many entries at a time
    // When listening ends, the requests that connections have already taken are answered
    // before the connections end, for at most this long; an answer stuck in a peer that
    // does not read is given up after it.
    static constexpr int CS_FINISH_MS = 500;

  private:
    int Remove(CClientConnection* connection);  // 1 when it was in the list

    CCriticalLock* listLock_;                      // owned
    std::vector<CClientConnection*> connections_;  // guarded by listLock_; owned
    // Connections that took themselves out of the list and are still being destroyed by
    // their own workers; the teardown waits for them too.
    std::mutex endingLock_;
    std::condition_variable endingDone_;
    int ending_ = 0;            // guarded by endingLock_
    std::atomic<int> live_{0};  // connections_.size(), written under listLock_
};

// Raises the process's open-file limit to its hard limit, so a thousand terminals fit.
// Returns the limit now in force (0x7fffffff when there is none, as on Windows), 0 when it
// cannot be read.
int RaiseOpenFileLimit();
