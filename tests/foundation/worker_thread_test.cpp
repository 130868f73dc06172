/*
 * Checks a worker that runs Step over and over on its own thread, and the recursive lock that goes
 * with it. A scripted subclass counts its Steps and records what happened in atomics, which the
 * tests poll with WaitUntil before they compare anything. The tests cover the ways a run can end:
 * Step returning 0, Stop from outside or from within a Step, a closed handle, and destruction. The
 * last two tests use the lock without a worker.
 */
#include "foundation/worker_thread.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A worker whose Step is a small script: it counts Steps, remembers which threads ran
// them, can end itself after a number of Steps, stop itself from inside a Step, or hold
// a Step open until released.
class CScriptedWorker : public CWorkerThread {
  public:
    // Stop belongs in this destructor, not just in the base one: by the time the base destructor
    // runs, the members that Step and Run use are already gone.
    ~CScriptedWorker() override { Stop(); }

    // Step adds to stepThreads_ without locking, so it counts on its caller holding the worker's
    // lock.
    int Step() override {
        int n = ++steps;
        // Steps can follow each other very fast, so the list is capped; DistinctStepThreads
        // therefore judges by the first 1000 Steps.
        if (stepThreads_.size() < 1000)
            stepThreads_.push_back(std::this_thread::get_id());
        if (n == stopInsideAt) {
            // The result is stored before stoppedInside is raised, so whoever sees the flag can
            // read the result.
            stopResult = Stop();
            stoppedInside = 1;
        }
        if (holdStep) {
            inStep = 1;
            // Bounded: a test that forgets to release must not hang.
            WaitUntil([this] { return release.load() != 0; });
            stepReturned = 1;
        }
        return n == endAt ? 0 : 1;
    }

    // The base loop does the work; this wrapper only records its end. runEnded must be set last,
    // because a test that sees it goes on to read runResult and runs, and may then destroy the
    // object.
    int Run() override {
        int result = CWorkerThread::Run();
        runResult = result;
        runs++;
        runEnded = 1;  // last touch of the object on the worker
        return result;
    }

    int DistinctStepThreads() {
        // Needed because a Step on the worker's thread may be adding to the list at the same time.
        Lock();
        std::vector<std::thread::id> seen;
        for (std::thread::id t : stepThreads_) {
            bool known = false;
            for (std::thread::id s : seen)
                known = known || s == t;
            if (!known)
                seen.push_back(t);
        }
        Unlock();
        return static_cast<int>(seen.size());
    }

    // Steps are numbered from 1, so -1 means the script never acts on them. These three fields are
    // not atomic: set them only while no worker runs.
    int endAt = -1;
    int stopInsideAt = -1;
    bool holdStep = false;
    // runResult starts at -1, which differs from both results a finished run gives here, 0 and 1.
    std::atomic<int> steps{0}, runs{0}, runEnded{0}, runResult{-1};
    std::atomic<int> stopResult{-1}, stoppedInside{0};
    std::atomic<int> inStep{0}, release{0}, stepReturned{0};

  private:
    std::vector<std::thread::id> stepThreads_;  // guarded by the worker's lock
};

TEST(WorkerThread, SecondStartWhileRunningGivesZeroAndNoSecondWorker) {
    CScriptedWorker worker;
    ASSERT_EQ(worker.Start(), 1);
    EXPECT_EQ(worker.Start(), 0);
    // Twenty Steps give a wrongly started second worker time to leave its thread id in the list.
    ASSERT_TRUE(WaitUntil([&] { return worker.steps.load() >= 20; }));
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_EQ(worker.DistinctStepThreads(), 1);
    EXPECT_EQ(worker.runs.load(), 1);
    EXPECT_EQ(worker.runResult.load(), 1);  // ended because running was cleared
}

// A worker that ended by itself still has to be collected: IsRunning stays 1 and Start is refused
// until Stop is called. The step count carries over into the next run.
TEST(WorkerThread, StepReturningZeroEndsWorkerButItCountsAsRunningUntilStop) {
    CScriptedWorker worker;
    worker.endAt = 3;
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return worker.runEnded.load() != 0; }));
    EXPECT_EQ(worker.steps.load(), 3);
    EXPECT_EQ(worker.runResult.load(), 0);
    EXPECT_EQ(worker.IsRunning(), 1);
    EXPECT_EQ(worker.Start(), 0);
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_EQ(worker.IsRunning(), 0);
    worker.endAt = -1;
    EXPECT_EQ(worker.Start(), 1);
    EXPECT_EQ(worker.IsRunning(), 1);
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_EQ(worker.runs.load(), 2);
}

TEST(WorkerThread, StopWithoutAWorkerReturnsOneAndChangesNothing) {
    CScriptedWorker worker;
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_EQ(worker.IsRunning(), 0);
    EXPECT_EQ(worker.steps.load(), 0);
    EXPECT_EQ(worker.CloseThreadHandle(), 1);
}

// A Stop on the worker's own thread cannot wait for that thread to end, as it would wait for
// itself. It only clears the running state, so Step 2 finishes, no third one begins, and Run gives
// 1 although Step did not return 0.
TEST(WorkerThread, StopFromInsideStepDoesNotWaitAndEndsTheLoopAfterThatStep) {
    CScriptedWorker worker;
    worker.stopInsideAt = 2;
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return worker.runEnded.load() != 0; }));
    EXPECT_EQ(worker.stoppedInside.load(), 1);
    EXPECT_EQ(worker.stopResult.load(), 1);
    EXPECT_EQ(worker.steps.load(), 2);
    EXPECT_EQ(worker.runResult.load(), 1);
    EXPECT_EQ(worker.IsRunning(), 0);
    EXPECT_EQ(worker.Start(), 1);  // stopped, so it may start again
    EXPECT_EQ(worker.Stop(), 1);
}

TEST(WorkerThread, StopDuringALongStepReturnsOnlyAfterThatStep) {
    CScriptedWorker worker;
    worker.holdStep = true;
    ASSERT_EQ(worker.Start(), 1);
    // Stop must arrive in the middle of a Step, so the test waits until the Step reports that it
    // is being held.
    ASSERT_TRUE(WaitUntil([&] { return worker.inStep.load() != 0; }));
    std::atomic<int> stopReturned{0};
    std::thread stopper([&] {
        worker.Stop();
        stopReturned = 1;
    });
    // The stopper is now blocked behind the Step; it must still be so while held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stopReturned.load(), 0);
    EXPECT_EQ(worker.stepReturned.load(), 0);
    worker.release = 1;
    stopper.join();
    // No polling is needed from here on: once Stop has returned, the Step and the whole run must
    // be over.
    EXPECT_EQ(worker.stepReturned.load(), 1);
    EXPECT_EQ(worker.runEnded.load(), 1);
    EXPECT_EQ(worker.steps.load(), 1);
}

TEST(WorkerThread, CloseThreadHandleLetsTheWorkerGoAndItsLoopEnds) {
    CScriptedWorker worker;
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return worker.steps.load() >= 1; }));
    EXPECT_EQ(worker.CloseThreadHandle(), 1);
    EXPECT_EQ(worker.IsRunning(), 0);
    // After the handle is closed nobody joins the thread, so the test has to wait for Run's last
    // touch before the worker goes out of scope.
    ASSERT_TRUE(WaitUntil([&] { return worker.runEnded.load() != 0; }));
    EXPECT_EQ(worker.Stop(), 1);
}

TEST(WorkerThread, RepeatedStartAndStopRunOneWorkerEachTime) {
    CScriptedWorker worker;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(worker.Start(), 1) << "round " << i;
        ASSERT_EQ(worker.Stop(), 1) << "round " << i;
    }
    // A run is counted even if Stop comes so early that hardly a Step was made, and since Stop
    // waits for the run to end, the count is exact here.
    EXPECT_EQ(worker.runs.load(), 50);
}

TEST(WorkerThread, DestroyingABaseWorkerThatStillRunsStopsAndJoinsIt) {
    // The base Step spins; the destructor must end it without forced termination.
    for (int i = 0; i < 10; ++i) {
        // The worker is destroyed at the end of each round without a Stop, which leaves the ending
        // to the base destructor.
        CWorkerThread worker;
        ASSERT_EQ(worker.Start(), 1);
        EXPECT_EQ(worker.IsRunning(), 1);
    }
}

TEST(CriticalLock, IsRecursiveAndExcludesOtherThreads) {
    CCriticalLock lock;
    lock.Enter();
    lock.Enter();  // the holder may enter again
    std::atomic<int> otherEntered{0};
    std::thread other([&] {
        lock.Enter();
        otherEntered = 1;
        lock.Leave();
    });
    // Two Enters need two Leaves; after this first one the other thread must still be kept out.
    lock.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(otherEntered.load(), 0);  // still held once
    lock.Leave();
    other.join();
    EXPECT_EQ(otherEntered.load(), 1);
}

TEST(CriticalLock, SerialisesUpdatesFromManyThreads) {
    CCriticalLock lock;
    long counter = 0;  // guarded by lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // The lock is taken anew for each increment, so the four threads compete for it
                // 40000 times. Without it, two threads could read the same count and one update
                // would be lost.
                CLockScope hold(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
