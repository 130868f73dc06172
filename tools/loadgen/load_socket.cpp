/*
 * Gives the workers thin wrappers over the socket and epoll calls that report would-block and
 * failure apart, so one thread can serve many connections. An address resolved once feeds every
 * StartConnect; a pending connect is watched for writing and settled by FinishConnect, after which
 * SendSome and ReceiveSome move the bytes. CEpollSet hands back the caller's tag with each event,
 * which is how a worker finds the connection.
 */
#include "load_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/sys_retry.h"

// Accepts IPv4 and IPv6 but keeps only the first address found; later connects do not fall back to
// another one.
int ResolvePeer(const std::string& host, uint16_t port, SPeerAddress& peer, std::string& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        failure = "cannot resolve " + host + ": " + gai_strerror(rc);
        return 0;
    }
    // sockaddr_storage has room for an address of either family, and the copy must be made before
    // the list is freed.
    std::memcpy(&peer.storage, found->ai_addr, found->ai_addrlen);
    peer.length = found->ai_addrlen;
    freeaddrinfo(found);
    return 1;
}

uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            // Taken over only on success, so after a refused raise the old soft limit is returned.
            // Soft 1024 with hard 4096 gives 4096.
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

int StartConnect(const SPeerAddress& peer, int* fd) {
    *fd = -1;
    // Non-blocking from creation, so that connect cannot stall the worker's other connections.
    const int s =
        socket(peer.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        return LS_CONNECT_FAILED;
    }
    // A terminal's request is one small write; waiting to coalesce it would only add delay.
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int rc = RetryOnInterrupt(
        [&] { return connect(s, reinterpret_cast<const sockaddr*>(&peer.storage), peer.length); });
    if (rc == 0) {
        *fd = s;
        return LS_CONNECTED;
    }
    if (errno == EINPROGRESS) {
        *fd = s;
        return LS_CONNECT_PENDING;
    }
    // close may overwrite errno, and the caller is promised the error from connect.
    const int saved = errno;
    close(s);
    errno = saved;
    return LS_CONNECT_FAILED;
}

// A socket also turns writable when its connect fails; SO_ERROR holds the outcome. Reading it
// clears it, so ask once per connect.
int FinishConnect(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return 0;
    }
    if (error != 0) {
        errno = error;
        return 0;
    }
    return 1;
}

long SendSome(int fd, const void* data, size_t length, bool* wouldBlock) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process. Fewer bytes than asked may be sent; ContinueSend carries on from
    // there.
    const ssize_t n = RetryOnInterrupt([&] { return send(fd, data, length, MSG_NOSIGNAL); });
    *wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return static_cast<long>(n);
}

long ReceiveSome(int fd, void* data, size_t length, bool* wouldBlock) {
    const ssize_t n = RetryOnInterrupt([&] { return recv(fd, data, length, 0); });
    *wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return static_cast<long>(n);
}

void CloseSocket(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

namespace {

// The events are level-triggered: what is left unread is reported again by the next Wait, and
// OnReadable relies on this because it reads at most 64 bytes per event.
uint32_t ToEpoll(uint32_t interest) {
    uint32_t events = 0;
    if (interest & CEpollSet::ES_READ) {
        events |= EPOLLIN | EPOLLRDHUP;
    }
    if (interest & CEpollSet::ES_WRITE) {
        events |= EPOLLOUT;
    }
    return events;
}

}  // namespace

// A failure here shows only through IsOpen, which CLoadWorker::Start checks before it makes the
// thread.
CEpollSet::CEpollSet() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}

CEpollSet::~CEpollSet() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int CEpollSet::Add(int fd, uint32_t interest, uint64_t tag) {
    epoll_event event{};
    event.events = ToEpoll(interest);
    event.data.u64 = tag;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0 ? 1 : 0;
}

// Replaces both interest and tag, so the tag must be passed again even when only the interest
// changes.
int CEpollSet::Modify(int fd, uint32_t interest, uint64_t tag) {
    epoll_event event{};
    event.events = ToEpoll(interest);
    event.data.u64 = tag;
    return epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0 ? 1 : 0;
}

// Call it before closing fd, as CloseConnection does; a closed number can no longer be removed.
int CEpollSet::Remove(int fd) {
    epoll_event event{};
    return epoll_ctl(fd_, EPOLL_CTL_DEL, fd, &event) == 0 ? 1 : 0;
}

int CEpollSet::Wait(SEvent* events, int capacity, int timeoutMs) {
    constexpr int kMax = 256;
    epoll_event raw[kMax];
    // Events beyond the cap are not lost; they stay pending for the next call. capacity must be at
    // least 1, or epoll_wait fails.
    if (capacity > kMax) {
        capacity = kMax;
    }
    const int n = epoll_wait(fd_, raw, capacity, timeoutMs);
    if (n < 0) {
        // A signal only shortens the wait; the caller's loop waits again.
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t e = raw[i].events;
        events[i].tag = raw[i].data.u64;
        events[i].readable = (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        // An error counts as writable too, so a connection stuck in sending meets it in its next
        // send.
        events[i].writable = (e & (EPOLLOUT | EPOLLERR)) != 0;
    }
    return n;
}
