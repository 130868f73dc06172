// Threads over CreateThread. The stack size is a reservation, so a thousand small workers
// take address space, not memory.
#include "foundation/port/worker_thread_port.h"

#include <windows.h>

namespace {

struct SStart {
    void (*body)(void*);
    void* argument;
};

DWORD WINAPI Entry(LPVOID start) {
    const SStart what = *static_cast<SStart*>(start);
    delete static_cast<SStart*>(start);
    what.body(what.argument);
    return 0;
}

HANDLE AsHandle(const port::SThread& thread) {
    return reinterpret_cast<HANDLE>(thread.handle);
}

}  // namespace

namespace port {

int StartThread(void (*body)(void*), void* argument, size_t stackSize, SThread* thread) {
    auto* start = new SStart{body, argument};
    DWORD id = 0;
    HANDLE created =
        CreateThread(nullptr, stackSize, &Entry, start, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (created == nullptr) {
        delete start;
        return 0;
    }
    thread->handle = reinterpret_cast<uintptr_t>(created);
    thread->id = id;
    return 1;
}

void JoinThread(const SThread& thread) {
    WaitForSingleObject(AsHandle(thread), INFINITE);
    CloseHandle(AsHandle(thread));
}

void DetachThread(const SThread& thread) {
    CloseHandle(AsHandle(thread));
}

int IsCallingThread(const SThread& thread) {
    return thread.id == GetCurrentThreadId() ? 1 : 0;
}

size_t SmallestStack() {
    return 64 * 1024;  // the system's allocation granularity
}

}  // namespace port
