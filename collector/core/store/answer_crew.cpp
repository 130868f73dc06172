#include "collector/core/store/answer_crew.h"

#include "collector/core/connections/wire_format.h"

void AnswerAndRelease(SPendingRow& row) {
    if (row.result && row.peer != nullptr) {
        row.answered = row.peer->SendNow(WF_REPLY, WF_REPLY_LENGTH);
    }
    row.done.release();
}

CAnswerCrew::~CAnswerCrew() {
    Stop();
}

int CAnswerCrew::StartThreads() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = false;
    }
    for (uint32_t i = 0; i < AC_THREADS; ++i) {
        auto thread = std::make_unique<CAnswerThread>(*this);
        if (!thread->Start()) {
            break;  // the threads that started do the work; none: the caller does
        }
        threads_.push_back(std::move(thread));
    }
    return threads_.empty() ? 0 : 1;
}

int CAnswerCrew::Answer(SPendingRow* const* rows, uint32_t count) {
    if (count == 0) {
        return 1;
    }
    if (threads_.empty() && !StartThreads()) {
        for (uint32_t i = 0; i < count; ++i) {
            AnswerAndRelease(*rows[i]);
        }
        return 1;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        rows_.insert(rows_.end(), rows, rows + count);
    }
    // A thread for each take, so none wakes to find the rows gone.
    const size_t takes = (count + AC_ROWS_PER_TAKE - 1) / AC_ROWS_PER_TAKE;
    for (size_t i = 0; i < takes && i < threads_.size(); ++i) {
        ready_.notify_one();
    }
    return 1;
}

int CAnswerCrew::AnswerSome() {
    SPendingRow* taken[AC_ROWS_PER_TAKE];
    uint32_t count = 0;
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return !rows_.empty() || stopping_; });
        if (rows_.empty()) {
            return 0;  // stopping, and every row handed over is answered
        }
        while (count < AC_ROWS_PER_TAKE && !rows_.empty()) {
            taken[count++] = rows_.front();
            rows_.pop_front();
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        AnswerAndRelease(*taken[i]);
    }
    return 1;
}

int CAnswerCrew::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    ready_.notify_all();
    threads_.clear();  // each is stopped and waited for
    // A thread stopped between two takes leaves the rest here.
    std::deque<SPendingRow*> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        left.swap(rows_);
    }
    for (SPendingRow* row : left) {
        AnswerAndRelease(*row);
    }
    return 1;
}
