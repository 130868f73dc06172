/*
 * Appends blocks to one stdio stream under a mutex, with a failure flag that outlasts the stream
 * until the next successful open.
 */
#include "ack_log.h"

#include <cerrno>
#include <cstring>

CAckLog::~CAckLog() {
    Close();
}

int CAckLog::Open(const std::string& path, std::string& failure) {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ != nullptr) {
        failure = "the acknowledgement log is already open";
        return 0;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        failure = "cannot create " + path + ": " + std::strerror(errno);
        return 0;
    }
    // Reset only after fopen succeeds, so a failed reopen keeps the previous log's result.
    failed_ = false;
    return 1;
}

int CAckLog::IsOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return file_ != nullptr ? 1 : 0;
}

int CAckLog::Write(const std::string& block) {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == nullptr || block.empty()) {
        return 1;
    }
    if (std::fwrite(block.data(), 1, block.size(), file_) != block.size()) {
        // Part of the block may already be written; later blocks are still attempted.
        failed_ = true;
        return 0;
    }
    return 1;
}

int CAckLog::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == nullptr) {
        return failed_ ? 0 : 1;
    }
    // Buffered bytes may be written only here, so a full disk can first show up now, after every
    // Write returned 1.
    if (std::fclose(file_) != 0) {
        failed_ = true;
    }
    // Dropped even when fclose fails, since the stream may not be used again.
    file_ = nullptr;
    return failed_ ? 0 : 1;
}

int CAckLog::Failed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_ ? 1 : 0;
}
