// CClientConnection: one connected terminal, the owner of its channel; its worker polls
// the socket and calls its IDataSink while bytes wait, and tells its IConnectionSink when
// it starts and ends. The sinks are called on the worker. No Qt here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/tcp_socket.h"
#include "foundation/worker_thread.h"

class CClientConnection;

// The results of the sink calls: 1 when acted on, 0 for a null argument; callers ignore
// them, except OnDataAvailable's: nonzero lets the connection go on, 0 ends it.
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
