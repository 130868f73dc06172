// Threads over pthreads, which (unlike std::thread) can be given a small stack.
#include "foundation/port/worker_thread_port.h"

#include <limits.h>
#include <pthread.h>

namespace {

// Runs a body with its argument on a new pthread of a chosen stack size. StartThread packs the two
// into a heap record that Entry unpacks on the new thread, and the pthread_t is kept as an integer
// in SThread. A started thread is to be joined or detached, once, for its resources to be
// released.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t fits a handle");

struct SStart {
    void (*body)(void*);
    void* argument;
};

void* Entry(void* start) {
    // Copied and freed before the body runs, so the record is released even if the body ends the
    // thread itself.
    const SStart what = *static_cast<SStart*>(start);
    delete static_cast<SStart*>(start);
    what.body(what.argument);
    return nullptr;
}

pthread_t AsPthread(const port::SThread& thread) {
    return static_cast<pthread_t>(thread.handle);
}

}  // namespace

namespace port {

int StartThread(void (*body)(void*), void* argument, size_t stackSize, SThread* thread) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return 0;
    }
    // A size below the system's minimum is refused and leaves the default size in force;
    // SmallestStack gives that minimum.
    pthread_attr_setstacksize(&attr, stackSize);
    auto* start = new SStart{body, argument};
    pthread_t created;
    const int made = pthread_create(&created, &attr, &Entry, start) == 0;
    pthread_attr_destroy(&attr);
    // Entry will not run, so the record still belongs to this function.
    if (!made) {
        delete start;
        return 0;
    }
    thread->handle = static_cast<uintptr_t>(created);
    thread->id = 0;
    return 1;
}

void JoinThread(const SThread& thread) {
    pthread_join(AsPthread(thread), nullptr);
}

void DetachThread(const SThread& thread) {
    pthread_detach(AsPthread(thread));
}

int IsCallingThread(const SThread& thread) {
    return pthread_equal(AsPthread(thread), pthread_self()) ? 1 : 0;
}

size_t SmallestStack() {
    return static_cast<size_t>(PTHREAD_STACK_MIN);
}

}  // namespace port
