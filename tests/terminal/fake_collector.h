// Test helpers for the terminal: a fresh temporary folder to stand as the executable's
// folder, and a small collector on 127.0.0.1 that records what terminals send and answers
// as the test asks (two bytes, one byte, never, or by hanging up). The collector serves on
// its own thread; its getters may be called from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tcp_socket.h"
#include "tests/support/temp_folder.h"

// A temporary folder (tests/support/temp_folder.h) standing as the executable's folder.
class CTestFolder : public CTempFolder {
  public:
    std::string SettingsFile() const { return Path() + "/settings/Tarvex_Data.$$$"; }

    void WriteSettings(const std::string& bytes) const {
        std::filesystem::create_directories(Path() + "/settings");
        std::ofstream out(SettingsFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string ReadSettings() const { return ReadFileOrMissing(SettingsFile()); }
};

// How the collector answers each request it receives.
enum FcAnswer { FC_ANSWER_OK, FC_ANSWER_ONE_BYTE, FC_ANSWER_NOTHING, FC_HANG_UP };

class CFakeCollector {
  public:
    explicit CFakeCollector(FcAnswer answer) : answer_(answer), listener_(1) {
        if (listener_.Open(0, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP)) {
            port_ = listener_.LocalPort();
            thread_ = std::thread([this] { Serve(); });
        }
        EXPECT_NE(port_, 0) << "the fake collector could not listen";
    }
    ~CFakeCollector() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    CFakeCollector(const CFakeCollector&) = delete;
    CFakeCollector& operator=(const CFakeCollector&) = delete;

    uint16_t Port() const { return port_; }
    int Connections() const { return connections_.load(); }
    std::string Received() const {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    // Waits (bounded by limitMs) until at least count bytes have come in all.
    bool WaitForBytes(size_t count, int limitMs = 5000) const {
        for (int waited = 0; waited < limitMs; waited += 10) {
            if (Received().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Received().size() >= count;
    }

    // Waits (bounded by limitMs) until count connections have been accepted.
    bool WaitForConnections(int count, int limitMs = 5000) const {
        for (int waited = 0; waited < limitMs; waited += 10) {
            if (Connections() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Connections() >= count;
    }

  private:
    void Serve() {
        // Bounded: short waits, and an end after a minute whatever the test does.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            int readable = 0;
            listener_.WaitReadable(10, &readable, nullptr);
            if (readable) {
                CTcpSocket* accepted = nullptr;
                if (listener_.Accept(&accepted)) {
                    peers_.emplace_back(accepted);
                    ++connections_;
                }
            }
            for (auto& peer : peers_)
                ServePeer(*peer);
        }
    }

    void ServePeer(CTcpSocket& peer) {
        if (!peer.IsOpen())
            return;
        char* buffer = nullptr;
        uint32_t count = 0;
        if (!peer.Receive(&buffer, &count, 1024, 1))
            return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            received_.append(buffer, count);
        }
        delete[] buffer;
        switch (answer_) {
            case FC_ANSWER_OK:
                peer.Send("OK", 2, 2);
                break;
            case FC_ANSWER_ONE_BYTE:
                peer.Send("x", 1, 1);
                break;
            case FC_ANSWER_NOTHING:
                break;
            case FC_HANG_UP:
                peer.Close();
                break;
        }
    }

    const FcAnswer answer_;
    CTcpSocket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::string received_;                            // guarded by lock_
    std::vector<std::unique_ptr<CTcpSocket>> peers_;  // the serving thread's only
    std::thread thread_;
};
