#include "load_worker.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kWakeTag = UINT64_MAX;
// Connects in flight per worker. A listener with a short backlog drops connection
// attempts beyond it, and each drop costs a second of SYN retry; a few at a time keeps the
// connect phase short.
constexpr int kMaxPendingConnects = 32;
// Connections between their connect and their first "OK", over all workers. A server
// with a short backlog (the socket layer's default is 10), whose handshakes complete
// before it accepts: a burst of new connections past the backlog has its handshakes
// dropped and retried after a second and more, long enough for a first request to time
// out. A few at a time open a thousand connections in well under a second.
constexpr int kMaxOpeningTotal = 8;
constexpr int kWaitMs = 20;
constexpr auto kScanEvery = std::chrono::milliseconds(5);
constexpr size_t kAckFlushBytes = 64 * 1024;

// No wait after the first failure (a collector that ended one connection is usually
// there), then 10 ms doubling up to a second, so a missing collector is not hammered.
std::chrono::milliseconds RetryDelay(uint32_t failures) {
    if (failures <= 1) {
        return std::chrono::milliseconds(0);
    }
    const uint32_t doublings = std::min<uint32_t>(failures - 2, 7);
    return std::chrono::milliseconds(std::min<int64_t>(1000, int64_t{10} << doublings));
}

}  // namespace

void SLoadControl::Notify() {
    { std::lock_guard<std::mutex> hold(lock); }
    changed.notify_all();
}

void SLoadCounts::Add(const SLoadCounts& other) {
    requests += other.requests;
    ok += other.ok;
    measuredOk += other.measuredOk;
    errors += other.errors;
    connectFailures += other.connectFailures;
    badReplies += other.badReplies;
    unanswered += other.unanswered;
    timeouts += other.timeouts;
    reconnects += other.reconnects;
    peerCloses += other.peerCloses;
}

CLoadWorker::CLoadWorker(const CLoadOptions& options, const SPeerAddress& peer,
                         SLoadControl& control, CAckLog* ackLog, int first, int step, int total)
    : options_(options), peer_(peer), control_(control), ackLog_(ackLog) {
    for (int n = first; n < total; n += step) {
        SConnection c;
        c.number = static_cast<uint32_t>(n);
        connections_.push_back(std::move(c));
    }
    live_ = connections_.size();
    const int workers = std::max(1, step);
    maxOpening_ = std::max(1, kMaxOpeningTotal / workers);
}

CLoadWorker::~CLoadWorker() {
    Join();
}

int CLoadWorker::Start() {
    if (!epoll_.IsOpen() || !wake_.IsValid() ||
        !epoll_.Add(wake_.Handle(), CEpollSet::ES_READ, kWakeTag)) {
        return 0;
    }
    thread_ = std::thread([this] { Run(); });
    return 1;
}

void CLoadWorker::Wake() {
    wake_.Set();
}

void CLoadWorker::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool CLoadWorker::Claim() {
    if (!control_.limited) {
        return true;
    }
    return control_.budget.fetch_sub(1, std::memory_order_relaxed) > 0;
}

void CLoadWorker::Run() {
    const auto now0 = TLoadClock::now();
    for (auto& c : connections_) {
        c.due = now0;
    }
    auto lastScan = now0 - kScanEvery;
    CEpollSet::SEvent events[256];
    while (live_ > 0) {
        // A connection to be opened again at once should not wait out a whole poll.
        const int n = epoll_.Wait(events, 256, rescan_ ? 0 : kWaitMs);
        auto now = TLoadClock::now();
        for (int i = 0; i < n; ++i) {
            if (events[i].tag == kWakeTag) {
                wake_.Reset();
                continue;
            }
            SConnection& c = connections_[events[i].tag];
            if (c.state == EState::Connecting) {
                LeaveConnecting(c);
                if (!FinishConnect(c.fd)) {
                    ++counts_.connectFailures;
                    ++counts_.errors;
                    Drop(c, now);
                } else {
                    OnConnected(c, now);
                }
            } else if (events[i].writable && c.state == EState::Sending) {
                ContinueSend(c, now);
            } else if (events[i].readable) {
                OnReadable(c, now);
            }
        }
        const int phase = control_.phase.load(std::memory_order_acquire);
        if (phase != phase_) {
            OnPhase(phase, now);
        }
        if (n < 0 || rescan_ || now - lastScan >= kScanEvery) {
            rescan_ = false;
            Scan(now);
            lastScan = now;
        }
    }
    if (ackLog_ != nullptr) {
        ackLog_->Write(ackBuffer_);
        ackBuffer_.clear();
    }
    control_.finished.fetch_add(1);
    control_.Notify();
}

void CLoadWorker::TryConnect(SConnection& c, TLoadClock::time_point now) {
    if (c.everConnected) {
        ++counts_.reconnects;
    }
    int fd = -1;
    const int rc = StartConnect(peer_, &fd);
    if (rc == LS_CONNECT_FAILED) {
        ++counts_.connectFailures;
        ++counts_.errors;
        ++c.failures;
        c.due = now + RetryDelay(c.failures);
        return;
    }
    c.fd = fd;
    if (!c.counted) {
        ++opening_;
    }
    const uint64_t tag = static_cast<uint64_t>(&c - connections_.data());
    if (!epoll_.Add(fd, rc == LS_CONNECTED ? CEpollSet::ES_READ : CEpollSet::ES_WRITE, tag)) {
        ++counts_.connectFailures;
        ++counts_.errors;
        Drop(c, now);
        return;
    }
    if (rc == LS_CONNECTED) {
        OnConnected(c, now);
        return;
    }
    c.state = EState::Connecting;
    c.due = now + std::chrono::milliseconds(options_.connectTimeoutMs);
    ++pendingConnects_;
}

void CLoadWorker::LeaveConnecting(SConnection& c) {
    --pendingConnects_;
    c.state = EState::Idle;
}

void CLoadWorker::OnConnected(SConnection& c, TLoadClock::time_point now) {
    c.everConnected = true;
    const uint64_t tag = static_cast<uint64_t>(&c - connections_.data());
    epoll_.Modify(c.fd, CEpollSet::ES_READ, tag);
    c.state = EState::Idle;
    BeginRequest(c, now);
}

void CLoadWorker::BeginRequest(SConnection& c, TLoadClock::time_point now) {
    if (phase_ == LP_DRAIN) {
        Finish(c);
        return;
    }
    // While getting ready, a connection makes one request and then waits for the others;
    // held connections wait from then on.
    if ((phase_ == LP_READY && c.counted) || (phase_ == LP_MEASURE && options_.hold)) {
        c.state = EState::Idle;
        return;
    }
    if (!Claim()) {
        Finish(c);
        return;
    }
    ++c.sequence;
    c.request = options_.line;
    if (options_.unique) {
        c.request += '-';
        c.request += std::to_string(c.number);
        c.request += '-';
        c.request += std::to_string(c.sequence);
    }
    c.request += "\r\n";
    c.sent = 0;
    c.replyLength = 0;
    c.measured = phase_ == LP_MEASURE;
    // The clock is read here and at the reply, not taken from the batch of events, so a
    // request's place in a long batch does not count as its round trip.
    c.sentAt = TLoadClock::now();
    ++counts_.requests;
    ContinueSend(c, now);
}

void CLoadWorker::ContinueSend(SConnection& c, TLoadClock::time_point now) {
    const uint64_t tag = static_cast<uint64_t>(&c - connections_.data());
    while (c.sent < c.request.size()) {
        bool full = false;
        const long n = SendSome(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, &full);
        if (n < 0 && full) {
            if (c.state != EState::Sending) {
                c.state = EState::Sending;
                epoll_.Modify(c.fd, CEpollSet::ES_READ | CEpollSet::ES_WRITE, tag);
            }
            c.due = now + std::chrono::milliseconds(options_.replyTimeoutMs);
            return;
        }
        if (n < 0) {
            ++counts_.unanswered;
            Drop(c, now);
            return;
        }
        c.sent += static_cast<size_t>(n);
    }
    if (c.state == EState::Sending) {
        epoll_.Modify(c.fd, CEpollSet::ES_READ, tag);
    }
    c.state = EState::Awaiting;
    c.due = now + std::chrono::milliseconds(options_.replyTimeoutMs);
}

void CLoadWorker::OnReadable(SConnection& c, TLoadClock::time_point now) {
    if (c.fd < 0) {
        return;
    }
    char bytes[64];
    bool empty = false;
    const long n = ReceiveSome(c.fd, bytes, sizeof bytes, &empty);
    if (n < 0 && empty) {
        return;
    }
    const bool awaiting = c.state == EState::Awaiting || c.state == EState::Sending;
    if (n <= 0) {
        ++counts_.peerCloses;
        // Closed or failed: a request in flight was not answered.
        if (awaiting) {
            ++counts_.unanswered;
        }
        Drop(c, now);
        return;
    }
    // Bytes are only ever due as the answer to the request in flight, and that answer is
    // exactly "OK"; anything else means the two sides are out of step.
    bool good = c.state == EState::Awaiting && c.replyLength + n <= LG_REPLY_LENGTH &&
                std::memcmp(bytes, LG_REPLY + c.replyLength, static_cast<size_t>(n)) == 0;
    if (!good) {
        ++counts_.badReplies;
        ++counts_.errors;
        Drop(c, now);
        return;
    }
    c.replyLength += static_cast<uint32_t>(n);
    if (c.replyLength == LG_REPLY_LENGTH) {
        OnReplied(c, TLoadClock::now());
    }
}

void CLoadWorker::OnReplied(SConnection& c, TLoadClock::time_point now) {
    ++counts_.ok;
    c.failures = 0;
    if (c.measured) {
        ++counts_.measuredOk;
        latency_.Record(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - c.sentAt).count()));
        lastMeasuredReply_ = now;
    }
    Acknowledge(c);
    if (!c.counted) {
        c.counted = true;
        --opening_;
        control_.ready.fetch_add(1);
        control_.Notify();
    }
    c.state = EState::Idle;
    BeginRequest(c, now);
}

void CLoadWorker::Acknowledge(const SConnection& c) {
    if (ackLog_ == nullptr) {
        return;
    }
    ackBuffer_.append(c.request, 0, c.request.size() - 2);
    ackBuffer_ += '\n';
    if (ackBuffer_.size() >= kAckFlushBytes) {
        ackLog_->Write(ackBuffer_);
        ackBuffer_.clear();
    }
}

void CLoadWorker::CloseConnection(SConnection& c) {
    if (c.fd < 0) {
        return;
    }
    epoll_.Remove(c.fd);
    CloseSocket(c.fd);
    c.fd = -1;
    if (!c.counted) {
        --opening_;
    }
}

void CLoadWorker::Drop(SConnection& c, TLoadClock::time_point now) {
    CloseConnection(c);
    if (phase_ == LP_DRAIN || (options_.hold && phase_ != LP_READY)) {
        Finish(c);
        return;
    }
    ++c.failures;
    c.state = EState::Waiting;
    c.due = now + RetryDelay(c.failures);
    rescan_ = rescan_ || c.due <= now;
}

void CLoadWorker::Finish(SConnection& c) {
    if (c.state == EState::Done) {
        return;
    }
    if (c.state == EState::Connecting) {
        --pendingConnects_;
    }
    CloseConnection(c);
    c.state = EState::Done;
    --live_;
}

void CLoadWorker::OnPhase(int phase, TLoadClock::time_point now) {
    phase_ = phase;
    for (auto& c : connections_) {
        if (c.state == EState::Idle) {
            BeginRequest(c, now);
        } else if (phase_ == LP_DRAIN &&
                   (c.state == EState::Waiting || c.state == EState::Connecting)) {
            Finish(c);
        }
    }
}

void CLoadWorker::Scan(TLoadClock::time_point now) {
    for (auto& c : connections_) {
        switch (c.state) {
            case EState::Waiting:
                // With every request of a counted run claimed, a new connection has nothing to do.
                if (control_.limited && control_.budget.load(std::memory_order_relaxed) <= 0) {
                    Finish(c);
                    break;
                }
                if (now >= c.due && pendingConnects_ < kMaxPendingConnects &&
                    (c.counted || opening_ < maxOpening_)) {
                    TryConnect(c, now);
                }
                break;
            case EState::Connecting:
                if (now >= c.due) {
                    LeaveConnecting(c);
                    ++counts_.connectFailures;
                    ++counts_.errors;
                    Drop(c, now);
                }
                break;
            case EState::Sending:
            case EState::Awaiting:
                if (now >= c.due) {
                    ++counts_.unanswered;
                    ++counts_.timeouts;
                    Drop(c, now);
                }
                break;
            default:
                break;
        }
    }
}
