// CServiceLog in a temporary data folder, with a recording sink for the event log (which
// Linux has not): each line reaches standard error, the events and the bounded file
// collector-service.log (the folder made when missing); a folder that cannot take the file
// is said once to the others, and the service's lines reach them all the same.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "collector/service/service_log.h"
#include "tests/support/temp_folder.h"

namespace {

class CRecordingSink : public ILogSink {
  public:
    void WriteLine(const char* line, size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(line, length);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;  // guarded by lock_
};

void Write(ILogSink& sink, const std::string& line) {
    sink.WriteLine(line.data(), line.size());
}

}  // namespace

TEST(ServiceLog, EachLineGoesToStandardErrorTheEventsAndTheFileInTheDataFolder) {
    CTempFolder folder;
    const std::string data = folder / "Tarvex_Data";  // not made yet: the log makes it
    CRecordingSink events;
    CServiceLog log(&events);
    ASSERT_EQ(log.Open(CByteString(data.c_str())), 1);
    EXPECT_EQ(std::string(log.Path().Text()), data + "/" + SV_LOG_FILE);
    const std::string start = "Tarvex collector-service: listening on port 5050; rows go to T\n";
    const std::string stop = "Tarvex collector-service: stopped: database closed\n";
    testing::internal::CaptureStderr();
    Write(log, start);
    Write(log, stop);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), start + stop);
    EXPECT_EQ(events.Lines(), (std::vector<std::string>{start, stop}));
    const std::string file = ReadFileOrMissing(data + "/" + SV_LOG_FILE);
    ASSERT_EQ(file.size(), 2 * LF_TIME_LENGTH + start.size() + stop.size()) << file;
    EXPECT_EQ(file.substr(LF_TIME_LENGTH, start.size()), start);
    EXPECT_EQ(file.substr(2 * LF_TIME_LENGTH + start.size()), stop);
}

TEST(ServiceLog, ADataFolderThatCannotTakeTheFileIsSaidOnceAndTheLinesGoOnElsewhere) {
    CTempFolder folder;
    WriteBytes(folder / "Tarvex_Data", "a file where the data folder should be");
    CRecordingSink events;
    CServiceLog log(&events);
    testing::internal::CaptureStderr();
    EXPECT_EQ(log.Open(CByteString((folder / "Tarvex_Data").c_str())), 0);
    Write(log, "Tarvex collector-service: listening on port 5050\n");
    Write(log, "Tarvex collector-service: stopped\n");
    const std::string written = testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = events.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Tarvex collector-service: the log file " + (folder / "Tarvex_Data/") + SV_LOG_FILE +
                  " cannot be opened (its folder is missing, code 10); its lines go to the event "
                  "log only\n");
    EXPECT_EQ(lines[1], "Tarvex collector-service: listening on port 5050\n");
    EXPECT_EQ(lines[2], "Tarvex collector-service: stopped\n");
    EXPECT_EQ(written, lines[0] + lines[1] + lines[2]);
}
