// The service manager's side of RunAsService: the dispatcher on the main thread, the body
// on the thread the manager starts for ServiceMain, the control handler on the dispatcher's
// thread. The status is kept under one lock because both threads report it.
#include "foundation/process.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace port {
// In signal_wait.cpp: marks the stop request pending for the living CSignalWait.
int RequestStop(int signal);
}  // namespace port

namespace {

// How long the manager is told to wait for each step: opening the day store, and the last
// rows and workbook at the end (the workbook's last write alone may take 20 s).
constexpr DWORD kStartHintMs = 30000;
constexpr DWORD kStopHintMs = 60000;

std::mutex g_statusLock;
SERVICE_STATUS_HANDLE g_handle = nullptr;  // guarded by g_statusLock
SERVICE_STATUS g_status{};                 // guarded by g_statusLock
int (*g_body)() = nullptr;                 // set before the dispatcher starts
int g_result = -1;                         // the body's result; read after the dispatcher

// Reports state; a STOPPED report carries exitCode. The caller holds g_statusLock.
void Report(DWORD state, DWORD hintMs, int exitCode = 0) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    g_status.dwCheckPoint = hintMs == 0 ? 0 : g_status.dwCheckPoint + 1;
    g_status.dwWaitHint = hintMs;
    if (g_handle != nullptr)
        SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
    std::lock_guard<std::mutex> hold(g_statusLock);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            if (g_status.dwCurrentState != SERVICE_RUNNING)
                return NO_ERROR;  // already stopping
            Report(SERVICE_STOP_PENDING, kStopHintMs);
            port::RequestStop(SIGTERM);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD argc, char** argv) {
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
        g_handle = RegisterServiceCtrlHandlerExA(name, &OnServiceControl, nullptr);
        if (g_handle == nullptr)
            return;  // the manager cannot be told anything; the dispatcher ends
        Report(SERVICE_START_PENDING, kStartHintMs);
    }
    const int result = g_body();
    std::lock_guard<std::mutex> hold(g_statusLock);
    g_result = result;
    Report(SERVICE_STOPPED, 0, result);
}

}  // namespace

namespace port {

// The process ends at once (EndProcessNow): the manager is told it stopped with exitCode
// rather than finding it gone. The status lock is held only around one report, but for a
// bounded while (half a second) only, so that an end never waits on it.
void ReportServiceEnded(int exitCode) {
    std::unique_lock<std::mutex> hold(g_statusLock, std::defer_lock);
    for (int tries = 0; tries < 50 && !hold.try_lock(); ++tries)
        Sleep(10);
    if (hold.owns_lock() && g_handle != nullptr && g_status.dwCurrentState != SERVICE_STOPPED)
        Report(SERVICE_STOPPED, 0, exitCode);
}

}  // namespace port

int HasServiceDispatcher() {
    return 1;
}

int RunAsService(int (*body)()) {
    g_body = body;
    char name[] = "";
    const SERVICE_TABLE_ENTRYA table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table))
        return -1;
    return g_result;
}

void ReportServiceRunning() {
    std::lock_guard<std::mutex> hold(g_statusLock);
    if (g_handle != nullptr)
        Report(SERVICE_RUNNING, 0);
}
