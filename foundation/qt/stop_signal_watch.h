// CStopSignalWatch: lets SIGTERM and SIGINT end a window program through its event loop.
// It watches a CSignalWait's handle; when a stop signal is taken it writes one line on
// standard error, answers a message box in front as Escape would (its loop then ends), and
// calls the program's own ending once. Made, used and destroyed on the GUI thread.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "foundation/signal_wait.h"

class CStopSignalWatch {
  public:
    // stopSignals not owned (null or invalid: nothing is watched); program names the line on
    // standard error; onStop ends the program's window as its own ending does.
    CStopSignalWatch(CSignalWait* stopSignals, const char* program, std::function<void()> onStop)
        : signals_(stopSignals), program_(program), onStop_(std::move(onStop)) {
        if (signals_ == nullptr || !signals_->IsValid()) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(signals_->Handle(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { OnReadable(); });
    }
    CStopSignalWatch(const CStopSignalWatch&) = delete;
    CStopSignalWatch& operator=(const CStopSignalWatch&) = delete;

    // 1 once a stop signal has been taken.
    int IsStopRequested() const { return requested_; }

  private:
    void OnReadable() {
        const int signal = signals_->Take();
        if (signal <= 0 || requested_) {
            return;
        }
        requested_ = 1;
        std::fprintf(stderr, "Tarvex %s: %s received; ending\n", program_,
                     CSignalWait::NameOf(signal));
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->reject();
        }
        if (onStop_) {
            onStop_();
        }
    }

    CSignalWait* signals_;  // not owned
    const char* program_;
    std::function<void()> onStop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int requested_ = 0;
};
