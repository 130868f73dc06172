// Test helpers for the serial tests: a message recorder that stands in for the message
// boxes (and the shared bounded wait). Each test owns its helpers; the recorder may be called from
// any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_report.h"
#include "tests/support/wait.h"

// Installs itself as the message reporter for its lifetime and answers every box with OK.
class CMessageRecorder : public IMessageReporter {
  public:
    CMessageRecorder() { previous_ = SetMessageReporter(this); }
    ~CMessageRecorder() override { SetMessageReporter(previous_); }

    int ShowMessage(const char* text, const char* caption, int buttons) override {
        std::lock_guard<std::mutex> hold(lock_);
        texts_.push_back(text != nullptr ? text : "");
        captions_.push_back(caption != nullptr ? caption : "(null)");
        buttons_.push_back(buttons);
        return MR_OK;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> hold(lock_);
        return texts_;
    }
    std::vector<std::string> Captions() const {
        std::lock_guard<std::mutex> hold(lock_);
        return captions_;
    }
    std::vector<int> Buttons() const {
        std::lock_guard<std::mutex> hold(lock_);
        return buttons_;
    }

  private:
    IMessageReporter* previous_ = nullptr;
    mutable std::mutex lock_;
    std::vector<std::string> texts_;     // guarded by lock_
    std::vector<std::string> captions_;  // guarded by lock_
    std::vector<int> buttons_;           // guarded by lock_
};
