#include "collector/core/store/checkpointer.h"

#include <string>
#include <vector>

#include "collector/core/store/database_sql.h"

CCheckpointer::~CCheckpointer() {
    Close();
}

int CCheckpointer::Request(const char* dataSourceName) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (unusable_) {
            return 0;
        }
        if (requested_ || running_) {
            return 1;
        }
        source_.Clear();
        source_.AppendText(dataSourceName);
        requested_ = true;
    }
    if (!IsRunning() && !Start()) {
        std::lock_guard<std::mutex> hold(lock_);
        requested_ = false;
        return 0;
    }
    changed_.notify_all();
    return 1;
}

int CCheckpointer::WaitIdle() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return (!requested_ && !running_) || !IsRunning(); });
    return 1;
}

int CCheckpointer::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    Stop();  // a checkpoint in progress ends first
    database_.Close();
    std::lock_guard<std::mutex> hold(lock_);
    requested_ = false;
    running_ = false;
    unusable_ = false;
    closing_ = false;
    return 1;
}

int CCheckpointer::Step() {
    CByteString source;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return requested_ || closing_; });
        if (closing_) {
            return 0;
        }
        requested_ = false;
        running_ = true;
        source = source_;
    }
    int usable = 1;
    if (!database_.IsOpen()) {
        CByteString ignored;
        // The log and its index are opened once the connection has read the file.
        usable = database_.Open(source.Text()) &&
                 RunSql(database_, "SELECT count(*) FROM sqlite_master", ignored) &&
                 notes_.SameFiles();
        if (!usable) {
            database_.Close();
        }
    }
    // Each pass brings in what the writer committed during the one before, which takes less
    // time the fewer frames there are; a pass with nothing new returns at once.
    int ran = -1;
    for (int pass = 0; usable && pass < CP_PASSES; ++pass) {
        std::vector<std::string> result;
        CByteString failure;
        ran = QueryRow(database_, "PRAGMA wal_checkpoint(PASSIVE)", 3, result, failure);
        if (!ran) {
            break;
        }
    }
    notes_.CheckpointEnded(ran);
    {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        unusable_ = !usable;
    }
    changed_.notify_all();
    return 1;
}
