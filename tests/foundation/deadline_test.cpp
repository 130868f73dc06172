#include "foundation/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(Deadline, TheTimeLeftIsRoundedUpSoAWaitOfItNeverEndsEarly) {
    // A part of a millisecond left is a whole one: a wait of 0 would end before the
    // deadline. (When the machine stalled past the deadline meanwhile, 0 is right.)
    for (const microseconds ahead : {microseconds(300), microseconds(1500), microseconds(50000)}) {
        const Clock::time_point deadline = Clock::now() + ahead;
        const int left = MillisecondsUntil(deadline);
        const bool passed = Clock::now() >= deadline;
        EXPECT_LE(left, std::chrono::ceil<milliseconds>(ahead).count()) << ahead.count();
        if (!passed) {
            EXPECT_GE(left, 1) << ahead.count();
        }
    }
    const Clock::time_point deadline = Clock::now() + milliseconds(20);
    std::this_thread::sleep_for(milliseconds(MillisecondsUntil(deadline)));
    EXPECT_GE(Clock::now(), deadline);
}

TEST(Deadline, APassedDeadlineLeavesNothingAndAFarOneIsCappedForPoll) {
    EXPECT_EQ(MillisecondsUntil(Clock::now()), 0);
    EXPECT_EQ(MillisecondsUntil(Clock::now() - milliseconds(5)), 0);
    EXPECT_EQ(MillisecondsUntil(Clock::now() + hours(24 * 365)), INT_MAX);
}

}  // namespace
