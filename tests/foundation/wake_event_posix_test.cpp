// Linux only: the event's descriptor, watched with poll(2) by an owner's own wait.
#include "foundation/wake_event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

// Whether the event's descriptor reads as ready in a poll of its owner's own.
bool HandleReadable(const CWakeEvent& event, int timeoutMs) {
    pollfd wait{event.Handle(), POLLIN, 0};
    return poll(&wait, 1, timeoutMs) == 1 && (wait.revents & POLLIN) != 0;
}

TEST(WakeEvent, TheDescriptorReadsReadyExactlyWhileTheEventIsSet) {
    CWakeEvent event;
    ASSERT_EQ(event.IsValid(), 1);
    EXPECT_FALSE(HandleReadable(event, 0));
    EXPECT_EQ(event.Set(), 1);
    EXPECT_EQ(event.Set(), 1);
    for (int look = 0; look < 2; ++look) {
        EXPECT_TRUE(HandleReadable(event, 0));
    }
    EXPECT_EQ(event.Reset(), 1);
    EXPECT_FALSE(HandleReadable(event, 0));
}

TEST(WakeEvent, ASetOnAnotherThreadWakesAnOutsideWaiter) {
    CWakeEvent event;
    std::thread outsideSetter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(HandleReadable(event, 5000));
    outsideSetter.join();
}

}  // namespace
