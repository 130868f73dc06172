// GoogleTest built with mingw: one test, so that the test runner itself is shown to work.
#include <gtest/gtest.h>

#include <thread>

TEST(WindowsProbe, TestRunnerRunsATestOnAnotherThread) {
    int seen = 0;
    std::thread worker([&] { seen = 7; });
    worker.join();
    EXPECT_EQ(seen, 7);
}
