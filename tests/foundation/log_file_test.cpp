// CLogFile on real files in a temporary folder: each line with its local time, the file set
// aside as .1 once past its bound (held at twice the bound while it cannot be set aside,
// the lines left out then counted), lines of several threads whole and in their order, and
// a folder that cannot take the file a clear failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/process.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// 1 when line begins with a time "yyyy-mm-dd hh:mm:ss ".
int BeginsWithTime(const std::string& line) {
    const char* pattern = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < std::strlen(pattern))
        return 0;
    for (size_t i = 0; pattern[i] != 0; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == 'd' ? !digit : line[i] != pattern[i])
            return 0;
    }
    return 1;
}

// The line without its time; "<no time>" when it does not begin with one.
std::string TextOf(const std::string& line) {
    if (!BeginsWithTime(line))
        return "<no time>";
    return line.substr(LF_TIME_LENGTH);
}

int Write(CLogFile& log, const std::string& line) {
    return log.Write(line.data(), line.size());
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

TEST(LogFile, EachLineGetsTheLocalTimeOfItsWriteAndAnOldFileIsAppendedTo) {
    CTempFolder folder;
    const std::string path = folder / "service.log";
    WriteBytes(path, "an earlier run\n");
    CLogFile log;
    CByteString failure;
    ASSERT_EQ(log.Open(CByteString(path.c_str()), failure), 1) << failure.Text();
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(Write(log, "Tarvex collector-service: listening on port 5050\n"), 1);
    EXPECT_EQ(Write(log, "a line without its end"), 1);
    const std::time_t after = std::time(nullptr);
    log.Close();

    const std::vector<std::string> lines = LinesOf(ReadFileOrMissing(path));
    ASSERT_EQ(lines.size(), 3u) << ReadFileOrMissing(path);
    EXPECT_EQ(lines[0], "an earlier run");
    EXPECT_EQ(TextOf(lines[1]), "Tarvex collector-service: listening on port 5050");
    EXPECT_EQ(TextOf(lines[2]), "a line without its end");
    // The time is the local time of the write, as FormatTime gives it for a moment between.
    std::vector<std::string> moments;
    for (std::time_t t = before; t <= after; ++t) {
        char text[LF_TIME_LENGTH + 1];
        CLogFile::FormatTime(t, text);
        moments.push_back(text);
    }
    const std::string stamp = lines[1].substr(0, LF_TIME_LENGTH);
    EXPECT_NE(std::find(moments.begin(), moments.end(), stamp), moments.end()) << stamp;
    std::tm local{};
    ASSERT_EQ(LocalTimeOf(before, local), 1);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S ", &local);
    EXPECT_EQ(moments.front(), expected);
}

TEST(LogFile, PastItsBoundTheFileIsSetAsideAsDotOneAndTheNewestLinesAreKept) {
    CTempFolder folder;
    const std::string path = folder / "service.log";
    constexpr uint64_t kLimit = 2000;
    CLogFile log(kLimit);
    CByteString failure;
    ASSERT_EQ(log.Open(CByteString(path.c_str()), failure), 1) << failure.Text();
    constexpr int kLines = 300;  // each 20 + 30 bytes: the bound is passed many times
    for (int i = 0; i < kLines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %05d of the test's log..\n", i);
        ASSERT_EQ(Write(log, line), 1) << i;
    }
    log.Close();
    const std::string old = path + LF_OLD_SUFFIX;
    ASSERT_TRUE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(old + LF_OLD_SUFFIX)) << "one old file only";
    constexpr uint64_t kLine = 50;
    EXPECT_GE(SizeOf(old), kLimit);
    EXPECT_LT(SizeOf(old), kLimit + kLine);
    EXPECT_LT(SizeOf(path), kLimit + kLine);
    // The old file and the new one hold the newest lines, one after another, none twice.
    std::vector<std::string> lines = LinesOf(ReadFileOrMissing(old));
    for (const std::string& line : LinesOf(ReadFileOrMissing(path)))
        lines.push_back(line);
    ASSERT_GE(lines.size(), kLimit / kLine);
    const int first = kLines - static_cast<int>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "line %05d of the test's log..",
                      first + static_cast<int>(i));
        ASSERT_EQ(TextOf(lines[i]), expected) << i;
    }
}

TEST(LogFile, AFileThatCannotBeSetAsideStopsAtTwiceItsBoundAndTheNextFileSaysWhatWasLeftOut) {
    CTempFolder folder;
    const std::string path = folder / "service.log";
    const std::string old = path + LF_OLD_SUFFIX;
    // A folder that is not empty cannot be renamed over: the file cannot be set aside.
    std::filesystem::create_directory(old);
    WriteBytes(old + "/keep", "x");
    constexpr uint64_t kLimit = 1000;
    CLogFile log(kLimit);
    CByteString failure;
    ASSERT_EQ(log.Open(CByteString(path.c_str()), failure), 1) << failure.Text();
    const std::string line = std::string(29, 'a') + "\n";  // 50 bytes with the time
    int written = 0;
    int left = 0;
    for (int i = 0; i < 100; ++i)
        (Write(log, line) ? written : left) += 1;
    EXPECT_EQ(written, 40);  // up to twice the bound, 2000 bytes
    EXPECT_EQ(left, 60);
    EXPECT_EQ(SizeOf(path), 2 * kLimit);

    std::filesystem::remove_all(old);
    EXPECT_EQ(Write(log, "the next line\n"), 1);
    log.Close();
    EXPECT_EQ(SizeOf(old), 2 * kLimit);
    const std::vector<std::string> lines = LinesOf(ReadFileOrMissing(path));
    ASSERT_EQ(lines.size(), 2u) << ReadFileOrMissing(path);
    EXPECT_EQ(TextOf(lines[0]), "60 lines were left out of this log before here: " + path +
                                    " could not be set aside as " + old +
                                    " (another program held it open)");
    EXPECT_EQ(TextOf(lines[1]), "the next line");
}

TEST(LogFile, LinesOfSeveralThreadsComeOutWholeInTheirOrderThroughASetAside) {
    CTempFolder folder;
    const std::string path = folder / "service.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    // Each line 20 + 40 bytes: 192000 in all, so the file is set aside about once and the
    // two files hold every line.
    CLogFile log(120000);
    CByteString failure;
    ASSERT_EQ(log.Open(CByteString(path.c_str()), failure), 1) << failure.Text();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                char line[64];
                std::snprintf(line, sizeof line, "thread %d line %04d ..................\n", t, i);
                log.Write(line, std::strlen(line));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    log.Close();
    ASSERT_TRUE(std::filesystem::exists(path + LF_OLD_SUFFIX));
    std::vector<std::string> lines = LinesOf(ReadFileOrMissing(path + LF_OLD_SUFFIX));
    for (const std::string& line : LinesOf(ReadFileOrMissing(path)))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        int t = -1;
        int i = -1;
        char tail[64] = "";
        ASSERT_EQ(std::sscanf(TextOf(line).c_str(), "thread %d line %d %63s", &t, &i, tail), 3)
            << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]) << line;
        EXPECT_EQ(std::string(tail), "..................") << line;
        next[t] = i + 1;
    }
}

TEST(LogFile, AFolderThatCannotTakeTheFileIsAClearFailureAndWritesDoNothing) {
    CTempFolder folder;
    WriteBytes(folder / "a-file", "not a folder");
    const std::string cases[] = {
        folder / "missing/service.log",  // no such folder
        folder / "a-file/service.log",   // a file where the folder should be
        folder.Path(),                   // the path is a folder itself
    };
    for (const std::string& path : cases) {
        CLogFile log;
        CByteString failure;
        EXPECT_EQ(log.Open(CByteString(path.c_str()), failure), 0) << path;
        EXPECT_EQ(log.IsOpen(), 0) << path;
        EXPECT_NE(std::string(failure.Text()).find("the log file " + path + " cannot be opened ("),
                  std::string::npos)
            << failure.Text();
        EXPECT_EQ(Write(log, "a line\n"), 0) << path;
    }
}
