// CLogEpisode: a failure that can repeat many times a second (a system limit reached, rows
// refused, answers lost) is told in the log when it begins and counted silently
// while it lasts; one line ends it with the count. Any thread: a success while no episode
// is open costs one atomic load; everything else runs under the episode's lock, and each
// line is one write, so lines of several threads never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "foundation/byte_string.h"

// The clock an episode reads, replaceable by a test's.
using TEpisodeClock = std::chrono::steady_clock::time_point (*)();

class CLogEpisode {
  public:
    // An episode with a clear time ends once no failure has come for this long. Long
    // enough that a shortage which frees one descriptor or thread at a time (a backlog
    // draining at the limit: fail, success, fail, ...) stays one episode, and far longer
    // than the 50 ms between the listener's retries of a terminal still waiting; short
    // enough that the end is told while the operator is still looking.
    static constexpr int LE_CLEAR_MS = 2000;
    // Distinct reasons told in one episode; further new ones are counted silently, so
    // reasons that alternate or carry a changing detail cannot flood the log either.
    static constexpr int LE_REASONS_TOLD = 8;

    // endText opens the end line; counted names what the count counts. clearMs 0: the
    // first success ends an open episode, which has no clear time. clock null: the
    // steady clock.
    CLogEpisode(const char* endText, const char* counted, int clearMs,
                TEpisodeClock clock = nullptr);
    CLogEpisode(const CLogEpisode&) = delete;
    CLogEpisode& operator=(const CLogEpisode&) = delete;

    // One failure. Writes "Tarvex collector: " + line when no episode is open (opening
    // one) or when reason (the line itself when null) has not been told in the open one;
    // otherwise only counts it. 1 when a line was written, else 0.
    int Failed(const CByteString& line, const CByteString* reason = nullptr);
    // One success. Ends an open episode when its last failure is at least clearMs old,
    // writing "Tarvex collector: <endText>; <counted>: <count> in <seconds> s" (the time
    // from its first failure to its last), then ", none in the last <clear> s" where the
    // episode has a clear time. 1 when this call ended it, else 0.
    int Succeeded();
    // The same without a success: for an owner that waits for the clear time to pass
    // (the listener, whose terminals may all have been served).
    int EndIfClear();
    // Milliseconds until EndIfClear can end the open episode (0: now); -1 when no episode
    // is open.
    int MillisecondsUntilClear();
    int IsOpen() const { return open_.load(std::memory_order_acquire); }

  private:
    void EndLocked();  // REQUIRES: lock_ held
    int ClearLocked(std::chrono::steady_clock::time_point now) const;

    const char* const endText_;
    const char* const counted_;
    const std::chrono::milliseconds clear_;
    const TEpisodeClock clock_;
    std::mutex lock_;
    std::atomic<int> open_{0};  // written under lock_; read without it on the success path
    uint64_t count_ = 0;        // guarded by lock_: failures in the open episode
    std::chrono::steady_clock::time_point began_{};        // guarded by lock_
    std::chrono::steady_clock::time_point lastFailure_{};  // guarded by lock_
    CByteString told_[LE_REASONS_TOLD];  // guarded by lock_: the reasons told so far
    int toldCount_ = 0;                  // guarded by lock_
};
