// The episodes of the system limits a collector runs into (file descriptors, threads):
// what their lines say. Each is a CLogEpisode (log_episode.h): one line when the shortage
// begins, however many terminals meet it, and one when it has stayed clear for a while,
// with the count. Texts only; any thread.
#pragma once

#include "foundation/byte_string.h"

// The end lines of the two shortages, and what their counts count: an accept that failed
// leaves its terminal in the listen queue, to be retried; a thread that could not start
// turns its terminal away.
constexpr const char* LE_DESCRIPTORS_FREE = "file descriptors are free again: accepting terminals";
constexpr const char* LE_DESCRIPTORS_COUNTED =
    "accepts that failed for want of a descriptor (their terminals waited in the queue)";
constexpr const char* LE_THREADS_FREE = "threads are free again: terminals are served";
constexpr const char* LE_THREADS_COUNTED = "terminals turned away for want of a thread";

// 1 when an accept failed for want of file descriptors (or of memory for a socket).
int IsDescriptorShortage(int systemError);
// The line for an accept that failed with systemError, naming the limit reached.
void DescribeDescriptorShortage(int systemError, CByteString& line);
// The line for a terminal's worker thread that could not be started, naming the limits.
void DescribeThreadShortage(CByteString& line);
