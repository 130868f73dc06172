// CLogFile: a log kept in one file of bounded size. Each line is appended with the local
// time before it ("yyyy-mm-dd hh:mm:ss "); once the file has passed its bound it is set
// aside as <path>.1 (replacing the one there) and a new file begun, so the two take about
// twice the bound at most. Platform-neutral, over CDiskFile.
// Any thread may Write: each line is one append under the file's lock (the line is made
// before it is taken), so lines of several threads come out whole and in one order.
// Open and Close belong to the owner, while no other thread writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "foundation/byte_string.h"
#include "foundation/disk_file.h"

// The bound of a log file, and the suffix of the one set aside.
constexpr uint64_t LF_LIMIT_BYTES = 1024 * 1024;
constexpr const char* LF_OLD_SUFFIX = ".1";
// The length of the time before each line, its space included.
constexpr uint32_t LF_TIME_LENGTH = 20;

class CLogFile {
  public:
    // limit: the size past which the file is set aside (a test's small one, say).
    explicit CLogFile(uint64_t limit = LF_LIMIT_BYTES);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Opens path for appending, made when missing (its folder must exist); other programs
    // may read it meanwhile. 1 when open; 0 with failure naming the file and the FE_ code's
    // reason (the log then writes nothing).
    int Open(const CByteString& path, CByteString& failure);
    // Appends the local time and line (length bytes; a '\n' added when it has none). 1 when
    // written; 0 when the file is not open or the write failed (a full disk, the file set
    // aside but no new one made). A file that cannot be set aside (another program holds
    // it without letting it be renamed) takes lines on until it is twice its bound, then
    // lines are counted and left out, and the next file to begin says how many.
    int Write(const char* line, size_t length);
    void Close();
    int IsOpen();

    // "yyyy-mm-dd hh:mm:ss " for time in local time, into text (LF_TIME_LENGTH + 1 bytes).
    static void FormatTime(std::time_t time, char* text);

  private:
    int AppendLocked(const CByteString& text);  // REQUIRES: lock_ held
    void SetAsideLocked();                      // REQUIRES: lock_ held

    const uint64_t limit_;
    std::mutex lock_;
    CDiskFile file_;        // guarded by lock_
    CByteString path_;      // guarded by lock_
    uint64_t size_ = 0;     // guarded by lock_: the open file's bytes
    uint64_t skipped_ = 0;  // guarded by lock_: lines left out while it was not set aside
};
