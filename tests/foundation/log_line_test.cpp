// The process's log lines: without a sink each goes to standard error as it stands, however
// long; an installed sink gets them instead; and the level each line of the tree gets.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log_line.h"

namespace {

// Keeps a copy of each line, made under a lock because a log line may come from any thread. The
// copy is built from pointer and length, so a line needs no terminating zero and the caller's
// buffer may go once WriteLine returns.
class CRecordingSink : public ILogSink {
  public:
    void WriteLine(const char* line, size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(line, length);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock_);
        // The result is copied while hold still has the lock, so the caller gets a snapshot that
        // later lines cannot change under it.
        return lines_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;  // guarded by lock_
};

}  // namespace

TEST(LogLine, WithoutASinkEachLineGoesToStandardErrorAsItStandsHoweverLong) {
    const std::string path(3000, 'p');  // past the formatting buffer
    testing::internal::CaptureStderr();
    // The formatted line is 18 + 3000 + 2 + 32 + 1 = 3053 bytes, and it must come out whole, its
    // line end included.
    WriteLogFormat("Tarvex collector: %s: %s\n", path.c_str(), "the database could not be opened");
    // Length 2 covers "a\n" alone: the length given, not the terminating zero, ends the line, so
    // "b\n" must not appear.
    WriteLogLine("a\nb\n", 2);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "Tarvex collector: " + path + ": the database could not be opened\na\n");
}

TEST(LogLine, AnInstalledSinkGetsEveryLineInsteadOfStandardError) {
    CRecordingSink sink;
    testing::internal::CaptureStderr();
    // SetLogSink gives back the sink it replaces. It is kept to be put back below, since sink is a
    // local and must not stay installed after this test returns.
    ILogSink* before = SetLogSink(&sink);
    WriteLogFormat("Tarvex collector-service: listening on port %d; rows go to %s\n", 5050,
                   "TAB20240101");
    WriteLogLine("one\n", 4);
    // Putting the earlier sink back returns the one installed above, which shows that nothing else
    // replaced it in between.
    EXPECT_EQ(SetLogSink(before), &sink);
    WriteLogLine("after\n", 6);
    // Only the line written after the sink was taken out is here: the two before it went to the
    // sink and were not repeated on standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                                "Tarvex collector-service: listening on port 5050; rows go to "
                                "TAB20240101\n",
                                "one\n"}));
}

TEST(LogLine, EachLineOfTheCollectorGetsTheLevelItsWordsSay) {
    // Several pairs differ in little. "workbook written" is information while "workbook NOT
    // written" is an error, and a "could not be" line is a warning when it ends in "going on" but
    // an error when it ends in "not starting". A change to the word rules has to keep all of these
    // apart.
    const struct {
        const char* line;
        int level;
    } cases[] = {
        {"Tarvex collector-service: listening on port 5050; rows go to TAB20240101\n",
         LL_INFORMATION},
        {"Tarvex collector-service: terminals: 2, rows today: 14, last row: 10:01:02\n",
         LL_INFORMATION},
        {"Tarvex collector-service: SIGTERM received; stopping\n", LL_INFORMATION},
        {"Tarvex collector-service: stopped: listening ended, every connection closed, 14 rows "
         "stored in this run, workbook written, database closed\n",
         LL_INFORMATION},
        {"Tarvex collector-service: stopped: listening ended, every connection closed, 14 rows "
         "stored in this run, workbook NOT written, database closed\n",
         LL_ERROR},
        {"Tarvex collector-service: the day store could not be opened; not starting\n", LL_ERROR},
        {"Tarvex collector-service: port 5050 cannot be listened on (in use, or not allowed)\n",
         LL_ERROR},
        {"Tarvex collector: row not stored, no \"OK\" sent, connection closed: disk I/O error "
         "(further rows refused for this reason are counted until a row is stored again)\n",
         LL_ERROR},
        {"Tarvex collector: rows are stored again; rows refused without \"OK\": 3 in 0.5 s\n",
         LL_INFORMATION},
        {"Tarvex collector: file descriptors are free again: accepting terminals; accepts that "
         "failed for want of a descriptor (their terminals waited in the queue): 9 in 1.2 s, "
         "none in the last 2.0 s\n",
         LL_INFORMATION},
        {"Tarvex collector-service: listening again\n", LL_INFORMATION},
        {"Tarvex collector-service: listening ended by itself; trying again every second\n",
         LL_WARNING},
        {"Tarvex collector-service: the settings file /x/settings/Tarvex_Data.$$$ could not be "
         "saved; going on\n",
         LL_WARNING},
        {"Tarvex collector-service: the settings file /x is held by another program; waiting "
         "up to 5 seconds for it\n",
         LL_WARNING},
        {"Tarvex collector-service: the clock offset file /x cannot be read or holds no number "
         "of seconds; the last offset (0 s) stays\n",
         LL_WARNING},
        {"Tarvex collector-service: the stop did not end within 60 s: the database did not "
         "close; every row answered \"OK\" was committed before; ending now with exit code 8\n",
         LL_ERROR},
        {"Tarvex collector: an answer was lost\n", LL_ERROR},
        // Whole words only: "another" and "nothing" hold no "not".
        {"Tarvex collector-service: another day: nothing to tell\n", LL_INFORMATION},
        {"", LL_INFORMATION},
    };
    // EXPECT rather than ASSERT lets one run name every line with a wrong level. The last line has
    // length 0 and must still get a level.
    for (const auto& c : cases)
        EXPECT_EQ(LogLineLevel(c.line, std::strlen(c.line)), c.level) << c.line;
}
