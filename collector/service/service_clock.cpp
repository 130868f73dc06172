/*
 * Reads a clock shifted by a number of seconds kept in a file. Now and LocalDate go through
 * ReadOffset first, so a changed file takes effect at the next reading without a restart.
 * ReadOffset hands the text to ParseOffset and keeps the result in offset_, which outlives a
 * failed reading.
 */
#include "collector/service/service_clock.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/disk_file.h"
#include "foundation/log_line.h"
#include "foundation/process.h"

namespace {
// The offset file is one short line; anything longer is not an offset.
constexpr uint32_t kMaxOffsetText = 64;
}  // namespace

CServiceClock::CServiceClock() : CServiceClock(std::getenv(SC_OFFSET_VARIABLE)) {}

CServiceClock::CServiceClock(const char* offsetFile) {
    if (offsetFile != nullptr) {
        offsetFile_.AppendText(offsetFile);
    }
}

int CServiceClock::ParseOffset(const char* text, int64_t& seconds) {
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    int negative = 0;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // At least one digit must follow the sign, so "-" alone or "- 5" is refused.
    if (*p < '0' || *p > '9') {
        return 0;
    }
    int64_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The cap also keeps value far below the int64_t limit, so the multiplication cannot
        // overflow; leading zeros count as digits.
        if (++digits > 12) {
            return 0;  // beyond thirty thousand years: not a clock offset
        }
        value = value * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '\r') {
        ++p;
    }
    if (*p == '\n') {
        ++p;
    }
    // The whole text must be used up: " -90\r\n" gives -90, while "90 s" is refused at the "s".
    if (*p != '\0') {
        return 0;
    }
    seconds = negative ? -value : value;
    return 1;
}

int32_t CServiceClock::LocalDateOf(std::time_t time) {
    std::tm local{};
    if (!LocalTimeOf(time, local)) {
        return 0;
    }
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 is 124, 2, 5 and gives 20240305, so
    // later dates compare greater.
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void CServiceClock::ReadOffset() {
    if (offsetFile_.Length() == 0) {
        offset_ = 0;
        return;
    }
    CByteString text;
    int64_t seconds = 0;
    CDiskFile file;
    // Parsing fills a local, so offset_ changes only when all three steps succeed; until a first
    // success it is 0.
    if (file.Open(offsetFile_, FA_READ, FD_OPEN_EXISTING, FS_READ_WRITE) &&
        file.Read(text, kMaxOffsetText) > 0 && ParseOffset(text.Text(), seconds)) {
        offset_ = seconds;
        reportedBadFile_ = 0;
        return;
    }
    // A file being rewritten may be read half-written; the last good offset stays.
    if (!reportedBadFile_) {
        WriteLogFormat(
            "Tarvex collector-service: the clock offset file %s cannot be read or "
            "holds no number of seconds; the last offset (%lld s) stays\n",
            offsetFile_.Text(), static_cast<long long>(offset_));
        reportedBadFile_ = 1;
    }
}

std::time_t CServiceClock::Now() {
    ReadOffset();
    return std::time(nullptr) + static_cast<std::time_t>(offset_);
}

int32_t CServiceClock::LocalDate() {
    return LocalDateOf(Now());
}
