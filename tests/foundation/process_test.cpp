#include "foundation/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Process, LocalTimeOfAMomentIsItsCalendarTime) {
    // 2024-03-03 12:00:00 UTC is that day in every time zone (they are within 14 hours).
    std::tm local{};
    ASSERT_EQ(LocalTimeOf(static_cast<std::time_t>(1709467200), local), 1);
    EXPECT_EQ(local.tm_year + 1900, 2024);
    EXPECT_EQ(local.tm_mon + 1, 3);
    EXPECT_EQ(local.tm_mday, 3);
}

TEST(Process, LocalTimeOfAMomentOutOfRangeFailsAndLeavesTheResult) {
    std::tm local{};
    local.tm_year = 77;
    // Far past any calendar year the system converts (year above 2^31 or the C runtime's 3000).
    EXPECT_EQ(LocalTimeOf(static_cast<std::time_t>(INT64_MAX), local), 0);
    EXPECT_EQ(local.tm_year, 77);
}

TEST(Process, TheOpenFileLimitIsRaisedToTheHardOne) {
    const int64_t raised = RaiseProcessLimit(PL_OPEN_FILES);
    int64_t soft = 0;
    int64_t hard = 0;
    ASSERT_EQ(GetProcessLimit(PL_OPEN_FILES, soft, hard), 1);
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(raised, soft);
    EXPECT_TRUE(soft == PL_NONE || soft > 0);
}

}  // namespace
