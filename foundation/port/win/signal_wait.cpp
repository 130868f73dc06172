// CSignalWait over a console control handler. The system runs the handler on a thread of
// its own; it marks the request pending and sets the object's event, which Wait waits on.
// For a console close or a shutdown the system ends the process as soon as the handler
// returns, so the handler holds on until the object is destroyed (the program has finished
// stopping) or the system's own limit runs out.
#include "foundation/signal_wait.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>

#include "foundation/deadline.h"

namespace {

std::mutex g_requestLock;
HANDLE g_request = nullptr;          // guarded by g_requestLock; the living object's event
HANDLE g_released = nullptr;         // guarded by g_requestLock; set once that object is gone
std::atomic<unsigned> g_pending{0};  // a bit per pending signal number

int SignalOf(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        default:
            return SIGTERM;
    }
}

// Marks signal pending for the living object; the event it returns (null when no object
// lives) is set once that object is gone.
HANDLE MarkPending(int signal) {
    std::lock_guard<std::mutex> hold(g_requestLock);
    if (g_request == nullptr)
        return nullptr;
    g_pending.fetch_or(1u << signal);
    SetEvent(g_request);
    return g_released;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type == CTRL_LOGOFF_EVENT)
        return TRUE;  // a service outlives the user's session; nothing else receives it
    HANDLE released = MarkPending(SignalOf(type));
    if (released == nullptr)
        return FALSE;  // the system's default: the process ends
    if (type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(released, INFINITE);
    return TRUE;
}

// The lowest pending signal, taken; 0 when none is pending.
int TakePending() {
    unsigned pending = g_pending.load();
    while (pending != 0) {
        const unsigned lowest = pending & (~pending + 1);
        if (g_pending.compare_exchange_weak(pending, pending & ~lowest)) {
            int signal = 0;
            while ((1u << signal) != lowest)
                ++signal;
            return signal;
        }
    }
    return 0;
}

}  // namespace

namespace port {

// The service control handler's stop (service_main.cpp): the same request as a console's
// closing, without holding the handler back. 1 when an object lives to see it.
int RequestStop(int signal) {
    return MarkPending(signal) != nullptr ? 1 : 0;
}

}  // namespace port

CSignalWait::CSignalWait() {
    std::lock_guard<std::mutex> hold(g_requestLock);
    if (g_request != nullptr)
        return;
    if (g_released == nullptr)
        g_released = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // kept for the process
    HANDLE request = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_released == nullptr || request == nullptr) {
        if (request != nullptr)
            CloseHandle(request);
        return;
    }
    if (!SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) {
        CloseHandle(request);
        return;
    }
    SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C reaches the handler after all
    ResetEvent(g_released);
    g_pending.store(0);
    g_request = request;
    handle_ = reinterpret_cast<intptr_t>(request);
}

CSignalWait::~CSignalWait() {
    if (handle_ == -1)
        return;
    std::lock_guard<std::mutex> hold(g_requestLock);
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    g_request = nullptr;
    SetEvent(g_released);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int CSignalWait::Handle() const {
    return -1;
}

int CSignalWait::Wait(int timeoutMs) {
    if (handle_ == -1)
        return -1;
    HANDLE request = reinterpret_cast<HANDLE>(handle_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (const int signal = TakePending())
            return signal;
        const DWORD limit =
            timeoutMs < 0 ? INFINITE : static_cast<DWORD>(MillisecondsUntil(deadline));
        const DWORD woke = WaitForSingleObject(request, limit);
        if (woke == WAIT_FAILED)
            return -1;
        if (woke == WAIT_TIMEOUT)
            return TakePending();
        // The handler marks before it sets, so what woke this wait is pending now.
        ResetEvent(request);
    }
}

const char* CSignalWait::NameOf(int signal) {
    switch (signal) {
        case SIGINT:
            return "Ctrl-C";
        case SIGBREAK:
            return "Ctrl-Break";
        case SIGTERM:
            return "a console close, shutdown or service stop";
        default:
            return "a stop signal";
    }
}
