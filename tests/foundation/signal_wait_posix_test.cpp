// Linux only: SIGTERM and SIGINT sent with pthread_kill and read from a signalfd.
// CSignalWait: SIGTERM and SIGINT become wait results instead of ending the process. The
// signals are sent to this test's own thread (which has them blocked), so no other thread
// of the process can take them.
#include "foundation/signal_wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace {

struct SSignalCase {
    int signal;
    const char* name;
};

const SSignalCase kStopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};

}  // namespace

TEST(SignalWait, AStopSignalIsTakenOnceInsteadOfEndingTheProcess) {
    CSignalWait signals;
    ASSERT_EQ(signals.IsValid(), 1);
    ASSERT_GE(signals.Handle(), 0);
    for (const SSignalCase& c : kStopSignals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signals.Take(), 0);  // nothing pending
        ASSERT_EQ(pthread_kill(pthread_self(), c.signal), 0);
        // The handle an event loop watches is readable now.
        pollfd entry{signals.Handle(), POLLIN, 0};
        EXPECT_EQ(poll(&entry, 1, 5000), 1);
        EXPECT_EQ(signals.Take(), c.signal);
        EXPECT_EQ(signals.Take(), 0);  // taken once
        EXPECT_STREQ(CSignalWait::NameOf(c.signal), c.name);
    }
}

TEST(SignalWait, WaitReturnsZeroWhenNoSignalComes) {
    CSignalWait signals;
    EXPECT_EQ(signals.Wait(20), 0);
    EXPECT_STREQ(CSignalWait::NameOf(SIGHUP), "a stop signal");
}
