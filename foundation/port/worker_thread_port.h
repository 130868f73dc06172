// What CWorkerThread needs from the system: a thread with a stack of a given size, joined
// or let go, and a test whether it is the calling thread. One implementation per platform
// (port/posix over pthreads, port/win over CreateThread); only the foundation includes this.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/worker_thread.h"  // port::SThread

namespace port {

// Starts body(argument) on a new thread with about stackSize bytes of stack. 1 with
// *thread set; 0 when the system cannot make the thread (body then never runs).
int StartThread(void (*body)(void*), void* argument, size_t stackSize, SThread* thread);
// Waits until the thread has ended and lets go of it. REQUIRES: not the calling thread.
void JoinThread(const SThread& thread);
// Lets go of the thread without waiting; it ends on its own.
void DetachThread(const SThread& thread);
// 1 when thread is the calling thread.
int IsCallingThread(const SThread& thread);
// The least stack the system accepts for a thread.
size_t SmallestStack();

}  // namespace port
