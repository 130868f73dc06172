// std::thread, std::mutex and std::condition_variable from mingw's posix thread model.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "probe.h"

// Passes one value from a worker thread to the caller under a mutex, and returns 1 if it arrived,
// 0 if not.
int ProbeThread() {
    std::mutex lock;
    std::condition_variable changed;
    int handed = 0;  // guarded by lock
    std::thread worker([&] {
        std::lock_guard<std::mutex> hold(lock);
        handed = 42;
        changed.notify_all();
    });
    int seen = 0;
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is tested before sleeping, so a notify sent before this wait began is not
        // lost.
        changed.wait_for(hold, std::chrono::seconds(5), [&] { return handed != 0; });
        seen = handed;
    }
    worker.join();
    if (seen != 42) {
        std::fprintf(stderr, "thread: the worker's value did not arrive within 5 s\n");
        return 0;
    }
    return 1;
}
