// The load generator's own system calls: non-blocking TCP client sockets, an epoll set,
// name resolution and the open-file limit (a worker's wake-up is the foundation's
// CWakeEvent). Plain functions and one small owner; each descriptor is used by one worker
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/socket.h>

// Resolved peer address for connects.
struct SPeerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Resolves host (a name or a numeric IPv4/IPv6 address) and port. 1 on success; 0 with the
// resolver's text in failure.
int ResolvePeer(const std::string& host, uint16_t port, SPeerAddress& peer, std::string& failure);

// Raises the soft open-file limit to the hard limit, so that thousands of connections fit.
// Returns the soft limit in force afterwards (0 when it cannot be read).
uint64_t RaiseDescriptorLimit();

// Results of StartConnect.
constexpr int LS_CONNECT_FAILED = 0;
constexpr int LS_CONNECTED = 1;
constexpr int LS_CONNECT_PENDING = 2;

// Makes a non-blocking, no-delay TCP socket and starts connecting it to peer. *fd is the
// socket for LS_CONNECTED and LS_CONNECT_PENDING, -1 for LS_CONNECT_FAILED (errno kept).
int StartConnect(const SPeerAddress& peer, int* fd);
// After a pending connect became writable: 1 when connected; 0 when the connect failed,
// with errno set to its error.
int FinishConnect(int fd);

// Non-blocking send/receive. >= 0: bytes moved (receive 0: the peer closed); -1 with
// *wouldBlock set when the socket is full/empty, clear on a real failure.
long SendSome(int fd, const void* data, size_t length, bool* wouldBlock);
long ReceiveSome(int fd, void* data, size_t length, bool* wouldBlock);
void CloseSocket(int fd);  // never retried: a retry could close a reused number

// An epoll set. 0 from the operations on failure (errno kept).
class CEpollSet {
  public:
    static constexpr uint32_t ES_READ = 1;
    static constexpr uint32_t ES_WRITE = 2;

    CEpollSet();
    ~CEpollSet();
    CEpollSet(const CEpollSet&) = delete;
    CEpollSet& operator=(const CEpollSet&) = delete;

    int IsOpen() const { return fd_ >= 0 ? 1 : 0; }
    int Add(int fd, uint32_t interest, uint64_t tag);
    int Modify(int fd, uint32_t interest, uint64_t tag);
    int Remove(int fd);

    struct SEvent {
        uint64_t tag;
        bool readable;  // also set on hang-up and error, so the reader sees them
        bool writable;
    };
    // Waits up to timeoutMs; returns the number of events put into events (0 on time-out
    // or interruption), -1 on failure.
    int Wait(SEvent* events, int capacity, int timeoutMs);

  private:
    int fd_;
};
