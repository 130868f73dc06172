// SPendingRow: one row on its way through the row writer, from the worker that queued it to
// the commit and back. It lives on that worker's stack until the worker has been released;
// in between the writer (and an answer crew thread it hands the row to) may touch it, and
// only before it releases done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "collector/core/connections/record_exchange.h"
#include "collector/core/store/day_table.h"
#include "foundation/byte_string.h"

// Released once, by the writer, an answer crew thread or a released worker, and waited for
// by the row's own worker. A mutex and a condition variable, not std::binary_semaphore: the
// mingw C++ library's semaphore was seen to miss a release under Wine and sleep for ever.
class CDoneSignal {
  public:
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        set_ = true;
        // Under the lock: the worker cannot see set_ and end this object (it lives on the
        // worker's stack) before the notify is done.
        ready_.notify_one();
    }
    void acquire() {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return set_; });
    }
    // 1 when released by deadline; 0 when the deadline passed first.
    int acquireUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(lock_);
        return ready_.wait_until(hold, deadline, [this] { return set_; }) ? 1 : 0;
    }
    // 1 when released already; does not wait.
    int tryAcquire() {
        std::lock_guard<std::mutex> hold(lock_);
        return set_ ? 1 : 0;
    }

  private:
    std::mutex lock_;
    std::condition_variable ready_;
    bool set_ = false;  // guarded by lock_
};

// The writer sets result and failure before the row is released. A row with a peer is
// answered on it after its commit ("OK" sent with SendNow, answered the bytes that went)
// and then released on its own. The rows without one are released as a binary tree: the
// writer releases the first, and each released worker releases the rows in its wake.
struct SPendingRow {
    // Not owned: the worker's own, which it fills anew for each of its rows (its strings
    // keep their room, so a row costs no allocation for them).
    const STableRow* text = nullptr;
    std::chrono::steady_clock::time_point answerBy{};  // the default: no limit
    IExchangePeer* peer = nullptr;  // not owned; set by the worker before queueing
    int result = 0;
    uint32_t answered = 0;
    CByteString failure;
    SPendingRow* wake[2] = {nullptr, nullptr};
    CDoneSignal done;
};

// Sends a committed row's "OK" on its peer and releases it; after this the row is its
// worker's again. For a row with a peer.
void AnswerAndRelease(SPendingRow& row);
