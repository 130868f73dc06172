// The serial port over termios. The device is opened non-blocking and set to return what
// has arrived (VMIN 0, VTIME 0); Read waits with poll, so its time-outs hold to the
// millisecond (VTIME would count tenths of a second and has no total time-out).
#include "terminal/core/serial_port.h"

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
#include "foundation/message_report.h"
#include "foundation/sys_retry.h"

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

}  // namespace

CSerialPort::~CSerialPort() {
    Close();
}

void CSerialPort::ReportFailure(const char* leading, const CByteString& name, int error) {
    CByteString text;
    text.AppendText(leading);
    text.Append(name.Text(), name.Length());
    // A "COMn:" name is shown with the device it stands for, so the operator can tell
    // which Linux device is missing.
    CByteString path;
    if (SerialDevicePath(name, path) && !path.Equals(name)) {
        text.AppendText(" (");
        text.AppendString(path);
        text.AppendText(")");
    }
    text.AppendText("\n");
    if (error != 0) {
        char buffer[256];
        text.AppendText(strerror_r(error, buffer, sizeof buffer));
    }
    // The original box has no caption of its own.
    ReportMessage(text.Text(), "", MB_OK_ONLY);
}

int CSerialPort::Open(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                      int stopBits, int flow, int overlapped) {
    return OpenLine(name, baudRate, parity, byteSize, stopBits, flow, overlapped, true);
}

int CSerialPort::OpenQuietly(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                             int stopBits, int flow, int overlapped) {
    return OpenLine(name, baudRate, parity, byteSize, stopBits, flow, overlapped, false);
}

int CSerialPort::OpenLine(const CByteString& name, uint32_t baudRate, int parity, int byteSize,
                          int stopBits, int flow, int overlapped, bool report) {
    Close();
    CByteString path;
    if (!SerialDevicePath(name, path)) {
        if (report)
            ReportFailure(SP_OPEN_FAILED_TEXT, name, ENOENT);
        return 0;
    }
    const int fd = RetryOnInterrupt(
        [&] { return ::open(path.Text(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        if (report)
            ReportFailure(SP_OPEN_FAILED_TEXT, name, errno);
        return 0;
    }
    // The original opens the port without sharing. An exclusive lock on the device keeps
    // a second opener out (here, or any program that locks its tty the same way).
    if (RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        if (report)
            ReportFailure(SP_OPEN_FAILED_TEXT, name, error);
        return 0;
    }
    fd_ = fd;
    overlapped_ = overlapped;
    termios line{};
    int error = 0;
    if (::tcgetattr(fd_, &line) != 0) {
        error = errno;
    } else if (!ApplySerialLine(line, baudRate, parity, byteSize, stopBits, flow)) {
        error = EINVAL;
    } else if (RetryOnInterrupt([&] { return ::tcsetattr(fd_, TCSANOW, &line); }) != 0) {
        error = errno;
    }
    if (error != 0) {
        if (report)
            ReportFailure(SP_SET_PARAM_FAILED_TEXT, name, error);
        Close();
        return 0;
    }
    portName_.Clear();
    portName_.Append(name.Text(), name.Length());
    return 1;
}

void CSerialPort::Close() {
    portName_.Clear();
    overlapped_ = 0;
    gone_ = 0;
    timeouts_ = SerialTimeouts{};
    if (fd_ >= 0) {
        ::close(fd_);  // never retried: the descriptor is gone whatever close says
        fd_ = -1;
    }
}

int CSerialPort::SetTimeouts(const SerialTimeouts* timeouts) {
    if (fd_ < 0 || timeouts == nullptr)
        return 0;
    timeouts_ = *timeouts;
    return 1;
}

int CSerialPort::WaitReadable(int milliseconds) const {
    pollfd entry{fd_, POLLIN, 0};
    const int ready = RetryOnInterrupt([&] { return ::poll(&entry, 1, milliseconds); });
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    // A hung-up line reports POLLIN beside POLLHUP, so the hang-up bits decide.
    const short gone = POLLHUP | POLLERR | POLLNVAL;
    return (entry.revents & gone) != 0 ? 2 : 1;
}

int CSerialPort::TakeArrived(char* into, int room) {
    const ssize_t n =
        RetryOnInterrupt([&] { return ::read(fd_, into, static_cast<size_t>(room)); });
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    // An unplugged device fails its reads with one of these.
    if (errno == EIO || errno == ENODEV || errno == ENXIO)
        gone_ = 1;
    return -1;
}

int CSerialPort::AwaitInput(int milliseconds, bool& hangUpSeen) {
    if (hangUpSeen) {
        gone_ = 1;
        // Nothing will come; behave as a silent line, so a caller polling a dead port
        // keeps its pace instead of spinning. Without a time limit there is no silence to
        // wait out, and the read ends now.
        if (milliseconds > 0)
            RetryOnInterrupt([&] { return ::poll(nullptr, 0, milliseconds); });
        return 0;
    }
    if (milliseconds == 0)
        return 0;
    const int ready = WaitReadable(milliseconds);
    if (ready < 0)
        return -1;
    if (ready == 2)
        hangUpSeen = true;
    return 1;
}

int CSerialPort::Read(char* buffer, int count) {
    if (fd_ < 0 || buffer == nullptr || count < 0 || overlapped_)
        return -1;
    const Clock::time_point start = Clock::now();
    const SReadLimits limits = ReadLimitsFor(timeouts_, count, start);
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
        const int n = TakeArrived(buffer + got, count - got);
        if (n > 0) {
            got += n;
            lastByte = Clock::now();
            if (limits.firstByteOnly)
                break;
            continue;
        }
        if (n == 0 && limits.atOnce) {
            if (WaitReadable(0) == 2)
                gone_ = 1;
            break;
        }
        const int more = n < 0 ? -1 : AwaitInput(limits.WaitAfter(got, lastByte), hangUpSeen);
        if (more == 0)
            break;
        if (more < 0) {
            if (got > 0)
                break;
            return -1;
        }
    }
    buffer[got] = 0;
    return got;
}
