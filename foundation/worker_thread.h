// CCriticalLock, the recursive lock of the system, and CWorkerThread, the base of every
// object that owns one worker thread: the worker repeats Step under the object's own lock
// until Stop clears the running flag or a Step returns 0.
// Start and Stop belong to the owner's thread (Stop may also be called by the worker from
// inside its own Step); Run and Step execute on the worker; IsRunning may be read anywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace port {
// A thread as the system knows it: a pthread_t, or a Windows thread handle and id. Only
// port/<platform>/worker_thread.cpp reads it (worker_thread_port.h).
struct SThread {
    uintptr_t handle = 0;
    uint32_t id = 0;
};
}  // namespace port

// A recursive mutual-exclusion lock: the thread that holds it may enter it again and must
// leave it as often as it entered. Enter/Leave on a lock whose mutex is gone do nothing.
class CCriticalLock {
  public:
    CCriticalLock();
    virtual ~CCriticalLock();
    CCriticalLock(const CCriticalLock&) = delete;
    CCriticalLock& operator=(const CCriticalLock&) = delete;

    void Enter();
    void Leave();

  private:
    std::recursive_mutex* section_;  // owned; null once destroyed
};

// Holds a CCriticalLock for one scope (entered at construction, left at destruction).
class CLockScope {
  public:
    explicit CLockScope(CCriticalLock& lock) : lock_(lock) { lock_.Enter(); }
    ~CLockScope() { lock_.Leave(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

  private:
    CCriticalLock& lock_;
};

// States: Idle (running 0, no thread), Running (running 1, thread held, looping), Ended
// (running 1, thread held, a Step returned 0; IsRunning still gives 1 until Stop).
//
// REQUIRES: a derived class whose Step (or Run) is its own calls Stop in its own
// destructor. The base destructor stops and joins a worker that is still held, but by then
// the derived part is already gone, so a derived Step must not be able to run any more.
// REQUIRES: Stop (from a thread other than the worker) is not called while the caller
// holds this object's lock through Lock(): the worker needs the lock to finish its Step.
class CWorkerThread {
  public:
    // Stack of every worker thread: small, so a thousand connection workers fit.
    static constexpr size_t WT_STACK_SIZE = 256 * 1024;

    CWorkerThread();
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // 1 when a worker was created; 0 when already marked running (also in Ended) or when
    // the system cannot create a thread (the object then stays Idle). Never waits.
    virtual int Start();
    // Clears running (at once, so the loop runs no further Step), then waits until the
    // worker has left its current Step and ended,
    // unless called on the worker itself (then it does not wait; the loop ends after the
    // current Step). Never waits while holding the lock. Always 1, also when Idle.
    virtual int Stop();
    // Lets go of the worker (it is detached and no longer waited for) without stopping it;
    // running is left as it is, so IsRunning then gives 0 and the loop ends. Always 1.
    virtual int CloseThreadHandle();
    // The worker's body: repeats Step under the lock while running. Returns the last
    // Step's result: 1 when the loop ended because running was cleared, 0 when a Step
    // returned 0, 1 when no Step ran.
    virtual int Run();
    // One unit of work: nonzero goes on, 0 ends the loop. The base does nothing and
    // returns 1, so a base worker spins until stopped.
    virtual int Step();

    // 1 when marked running and a worker is held; it does not ask whether the thread is
    // still alive. Safe from any thread.
    int IsRunning() const;
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    // Sleeps the calling thread for that many milliseconds; always 1.
    int Pause(unsigned milliseconds);

  private:
    static void Entry(void* self);
    // 1 when the calling thread is the worker this object currently holds.
    int IsCurrentWorker() const;  // REQUIRES: lock_ held

    std::atomic<int> running_{0};
    std::atomic<int> threadHeld_{0};  // 1 while thread_ names a worker not yet joined
    CCriticalLock lock_;
    port::SThread thread_{};  // guarded by lock_; valid while threadHeld_ is 1
};
