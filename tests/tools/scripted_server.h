// CScriptedServer: a small loopback server for the load generator's tests. One thread per
// connection; each receive of at most 1024 bytes is one request, answered as the test's
// script says for that request's number (1-based, over all connections). Start and Stop
// on the test's thread; the counts may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_string.h"
#include "foundation/tcp_socket.h"

enum class EAnswer {
    Ok,      // "OK"
    Wrong,   // "NO"
    Split,   // "O", a short pause, "K"
    Extra,   // "OKOK"
    Close,   // no answer; the connection is closed
    Silent,  // no answer; the connection stays open
};

class CScriptedServer {
  public:
    using TScript = std::function<EAnswer(uint64_t request)>;

    explicit CScriptedServer(TScript script) : script_(std::move(script)) {}
    ~CScriptedServer() { Stop(); }

    // 1 when listening on 127.0.0.1 at Port().
    int Start() {
        if (!listener_.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP)) {
            return 0;
        }
        listener_.SetBlocking(0);
        acceptor_ = std::thread([this] { Accept(); });
        return 1;
    }

    uint16_t Port() const { return listener_.LocalPort(); }

    // Ends every connection and the listener; waits for their threads. Bounded: each
    // thread polls at most 100 ms at a time.
    void Stop() {
        stopping_.store(true);
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& c : connections_) {
            c.channel->GetSocket()->Shutdown();
        }
        for (auto& c : connections_) {
            if (c.worker.joinable()) {
                c.worker.join();
            }
        }
        connections_.clear();
        listener_.Close();
    }

    // Every request as received, in arrival order.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    uint64_t RequestCount() const { return requestCount_.load(); }
    uint64_t OkSent() const { return okSent_.load(); }
    uint64_t Accepted() const { return accepted_.load(); }

  private:
    struct SConnection {
        std::unique_ptr<CTcpChannel> channel;
        std::thread worker;
    };

    void Accept() {
        for (int round = 0; !stopping_.load() && round < 100000; ++round) {
            int readable = 0;
            if (!listener_.WaitReadable(50, &readable, nullptr)) {
                return;
            }
            CTcpSocket* socket = nullptr;
            if (!readable || !listener_.Accept(&socket)) {
                continue;
            }
            accepted_.fetch_add(1);
            std::lock_guard<std::mutex> hold(lock_);
            SConnection& c = connections_.emplace_back();
            c.channel = std::make_unique<CTcpChannel>();
            c.channel->Attach(socket);
            c.worker = std::thread([this, channel = c.channel.get()] { Serve(*channel); });
        }
    }

    int Send(CTcpChannel& channel, const char* text) {
        CByteString bytes(text);
        return channel.Send(bytes, bytes.Length());
    }

    void Serve(CTcpChannel& channel) {
        CTcpSocket* socket = channel.GetSocket();
        // Two minutes at most: no test runs that long.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!stopping_.load() && std::chrono::steady_clock::now() < end) {
            int readable = 0;
            if (!socket->WaitReadable(100, &readable, nullptr)) {
                return;
            }
            if (!readable) {
                continue;
            }
            CByteString request;
            if (!channel.Receive(request, 1024, 1)) {
                return;  // closed by the peer
            }
            const uint64_t number = requestCount_.fetch_add(1) + 1;
            {
                std::lock_guard<std::mutex> hold(lock_);
                requests_.emplace_back(request.Text(), request.Length());
            }
            switch (script_(number)) {
                case EAnswer::Ok:
                    if (Send(channel, "OK")) {
                        okSent_.fetch_add(1);
                    }
                    break;
                case EAnswer::Wrong:
                    Send(channel, "NO");
                    break;
                case EAnswer::Split:
                    if (Send(channel, "O")) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        if (Send(channel, "K")) {
                            okSent_.fetch_add(1);
                        }
                    }
                    break;
                case EAnswer::Extra:
                    Send(channel, "OKOK");
                    break;
                case EAnswer::Close:
                    socket->Shutdown();
                    return;
                case EAnswer::Silent:
                    break;
            }
        }
    }

    TScript script_;
    CTcpSocket listener_{1};
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::list<SConnection> connections_;  // guarded by lock_
    std::vector<std::string> requests_;   // guarded by lock_
    std::atomic<uint64_t> requestCount_{0};
    std::atomic<uint64_t> okSent_{0};
    std::atomic<uint64_t> accepted_{0};
};
