// The reference server of the throughput bench: answers "OK" to every receive and stores
// nothing, with the collector's socket pattern (one thread per connection, a 1-second
// readable wait, while bytes wait one receive of at most 1024 bytes and "OK" sent back).
// It shows what the machine gives for the network part alone. Ends on SIGINT or SIGTERM
// and prints "reference_server: replies=N connections=N".
//   bench_reference_server [--port P (0: a free one)] [--address A (default 127.0.0.1)]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

#include "process_usage.h"
#include "foundation/byte_string.h"
#include "foundation/tcp_socket.h"

namespace {

constexpr uint32_t RS_MAX_REQUEST = 1024;
constexpr int RS_POLL_MS = 1000;
constexpr int RS_ACCEPT_POLL_MS = 200;

CWinsockStartup theSocketStartup;

std::atomic<bool> g_stopping{false};
std::atomic<uint64_t> g_replies{0};
std::atomic<uint64_t> g_accepted{0};

struct SServed {
    std::unique_ptr<CTcpChannel> channel;
    std::thread worker;
    std::atomic<bool> ended{false};
};

// One terminal's loop, as the collector's connection worker runs it.
void Serve(SServed& served) {
    CTcpSocket* socket = served.channel->GetSocket();
    CByteString reply;
    while (!g_stopping.load(std::memory_order_relaxed)) {
        int readable = 0;
        int failed = 0;
        if (!socket->WaitReadable(RS_POLL_MS, &readable, &failed) || failed) {
            break;
        }
        if (!readable) {
            continue;
        }
        // Readable with nothing waiting: the terminal has closed the connection.
        int handled = 0;
        uint32_t waiting = 0;
        bool go = true;
        while (go && socket->BytesWaiting(&waiting) && waiting > 0) {
            CByteString request;
            served.channel->Receive(request, RS_MAX_REQUEST, 1);
            reply.SetLength(0);
            reply.AppendText("OK");
            if (!served.channel->Send(reply, 2)) {
                go = false;
                break;
            }
            g_replies.fetch_add(1, std::memory_order_relaxed);
            ++handled;
        }
        if (!go || handled == 0) {
            break;
        }
    }
    served.ended.store(true);
}

int ParsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        return 0;
    }
    port = static_cast<uint16_t>(value);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 5050;
    std::string address = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--port" && i + 1 < argc && ParsePort(argv[i + 1], port)) {
            ++i;
        } else if (name == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_reference_server [--port P] [--address A]\n");
            return 2;
        }
    }
    // Only the main thread takes the stop signals: every thread started below inherits
    // this mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CTcpSocket listener(1);
    if (!listener.Open(port, address.c_str(), TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP)) {
        std::fprintf(stderr, "reference_server: cannot listen on %s:%u\n", address.c_str(), port);
        return 1;
    }
    listener.SetBlocking(0);
    std::printf("reference_server: listening on %s:%u\n", address.c_str(), listener.LocalPort());
    std::fflush(stdout);

    std::mutex listLock;
    std::list<SServed> served;  // guarded by listLock
    std::thread acceptor([&] {
        while (!g_stopping.load()) {
            int readable = 0;
            if (!listener.WaitReadable(RS_ACCEPT_POLL_MS, &readable, nullptr)) {
                break;
            }
            std::lock_guard<std::mutex> hold(listLock);
            // Ended workers are joined here, so a long run of short connections stays small.
            for (auto it = served.begin(); it != served.end();) {
                if (it->ended.load()) {
                    it->worker.join();
                    it = served.erase(it);
                } else {
                    ++it;
                }
            }
            CTcpSocket* accepted = nullptr;
            if (!readable || !listener.Accept(&accepted)) {
                continue;
            }
            g_accepted.fetch_add(1);
            SServed& s = served.emplace_back();
            s.channel = std::make_unique<CTcpChannel>();
            s.channel->Attach(accepted);
            s.channel->GetSocket()->SetTimeouts(10, 0);
            s.worker = std::thread(Serve, std::ref(s));
        }
    });

    int signal = 0;
    sigwait(&stopSignals, &signal);
    const std::string usage = ProcessUsageText();
    g_stopping.store(true);
    acceptor.join();
    {
        std::lock_guard<std::mutex> hold(listLock);
        // Wakes every worker at once instead of one poll interval each.
        for (auto& s : served) {
            s.channel->GetSocket()->Shutdown();
        }
    }
    for (auto& s : served) {
        s.worker.join();
    }
    listener.Close();
    std::printf("reference_server: replies=%llu connections=%llu%s\n",
                static_cast<unsigned long long>(g_replies.load()),
                static_cast<unsigned long long>(g_accepted.load()), usage.c_str());
    return 0;
}
