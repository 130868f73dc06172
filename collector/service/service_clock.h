// CServiceClock: the collector service's idea of "now" and of the local date, so the
// change of day can be moved in a test. The offset file (path in TARVEX_CLOCK_OFFSET_FILE,
// read at every reading) holds a signed number of seconds added to the system clock; no
// variable, no file or no number means no offset. One thread uses a clock object.
#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/byte_string.h"

// The environment variable that names the offset file. Read only by the service.
constexpr const char* SC_OFFSET_VARIABLE = "TARVEX_CLOCK_OFFSET_FILE";

class CServiceClock {
  public:
    // Takes the offset file's name from the environment (none: the system clock as is).
    CServiceClock();
    // A clock over offsetFile (null or empty: the system clock as is). For tests.
    explicit CServiceClock(const char* offsetFile);

    // The system time plus the offset the file holds now.
    std::time_t Now();
    // The local date of Now() as year * 10000 + month * 100 + day; 0 when the time cannot
    // be turned into a local date.
    int32_t LocalDate();
    // The offset of the last reading, in seconds.
    int64_t Offset() const { return offset_; }

    // Reads a signed decimal number of seconds, blanks and one line end around it allowed.
    // 1 with seconds set; 0 (seconds untouched) for anything else, such as an empty text.
    static int ParseOffset(const char* text, int64_t& seconds);
    // year * 10000 + month * 100 + day of time in the local time zone; 0 on failure.
    static int32_t LocalDateOf(std::time_t time);

  private:
    void ReadOffset();

    CByteString offsetFile_;
    int64_t offset_ = 0;
    int reportedBadFile_ = 0;  // 1 after an unreadable offset was reported, until a good one
};
