// Another program holding a file, for the tests of the programs that wait for it: a reader
// with a file object of its own (FA_READ, FS_NONE: on Linux an exclusive flock on an open
// file description of its own, on Windows a handle that shares nothing), let go by a thread
// of its own when its time is up. Made, moved on and released on one test thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/disk_file.h"

class CHeldFile {
  public:
    // Holds path (which must exist) from now until Release, ReleaseIn's time, or at most
    // guard, so that a test that fails still lets go.
    CHeldFile(const std::string& path, std::chrono::milliseconds guard) {
        held_ = file_.Open(CByteString(path.c_str()), FA_READ, FD_OPEN_EXISTING, FS_NONE);
        until_ = std::chrono::steady_clock::now() + guard;
        if (held_) {
            holder_ = std::thread([this] { Hold(); });
        }
    }
    ~CHeldFile() { Release(); }
    CHeldFile(const CHeldFile&) = delete;
    CHeldFile& operator=(const CHeldFile&) = delete;

    // 1 when the file was opened and locked.
    int IsHeld() const { return held_; }
    // Lets go after delay from now (sooner when the guard runs out first). Any thread.
    void ReleaseIn(std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> lock(lock_);
        const auto at = std::chrono::steady_clock::now() + delay;
        if (at < until_) {
            until_ = at;
        }
        changed_.notify_all();
    }
    // Lets go now and waits until the file is closed.
    void Release() {
        ReleaseIn(std::chrono::milliseconds(0));
        if (holder_.joinable()) {
            holder_.join();
        }
    }

  private:
    void Hold() {
        std::unique_lock<std::mutex> lock(lock_);
        while (std::chrono::steady_clock::now() < until_) {
            changed_.wait_until(lock, until_);
        }
        file_.Close();
    }

    CDiskFile file_;  // the holder thread's once it runs
    int held_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point until_;  // guarded by lock_
    std::thread holder_;
};
