// CSignalWait on Windows: Ctrl-C and Ctrl-Break reach the console control handler and become
// wait results instead of ending the process. The test gives itself a console of its own,
// so the events it raises reach no other process.
#include "foundation/signal_wait.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

class SignalWaitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        FreeConsole();
        theConsole = AllocConsole();
    }
    void SetUp() override {
        if (!theConsole) {
            GTEST_SKIP() << "no console to raise Ctrl-C on";
        }
    }
    static BOOL theConsole;
};

BOOL SignalWaitTest::theConsole = FALSE;

// Raises event on the test's console; a skip where this system cannot raise it.
#define RAISE_OR_SKIP(event)                                   \
    do {                                                       \
        if (!GenerateConsoleCtrlEvent(event, 0)) {             \
            GTEST_SKIP() << "this system cannot raise " #event \
                            " (Wine 8 cannot raise "           \
                            "CTRL_BREAK_EVENT), error "        \
                         << GetLastError();                    \
        }                                                      \
    } while (0)

TEST_F(SignalWaitTest, CtrlCIsTakenOnceAsSigintInsteadOfEndingTheProcess) {
    CSignalWait signals;
    ASSERT_EQ(signals.IsValid(), 1);
    EXPECT_EQ(signals.Handle(), -1);  // no descriptor on Windows
    EXPECT_EQ(signals.Take(), 0);     // nothing pending
    RAISE_OR_SKIP(CTRL_C_EVENT);
    EXPECT_EQ(signals.Wait(5000), SIGINT);
    EXPECT_EQ(signals.Take(), 0);  // taken once
    EXPECT_STREQ(CSignalWait::NameOf(SIGINT), "Ctrl-C");
}

TEST_F(SignalWaitTest, CtrlBreakIsTakenOnceAsSigbreak) {
    CSignalWait signals;
    RAISE_OR_SKIP(CTRL_BREAK_EVENT);
    EXPECT_EQ(signals.Wait(5000), SIGBREAK);
    EXPECT_EQ(signals.Take(), 0);
    EXPECT_STREQ(CSignalWait::NameOf(SIGBREAK), "Ctrl-Break");
}

TEST_F(SignalWaitTest, ARequestThatCameBeforeTheWaitIsKeptUntilTaken) {
    CSignalWait signals;
    RAISE_OR_SKIP(CTRL_C_EVENT);
    // The handler runs on a thread of the system's; Wait is not called until it has.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(signals.Take(), SIGINT);
    EXPECT_EQ(signals.Wait(20), 0);
}

TEST_F(SignalWaitTest, WaitReturnsZeroWhenNoRequestComes) {
    CSignalWait signals;
    EXPECT_EQ(signals.Wait(20), 0);
    EXPECT_STREQ(CSignalWait::NameOf(SIGTERM), "a console close, shutdown or service stop");
    EXPECT_STREQ(CSignalWait::NameOf(SIGFPE), "a stop signal");
}

TEST_F(SignalWaitTest, OneObjectAtATimeTakesTheRequests) {
    {
        CSignalWait first;
        ASSERT_EQ(first.IsValid(), 1);
        CSignalWait second;
        EXPECT_EQ(second.IsValid(), 0);
        EXPECT_EQ(second.Wait(0), -1);
    }
    CSignalWait later;  // the first is gone: the handler is free again
    EXPECT_EQ(later.IsValid(), 1);
    RAISE_OR_SKIP(CTRL_C_EVENT);
    EXPECT_EQ(later.Wait(5000), SIGINT);
}

}  // namespace
