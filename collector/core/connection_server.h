// The collector's network side: CTcpListener accepts terminals on its worker,
// CConnectionServer runs one CClientConnection (worker thread) per terminal and hands every
// burst of incoming bytes to its IDataSink. The server owns its connections, each
// connection its channel. Listen, StopListening, IsListening and SetListenerSink belong to
// the owner's (window's) thread; the sinks are called on the workers. No Qt here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "collector/core/limit_episode.h"
#include "collector/core/log_episode.h"
#include "foundation/tcp_socket.h"
#include "foundation/wake_event.h"
#include "foundation/worker_thread.h"

class CTcpListener;
class CClientConnection;

// The results of these five: 1 when acted on, 0 for a null argument or (listener
// operations) a listener that is not the implementing server; callers ignore them, except
// OnDataAvailable: nonzero lets the connection go on, 0 ends it.
class IListenerSink {
  public:
    virtual ~IListenerSink() = default;
    // On the listener's worker. 1: the channel now belongs to the sink; 0: it does not.
    virtual int OnAccepted(CTcpListener* listener, CTcpChannel* channel) = 0;
    // On the listener's worker, after its loop has ended and the listening socket closed.
    virtual int OnListenerStopped(CTcpListener* listener) = 0;
};

class IConnectionSink {
  public:
    virtual ~IConnectionSink() = default;
    // On the connection's worker, before its first poll.
    virtual int OnConnectionStarted(CClientConnection* connection) = 0;
    // On the connection's worker, after its loop; may destroy the connection.
    virtual int OnConnectionEnded(CClientConnection* connection) = 0;
};

class IDataSink {
  public:
    virtual ~IDataSink() = default;
    // On the connection's worker, with its lock held, while bytes wait on its socket.
    virtual int OnDataAvailable(CClientConnection* connection) = 0;
};

// Owns the listening socket; its worker waits for a connection or for the wake-up that
// StopListening sets, without time limit unless a shortage's episode is to be ended when
// it has stayed clear.
class CTcpListener : public CWorkerThread {
  public:
    static constexpr int TL_ACCEPTS_PER_STEP = 64;
    // Longer than the socket layer's 10: with 10, the eleventh terminal that connects
    // while the listener is starting workers has its handshake dropped and waits a second
    // for the system's retry, and a thousand terminals reconnecting after a restart run
    // into their connect limits.
    static constexpr int TL_LISTEN_BACKLOG = 1024;

    explicit CTcpListener(IListenerSink* sink);
    // REQUIRES: a derived class calls StopListening in its own destructor.
    ~CTcpListener() override;

    // Stops any earlier listening (keeping the sink that listening had), then binds port
    // on address (null: all interfaces; port 0: a free port, see Port) and starts the
    // worker. 1 when listening; 0 when no sink is
    // set, the port cannot be bound or listened on, or no worker could be started (the
    // socket is then closed again and the listener stays idle).
    int Listen(unsigned short port, const char* address);
    // The system's error number of the last Listen's socket when it could not be bound or
    // listened on (IsPortInUse tells a port that another program holds); 0 after a Listen
    // that got that far. The thread that calls Listen.
    int ListenError() const { return listenError_; }
    // Wakes the worker and waits until it has ended (and with it, in the server, every
    // connection). Always 1. REQUIRES: not called on a connection's worker (the stop
    // waits for every connection's worker).
    int StopListening();
    // 1 when a sink is set and the listening socket is open.
    int IsListening();
    // The port listened on; 0 when not listening.
    unsigned short Port();
    // REQUIRES: not listening (the window sets it before each Listen); the worker clears
    // it itself when listening ends. Waits for a sink call in progress.
    void SetListenerSink(IListenerSink* sink);

    // Accepts one pending connection into a new channel that the caller owns. 1 with *out
    // set; 0 (nothing waiting, or failure) with *out null and errno saying why.
    // REQUIRES: on the listener's worker.
    virtual int Accept(CTcpChannel** out);

    // The worker's loop; when it ends, the listening socket is closed and the sink told.
    int Run() override;
    // One wait: accepts a terminal (1) or ends listening (0) on a wake-up or a failure.
    int Step() override;

  private:
    void CloseListenSocket();
    void HandOver(CTcpChannel* channel);  // to the sink, or deleted when not taken
    // After each Accept: an accept that failed (systemError) for want of descriptors
    // begins an episode (one line) or is counted in it; the episode ends once none has
    // failed for its clear time.
    void NoteAccept(int accepted, int systemError);
    // How long the worker's wait may last: until the first open episode could end, or
    // without limit (-1).
    int EpisodeWaitMs();

    CTcpSocket* listenSocket_ = nullptr;  // guarded by listenerLock_; read unlocked only by
                                          // the worker, which alone may delete it while it runs
    std::atomic<IListenerSink*> listenerSink_;  // written under sinkLock_
    CWakeEvent acceptWake_;                     // set to end the worker's wait
    CCriticalLock listenerLock_;                // serialises Listen and StopListening
    int listenError_ = 0;                       // Listen's caller's
    CCriticalLock sinkLock_;                    // held around every call through listenerSink_
    CLogEpisode descriptorsShort_{LE_DESCRIPTORS_FREE, LE_DESCRIPTORS_COUNTED,
                                  CLogEpisode::LE_CLEAR_MS};

  protected:
    // The server's shortage of threads, kept here so that the worker's wait ends it too
    // once it has stayed clear. Used on the listener's worker (OnAccepted).
    CLogEpisode threadsShort_{LE_THREADS_FREE, LE_THREADS_COUNTED, CLogEpisode::LE_CLEAR_MS};
};

// One connected terminal as a reader of the collector's state sees it.
struct STerminalFacts {
    std::string address;      // dotted IPv4; empty when unknown
    uint64_t rows = 0;        // rows stored from it since it connected
    std::time_t lastRow = 0;  // when its last row was stored; 0: none yet
};

// One terminal: owns its channel; its worker polls the socket once a second and calls the
// data sink while bytes wait.
class CClientConnection : public CWorkerThread {
  public:
    static constexpr int CC_POLL_MS = 1000;
    // Data-sink calls in one Step at most, so a terminal that never pauses cannot keep the
    // worker from noticing a stop.
    static constexpr int CC_CALLS_PER_STEP = 64;

    explicit CClientConnection(CTcpChannel* channel);  // takes ownership
    // Stops the worker (waits for it unless called on it), then closes the socket.
    ~CClientConnection() override;

    int StartGuarded();  // Start under the connection's lock
    // Shuts the socket down (waking the worker's poll at once) and stops the worker.
    void Shutdown();
    // Only the socket part of Shutdown; does not wait. Any thread.
    void WakeUp();
    // The gentle stop, in two calls from the stopping thread. BeginStop: no further data-
    // sink call starts; a worker that is between requests, or inside a call but waiting
    // for the rest of a request (WaitForBytes), is woken at once (WakeUp); one answering a
    // request is left to finish it. Does not wait.
    void BeginStop();
    // After BeginStop: waits until the data-sink call in progress has returned, or until
    // deadline, then wakes the worker; a call still running then (an answer stuck in a
    // peer that does not read) fails its send. 1 when no call was left running.
    int FinishStop(std::chrono::steady_clock::time_point deadline);
    // The channel's Send: on success text is emptied and 1 returned; 0 otherwise.
    int Send(CByteString& text, unsigned chunk);
    // The socket's SendNow (what it takes at once, never waiting): the count, 0 when none
    // went. Any thread, while the worker is inside a data-sink call.
    uint32_t SendNow(const char* bytes, uint32_t length);
    // Inside a data-sink call, waits up to timeoutMs for the socket to be readable, to end
    // or to fail, with no regard to a stop (a stop's wake-up ends it all the same): 1 when
    // one of those came, 0 after the time. On the worker.
    int WaitReadable(int timeoutMs);
    // Appends at most size bytes that already wait; 1 when bytes came, 0 otherwise.
    // REQUIRES: the worker has seen bytes waiting since its last receive (Step's look or
    // WaitForBytes); as only the worker reads, the receive then never waits, and it makes
    // no look of its own. On the worker.
    int Receive(CByteString& into, unsigned size);
    // Inside a data-sink call, waits up to timeoutMs for more bytes of a request: 1 when
    // some wait; 0 when none came in time, the terminal closed the connection, the socket
    // failed, or the stop has begun (a stop wakes this wait at once; WaitStopped then 1).
    // On the worker.
    int WaitForBytes(int timeoutMs);
    // 1 when the last WaitForBytes returned 0 because the stop had begun: the request it
    // waited for the rest of is not to be taken. On the worker.
    int WaitStopped() const { return waitStopped_; }
    // One row of this terminal committed at when (seconds since the epoch). On the worker.
    void RowStored(std::time_t when) {
        rows_.fetch_add(1, std::memory_order_relaxed);
        lastRow_.store(static_cast<int64_t>(when), std::memory_order_relaxed);
    }
    // Its address, rows since it connected and last row's time. Any thread while the
    // connection lives.
    void Describe(STerminalFacts& facts) const;
    // REQUIRES: the worker is not running (set before StartGuarded).
    void SetEventSink(IConnectionSink* sink);
    // Waits for a Step in progress (the data sink runs inside Steps). Any thread.
    void SetDataSink(IDataSink* sink);

    // Tells the event sink of its start, polls, then tells the sink of its end (after
    // which the object may be gone).
    int Run() override;
    // One poll of up to CC_POLL_MS; 0 when the terminal closed, the socket failed, or the
    // data sink is missing or answers 0.
    int Step() override;

  private:
    // Around each data-sink call on the worker: 0 (no call) once the stop has begun.
    int EnterCall();
    void LeaveCall();

    CTcpChannel* channel_;  // owned; guarded by connectionLock_ against WakeUp
    std::atomic<IConnectionSink*> eventSink_{nullptr};
    std::atomic<IDataSink*> dataSink_{nullptr};  // written under the worker's lock
    CCriticalLock connectionLock_;
    // A stop must tell a connection that is answering a request from one that waits for
    // the next, and wait for the one answering.
    std::mutex callLock_;
    std::condition_variable callDone_;
    int inCall_ = 0;                // guarded by callLock_: a data-sink call is running
    int inWait_ = 0;                // guarded by callLock_: that call is in WaitForBytes
    int waitStopped_ = 0;           // the worker's own
    std::atomic<int> stopping_{0};  // written under callLock_; read anywhere
    std::string address_;           // set by the constructor, then only read
    std::atomic<uint64_t> rows_{0};
    std::atomic<int64_t> lastRow_{0};
};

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
