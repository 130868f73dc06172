// CLoadWorker: one thread that drives a share of the simulated terminals over one epoll
// set, each connection a closed loop of request line and "OK". SLoadControl is what the run
// and its workers share (atomics, plus lock_ for the run's waits). A worker's counts and
// latencies are its own until Join; the run reads them only after that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/wake_event.h"

#include "ack_log.h"
#include "latency_histogram.h"
#include "load_options.h"
#include "load_socket.h"

using TLoadClock = std::chrono::steady_clock;

// Phases of a run, in order. Ready: every connection makes its first request and then
// waits. Measure: the loops run and are timed. Drain: no new requests; replies still due
// are awaited (up to the reply time-out), then the connections close.
constexpr int LP_READY = 0;
constexpr int LP_MEASURE = 1;
constexpr int LP_DRAIN = 2;

struct SLoadControl {
    std::atomic<int> phase{LP_READY};
    bool limited = false;            // a total request count was given
    std::atomic<int64_t> budget{0};  // requests still to claim when limited
    std::atomic<int> ready{0};       // connections that had their first "OK"
    std::atomic<int> finished{0};    // workers whose connections have all ended
    // Written by the run before it stores LP_MEASURE (release); read after loading it.
    TLoadClock::time_point measureStart;
    std::mutex lock;                  // only for waiting on changed
    std::condition_variable changed;  // ready or finished moved

    void Notify();
};

struct SLoadCounts {
    uint64_t requests = 0;    // request lines begun
    uint64_t ok = 0;          // answered "OK"
    uint64_t measuredOk = 0;  // of those, begun while measuring
    uint64_t errors = 0;      // connectFailures + badReplies
    uint64_t connectFailures = 0;
    uint64_t badReplies = 0;  // something other than exactly "OK" came back
    uint64_t unanswered = 0;  // the connection closed, failed or timed out first
    uint64_t timeouts = 0;    // of unanswered: no reply within the reply time-out
    uint64_t reconnects = 0;
    uint64_t peerCloses = 0;  // connections the peer ended (or that failed)

    void Add(const SLoadCounts& other);
};

class CLoadWorker {
  public:
    // Drives the connections numbered first, first + step, ... below total.
    CLoadWorker(const CLoadOptions& options, const SPeerAddress& peer, SLoadControl& control,
                CAckLog* ackLog, int first, int step, int total);
    ~CLoadWorker();  // Join
    CLoadWorker(const CLoadWorker&) = delete;
    CLoadWorker& operator=(const CLoadWorker&) = delete;

    // 1 when the thread started; 0 when the epoll set or wake event could not be made.
    int Start();
    void Wake();  // any thread: look at the phase again now
    void Join();

    // Valid after Join.
    const SLoadCounts& Counts() const { return counts_; }
    const CLatencyHistogram& Latency() const { return latency_; }
    TLoadClock::time_point LastMeasuredReply() const { return lastMeasuredReply_; }

  private:
    enum class EState { Waiting, Connecting, Sending, Awaiting, Idle, Done };
    struct SConnection {
        int fd = -1;
        uint32_t number = 0;  // 0-based, over the whole run
        EState state = EState::Waiting;
        uint64_t sequence = 0;  // requests begun on this connection, for --unique
        std::string request;    // the line being sent or awaited, CR LF included
        size_t sent = 0;
        char reply[LG_REPLY_LENGTH] = {};
        uint32_t replyLength = 0;
        bool measured = false;  // begun while measuring
        bool counted = false;   // its first "OK" counted in control.ready
        bool everConnected = false;
        uint32_t failures = 0;  // closes and failures since the last "OK"
        TLoadClock::time_point sentAt;
        TLoadClock::time_point due;  // connect or reply deadline, or when to connect
    };

    void Run();
    void TryConnect(SConnection& c, TLoadClock::time_point now);
    void LeaveConnecting(SConnection& c);  // the connect ended, either way
    void OnConnected(SConnection& c, TLoadClock::time_point now);
    void BeginRequest(SConnection& c, TLoadClock::time_point now);
    void ContinueSend(SConnection& c, TLoadClock::time_point now);
    void OnReadable(SConnection& c, TLoadClock::time_point now);
    void OnReplied(SConnection& c, TLoadClock::time_point now);
    void Drop(SConnection& c, TLoadClock::time_point now);  // close; connect again later
    void Finish(SConnection& c);                            // close for good
    void CloseConnection(SConnection& c);
    void Scan(TLoadClock::time_point now);
    void OnPhase(int phase, TLoadClock::time_point now);
    void Acknowledge(const SConnection& c);
    bool Claim();

    const CLoadOptions& options_;
    const SPeerAddress& peer_;
    SLoadControl& control_;
    CAckLog* ackLog_;  // not owned; null when no log
    std::vector<SConnection> connections_;
    CEpollSet epoll_;
    CWakeEvent wake_;
    std::thread thread_;
    int phase_ = LP_READY;
    int pendingConnects_ = 0;
    bool rescan_ = false;  // a connection is due to be opened now
    int opening_ = 0;      // connected or connecting, first "OK" still due
    int maxOpening_ = 1;
    size_t live_ = 0;  // connections not Done
    std::string ackBuffer_;
    SLoadCounts counts_;
    CLatencyHistogram latency_;
    TLoadClock::time_point lastMeasuredReply_{};
};
