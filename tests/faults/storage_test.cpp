// The database's storage fails under the running collector core: its disk fills up, its
// files turn unwritable (immutable), the file or the whole data folder is deleted or
// replaced, the file is rewritten in place (truncated, overwritten, an older copy copied
// over it), its write-ahead log is deleted, another program holds its write lock, or a
// plain file takes the folder's place; some faults clear later. A request met by a fault
// that cannot be mended gets no "OK" and is never stored later, the collector serves again
// once the fault has cleared, and every line answered "OK" is in the file at the data
// source's path once: while the collector still runs, as a crash would leave the files, and
// after it stopped. The cases that need a disk of their own get a small ext4 file system,
// loop-mounted in a private mount namespace that the program makes before any thread
// exists (needs root; those cases are skipped with a message otherwise). The namespace,
// and with it every mount, ends with the program.
#include <unistd.h>

#include <cstring>
#include <set>

#include "collector/core/workbook/day_workbook.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/fault_helpers.h"
#include "tests/support/xlsx_sheet.h"

namespace {

constexpr int kReplyWaitMs = 5000;  // a hang guard only
constexpr int kImageMegabytes = 16;
constexpr int kMostRecoveryTries = 200;
// The lines the collector writes when it has mended the database file.
constexpr const char* kWrittenBack = "every row the collector held was written back there";
constexpr const char* kKept = "; it is kept";
constexpr const char* kLogBroughtIn = "the write-ahead log was deleted or replaced";

bool theNamespaceReady = false;
std::string theNamespaceProblem;

int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Where the collector keeps its rows, for the faults to work on.
struct SStoragePaths {
    std::string folder;      // the executable's folder
    std::string dataFolder;  // Tarvex_Data inside it
    std::string dataFile;    // the embedded database file
};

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

std::string JournalFiles(const SStoragePaths& p) {
    return ShellQuoted(p.dataFile) + " " + ShellQuoted(p.dataFile + "-wal");
}

// What the requests met while the fault lasts.
enum EDuring {
    ED_SOME_REFUSED,  // at least one request refused (a journal may take a few rows first)
    ED_ALL_REFUSED,
    ED_ALL_ANSWERED,  // the fault is mended before the rows are committed
};

// What became of the rows answered before the fault.
enum EEarlier {
    EE_KEPT,     // every one is in the file
    EE_IN_COPY,  // those in the older copy put back are; the later ones may be gone
    EE_ANY,      // the fault took what it took (a file rewritten in place); none is doubled
};

// Another program holding the database's write lock: the sqlite3 shell in a transaction,
// fed through a pipe so the test ends it.
std::FILE* theLockHolder = nullptr;

struct SStorageCase {
    const char* name;
    bool ownDisk;  // needs the data folder on a file system of its own
    // Makes the fault (true when it could be made) and clears it again (null: it is not
    // cleared; the collector mends it or it needs no mending).
    bool (*fault)(const SStoragePaths&);
    void (*clear)(const SStoragePaths&);
    int during;  // requests sent while the fault lasts
    EDuring expect;
    EEarlier earlier;
    const char* line;      // the line that says what was mended, or null
    int lines;             // how many times it comes
    bool otherTableKept;   // the replacing database's own table "other" is still there
    bool rowTime = false;  // the day's table has received_at, and the new one gets it too
    // The rows answered so far are brought into the database file by the collector's own
    // checkpoint first (a second passes, one more row), as in a day that has run a while.
    bool checkpointFirst = false;
};

bool DeleteFiles(const SStoragePaths& p, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
        std::filesystem::remove(p.dataFile + suffix);
    }
    return !std::filesystem::exists(p.dataFile + *suffixes.begin());
}

// The older copy that a restore puts back, taken once the first rows are in the file.
std::string OlderCopy(const SStoragePaths& p) {
    return p.folder + "/older.sqlite";
}

const SStorageCase kCases[] = {
    {"FullDiskRefusesAndServingResumesWhenSpaceReturns", true,
     [](const SStoragePaths& p) { return FillDisk(p.dataFolder + "/filler") > 0; },
     // Some room comes back (twice what the log takes between checkpoints), which the log
     // must not take for itself again.
     [](const SStoragePaths& p) {
         const std::string filler = p.dataFolder + "/filler";
         std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - (8u << 20));
     },
     // Many requests, so a journal with space left is used up.
     300, ED_SOME_REFUSED, EE_KEPT, nullptr, 0, false},
    {"UnwritableDatabaseRefusesAndServingResumesWhenWritableAgain", true,
     [](const SStoragePaths& p) { return Shell("chattr +i " + JournalFiles(p)) == 0; },
     [](const SStoragePaths& p) { Shell("chattr -i " + JournalFiles(p)); }, 50, ED_ALL_REFUSED,
     EE_KEPT, nullptr, 0, false},
    {"DeletedDatabaseFileIsWrittenBack", false,
     [](const SStoragePaths& p) {
         return DeleteFiles(p, {"", "-wal", "-shm"});
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_KEPT, kWrittenBack, 1, false},
    {"DeletedDatabaseFileIsWrittenBackWithTheTimeColumn", false,
     [](const SStoragePaths& p) {
         return DeleteFiles(p, {"", "-wal", "-shm"});
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_KEPT, kWrittenBack, 1, false, true},
    {"DeletedDatabaseFileAloneIsWrittenBackAfterACheckpoint", false,
     [](const SStoragePaths& p) { return DeleteFiles(p, {""}); }, nullptr, 20, ED_ALL_ANSWERED,
     EE_KEPT, kWrittenBack, 1, false, false, true},
    {"DeletedDataFolderIsWrittenBack", false,
     [](const SStoragePaths& p) {
         std::filesystem::remove_all(p.dataFolder);
         return !std::filesystem::exists(p.dataFolder);
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_KEPT, kWrittenBack, 1, false},
    {"DatabaseReplacedByAnotherKeepsItAndAddsTheRows", false,
     [](const SStoragePaths& p) {
         const std::string other = p.folder + "/other.sqlite";
         return RunSqlite(other,
                          "CREATE TABLE other (x TEXT); INSERT INTO other VALUES "
                          "('kept');")
                    .empty() &&
                std::rename(other.c_str(), p.dataFile.c_str()) == 0;
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_KEPT, kKept, 1, true},
    {"WriteAheadLogDeletedIsBroughtIn", false,
     [](const SStoragePaths& p) { return DeleteFiles(p, {"-wal"}); }, nullptr, 20, ED_ALL_ANSWERED,
     EE_KEPT, kLogBroughtIn, 1, false},
    {"WriteAheadLogAndIndexDeletedAreBroughtIn", false,
     [](const SStoragePaths& p) {
         return DeleteFiles(p, {"-wal", "-shm"});
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_KEPT, kLogBroughtIn, 1, false, false, true},
    {"DatabaseTruncatedInPlaceIsNoticed", false,
     [](const SStoragePaths& p) { return ::truncate(p.dataFile.c_str(), 0) == 0; }, nullptr, 20,
     ED_ALL_ANSWERED, EE_ANY, kKept, 1, false, false, true},
    {"DatabaseOverwrittenAtItsStartIsKeptAside", false,
     [](const SStoragePaths& p) {
         return Shell("head -c 65536 /dev/urandom | dd of=" + ShellQuoted(p.dataFile) +
                      " conv=notrunc") == 0;
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_ANY, "no sound database", 1, false, false, true},
    {"OlderCopyCopiedOverItIsKeptWithTheRowsItLacks", false,
     [](const SStoragePaths& p) {
         return Shell("cp " + ShellQuoted(OlderCopy(p)) + " " + ShellQuoted(p.dataFile)) == 0;
     },
     nullptr, 20, ED_ALL_ANSWERED, EE_IN_COPY, kKept, 1, false, false, true},
    {"WriteLockHeldElsewhereWithdrawsTheRowsUntilItEnds", false,
     [](const SStoragePaths& p) {
         theLockHolder =
             popen(("sqlite3 " + ShellQuoted(p.dataFile) + " >/dev/null 2>&1").c_str(), "w");
         if (theLockHolder == nullptr) {
             return false;
         }
         // A commit of the collector's own at that moment is waited for.
         std::fputs(".timeout 5000\nBEGIN IMMEDIATE;\n", theLockHolder);
         std::fflush(theLockHolder);
         // Held once another connection's write is refused.
         for (int i = 0; i < 100; ++i) {
             if (Shell("sqlite3 " + ShellQuoted(p.dataFile) + " 'BEGIN IMMEDIATE; ROLLBACK;'") !=
                 0) {
                 return true;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         return false;
     },
     [](const SStoragePaths&) {
         if (theLockHolder != nullptr) {
             std::fputs("ROLLBACK;\n.quit\n", theLockHolder);
             pclose(theLockHolder);
             theLockHolder = nullptr;
         }
     },
     4, ED_ALL_REFUSED, EE_KEPT, "another program holds the database's write lock", 1, false},
    // A plain file where the folder was fails for root too; the rows are refused until it
    // goes, and then the folder and the file are written back.
    {"PlainFileInPlaceOfTheFolderRefusesUntilItGoes", false,
     [](const SStoragePaths& p) {
         std::filesystem::remove_all(p.dataFolder);
         std::ofstream(p.dataFolder) << "not a folder";
         return std::filesystem::is_regular_file(p.dataFolder);
     },
     [](const SStoragePaths& p) { std::filesystem::remove(p.dataFolder); }, 5, ED_ALL_REFUSED,
     EE_KEPT, kWrittenBack, 1, false},
};

void PrintTo(const SStorageCase& c, std::ostream* out) {
    *out << c.name;
}

class CStorageFaultTest : public CDayStoreTest, public ::testing::WithParamInterface<SStorageCase> {
  protected:
    void SetUp() override {
        if (GetParam().ownDisk && !theNamespaceReady) {
            GTEST_SKIP() << "no private mount namespace: " << theNamespaceProblem;
        }
        CDayStoreTest::SetUp();
        paths_ = {folder_, folder_ + "/" + DS_DATA_FOLDER, DataFile()};
        if (GetParam().ownDisk) {
            const std::string image = folder_ + "/data.img";
            std::filesystem::create_directories(paths_.dataFolder);
            // No blocks reserved for root: the test runs as root and must see the disk full.
            if (Shell("truncate -s " + std::to_string(kImageMegabytes) + "M " + ShellQuoted(image) +
                      " && mkfs.ext4 -q -m 0 " + ShellQuoted(image)) != 0 ||
                Shell("mount -o loop " + ShellQuoted(image) + " " +
                      ShellQuoted(paths_.dataFolder)) != 0) {
                GTEST_SKIP() << "no loop-mounted file system could be made";
            }
            mounted_ = true;
        }
        config_.rowTime = GetParam().rowTime ? 1 : 0;
        ASSERT_EQ(OpenDayStore(config_), 1);
        ASSERT_EQ(core_.StartWriting(), 1);
        ASSERT_EQ(core_.Listen(0, "127.0.0.1"), 1);
        port_ = core_.Port();
    }
    void TearDown() override {
        core_.StopWriting();
        CloseDayStore();
        if (mounted_) {
            Shell("chattr -i " + JournalFiles(paths_));
            Shell("umount " + ShellQuoted(paths_.dataFolder));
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
    // Sends count numbered lines; the answered ones go to answered.
    SPhase Send(const std::string& prefix, int count, std::vector<std::string>& answered) {
        SPhase phase;
        for (int i = 0; i < count; ++i) {
            const std::string line = prefix + "-" + std::to_string(i);
            if (Request(line)) {
                ++phase.answered;
                answered.push_back(line);
            } else {
                ++phase.refused;
                refused_.push_back(line);
            }
        }
        return phase;
    }
    // After the fault has cleared: requests until one is answered (bounded, with the try
    // that succeeded in tries), then count more, which must all be answered.
    int Recover(const std::string& prefix, int count, int& tries,
                std::vector<std::string>& answered) {
        for (tries = 1; tries <= kMostRecoveryTries; ++tries) {
            const std::string line = prefix + "-first-" + std::to_string(tries);
            if (Request(line)) {
                answered.push_back(line);
                break;
            }
            refused_.push_back(line);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Send(prefix, count, answered).answered;
    }
    // How many of lines are (not) in the file; a file without the day's table holds none.
    size_t Count(const std::vector<std::string>& lines, bool stored) {
        std::multiset<std::string> items;
        const std::vector<std::string> tables =
            RunSqlite(DataFile(), std::string("SELECT name FROM sqlite_master WHERE name = '") +
                                      theTableName.Text() + "'");
        if (tables == std::vector<std::string>{theTableName.Text()}) {
            for (const TRow& row : Rows())
                items.insert(row[7]);
        }
        size_t count = 0;
        for (const std::string& line : lines)
            count += (items.count(line) != 0) == stored ? 1 : 0;
        return count;
    }

    static CWinsockStartup startup_;
    CCollectorCore core_;
    uint16_t port_ = 0;
    SStoragePaths paths_;
    bool mounted_ = false;
    std::vector<std::string> refused_;
};

CWinsockStartup CStorageFaultTest::startup_;

}  // namespace

TEST_P(CStorageFaultTest, NoOkWithoutItsRowInTheFileAndServingGoesOn) {
    const SStorageCase& c = GetParam();
    std::vector<std::string> earlier;
    std::vector<std::string> inCopy;  // the rows of the older copy, when one is taken
    std::vector<std::string> later;   // answered from the fault on
    ASSERT_EQ(Send("before", 50, earlier).answered, 50);
    if (c.checkpointFirst) {
        // The collector's checkpoint comes with the first row a second after the last one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_EQ(Send("checkpointed", 1, earlier).answered, 1);
        inCopy = earlier;
        ASSERT_EQ(Shell("cp " + ShellQuoted(DataFile()) + " " + ShellQuoted(OlderCopy(paths_))), 0);
        ASSERT_EQ(Send("after-copy", 10, earlier).answered, 10);
    }

    testing::internal::CaptureStderr();
    const bool made = c.fault(paths_);
    const SPhase during = made ? Send("during", c.during, later) : SPhase();
    if (made && c.clear != nullptr)
        c.clear(paths_);
    int tries = 0;
    // On a disk that was full: more one-row commits than the room freed holds pages for, so
    // only a log that begins anew keeps storing.
    const int afterCount = c.ownDisk ? 3000 : 50;
    const int after = made ? Recover("after", afterCount, tries, later) : 0;
    // The files as a crash now would leave them: every row answered is in them.
    const std::string crash = folder_ + "/crash.sqlite";
    for (const char* suffix : {"", "-wal"}) {
        std::filesystem::remove(crash + suffix);
        if (std::filesystem::exists(DataFile() + suffix))
            std::filesystem::copy_file(DataFile() + suffix, crash + suffix);
    }
    const std::vector<std::string> crashLines = RunSqlite(
        crash, std::string("SELECT item8 FROM ") + theTableName.Text() + " ORDER BY rowid");
    core_.StopWriting();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made) << "the fault could not be made";

    const std::vector<std::string>& mustKeep = c.earlier == EE_KEPT      ? earlier
                                               : c.earlier == EE_IN_COPY ? inCopy
                                                                         : later;
    const size_t lost = Count(later, false) + (c.earlier == EE_ANY ? 0 : Count(mustKeep, false));
    size_t lines = 0;
    if (c.line != nullptr) {
        for (size_t at = errors.find(c.line); at != std::string::npos;
             at = errors.find(c.line, at + 1)) {
            ++lines;
        }
    }
    std::multiset<std::string> stored;
    for (const TRow& row : Rows())
        stored.insert(row[7]);
    size_t doubled = 0;
    for (const std::string& line : stored)
        doubled += stored.count(line) > 1 ? 1 : 0;
    const std::multiset<std::string> crashed(crashLines.begin(), crashLines.end());
    size_t lostInCrash = 0;
    for (const std::string& line : later)
        lostInCrash += crashed.count(line) == 0 ? 1 : 0;
    std::printf(
        "[ figures ] %s: during the fault %d answered, %d refused; afterwards first \"OK\" at "
        "try %d, then %d of %d answered; lines lost %zu, in a crash image %zu; refused but "
        "stored all the same %zu of %zu; %zu of %zu earlier rows kept; mended %zu times\n",
        c.name, during.answered, during.refused, tries, after, afterCount, lost, lostInCrash,
        Count(refused_, true), refused_.size(), Count(earlier, true), earlier.size(), lines);
    switch (c.expect) {
        case ED_SOME_REFUSED:
            EXPECT_GT(during.refused, 0) << "the fault never refused a row";
            break;
        case ED_ALL_REFUSED:
            EXPECT_EQ(during.answered, 0) << "a row that could not be written was answered";
            break;
        case ED_ALL_ANSWERED:
            EXPECT_EQ(during.refused, 0) << errors;
            break;
    }
    EXPECT_LE(tries, kMostRecoveryTries) << "the collector did not serve again";
    EXPECT_EQ(after, afterCount);
    EXPECT_EQ(lost, 0u) << "answered \"OK\" but not in " << paths_.dataFile;
    EXPECT_EQ(lostInCrash, 0u) << "answered \"OK\" but not in the files a crash would leave";
    EXPECT_EQ(Count(refused_, true), 0u) << "refused, yet stored";
    EXPECT_EQ(doubled, 0u) << "a row stored twice";
    EXPECT_EQ(lines, static_cast<size_t>(c.lines)) << errors;
    EXPECT_EQ(RunSqlite(DataFile(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    if (c.otherTableKept) {
        EXPECT_EQ(RunSqlite(DataFile(), "SELECT x FROM other"), std::vector<std::string>{"kept"});
    }
    if (c.rowTime) {
        EXPECT_EQ(RunSqlite(DataFile(), std::string("SELECT count(*) FROM ") + theTableName.Text() +
                                            " WHERE received_at LIKE '____-__-__ %'"),
                  std::vector<std::string>{std::to_string(stored.size())})
            << "every row carries its time";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CStorageFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The day's workbook beside a collector whose database file is deleted between two writes:
// the file written back holds every row.
class CWorkbookOverARemadeFile : public CCollectorCoreTest {
  protected:
    std::string Ask(const std::string& line) {
        CTestTerminal terminal(port_);
        terminal.Send(line + "\r\n");
        return terminal.Read(2);
    }
    std::vector<std::string> Items8(const std::string& workbook) {
        std::vector<std::string> items;
        const TSheet sheet = ReadSheet(workbook);
        for (size_t r = 1; r < sheet.size(); ++r)
            items.push_back(sheet[r][7].text);
        return items;
    }
};

}  // namespace

TEST_F(CWorkbookOverARemadeFile, ShowsTheRowsOfTheFileThatIsThereNow) {
    CDayWorkbook workbook;
    ASSERT_EQ(workbook.BindToDayStore(CByteString(folder_.c_str())), 1);
    ASSERT_EQ(Ask("first"), "OK");
    ASSERT_EQ(workbook.Write(), 1);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(DataFile() + suffix);
    ASSERT_EQ(Ask("second"), "OK");
    ASSERT_EQ(Ask("third"), "OK");
    ASSERT_EQ(workbook.WriteIfChanged(), 1);
    const std::string path = workbook.WorkbookPath().Text();
    workbook.Close();
    EXPECT_EQ(Items8(path), (std::vector<std::string>{"first", "second", "third"}));
}

// Before GoogleTest and before any thread: a mount namespace of the program's own, with
// mounts that do not travel back to the system's.
int main(int argc, char** argv) {
    theNamespaceProblem = MakePrivateMountNamespace();
    theNamespaceReady = theNamespaceProblem.empty();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
