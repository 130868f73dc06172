/*
 * Keeps both ends of a pseudo-terminal pair, so that code which opens serialPath_ as a serial
 * device can be fed bytes and have its output dropped. Open must succeed before the other calls do
 * anything useful. The serial-side descriptor kept here counts as an open end, so IsSerialSideOpen
 * tells about other users only after ReleaseSerialSide.
 */
#include "foundation/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/deadline.h"
#include "foundation/sys_retry.h"

namespace {

int MakeRaw(int fd) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0)
        return 0;
    ::cfmakeraw(&line);
    // With VMIN and VTIME both 0 a read returns at once with whatever has arrived.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return RetryOnInterrupt([&] { return ::tcsetattr(fd, TCSANOW, &line); }) == 0 ? 1 : 0;
}

}  // namespace

CPseudoTerminal::~CPseudoTerminal() {
    Close();
}

int CPseudoTerminal::Open() {
    Close();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return 0;
    char path[128];
    int slave = -1;
    if (::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
        ::ptsname_r(master, path, sizeof path) == 0) {
        slave = RetryOnInterrupt(
            [&] { return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    }
    // The termios calls on either side act on the one line set-up of the pair.
    if (slave < 0 || !MakeRaw(slave) || !MakeRaw(master) ||
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        // The close calls below may overwrite errno, so the cause of the failure is kept for the
        // caller.
        const int error = errno;
        if (slave >= 0)
            ::close(slave);
        ::close(master);
        errno = error;
        return 0;
    }
    master_ = master;
    slave_ = slave;
    serialPath_.Clear();
    serialPath_.AppendText(path);
    return 1;
}

// Closing the controlling side hangs up the line for whoever has the serial side open. slave_ and
// serialPath_ stay until Close.
void CPseudoTerminal::HangUp() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void CPseudoTerminal::Close() {
    HangUp();
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    serialPath_.Clear();
}

// On 0 part of the bytes may already have gone out, since each pass sends what fits.
int CPseudoTerminal::Write(const void* bytes, uint32_t count, int timeoutMs) {
    if (master_ < 0 || (bytes == nullptr && count > 0))
        return 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* next = static_cast<const char*>(bytes);
    uint32_t left = count;
    // Each pass writes what fits or waits for room until the deadline.
    while (left > 0) {
        const ssize_t n = RetryOnInterrupt([&] { return ::write(master_, next, left); });
        if (n > 0) {
            next += n;
            left -= static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        const int wait = MillisecondsUntil(deadline);
        if (wait == 0)
            return 0;
        pollfd entry{master_, POLLOUT, 0};
        // A timeout and a ready line both lead back to the write; the deadline test above then
        // ends the loop if there is still no room.
        if (RetryOnInterrupt([&] { return ::poll(&entry, 1, wait); }) < 0) {
            return 0;
        }
    }
    return 1;
}

void CPseudoTerminal::ReleaseSerialSide() {
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

int CPseudoTerminal::IsSerialSideOpen() const {
    if (master_ < 0)
        return -1;
    // The controlling side reports a hang-up while no descriptor of the serial side is
    // open (once it has been opened, which Open does).
    pollfd entry{master_, POLLOUT, 0};
    if (RetryOnInterrupt([&] { return ::poll(&entry, 1, 0); }) < 0)
        return -1;
    return (entry.revents & POLLHUP) != 0 ? 0 : 1;
}

int CPseudoTerminal::PendingInput() const {
    if (master_ < 0)
        return -1;
    // Bytes not yet read wait in the serial side's input queue, so the query needs a descriptor of
    // that side. After ReleaseSerialSide it is opened by path just for this call and closed again.
    int fd = slave_;
    if (fd < 0) {
        fd = RetryOnInterrupt(
            [&] { return ::open(serialPath_.Text(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
        if (fd < 0)
            return -1;
    }
    int pending = 0;
    const int result = ::ioctl(fd, FIONREAD, &pending);
    if (fd != slave_)
        ::close(fd);
    return result == 0 ? pending : -1;
}

int CPseudoTerminal::DiscardOutput() {
    if (master_ < 0)
        return -1;
    // 64 passes of 256 bytes drop at most 16384 bytes. Open made master_ non-blocking, so an empty
    // line ends the loop with an error instead of waiting.
    char sink[256];
    int dropped = 0;
    // Bounded: at most 64 buffers per call, the rest waits for the next call.
    for (int pass = 0; pass < 64; ++pass) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(master_, sink, sizeof sink); });
        if (n <= 0)
            break;
        dropped += static_cast<int>(n);
    }
    return dropped;
}
