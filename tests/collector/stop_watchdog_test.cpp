// The stop's watchdog in a child process of its own (a death test): a stop that does not end
// within the bound ends the process with its exit code and one line naming the step it was
// in; a stop that ends in time ends nothing and writes nothing.
#include "collector/core/stop_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr auto kBound = std::chrono::milliseconds(200);
// Far longer than the bound: a stop that does not end. Bounded all the same.
constexpr auto kStuck = std::chrono::seconds(20);

// A step of the stop and what its line says did not end (no parentheses: the pattern is
// matched as a regular expression).
struct SStepCase {
    CStopWatchdog::EStopStep step;
    const char* says;
};

const SStepCase kSteps[] = {
    {CStopWatchdog::WD_STEP_CONNECTIONS,
     "within 0.2 s: the database did not answer the rows in progress, so their connections "
     "did not end"},
    {CStopWatchdog::WD_STEP_WRITER, "within 0.2 s: the database did not answer the row writer"},
    {CStopWatchdog::WD_STEP_WORKBOOK, "within 0.2 s: the workbook's last write did not end"},
    {CStopWatchdog::WD_STEP_CLOSE, "within 0.2 s: the database did not close"},
};

// A stop stuck in step: the watchdog must end it.
void StopStuckIn(CStopWatchdog::EStopStep step) {
    CStopWatchdog watchdog("collector-test", kBound);
    watchdog.Enter(step);
    std::this_thread::sleep_for(kStuck);
}

}  // namespace

TEST(StopWatchdog, AStopThatDoesNotEndInTimeEndsTheProcessWithItsLineAndCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const SStepCase& c : kSteps) {
        SCOPED_TRACE(c.says);
        EXPECT_EXIT(StopStuckIn(c.step), ::testing::ExitedWithCode(WD_EXIT_STOP_TIMED_OUT),
                    std::string("Tarvex collector-test: the stop did not end ") + c.says);
    }
}

TEST(StopWatchdog, TheLineSaysThatEveryAnsweredRowWasCommitted) {
    char line[512];
    CStopWatchdog::FormatTimedOutLine("collector-service", std::chrono::seconds(WD_STOP_SECONDS),
                                      CStopWatchdog::WD_STEP_CONNECTIONS, line, sizeof line);
    EXPECT_STREQ(line,
                 "Tarvex collector-service: the stop did not end within 25 s: the database did "
                 "not answer the rows in progress, so their connections did not end (those rows "
                 "got no \"OK\"); every row answered \"OK\" was committed before; ending now "
                 "with exit code 6");
}

TEST(StopWatchdog, AStopThatEndsInTimeEndsNothingAndSaysNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child too: a watchdog that fired would end the test program itself.
    EXPECT_EXIT(
        {
            {
                CStopWatchdog watchdog("collector-test", kBound);
                watchdog.Enter(CStopWatchdog::WD_STEP_CLOSE);
            }
            std::this_thread::sleep_for(4 * kBound);  // past the bound: nothing may come
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}
