// Test helpers for the barcode reader: a target standing in for the dialog, a reader that
// counts its polls, and a scanner behind a stable link that can be unplugged and plugged in
// again. Each test owns its helpers; the target may be called from the reader's worker.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/pseudo_terminal.h"
#include "terminal/core/barcode_reader.h"

inline std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

// Stands in for the dialog: each notification is queued, as the dialog queues a call into
// its own thread. With takeAtOnce the barcode is taken inside the notification instead
// (allowed by the target's contract), which keeps every barcode of a fast sequence.
class CRecordingTarget : public IBarcodeTarget {
  public:
    CRecordingTarget(CBarcodeReader& reader, bool takeAtOnce)
        : reader_(reader), takeAtOnce_(takeAtOnce) {}

    void OnBarcodeReady() override {
        std::string taken;
        if (takeAtOnce_) {
            CByteString barcode;
            reader_.TakeBarcode(barcode);
            taken = Bytes(barcode);
        }
        std::lock_guard<std::mutex> hold(lock_);
        ++calls_;
        if (takeAtOnce_)
            taken_.push_back(taken);
    }
    int Calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<std::string> Taken() const {
        std::lock_guard<std::mutex> hold(lock_);
        return taken_;
    }

  private:
    CBarcodeReader& reader_;
    const bool takeAtOnce_;
    mutable std::mutex lock_;
    int calls_ = 0;                   // guarded by lock_
    std::vector<std::string> taken_;  // guarded by lock_
};

// Counts finished polls, so a test can tell that a burst has been dealt with without
// guessing at times.
class CCountingReader : public CBarcodeReader {
  public:
    ~CCountingReader() override { Close(); }  // before this part of the object goes
    int Step() override {
        const int result = CBarcodeReader::Step();
        steps_.fetch_add(1);
        return result;
    }
    int Steps() const { return steps_.load(); }

  private:
    std::atomic<int> steps_{0};
};

// A scanner known by a link that outlives it, as /dev/serial/by-id names a USB scanner:
// unplugging closes the pseudo-terminal's controlling side (the serial side hangs up and
// its device node goes); plugging in makes a new pseudo-terminal and points the link at it.
class CPluggedScanner {
  public:
    explicit CPluggedScanner(std::string link) : link_(std::move(link)) {}
    ~CPluggedScanner() { ::unlink(link_.c_str()); }

    const std::string& Link() const { return link_; }
    // false when no pseudo-terminal could be made or the link not set.
    bool PlugIn() {
        auto next = std::make_unique<CPseudoTerminal>();
        if (!next->Open() || !PointLinkAt(next->SerialPath().Text()))
            return false;
        pty_ = std::move(next);
        return true;
    }
    // The device node goes first, as a device manager removes it, then the line hangs up.
    // The other way round, the reader could open the freed pseudo-terminal number again,
    // which another test may have just been given.
    void Unplug() {
        ::unlink(link_.c_str());
        if (pty_)
            pty_->HangUp();
    }
    // The link names target from now on; replaced in one step, as a device manager does.
    bool PointLinkAt(const std::string& target) {
        const std::string fresh = link_ + ".new";
        ::unlink(fresh.c_str());
        return ::symlink(target.c_str(), fresh.c_str()) == 0 &&
               ::rename(fresh.c_str(), link_.c_str()) == 0;
    }
    bool Send(const std::string& bytes) {
        return pty_ && pty_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 5000) == 1;
    }

  private:
    std::string link_;
    std::unique_ptr<CPseudoTerminal> pty_;
};
