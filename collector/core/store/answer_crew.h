// CAnswerCrew: a few threads that send the "OK" of committed rows for the row writer and
// release the rows, so the writer goes on to its next batch while a thousand answers go out,
// and no answer costs its own worker a wake-up. The writer hands rows over with Answer; its
// owner stops the crew with Stop. Answer is called by one thread at a time (the thread of
// the writer's round, each round after the last); Stop by the owner, after the writer has
// ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "collector/core/store/pending_row.h"
#include "foundation/worker_thread.h"

class CAnswerCrew {
  public:
    // The threads started on the first hand-over, and the rows one thread takes at a time.
    static constexpr uint32_t AC_THREADS = 4;
    static constexpr uint32_t AC_ROWS_PER_TAKE = 8;

    CAnswerCrew() = default;
    ~CAnswerCrew();  // Stop
    CAnswerCrew(const CAnswerCrew&) = delete;
    CAnswerCrew& operator=(const CAnswerCrew&) = delete;

    // Queues rows[0..count) (each with a peer, its result set) to be answered and released
    // by the crew, and wakes it. The threads are started the first time; where none can be
    // started, the rows are answered and released here. Always 1.
    int Answer(SPendingRow* const* rows, uint32_t count);
    // Answers and releases every row still queued, then ends the threads. Always 1.
    int Stop();

    // One take of the crew's threads: waits for rows, answers up to AC_ROWS_PER_TAKE of
    // them; 0 once stopping with none left. Not for callers.
    int AnswerSome();

  private:
    class CAnswerThread : public CWorkerThread {
      public:
        explicit CAnswerThread(CAnswerCrew& crew) : crew_(crew) {}
        ~CAnswerThread() override { Stop(); }
        int Step() override { return crew_.AnswerSome(); }

      private:
        CAnswerCrew& crew_;
    };

    int StartThreads();  // 1 when at least one runs

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<SPendingRow*> rows_;  // guarded by lock_
    bool stopping_ = false;          // guarded by lock_
    // The Answer callers' (one round after another), and Stop's after the writer has ended.
    std::vector<std::unique_ptr<CAnswerThread>> threads_;
};
