// The serial port over termios. The device is opened non-blocking and set to return what
// has arrived (VMIN 0, VTIME 0); a read waits with poll, so its time-outs hold to the
// millisecond (VTIME would count tenths of a second and has no total time-out).
#include "foundation/port/serial_port_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/deadline.h"
#include "foundation/port/posix/serial_line.h"
#include "foundation/sys_retry.h"
#include "foundation/system_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a port's time-outs come to for one read of count bytes that starts at start.
struct SReadLimits {
    bool atOnce = false;         // take what has arrived and return without waiting
    bool firstByteOnly = false;  // return as soon as a read brought bytes
    bool hasTotal = false;       // the read ends at totalDeadline
    Clock::time_point totalDeadline;
    bool hasInterval = false;  // once bytes came, the read ends after interval of silence
    std::chrono::milliseconds interval{0};

    // How long to wait for more now, in milliseconds: up to the nearer of the total
    // deadline and the end of the silence allowed after lastByte (once got > 0); -1 when
    // neither limits the wait.
    int WaitAfter(int got, Clock::time_point lastByte) const {
        int wait = hasTotal ? MillisecondsUntil(totalDeadline) : -1;
        if (hasInterval && got > 0) {
            const int gap = MillisecondsUntil(lastByte + interval);
            wait = wait < 0 ? gap : std::min(gap, wait);
        }
        return wait;
    }
};

SReadLimits ReadLimitsFor(const SerialTimeouts& t, int count, Clock::time_point start) {
    SReadLimits limits;
    limits.atOnce =
        t.readInterval == SP_TIMEOUT_MAX && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
    limits.firstByteOnly = t.readInterval == SP_TIMEOUT_MAX &&
                           t.readTotalMultiplier == SP_TIMEOUT_MAX && t.readTotalConstant > 0 &&
                           t.readTotalConstant < SP_TIMEOUT_MAX;
    limits.totalDeadline = start;
    if (limits.firstByteOnly) {
        limits.hasTotal = true;
        limits.totalDeadline = start + std::chrono::milliseconds(t.readTotalConstant);
    } else if (!limits.atOnce && (t.readTotalMultiplier != 0 || t.readTotalConstant != 0)) {
        limits.hasTotal = true;
        const uint64_t total =
            static_cast<uint64_t>(t.readTotalMultiplier) * static_cast<uint64_t>(count) +
            t.readTotalConstant;
        limits.totalDeadline = start + std::chrono::milliseconds(total);
    }
    limits.hasInterval = !limits.atOnce && !limits.firstByteOnly && t.readInterval != 0 &&
                         t.readInterval != SP_TIMEOUT_MAX;
    limits.interval = std::chrono::milliseconds(t.readInterval);
    return limits;
}

// Waits up to milliseconds (negative: without limit) for input or a hang-up.
// 1 readable, 2 hung up or failed (input may still be waiting), 0 time-out, -1 failure.
int WaitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = RetryOnInterrupt([&] { return ::poll(&entry, 1, milliseconds); });
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    // A hung-up line reports POLLIN beside POLLHUP, so the hang-up bits decide.
    const short gone = POLLHUP | POLLERR | POLLNVAL;
    return (entry.revents & gone) != 0 ? 2 : 1;
}

// The two halves of a read. TakeArrived reads what has arrived into up to room bytes
// without waiting: the count (0 when nothing is waiting), or -1 when the device fails
// (setting *gone when it is unplugged). AwaitInput waits up to milliseconds (-1: without
// limit) for more: 1 to take again, 0 when the read is over (the wait is used up, or a
// hang-up seen before proved the device gone), -1 when the wait fails.
int TakeArrived(int fd, char* into, int room, int* gone) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, into, static_cast<size_t>(room)); });
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    // An unplugged device fails its reads with one of these.
    if (errno == EIO || errno == ENODEV || errno == ENXIO)
        *gone = 1;
    return -1;
}

int AwaitInput(int fd, int milliseconds, bool& hangUpSeen, int* gone) {
    if (hangUpSeen) {
        *gone = 1;
        // Nothing will come; behave as a silent line, so a caller polling a dead port
        // keeps its pace instead of spinning. Without a time limit there is no silence to
        // wait out, and the read ends now.
        if (milliseconds > 0)
            RetryOnInterrupt([&] { return ::poll(nullptr, 0, milliseconds); });
        return 0;
    }
    if (milliseconds == 0)
        return 0;
    const int ready = WaitReadable(fd, milliseconds);
    if (ready < 0)
        return -1;
    if (ready == 2)
        hangUpSeen = true;
    return 1;
}

}  // namespace

namespace port {

intptr_t SerialOpen(const CByteString& name, int, int* error) {
    CByteString path;
    if (!SerialDevicePath(name, path)) {
        *error = ENOENT;
        return kNoSerialPort;
    }
    const int fd = RetryOnInterrupt(
        [&] { return ::open(path.Text(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        *error = errno;
        return kNoSerialPort;
    }
    // The original opens the port without sharing. An exclusive lock on the device keeps
    // a second opener out (here, or any program that locks its tty the same way).
    if (RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        *error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return kNoSerialPort;
    }
    return fd;
}

int SerialSetLine(intptr_t port, uint32_t baudRate, int parity, int byteSize, int stopBits,
                  int flow, int* error) {
    const int fd = static_cast<int>(port);
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        *error = errno;
        return 0;
    }
    if (!ApplySerialLine(line, baudRate, parity, byteSize, stopBits, flow)) {
        *error = EINVAL;
        return 0;
    }
    if (RetryOnInterrupt([&] { return ::tcsetattr(fd, TCSANOW, &line); }) != 0) {
        *error = errno;
        return 0;
    }
    return 1;
}

int SerialSetTimeouts(intptr_t, const SerialTimeouts&) {
    return 1;
}

int SerialRead(intptr_t port, const SerialTimeouts& timeouts, char* buffer, int count, int* gone) {
    const int fd = static_cast<int>(port);
    const Clock::time_point start = Clock::now();
    const SReadLimits limits = ReadLimitsFor(timeouts, count, start);
    int got = 0;
    // poll reported a hang-up; the next read takes what arrived before it, and a read
    // that then finds nothing proves the device gone.
    bool hangUpSeen = false;
    Clock::time_point lastByte = start;
    // Each pass takes what has arrived or waits for more up to the nearest deadline, so the
    // loop ends at a deadline, at count bytes, at a hang-up or at a failure. A raw line
    // (VMIN 0, VTIME 0) reads 0 when nothing is waiting, like EAGAIN: only poll tells a
    // silent line from a hung-up one.
    while (got < count) {
        const int n = TakeArrived(fd, buffer + got, count - got, gone);
        if (n > 0) {
            got += n;
            lastByte = Clock::now();
            if (limits.firstByteOnly)
                break;
            continue;
        }
        if (n == 0 && limits.atOnce) {
            if (WaitReadable(fd, 0) == 2)
                *gone = 1;
            break;
        }
        const int more =
            n < 0 ? -1 : AwaitInput(fd, limits.WaitAfter(got, lastByte), hangUpSeen, gone);
        if (more == 0)
            break;
        if (more < 0) {
            if (got > 0)
                break;
            return -1;
        }
    }
    return got;
}

void SerialClose(intptr_t port) {
    ::close(static_cast<int>(port));  // never retried: the descriptor is gone whatever close says
}

CByteString SerialErrorText(int error) {
    return SystemErrorText(error);
}

void AppendDeviceNote(const CByteString& name, CByteString& text) {
    // A "COMn:" name is shown with the device it stands for, so the operator can tell
    // which Linux device is missing.
    CByteString path;
    if (SerialDevicePath(name, path) && !path.Equals(name)) {
        text.AppendText(" (");
        text.AppendString(path);
        text.AppendText(")");
    }
}

}  // namespace port
