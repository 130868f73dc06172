// TCP sockets: CTcpSocket wraps one socket (listener or client role), CTcpChannel owns one
// CTcpSocket and sends from / receives into CByteStrings, CWinsockStartup prepares the
// process for sockets. Neither class locks: each socket or channel is used by one thread at
// a time, except Shutdown, which any thread may call to wake the socket's user, and SendNow,
// by which another thread may answer while the user waits.
// Every failure hands a fixed English text to ReportSocketError and returns 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/byte_string.h"

// Values of the system's socket constants that the programs pass to Open.
constexpr short TS_AF_INET = 2;
constexpr short TS_SOCK_STREAM = 1;
constexpr short TS_IPPROTO_TCP = 6;
constexpr int TS_INVALID_SOCKET = -1;
constexpr int TS_LISTEN_BACKLOG = 10;
// A client connect gives up after this long unless Open is given its own limit.
constexpr int TS_CONNECT_LIMIT_MS = 3000;
// A send whose socket takes no byte for the socket's send time-out gives up; this long
// when no send time-out is set.
constexpr int TS_SEND_LIMIT_MS = 2000;

// The socket layer's one report hook: writes text and the system's error text (errno at
// the time of the call; on Windows WSAGetLastError) as one line to standard error, or hands both to
// the observer installed with SetSocketErrorObserver. Always returns 0. Any thread.
int ReportSocketError(const char* text);

// Replaces the standard-error line (null restores it). The observer runs on the reporting
// thread and must be thread-safe. Returns the observer installed before.
using TSocketErrorObserver = void (*)(const char* text, int systemError);
TSocketErrorObserver SetSocketErrorObserver(TSocketErrorObserver observer);

// One static object per program, constructed before any socket is used: a write to a peer
// that has gone must fail with an error rather than end the program (SIGPIPE ignored). On
// Windows it starts Winsock 2.2 (a failure is reported as "WSAStartup failed. Error:" and
// the program carries on, its socket calls then failing) and cleans it up at the end.
class CWinsockStartup {
  public:
    CWinsockStartup();
    ~CWinsockStartup();
};

class CTcpSocket {
  public:
    // role nonzero: listener (Open binds and listens); 0: client (Open resolves, connects).
    explicit CTcpSocket(int role);
    virtual ~CTcpSocket();  // Close
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Listener: binds to address (a dotted IPv4 text; null: all interfaces) and port (0:
    // a free port, see LocalPort), with address reuse, and listens (backlog 10). A port
    // that a live listener holds fails. Client: address is a host name, else a dotted
    // address; connects within connectLimitMs (<= 0: TS_CONNECT_LIMIT_MS); the socket is
    // blocking afterwards. 1 on success; 0 on failure with the socket closed and the text
    // reported. REQUIRES: the socket is closed.
    int Open(uint16_t port, const char* address, short family, short type, short protocol,
             int connectLimitMs = 0);
    // The system's error number of the last Open that failed (0: none yet), for a caller
    // that says more than the reported line, e.g. whether a port is in use (IsPortInUse).
    int OpenError() const { return openError_; }
    // Listener: sets the length of the queue of connections not yet accepted (the
    // system caps it at its own limit). 0 when not a listening socket.
    int SetBacklog(int backlog);
    // Milliseconds; a value <= 0 leaves that time-out unchanged. The send time-out is set
    // first. 0 when not open or a setting fails ("setsockopt. Error:").
    int SetTimeouts(int receiveTimeoutMs, int sendTimeoutMs);
    int Close();  // always 1
    int IsOpen() const { return handle_.load() != TS_INVALID_SOCKET ? 1 : 0; }
    int GetRole() const { return role_; }
    // Takes over handle; 0 (and handle untouched) when this socket is already open.
    int Attach(int handle);
    // Writes the handle (TS_INVALID_SOCKET when closed) and returns IsOpen.
    int GetHandle(int* handle) const;
    // The bound local port (the one chosen for port 0); 0 when not open or unknown.
    uint16_t LocalPort() const;
    // The connected peer's address as dotted IPv4 text ("192.168.1.20") into text; 1 when
    // known, 0 (text emptied) when not open, not connected or not IPv4.
    int PeerAddress(CByteString& text) const;
    // 1 with *accepted a new client-role socket that the caller owns; 0 with it null when
    // closed or nothing could be accepted (not reported), errno then saying why (EAGAIN:
    // nothing pending; EMFILE or ENFILE: out of file descriptors; EBADF: closed), on
    // Windows too (taken from the socket error).
    int Accept(CTcpSocket** accepted);
    // Sends length bytes, at most chunk bytes per system call; partial sends continue.
    // A socket that stays full, taking no byte for the send time-out (TS_SEND_LIMIT_MS
    // when none is set), fails the send: a peer that stops reading cannot hold the caller.
    // (On Windows a blocking socket without a send time-out keeps TS_SEND_LIMIT_MS as its
    // own from the first send on: the system waits for room within a send there.)
    // 1 when all were sent (length 0: 1); 0 when closed, data null, chunk 0, or failure
    // ("Sending data to the client failed. Error:"); bytes already sent stay sent.
    int Send(const void* data, uint32_t length, uint32_t chunk);
    // Sends what the socket takes of length bytes at once, never waiting and reporting
    // nothing: the count sent (0 when it is full), -1 when closed or on failure, and -1
    // always where a send cannot be kept from waiting (CanSendNow 0). Any thread, also while
    // another waits on the socket or sends on it.
    int64_t SendNow(const void* data, uint32_t length) const;
    // 1 where SendNow can send (Linux); 0 on Windows, where a blocking socket's send waits.
    static int CanSendNow();
    // One receive of at most size bytes into a new char[size] block (*buffer, freed by
    // the caller with delete[]); returns and stores the count. With poll nonzero it does
    // not wait: nothing waiting gives 0 at once. 0 with *buffer null and *count 0 when
    // nothing came: closed, size 0, null places, peer closed, or failure/time-out
    // ("No data is received, recv failed. Error:"). The socket stays open.
    int Receive(char** buffer, uint32_t* count, uint32_t size, int poll);
    // Bytes that can be read at once; 1 with *count set, 0 when closed or the query fails.
    int BytesWaiting(uint32_t* count) const;
    // Waits up to timeoutMs for the socket to be readable; *readable and *failed (either
    // may be null) tell what it saw (failed: error or hang-up). 1 when the wait worked
    // (also on time-out), 0 when closed or the wait failed.
    int WaitReadable(int timeoutMs, int* readable, int* failed) const;
    // Ends both directions without closing the handle: a thread waiting on or reading the
    // socket wakes up and sees the connection ended (on Windows its wait or receive is
    // cancelled to that end; a later wait does not see the end). Any thread; 1 when open,
    // else 0.
    int Shutdown();
    // Puts the socket into (blocking 0) or out of non-blocking mode. A listener polled by
    // its owner is made non-blocking, so an Accept after a caller that gave up returns 0
    // instead of waiting. Sockets made by Accept are blocking. 1 on success, 0 otherwise.
    int SetBlocking(int blocking);

  private:
    int OpenListener(uint16_t port, const char* address, short family);
    int OpenClient(uint16_t port, const char* address, short family, int connectLimitMs);
    int Fail(const char* text);  // closes, reports, 0
    int SendLimitMs() const;

    // Atomic because Shutdown and IsOpen may read it on another thread; the owner still
    // keeps those calls from overlapping Close (a reused number must not be shut down).
    std::atomic<int> handle_;
    const int role_;
    int openError_ = 0;  // the owner's
};

// 1 when systemError (a CTcpSocket's OpenError) says that another socket holds the port.
int IsPortInUse(int systemError);
// Gives a listening socket that another library makes (its system handle) the listeners'
// own rule: it binds again at once past connections in TIME_WAIT, and a port that a live
// listener holds stays refused. 1 on success.
int AllowListenerRebind(int handle);

class CTcpChannel {
  public:
    CTcpChannel();
    virtual ~CTcpChannel();  // DropSocket
    CTcpChannel(const CTcpChannel&) = delete;
    CTcpChannel& operator=(const CTcpChannel&) = delete;

    // Takes ownership of socket (any role); drops the one held. 0 for null.
    int Attach(CTcpSocket* socket);
    void DropSocket();  // closes and deletes the owned socket
    CTcpSocket* GetSocket() const { return socket_; }
    int Close();  // always 1; the socket stays owned
    // 0 when no socket or text is empty. Sends text; on success text is emptied and 1
    // returned, on failure 0 with text unchanged.
    int Send(CByteString& text, uint32_t chunk);
    // Appends what one socket Receive gives to into; 1 when bytes came, else 0.
    int Receive(CByteString& into, uint32_t size, int poll);
    // 0 (keeping the socket) when the held socket is a listener. Otherwise replaces the
    // held socket with a new client socket, keeps it even if its Open fails, and returns
    // that Open's result.
    int Connect(uint16_t port, const char* host, short family, short type, short protocol,
                int connectLimitMs = 0);

  private:
    CTcpSocket* socket_;  // owned; null when none
};
