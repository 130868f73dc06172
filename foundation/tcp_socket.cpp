// CTcpSocket, ReportSocketError and CWinsockStartup: the socket layer's own rules over the
// system's socket calls, which are all made in port/<platform>/tcp_socket.cpp (and in the
// wake event's for the listener's wait).
#include "foundation/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "foundation/deadline.h"
#include "foundation/log_line.h"
#include "foundation/port/tcp_socket_port.h"
#include "foundation/process.h"
#include "foundation/system_error.h"

namespace {

// Any local interface, in network order.
constexpr uint32_t kAnyAddress = 0;

// Atomic because any thread may report while another swaps the observer. ReportWithCode loads it
// once into a local, so a swap to null between the test and the call cannot lead to a call through
// null.
std::atomic<TSocketErrorObserver> g_socketErrorObserver{nullptr};

// Takes the error number as an argument, so a caller can save it before cleanup that might
// overwrite the system's value. The constant 0 lets failing methods return this call directly.
int ReportWithCode(const char* text, int systemError) {
    if (TSocketErrorObserver observer = g_socketErrorObserver.load()) {
        observer(text, systemError);
        return 0;
    }
    // One write, so lines of several threads do not interleave.
    const CByteString reason = systemError ? SystemErrorText(systemError) : CByteString();
    char line[512];
    int n = std::snprintf(line, sizeof line, "tarvex: %s %s\n", text ? text : "", reason.Text());
    // snprintf returns the length the full text would have had, not what fitted: for 600
    // characters n is 600 while line holds 511 and the terminator. The cap keeps the write inside
    // the buffer.
    if (n > 0)
        WriteLogLine(line, std::min<size_t>(n, sizeof line - 1));
    return 0;
}

// The first IPv4 address of host: its name first, then a dotted address as it stands (it
// needs no reverse lookup to be reachable). 1 on success.
int ResolveHost(const char* host, uint32_t* address) {
    return port::LookUpHostName(host, address) || port::ParseAddress(host, address) ? 1 : 0;
}

}  // namespace

int ReportSocketError(const char* text) {
    return ReportWithCode(text, port::SocketError());
}

TSocketErrorObserver SetSocketErrorObserver(TSocketErrorObserver observer) {
    return g_socketErrorObserver.exchange(observer);
}

CWinsockStartup::CWinsockStartup() {
    // The program carries on: every later socket operation fails through its own path.
    if (const int error = port::StartSockets())
        ReportWithCode("WSAStartup failed. Error:", error);
}

CWinsockStartup::~CWinsockStartup() {
    port::StopSockets();
}

CTcpSocket::CTcpSocket(int role) : handle_(TS_INVALID_SOCKET), role_(role) {}

CTcpSocket::~CTcpSocket() {
    Close();
}

// The error number is read before Close, whose system call may replace it. It is kept for
// OpenError and passed on explicitly, so the report names the failed step and not the closing.
int CTcpSocket::Fail(const char* text) {
    int error = port::SocketError();
    openError_ = error;
    Close();
    return ReportWithCode(text, error);
}

// The port number is portNumber here: port:: is the system's side.
int CTcpSocket::Open(uint16_t portNumber, const char* address, short family, short type,
                     short protocol, int connectLimitMs) {
    int handle = port::CreateSocket(family, type, protocol);
    // Nothing has been stored yet, so there is no handle to close and Fail is not needed;
    // openError_ is set here instead.
    if (handle == TS_INVALID_SOCKET) {
        openError_ = port::SocketError();
        return ReportSocketError("Allocating socket failed. Error:");
    }
    // Stored before the role's own steps, because they work on handle_ and Fail closes whatever is
    // stored there.
    handle_.store(handle);
    if (role_)
        return OpenListener(portNumber, address, family);
    return OpenClient(portNumber, address, family, connectLimitMs);
}

int CTcpSocket::OpenListener(uint16_t portNumber, const char* address, short family) {
    uint32_t where = kAnyAddress;
    if (address && !port::ParseAddress(address, &where)) {
        // A text that does not parse need not leave a system error behind, so one is set for Fail
        // to pick up; otherwise it could report an older, unrelated number.
        port::SetSocketFailure(port::SF_BAD_ADDRESS);
        return Fail("Binding socket failed. Error:");
    }
    // A restarted collector binds again at once; a port held by a live listener fails.
    port::AllowRebind(handle_.load());
    // Address reuse has to be set before the bind, since the bind is where the system decides
    // whether the port may be taken.
    if (!port::BindSocket(handle_.load(), family, where, portNumber))
        return Fail("Binding socket failed. Error:");
    if (!port::ListenSocket(handle_.load(), TS_LISTEN_BACKLOG))
        return Fail("Listening to the client failed. Error:");
    return 1;
}

int CTcpSocket::SetBacklog(int backlog) {
    // Listens again on the same handle with the new length. The role test keeps a client socket
    // from being turned into a listener.
    if (!role_ || !IsOpen() || !port::ListenSocket(handle_.load(), backlog))
        return 0;
    return 1;
}

int CTcpSocket::OpenClient(uint16_t portNumber, const char* address, short family,
                           int connectLimitMs) {
    // Open has already created the handle, so it must be closed here. This path reports nothing
    // and leaves openError_ as it was.
    if (!address) {
        Close();
        return 0;
    }
    uint32_t where = 0;
    if (!ResolveHost(address, &where)) {
        port::SetSocketFailure(port::SF_NO_HOST);
        return Fail("Unable to get the host name. Error:");
    }
    // For example, 500 is used as given, while 0 or -1 becomes 3000.
    const int limitMs = connectLimitMs > 0 ? connectLimitMs : TS_CONNECT_LIMIT_MS;
    if (!port::ConnectSocket(handle_.load(), family, where, portNumber, limitMs))
        return Fail("Connecting to the server failed. Error:");
    return 1;
}

int CTcpSocket::SetTimeouts(int receiveTimeoutMs, int sendTimeoutMs) {
    if (!IsOpen())
        return 0;
    if (sendTimeoutMs > 0 && !port::SetSocketTimeout(handle_.load(), 1, sendTimeoutMs))
        return ReportSocketError("setsockopt. Error:");
    // When this second setting fails, the send time-out set above stays in force although the
    // result is 0.
    if (receiveTimeoutMs > 0 && !port::SetSocketTimeout(handle_.load(), 0, receiveTimeoutMs))
        return ReportSocketError("setsockopt. Error:");
    return 1;
}

int CTcpSocket::Close() {
    // Taking the handle and marking the socket closed is one atomic step, so a second Close, such
    // as the destructor's after Fail, finds nothing and cannot close a number the system has since
    // reused.
    int handle = handle_.exchange(TS_INVALID_SOCKET);
    if (handle != TS_INVALID_SOCKET)
        port::CloseSocket(handle);
    return 1;
}

int CTcpSocket::Attach(int handle) {
    if (IsOpen())
        return 0;
    handle_.store(handle);
    return 1;
}

int CTcpSocket::GetHandle(int* handle) const {
    if (handle)
        *handle = handle_.load();
    return IsOpen();
}

uint16_t CTcpSocket::LocalPort() const {
    if (!IsOpen())
        return 0;
    return port::SocketLocalPort(handle_.load());
}

int CTcpSocket::PeerAddress(CByteString& text) const {
    text.Clear();
    uint32_t address = 0;
    if (!IsOpen() || !port::SocketPeerAddress(handle_.load(), &address))
        return 0;
    // Network order: the first byte in memory is the first number of the text.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    text.AppendText(dotted);
    return 1;
}

int CTcpSocket::Accept(CTcpSocket** accepted) {
    if (!IsOpen() || !accepted) {
        errno = EBADF;
        return 0;
    }
    *accepted = nullptr;
    int handle = port::AcceptSocket(handle_.load());
    if (handle == TS_INVALID_SOCKET)
        return 0;  // errno as the accept left it
    // Role 0 also means that a CTcpChannel owning this socket may replace it in Connect, which
    // refuses only listeners.
    auto* socket = new CTcpSocket(0);
    socket->Attach(handle);
    *accepted = socket;
    return socket->IsOpen();
}

int CTcpSocket::SendLimitMs() const {
    const int ms = port::SendTimeoutMs(handle_.load());
    return ms > 0 ? ms : TS_SEND_LIMIT_MS;
}

int CTcpSocket::CanSendNow() {
    return port::SendNeverWaits();
}

int64_t CTcpSocket::SendNow(const void* data, uint32_t length) const {
    if (!IsOpen() || !data || !port::SendNeverWaits())
        return -1;
    const int64_t n = port::SendSome(handle_.load(), static_cast<const char*>(data), length);
    // A full socket gives 0 and any other failure -1. A positive count may be less than length;
    // the caller has to deal with the rest.
    return n >= 0 ? n : port::SendWouldBlock() ? 0 : -1;
}

int CTcpSocket::Send(const void* data, uint32_t length, uint32_t chunk) {
    if (!IsOpen() || !data || chunk == 0)
        return 0;
    const char* bytes = static_cast<const char*>(data);
    chunk = std::min(chunk, length);
    uint32_t sent = 0;
    // Set when the socket is first found full; any progress starts the wait afresh.
    std::chrono::steady_clock::time_point deadline{};
    bool waiting = false;
    if (length > 0)
        port::BoundSendWait(handle_.load(), TS_SEND_LIMIT_MS);
    while (sent < length) {
        // With length 10 and chunk 4 the pieces are 4, 4 and 2. If the first call takes only 3
        // bytes, the next starts at offset 3 and again offers 4.
        size_t piece = std::min(chunk, length - sent);
        int64_t n = port::SendSome(handle_.load(), bytes + sent, piece);
        if (n >= 0) {
            sent += static_cast<uint32_t>(n);
            waiting = false;
            continue;
        }
        if (!port::SendWouldBlock())
            return ReportSocketError("Sending data to the client failed. Error:");
        // The deadline is set once per stall, not once per poll. With a limit of 2000 ms, a
        // wake-up after 500 ms that still finds no room leaves about 1500 ms, so wake-ups without
        // progress cannot prolong the wait.
        if (!waiting) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendLimitMs());
            waiting = true;
        }
        int left = MillisecondsUntil(deadline);
        if (left == 0) {
            // The last system error here is only "would block", so the time-out is set as the
            // error to be reported.
            port::SetSocketFailure(port::SF_TIMED_OUT);
            return ReportSocketError("Sending data to the client failed. Error:");
        }
        // Only a failed poll ends the send. After readiness or a time-out the loop tries the send
        // once more, and that try or the deadline decides.
        if (port::PollSocket(handle_.load(), port::PS_WRITE, left) < 0)
            return ReportSocketError("Sending data to the client failed. Error:");
    }
    return 1;
}

int CTcpSocket::Receive(char** buffer, uint32_t* count, uint32_t size, int poll) {
    if (!IsOpen() || size == 0 || !buffer || !count)
        return 0;
    *count = 0;
    *buffer = nullptr;
    if (poll) {
        // A connection the peer has closed also has no bytes waiting, so a polling caller gets the
        // same 0 as for an idle one.
        uint32_t waiting = 0;
        if (!BytesWaiting(&waiting) || waiting == 0)
            return 0;
    }
    char* block = new char[size];
    int64_t n = port::ReceiveSome(handle_.load(), block, size);
    if (n <= 0) {
        // Read before delete[], which might change the system's error value.
        int error = port::SocketError();
        delete[] block;
        if (n < 0)
            return ReportWithCode("No data is received, recv failed. Error:", error);
        return 0;  // the peer closed the connection
    }
    *buffer = block;
    *count = static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int CTcpSocket::BytesWaiting(uint32_t* count) const {
    if (!IsOpen() || !count)
        return 0;
    return port::BytesReadable(handle_.load(), count);
}

int CTcpSocket::WaitReadable(int timeoutMs, int* readable, int* failed) const {
    if (readable)
        *readable = 0;
    if (failed)
        *failed = 0;
    if (!IsOpen())
        return 0;
    // A time-out gives 0 here, which leads to a result of 1 with both flags 0; only a negative
    // value counts as a failed wait.
    const int seen = port::PollSocket(handle_.load(), port::PS_READ, timeoutMs);
    if (seen < 0)
        return 0;
    // As a select would: a hang-up or error reads as readable (with nothing waiting).
    if (readable)
        *readable = (seen & (port::PS_READ | port::PS_HANGUP | port::PS_ERROR)) ? 1 : 0;
    // An error sets both flags, a hang-up alone only readable, and an invalid handle only failed.
    if (failed)
        *failed = (seen & (port::PS_ERROR | port::PS_INVALID)) ? 1 : 0;
    return 1;
}

int CTcpSocket::Shutdown() {
    // Loaded once, so the test and the call use the same number even if handle_ changes between
    // them. The handle stays stored, and Close must still release it.
    int handle = handle_.load();
    if (handle == TS_INVALID_SOCKET)
        return 0;
    port::ShutdownSocket(handle);
    return 1;
}

// In non-blocking mode Send still waits for room through its own poll loop, but Receive without
// poll reports an empty socket as a failed receive.
int CTcpSocket::SetBlocking(int blocking) {
    int handle = handle_.load();
    if (handle == TS_INVALID_SOCKET)
        return 0;
    return port::SetSocketBlocking(handle, blocking);
}

// Works on a saved number instead of the current error, so OpenError can be judged after other
// calls have changed the system's value.
int IsPortInUse(int systemError) {
    return port::IsAddressInUse(systemError);
}

// Applies the same step OpenListener takes, so it too belongs before the handle is bound. The
// handle is not stored here and remains the caller's to close.
int AllowListenerRebind(int handle) {
    return port::AllowRebind(handle);
}
