// CSignalWait over a signalfd.
#include "foundation/signal_wait.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/sys_retry.h"

// Turns SIGTERM and SIGINT into records read from a descriptor, so a stop request is handled in
// ordinary code rather than in a signal handler. The constructor blocks both signals, then opens
// the signalfd on the same set; Wait polls it and takes one record per call. The block covers the
// calling thread and the threads it starts later, so the object belongs before them.
CSignalWait::CSignalWait() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t before;
    // Blocking comes first: an unblocked signal would take its default action and end the program
    // instead of waiting for the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &stops, &before) != 0) {
        return;
    }
    handle_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    if (handle_ < 0) {
        // Blocked signals that nobody reads would make the program deaf to them.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
}

CSignalWait::~CSignalWait() {
    if (handle_ >= 0) {
        close(Handle());
    }
}

int CSignalWait::Handle() const {
    return static_cast<int>(handle_);
}

int CSignalWait::Wait(int timeoutMs) {
    if (handle_ < 0) {
        return -1;
    }
    pollfd entry{Handle(), POLLIN, 0};
    const int ready = RetryOnInterrupt([&] { return poll(&entry, 1, timeoutMs); });
    if (ready < 0) {
        return -1;
    }
    if (ready == 0) {
        return 0;
    }
    signalfd_siginfo info{};
    const ssize_t got = RetryOnInterrupt([&] { return read(Handle(), &info, sizeof info); });
    if (got == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
    }
    // Another reader took it first (cannot happen with one waiter), or nothing was there.
    return got < 0 && errno == EAGAIN ? 0 : -1;
}

const char* CSignalWait::NameOf(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "a stop signal";
    }
}
