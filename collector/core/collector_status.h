// What the collector is doing, at a glance: CRowCounter keeps the rows stored in the day's
// table by this collector and the time of the last one, written by the record exchange on
// the connection workers with single atomic operations (no lock, so no request ever waits
// for a reader) and read from any thread. SCollectorFacts gathers them with the listening
// state and the connected terminals; FormatStatusLine makes the one line that the window
// shows and the service writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/byte_string.h"

class CRowCounter {
  public:
    // One row committed at when (seconds since the epoch). Any thread.
    void RowStored(std::time_t when) {
        rowsToday_.fetch_add(1, std::memory_order_relaxed);
        lastRow_.store(static_cast<int64_t>(when), std::memory_order_relaxed);
    }
    // A new day's table: the rows of today start again from 0 (the time of the last row
    // stays). Any thread.
    void StartDay() { rowsToday_.store(0, std::memory_order_relaxed); }
    uint64_t RowsToday() const { return rowsToday_.load(std::memory_order_relaxed); }
    // 0 when no row has been stored since the collector started.
    std::time_t LastRow() const {
        return static_cast<std::time_t>(lastRow_.load(std::memory_order_relaxed));
    }

  private:
    std::atomic<uint64_t> rowsToday_{0};
    std::atomic<int64_t> lastRow_{0};
};

struct SCollectorFacts {
    int listening = 0;
    int terminals = 0;  // connected now
    uint64_t rowsToday = 0;
    std::time_t lastRow = 0;  // 0: none yet

    bool operator==(const SCollectorFacts& other) const = default;
};

// Forms of the status line: the full one, and a compact one for where it does not fit.
constexpr int CS_LINE_FULL = 0;
constexpr int CS_LINE_COMPACT = 1;
// Between the parts of the line: U+00B7 between spaces, in UTF-8.
constexpr const char* CS_LINE_SEPARATOR = " \xC2\xB7 ";

// Listening: "3 terminals · 1,204 rows today · last 14:03:27" (the last part only once a
// row has been stored; the time is local); stopped: "1,204 rows
// today · stopped". Compact: "3 terminals · 1,204 rows · 14:03:27" and "1,204 rows ·
// stopped". One of a count is singular ("1 terminal"). UTF-8: the separator is U+00B7.
// Replaces line's contents.
void FormatStatusLine(const SCollectorFacts& facts, CByteString& line, int form = CS_LINE_FULL);
