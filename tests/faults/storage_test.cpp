// The database's storage fails under the running collector core: its disk fills up, or its
// files turn unwritable (immutable), and later the fault clears. Requests met by the fault
// must get no "OK", the collector must serve again once the fault has cleared, and every
// line answered "OK" must be in the table. The data folder is a small ext4 file system of
// its own, loop-mounted in a private mount namespace that the program makes before any
// thread exists (needs root; the tests are skipped with a message otherwise). The
// namespace, and with it every mount, ends with the program.
#include <sched.h>
#include <sys/mount.h>

#include <cstring>

#include "../collector/collector_fixture.h"
#include "fault_helpers.h"

namespace {

constexpr int kReplyWaitMs = 5000;  // a hang guard only
constexpr int kImageMegabytes = 16;

bool theNamespaceReady = false;
std::string theNamespaceProblem;

int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class CStorageFaultTest : public CDayStoreTest {
  protected:
    void SetUp() override {
        if (!theNamespaceReady) {
            GTEST_SKIP() << "no private mount namespace: " << theNamespaceProblem;
        }
        CDayStoreTest::SetUp();
        image_ = folder_ + "/data.img";
        mount_ = folder_ + "/" + DS_DATA_FOLDER;
        std::filesystem::create_directories(mount_);
        // No blocks reserved for root: the test runs as root and must see the disk full.
        if (Shell("truncate -s " + std::to_string(kImageMegabytes) + "M '" + image_ +
                  "' && mkfs.ext4 -q -m 0 '" + image_ + "'") != 0 ||
            Shell("mount -o loop '" + image_ + "' '" + mount_ + "'") != 0) {
            GTEST_SKIP() << "no loop-mounted file system could be made";
        }
        mounted_ = true;
        ASSERT_EQ(OpenDayStore(config_), 1);
        ASSERT_EQ(core_.StartWriting(), 1);
        ASSERT_EQ(core_.Listen(0, "127.0.0.1"), 1);
        port_ = core_.Port();
    }
    void TearDown() override {
        core_.StopWriting();
        CloseDayStore();
        if (mounted_) {
            Shell("chattr -i '" + DataFile() + "' '" + DataFile() + "-wal'");
            Shell("umount '" + mount_ + "'");
        }
        if (!folder_.empty())
            CDayStoreTest::TearDown();
    }

    // One request from a fresh terminal each time (the collector closes the connection
    // of a request it could not store). 1 when answered "OK".
    int Request(const std::string& line) {
        CTcpChannel terminal;
        if (!terminal.Connect(port_, "127.0.0.1", TS_AF_INET, TS_SOCK_STREAM, TS_IPPROTO_TCP,
                              2000)) {
            return 0;
        }
        return RequestAnswered(terminal, line, kReplyWaitMs);
    }

    struct SPhase {
        int answered = 0;
        int refused = 0;
    };
    // Sends count numbered lines; records the answered ones.
    SPhase Send(const std::string& prefix, int count) {
        SPhase phase;
        for (int i = 0; i < count; ++i) {
            const std::string line = prefix + "-" + std::to_string(i);
            if (Request(line)) {
                ++phase.answered;
                answered_.push_back(line);
            } else {
                ++phase.refused;
                refused_.push_back(line);
            }
        }
        return phase;
    }
    // After the fault has cleared: requests until one is answered (bounded), then count
    // more, which must all be answered.
    int Recover(const std::string& prefix, int count, int& tries) {
        for (tries = 1; tries <= 200; ++tries) {
            const std::string line = prefix + "-first-" + std::to_string(tries);
            if (Request(line)) {
                answered_.push_back(line);
                break;
            }
            refused_.push_back(line);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Send(prefix, count).answered;
    }
    // Refused lines that are in the table all the same (stored, never acknowledged).
    size_t StoredRefused() {
        std::multiset<std::string> stored;
        for (const TRow& row : Rows())
            stored.insert(row[7]);
        size_t count = 0;
        for (const std::string& line : refused_)
            count += stored.count(line) != 0 ? 1 : 0;
        return count;
    }
    size_t LostLines() {
        std::multiset<std::string> stored;
        for (const TRow& row : Rows())
            stored.insert(row[7]);
        size_t lost = 0;
        for (const std::string& line : answered_)
            lost += stored.count(line) == 0 ? 1 : 0;
        return lost;
    }

    static CWinsockStartup startup_;
    CCollectorCore core_;
    uint16_t port_ = 0;
    std::string image_;
    std::string mount_;
    bool mounted_ = false;
    std::vector<std::string> answered_;
    std::vector<std::string> refused_;
};

CWinsockStartup CStorageFaultTest::startup_;

// Fills the file system with one file until no byte fits; returns the bytes written.
long long FillDisk(const std::string& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return -1;
    std::vector<char> block(64 * 1024, 'F');
    long long written = 0;
    for (int i = 0; i < 16 * kImageMegabytes; ++i) {
        const size_t n = std::fwrite(block.data(), 1, block.size(), out);
        written += static_cast<long long>(n);
        if (n < block.size())
            break;
    }
    for (int i = 0; i < 1024; ++i) {  // the last scraps, a byte at a time
        if (std::fputc('F', out) == EOF || std::fflush(out) != 0)
            break;
        ++written;
    }
    std::fclose(out);
    return written;
}

}  // namespace

TEST_F(CStorageFaultTest, FullDiskGetsNoOkAndServingResumesWhenSpaceReturns) {
    const SPhase before = Send("before", 50);
    ASSERT_EQ(before.answered, 50);

    const std::string filler = mount_ + "/filler";
    const long long filled = FillDisk(filler);
    ASSERT_GT(filled, 0);
    // The journal may still have room for a few rows: the disk is full once a request is
    // refused. Many requests, so a journal with space left is used up.
    const SPhase full = Send("full", 300);

    std::filesystem::remove(filler);
    int tries = 0;
    const int after = Recover("after", 50, tries);
    core_.StopWriting();
    const size_t lost = LostLines();
    std::printf("[ figures ] refused but stored all the same: %zu of %zu\n", StoredRefused(),
                refused_.size());
    std::printf(
        "[ figures ] disk full (%lld bytes of filler): %d answered, %d refused; after "
        "freeing: first \"OK\" at try %d, then %d of 50 answered; lines lost %zu of "
        "%zu answered\n",
        filled, full.answered, full.refused, tries, after, lost, answered_.size());
    EXPECT_GT(full.refused, 0) << "the full disk never refused a row";
    EXPECT_LE(tries, 200) << "the collector did not serve again after space returned";
    EXPECT_EQ(after, 50);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(RunSqlite(DataFile(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(CStorageFaultTest, UnwritableDatabaseGetsNoOkAndServingResumesWhenWritableAgain) {
    const SPhase before = Send("before", 50);
    ASSERT_EQ(before.answered, 50);
    const std::string files = "'" + DataFile() + "' '" + DataFile() + "-wal'";
    ASSERT_EQ(Shell("chattr +i " + files), 0) << "the file system takes no immutable flag";
    const SPhase locked = Send("locked", 50);
    ASSERT_EQ(Shell("chattr -i " + files), 0);
    int tries = 0;
    const int after = Recover("after", 50, tries);
    core_.StopWriting();
    const size_t lost = LostLines();
    std::printf("[ figures ] refused but stored all the same: %zu of %zu\n", StoredRefused(),
                refused_.size());
    std::printf(
        "[ figures ] unwritable database: %d answered, %d refused; writable again: "
        "first \"OK\" at try %d, then %d of 50 answered; lines lost %zu of %zu "
        "answered\n",
        locked.answered, locked.refused, tries, after, lost, answered_.size());
    EXPECT_EQ(locked.answered, 0) << "a row that could not be written was answered \"OK\"";
    EXPECT_LE(tries, 200) << "the collector did not serve again after the fault cleared";
    EXPECT_EQ(after, 50);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(RunSqlite(DataFile(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Before GoogleTest and before any thread: a mount namespace of the program's own, with
// mounts that do not travel back to the system's.
int main(int argc, char** argv) {
    if (geteuid() != 0) {
        theNamespaceProblem = "not running as root";
    } else if (unshare(CLONE_NEWNS) != 0) {
        theNamespaceProblem = std::string("unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        theNamespaceProblem = std::string("mount private: ") + std::strerror(errno);
    } else {
        theNamespaceReady = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
