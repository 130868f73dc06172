// CAckLog: the file of every request line answered "OK", one line each (without CR LF), so
// a test can compare what was acknowledged with what was stored. Workers hand it whole
// blocks of lines; Write may be called from any thread (guarded by lock_).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CAckLog {
  public:
    CAckLog() = default;
    ~CAckLog();  // Close
    CAckLog(const CAckLog&) = delete;
    CAckLog& operator=(const CAckLog&) = delete;

    // Creates or empties path. 1 on success; 0 with the reason in failure.
    int Open(const std::string& path, std::string& failure);
    int IsOpen() const;
    // Appends block (whole lines, each ending in LF). 1 on success or when not open; 0 when
    // the write failed, after which the log counts as failed (see Failed).
    int Write(const std::string& block);
    // Flushes and closes. 1 when every write and the close worked (or it was never open).
    int Close();
    int Failed() const;

  private:
    mutable std::mutex lock_;
    std::FILE* file_ = nullptr;  // guarded by lock_
    bool failed_ = false;        // guarded by lock_
};
