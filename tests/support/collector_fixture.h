// A collector core started for one test: the day store over a temporary folder and the
// test program's private $ODBCINI (SQLite3, or PostgreSQL in CCollectorCoreOnBackEnd), the
// row writer, and the server listening on an ephemeral port on 127.0.0.1; CTestTerminal is
// a real client of it. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "collector/core/collector_core.h"
#include "foundation/deadline.h"
#include "foundation/tcp_socket.h"
#include "tests/support/odbc_fixture.h"

// One terminal's connection to the collector, driven by the test's thread.
class CTestTerminal {
  public:
    static constexpr int TT_WAIT_MS = 5000;  // generous: only a fault waits this long

    explicit CTestTerminal(uint16_t port) {
        connected_ =
            channel_.Connect(port, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP);
    }
    int IsConnected() const { return connected_; }

    int Send(const std::string& bytes) {
        CByteString text;
        AppendBytes(text, bytes);
        return channel_.Send(text, 4096);
    }

    // Reads until want bytes came, the collector closed the connection, or the wait ran out.
    std::string Read(size_t want, int waitMs = TT_WAIT_MS) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (got.size() < want && !closed_) {
            const int left = MillisecondsUntil(end);
            if (left == 0) {
                break;
            }
            int readable = 0;
            int failed = 0;
            CTcpSocket* socket = channel_.GetSocket();
            if (socket == nullptr || !socket->WaitReadable(left, &readable, &failed)) {
                break;
            }
            if (!readable && !failed) {
                continue;
            }
            CByteString into;
            if (!channel_.Receive(into, 4096, 1)) {
                closed_ = true;  // readable with nothing to read: the collector closed it
                break;
            }
            got.append(into.Data(), into.Length());
        }
        return got;
    }

    // 1 when the collector ends the connection within the wait, with nothing more sent.
    int ClosedByCollector(int waitMs = TT_WAIT_MS) {
        const std::string more = Read(1, waitMs);
        return closed_ && more.empty() ? 1 : 0;
    }

  private:
    CTcpChannel channel_;
    int connected_ = 0;
    bool closed_ = false;
};

class CCollectorCoreTest : public CDayStoreTest {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        if (!ChooseBackEnd()) {
            GTEST_SKIP() << kNoPgServer;
        }
        ASSERT_EQ(OpenDayStore(config_), 1);
        ASSERT_EQ(core_.StartWriting(), 1);
        ASSERT_EQ(core_.Listen(0, "127.0.0.1"), 1);
        port_ = core_.Port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        core_.StopWriting();
        CDayStoreTest::TearDown();
    }

    // Called before the day store opens; false skips the test. SQLite3 here.
    virtual bool ChooseBackEnd() { return true; }

    static CWinsockStartup startup_;
    CCollectorCore core_;
    uint16_t port_ = 0;
};

inline CWinsockStartup CCollectorCoreTest::startup_;

// The same on each back end: INSTANTIATE_TEST_SUITE_P(BackEnds, Suite,
// ::testing::Values(TB_SQLITE, TB_POSTGRESQL), BackEndName).
class CCollectorCoreOnBackEnd : public CCollectorCoreTest,
                                public ::testing::WithParamInterface<ETestBackEnd> {
  protected:
    bool ChooseBackEnd() override { return GetParam() == TB_SQLITE || UsePostgreSql(); }
};
