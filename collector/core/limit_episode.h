// CLimitEpisode: running into a system limit (file descriptors, threads) is said once,
// when it begins, not once per terminal that meets it; the next success ends the episode
// with a line of its own and re-arms it. Lines go to standard error, one write each.
// Begin and End may be called from any thread.
#pragma once

#include <atomic>

#include "foundation/byte_string.h"

class CLimitEpisode {
  public:
    // Writes line when no episode is open and opens one. 1 when this call opened it.
    int Begin(const CByteString& line);
    // Writes line when an episode is open and closes it. 1 when this call closed it.
    int End(const char* line);
    int IsOpen() const { return open_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int> open_{0};
};

// 1 when an accept failed for want of file descriptors (or of memory for a socket).
int IsDescriptorShortage(int systemError);
// The line for an accept that failed with systemError, naming the limit reached.
void DescribeDescriptorShortage(int systemError, CByteString& line);
// The line for a terminal's worker thread that could not be started, naming the limits.
void DescribeThreadShortage(CByteString& line);
