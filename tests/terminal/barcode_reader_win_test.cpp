// Windows only: the reader on its default port COM1:, with a pseudo-terminal behind it
// (scripts/test-windows) standing in for the scanner.
#include "terminal/core/barcode_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/terminal/pty_fixture.h"
#include "tests/terminal/scanner_line.h"

namespace {

// Stands in for the dialog: takes each barcode inside the notification.
class CTakingTarget : public IBarcodeTarget {
  public:
    explicit CTakingTarget(CBarcodeReader& reader) : reader_(reader) {}
    void OnBarcodeReady() override {
        CByteString barcode;
        reader_.TakeBarcode(barcode);
        std::lock_guard<std::mutex> hold(lock_);
        taken_.emplace_back(barcode.Text(), barcode.Length());
    }
    std::vector<std::string> Taken() const {
        std::lock_guard<std::mutex> hold(lock_);
        return taken_;
    }

  private:
    CBarcodeReader& reader_;
    mutable std::mutex lock_;
    std::vector<std::string> taken_;  // guarded by lock_
};

class BarcodeReaderCom1 : public testing::Test {
  protected:
    void SetUp() override {
        if (!line_.Open())
            GTEST_SKIP() << line_.Reason();
        ASSERT_EQ(reader_.SetTargetWindow(&target_), 1);
        ASSERT_EQ(reader_.OpenDefault(), 1);  // the terminal's own port, COM1:
        ASSERT_EQ(reader_.Activate(), 1);
        ASSERT_TRUE(recorder_.Texts().empty());
    }
    void TearDown() override { reader_.Close(); }
    void Send(const std::string& bytes) {
        ASSERT_EQ(line_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 5000), 1);
    }

    CMessageRecorder recorder_;
    CScannerLine line_;
    CBarcodeReader reader_;
    CTakingTarget target_{reader_};
};

TEST_F(BarcodeReaderCom1, BurstsArriveWholeAndByteForByteAndAStrayByteNever) {
    const std::string scan = std::string("4601234567890\r\n") + '\xC0' + '\x00' + '\xFF';
    Send(scan);
    ASSERT_TRUE(WaitUntil([&] { return target_.Taken().size() == 1; }));
    EXPECT_EQ(target_.Taken()[0], scan);
    // A single byte is noise; the next scan after it still arrives on its own.
    Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * BR_POLL_MS));
    Send("2900000000017");
    ASSERT_TRUE(WaitUntil([&] { return target_.Taken().size() == 2; }));
    EXPECT_EQ(target_.Taken()[1], "2900000000017");
}

}  // namespace
