// What CTcpSocket needs from the system: the socket calls, each named by what it does, with
// the system's error number left where SocketError reads it (errno; WSAGetLastError on
// Windows). One implementation per platform (port/posix, port/win); only the foundation
// includes this. Handles are ints (TS_INVALID_SOCKET for none) on both: a Winsock SOCKET
// is a kernel handle, which fits. No state of its own: any thread, as the owner allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace port {

// The calling thread's last socket error number, and setting it.
int SocketError();
void SetSocketError(int code);
// The numbers of the failures the socket layer finds itself.
enum ESocketFailure { SF_BAD_ADDRESS, SF_NO_HOST, SF_TIMED_OUT };
void SetSocketFailure(ESocketFailure failure);
// 1 when error (a SocketError) means that the address and port are bound by another socket.
int IsAddressInUse(int error);

// Prepares the process for sockets (on Linux: a write to a peer that has gone fails rather
// than ending the program). 0 when ready, else the system's error number.
int StartSockets();
void StopSockets();  // once per StartSockets, at the end

// A new socket that a started program does not inherit; TS_INVALID_SOCKET on failure.
int CreateSocket(short family, short type, short protocol);
void CloseSocket(int socket);  // never retried: the number is gone
// A dotted IPv4 text as an address in network order; 1 when it is one.
int ParseAddress(const char* text, uint32_t* address);
// The first IPv4 address that the system's name lookup gives for host. 1 on success.
int LookUpHostName(const char* host, uint32_t* address);
// Lets a listener bind again at once after a restart, while a port held by a live
// listener still fails. 1 on success.
int AllowRebind(int socket);
int BindSocket(int socket, short family, uint32_t address, uint16_t port);  // 1 on success
int ListenSocket(int socket, int backlog);                                  // 1 on success
// Connects within limitMs (SF_TIMED_OUT after it); the socket is blocking afterwards.
// 1 on success, 0 with the error set.
int ConnectSocket(int socket, short family, uint32_t address, uint16_t port, int limitMs);
// The send (send nonzero) or receive time-out in milliseconds; 1 on success.
int SetSocketTimeout(int socket, int send, int ms);
// The send time-out in milliseconds; 0 when none is set or it cannot be read.
int SendTimeoutMs(int socket);
// A new blocking socket for the next pending connection; TS_INVALID_SOCKET when none.
int AcceptSocket(int listener);
// Before a send: on Windows, where a send cannot be made non-blocking by itself, a blocking
// socket waits for room up to its send time-out, which becomes limitMs where none is set.
// Nothing on Linux, where SendSome never waits.
void BoundSendWait(int socket, int limitMs);
// Sends what the socket takes of length bytes: the count, or -1 with the error set
// (SendWouldBlock tells whether the socket was full).
int64_t SendSome(int socket, const char* data, size_t length);
int SendWouldBlock();  // 1 when the last SendSome failed because the socket was full
// 1 where SendSome never waits on a blocking socket (Linux); 0 where it may (Windows).
int SendNeverWaits();
// One receive of at most size bytes: the count (0: the peer closed), or -1.
int64_t ReceiveSome(int socket, char* buffer, size_t size);
// Bytes that can be read at once; 1 with *count set, 0 when the query fails.
int BytesReadable(int socket, uint32_t* count);

// Bits of PollSocket.
enum { PS_READ = 1, PS_WRITE = 2, PS_HANGUP = 4, PS_ERROR = 8, PS_INVALID = 16 };
// Waits up to timeoutMs (negative: without limit) for what wanted names (PS_READ: data,
// urgent data or a connection; PS_WRITE: room). The bits seen (0 after the time-out), or
// -1 when the wait failed.
int PollSocket(int socket, int wanted, int timeoutMs);
int ShutdownSocket(int socket);                   // both directions; 1 on success
int SetSocketBlocking(int socket, int blocking);  // 1 on success
uint16_t SocketLocalPort(int socket);             // 0 when unknown
// The connected peer's IPv4 address in network order; 1 when known.
int SocketPeerAddress(int socket, uint32_t* address);

}  // namespace port
