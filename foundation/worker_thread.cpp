// Locks and worker threads over std::recursive_mutex and the system's threads
// (port/<platform>/worker_thread.cpp: workers need a small stack, which std::thread cannot
// give).
#include "foundation/worker_thread.h"

#include "foundation/port/worker_thread_port.h"

#include <chrono>
#include <thread>

namespace {

// Sanitizers make every frame several times larger; their builds get more room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackFloor = 2 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kStackFloor = 2 * 1024 * 1024;
#else
constexpr size_t kStackFloor = 0;
#endif
#else
constexpr size_t kStackFloor = 0;
#endif

size_t WorkerStackSize() {
    size_t size = CWorkerThread::WT_STACK_SIZE;
    if (size < kStackFloor)
        size = kStackFloor;
    if (size < port::SmallestStack())
        size = port::SmallestStack();
    return size;
}

}  // namespace

CCriticalLock::CCriticalLock() : section_(new std::recursive_mutex) {}

CCriticalLock::~CCriticalLock() {
    delete section_;
    section_ = nullptr;
}

void CCriticalLock::Enter() {
    if (section_)
        section_->lock();
}

void CCriticalLock::Leave() {
    if (section_)
        section_->unlock();
}

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread() {
    // No forced termination: a worker still held is stopped and waited for (or let go
    // when the object is destroyed on its own worker).
    if (threadHeld_.load())
        CWorkerThread::Stop();
}

int CWorkerThread::Start() {
    if (running_.load())
        return 0;
    CLockScope hold(lock_);
    // Checked again under the lock, so two racing Starts cannot make two workers.
    if (running_.load())
        return 0;
    if (threadHeld_.load()) {
        port::DetachThread(thread_);
        threadHeld_.store(0);
    }
    // Marked before the worker exists, so its first IsRunning already sees 1. The worker
    // reads thread_ only under the lock, which this call holds until thread_ is stored.
    running_.store(1);
    threadHeld_.store(1);
    port::SThread thread;
    const int created = port::StartThread(&CWorkerThread::Entry, this, WorkerStackSize(), &thread);
    if (created) {
        thread_ = thread;
    } else {
        threadHeld_.store(0);
        running_.store(0);
    }
    return created;
}

int CWorkerThread::Stop() {
    port::SThread thread{};
    int mustJoin = 0;
    // Cleared before the lock is taken as well: a worker whose Step returns at once
    // re-takes the lock so fast that it could keep this call out for a long time.
    running_.store(0);
    {
        CLockScope hold(lock_);
        running_.store(0);
        if (threadHeld_.load()) {
            thread = thread_;
            if (port::IsCallingThread(thread)) {
                port::DetachThread(thread);  // the worker ends by itself after this Step
            } else {
                mustJoin = 1;
            }
            threadHeld_.store(0);
        }
    }
    // The lock is released here: the worker takes it before each Step.
    if (mustJoin)
        port::JoinThread(thread);
    return 1;
}

int CWorkerThread::CloseThreadHandle() {
    CLockScope hold(lock_);
    if (threadHeld_.load()) {
        port::DetachThread(thread_);
        threadHeld_.store(0);
    }
    return 1;
}

int CWorkerThread::IsCurrentWorker() const {
    return threadHeld_.load() && port::IsCallingThread(thread_);
}

int CWorkerThread::Run() {
    int result = 1;
    while (IsRunning()) {
        Lock();
        // Checked again under the lock: a Stop that cleared running, or a worker that has
        // been let go and replaced by a new Start, runs no further Step.
        if (!running_.load() || !IsCurrentWorker()) {
            Unlock();
            break;
        }
        result = Step();
        Unlock();
        if (result == 0)
            break;
    }
    return result;
}

int CWorkerThread::Step() {
    return 1;
}

int CWorkerThread::IsRunning() const {
    return running_.load() && threadHeld_.load() ? 1 : 0;
}

int CWorkerThread::Pause(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 1;
}

void CWorkerThread::Entry(void* self) {
    if (self)
        static_cast<CWorkerThread*>(self)->Run();
}
