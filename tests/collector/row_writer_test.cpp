// The one writer and its prepared, array-bound insert, on the real ODBC drivers (SQLite3,
// and PostgreSQL where a server is named): rows from many threads, letters converted, rows
// that the database rejects, a table that goes and comes back, a database file that
// vanishes between a commit and its answer, a stopped writer, the answers the writer sends
// itself, a lone caller's rows written on its own thread, and the inserts that stay compiled
// on SQLite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/store/database_file.h"
#include "collector/core/store/day_store.h"
#include "collector/core/store/row_inserter.h"
#include "collector/core/store/row_writer.h"
#include "tests/support/odbc_fixture.h"

namespace {

// The checkpoint sequence of a write-ahead log's header (bytes 12 to 15, big-endian), which
// grows by one each time the log begins anew; -1 while there is no header.
int64_t LogSequence(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[16] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) {
        return -1;
    }
    return static_cast<int64_t>(header[12]) << 24 | header[13] << 16 | header[14] << 8 | header[15];
}

SRecordItems ItemsWithLast(const std::string& item8) {
    SRecordItems items;
    const char* fixed[7] = {"00:00", "000000", "0000", "0000", "0000", "00", "0000"};
    for (int i = 0; i < 7; ++i) {
        items.item[i].AppendText(fixed[i]);
    }
    AppendBytes(items.item[7], item8);
    return items;
}

STableRow TextWithLast(const std::string& item8) {
    STableRow row;
    ConvertRowText(ItemsWithLast(item8), row);
    return row;
}

void ExecuteOrFail(const char* sql) {
    try {
        theDatabase.ExecuteSQL(sql);
    } catch (const CDBException& e) {
        FAIL() << sql << ": " << e.ErrorText();
    }
}

class CRowWriterTest : public CDayStoreTest {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        if (!ChooseBackEnd()) {
            GTEST_SKIP() << kNoPgServer;
        }
        ASSERT_EQ(OpenDayStore(config_), 1);
    }
    virtual bool ChooseBackEnd() { return true; }  // SQLite3 here
    void TearDown() override {
        writer_.Stop();
        CDayStoreTest::TearDown();
    }
    // The day's table again, with a rule that rejects the item8 text "bad".
    void RecreateTableRejectingBad() {
        const std::string table = theTableName.Text();
        ExecuteOrFail(("DROP TABLE " + table).c_str());
        ExecuteOrFail(DayTableRejecting(table, "bad").c_str());
    }

    CRowWriter writer_;
};

// The same on each back end.
class CRowWriterOnBackEnd : public CRowWriterTest,
                            public ::testing::WithParamInterface<ETestBackEnd> {
  protected:
    bool ChooseBackEnd() override { return GetParam() == TB_SQLITE || UsePostgreSql(); }
};

std::string Lowered(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

}  // namespace

using RowWriter = CRowWriterOnBackEnd;
INSTANTIATE_TEST_SUITE_P(BackEnds, RowWriter, ::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                         BackEndName);

TEST(RowText, ItemsBecomeUtf8LettersAndZeroBytesAVisibleSymbol) {
    struct Case {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"4601234567890", "4601234567890"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // Привет
        {"\xA8\xB8", "\xD0\x81\xD1\x91"},                                                  // Ёё
        {"\x98", "\xC2\x98"},
        {"\x88", "\xE2\x82\xAC"},  // the euro sign
        {std::string("a\0b", 3),
         "a\xE2\x90\x80"
         "b"},
        {std::string("\0", 1), "\xE2\x90\x80"},
        {"it's", "it's"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextWithLast(c.bytes).item[7], c.utf8);
    }
}

TEST_P(RowWriter, RowsFromManyThreadsAreAllCommitted) {
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 1);
    constexpr int kThreads = 16;
    constexpr int kRowsEach = 100;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRowsEach; ++r) {
                CByteString failure;
                stored += writer_.StoreRow(
                    ItemsWithLast(std::to_string(t) + ":" + std::to_string(r)), failure);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(stored.load(), kThreads * kRowsEach);
    EXPECT_EQ(writer_.RowsCommitted(), static_cast<uint64_t>(kThreads * kRowsEach));
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kRowsEach));
    // Each thread's rows arrive in the order it sent them.
    std::vector<int> next(kThreads, 0);
    for (const TRow& row : rows) {
        const int t = std::stoi(row[7].substr(0, row[7].find(':')));
        EXPECT_EQ(row[7], std::to_string(t) + ":" + std::to_string(next[t]));
        ++next[t];
    }
}

TEST_P(RowWriter, ABatchWithARejectedRowStoresEveryOtherRow) {
    RecreateTableRejectingBad();
    // Batches that go through the single-row arrays, whole groups, and groups with a rest.
    struct Case {
        uint32_t count;
        uint32_t badAt;
    } cases[] = {{5, 2}, {20, 0}, {45, 25}, {64, 63}};
    for (const Case& c : cases) {
        RunSql("DELETE FROM " + std::string(theTableName.Text()));
        CRowInserter inserter(64);
        ASSERT_EQ(inserter.Prepare(theDatabase, theTableName.Text()), 1)
            << theDatabase.LastError().Text();
        EXPECT_EQ(inserter.UsesParameterArrays(), 1);
        EXPECT_EQ(inserter.UsesGroupStatement(), 1);
        std::vector<STableRow> texts;
        std::vector<std::string> expected;
        for (uint32_t i = 0; i < c.count; ++i) {
            texts.push_back(TextWithLast(i == c.badAt ? "bad" : "r" + std::to_string(i)));
            if (i != c.badAt) {
                expected.push_back("r" + std::to_string(i));
            }
        }
        std::vector<const STableRow*> rows;
        for (const STableRow& text : texts) {
            rows.push_back(&text);
        }
        std::vector<int> results(c.count, -1);
        CByteString failure;
        EXPECT_EQ(inserter.InsertBatch(rows.data(), c.count, results.data(), failure), c.count - 1);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(results[i], i == c.badAt ? 0 : 1) << c.count << " rows, row " << i;
        }
        EXPECT_NE(Lowered(failure.Text()).find("check"), std::string::npos) << failure.Text();
        std::vector<std::string> stored;
        for (const TRow& row : Rows()) {
            stored.push_back(row[7]);
        }
        EXPECT_EQ(stored, expected) << c.count << " rows";
    }
}

TEST_P(RowWriter, RowsTheInsertCannotTakeFailAlone) {
    CRowInserter inserter(4);
    ASSERT_EQ(inserter.Prepare(theDatabase, theTableName.Text()), 1);
    const STableRow good = TextWithLast("fits");
    // Longer than any request can give: refused before the database sees it.
    const STableRow tooLong = TextWithLast(std::string(WF_MAX_ITEM8 * 3 + 1, 'x'));
    // The texts go to the driver ended by a zero byte: one inside would cut the text short.
    // (A request's zero bytes become a visible symbol before this.)
    STableRow zero = TextWithLast("a");
    zero.item[7].assign("a\0b", 3);
    const STableRow* rows[4] = {&good, &tooLong, &zero, nullptr};
    int results[4] = {-1, -1, -1, -1};
    CByteString failure;
    EXPECT_EQ(inserter.InsertBatch(rows, 4, results, failure), 1u);
    EXPECT_EQ(std::vector<int>(results, results + 4), (std::vector<int>{1, 0, 0, 0}));
    // The longest row a request can give, every byte a letter of three UTF-8 bytes.
    const STableRow longest = TextWithLast(std::string(WF_MAX_ITEM8, '\x88'));
    const STableRow* last[1] = {&longest};
    EXPECT_EQ(inserter.InsertBatch(last, 1, results, failure), 1u) << failure.Text();
    ASSERT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Rows()[1][7].size(), WF_MAX_ITEM8 * 3);
}

TEST_P(RowWriter, ARejectedRowIsRefusedWithTheReasonAndTheWriterGoesOn) {
    RecreateTableRejectingBad();
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 1);
    struct Case {
        const char* item8;
        int result;
    } cases[] = {{"good", 1}, {"bad", 0}, {"after", 1}};
    for (const Case& c : cases) {
        CByteString failure;
        EXPECT_EQ(writer_.StoreRow(ItemsWithLast(c.item8), failure), c.result) << c.item8;
        EXPECT_EQ(failure.Length() > 0, c.result == 0) << failure.Text();
    }
    ASSERT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Rows()[1][7], "after");
}

TEST_P(RowWriter, ATableThatGoesAndComesBackIsWrittenAgain) {
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 1);
    CByteString failure;
    ASSERT_EQ(writer_.StoreRow(ItemsWithLast("before"), failure), 1);

    const std::string table = theTableName.Text();
    RunSql("DROP TABLE " + table);
    EXPECT_EQ(writer_.StoreRow(ItemsWithLast("lost"), failure), 0);
    const char* missing = GetParam() == TB_POSTGRESQL ? "does not exist" : "no such table";
    EXPECT_NE(std::string(failure.Text()).find(missing), std::string::npos) << failure.Text();

    CByteString definition;
    MakeTableDefinition(theTableName, definition);
    RunSql(definition.Text());
    EXPECT_EQ(writer_.StoreRow(ItemsWithLast("again"), failure), 1) << failure.Text();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][7], "again");
}

namespace {

// The day store's own file guard, with the database file deleted for real just before the
// writer asks for the chosen times (the writer asks before and after each batch): a file
// that vanishes between a commit and its answer, at a moment of the test's choosing. Its
// upkeep is left out, so the looks are only the writer's.
class CVanishingFile : public IStoreFile {
  public:
    CVanishingFile(std::string dataFile, std::set<int> vanishAt)
        : dataFile_(std::move(dataFile)), vanishAt_(std::move(vanishAt)) {}
    int Opened(CDatabase& database) override { return theDatabaseFile.Opened(database); }
    int IsCurrent() override {
        if (vanishAt_.count(++asked_) != 0) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(dataFile_ + suffix);
            }
        }
        return theDatabaseFile.IsCurrent();
    }
    int Mend(CDatabase& database, const char* tableName, SDayColumns columns, int& rowsCarried,
             CByteString& failure) override {
        ++mended;
        return theDatabaseFile.Mend(database, tableName, columns, rowsCarried, failure);
    }
    void Tend(CDatabase&, uint32_t) override {}
    int mended = 0;

  private:
    std::string dataFile_;
    std::set<int> vanishAt_;
    int asked_ = 0;
};

}  // namespace

TEST_F(CRowWriterTest, AFileThatVanishesIsWrittenBackWithEveryRowBeforeItsRowsAreAnswered) {
    struct Case {
        const char* name;
        std::set<int> vanishAt;  // the writer's looks: 1 before the first batch, 2 after it
        int mended;
        const char* collector;  // COLLECTOR_NAME; null: none
    } cases[] = {
        {"before the batch", {1}, 1, nullptr},
        {"after the commit, before the answer", {2}, 1, nullptr},
        {"after each commit", {2, 4}, 2, nullptr},
        {"before the batch, with the collector's name", {1}, 1, "north-1"},
        {"after each commit, with the collector's name", {2, 4}, 2, "north-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseDayStore();
        std::filesystem::remove_all(std::filesystem::path(DataFile()).parent_path());
        config_.collectorName = CByteString(c.collector != nullptr ? c.collector : "");
        ASSERT_EQ(OpenDayStore(config_), 1);
        ASSERT_TRUE(theDatabaseFile.IsWatched());
        CByteString failure;
        {
            CRowWriter before;
            ASSERT_EQ(before.StartWriting(&theDatabase, theTableName.Text(), theTableColumns,
                                          DayStoreFile(), theCollectorName),
                      1);
            ASSERT_EQ(before.StoreRow(ItemsWithLast("before"), failure), 1) << failure.Text();
        }
        CVanishingFile file(DataFile(), c.vanishAt);
        CRowWriter writer;
        ASSERT_EQ(writer.StartWriting(&theDatabase, theTableName.Text(), theTableColumns, &file,
                                      theCollectorName),
                  1);
        EXPECT_EQ(writer.StoreRow(ItemsWithLast("met"), failure), 1) << failure.Text();
        EXPECT_EQ(writer.StoreRow(ItemsWithLast("next"), failure), 1) << failure.Text();
        writer.Stop();
        EXPECT_EQ(file.mended, c.mended);
        std::vector<std::string> stored;
        for (const TRow& row : Rows()) {
            stored.push_back(row[7]);
        }
        EXPECT_EQ(stored, (std::vector<std::string>{"before", "met", "next"}));
        if (c.collector != nullptr) {
            // The table made anew has the column, and every row its name.
            const std::string named = std::string("|") + c.collector;
            EXPECT_EQ(ColumnTexts(theTableName.Text(), "collector"),
                      (std::vector<std::string>{"before" + named, "met" + named, "next" + named}));
        }
    }
}

TEST_F(CRowWriterTest, AStoppedWriterRefusesAtOnce) {
    CByteString failure;
    EXPECT_EQ(writer_.StoreRow(ItemsWithLast("never started"), failure), 0);
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 1);
    EXPECT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 0);
    writer_.Stop();
    EXPECT_EQ(writer_.StoreRow(ItemsWithLast("after stop"), failure), 0);
    EXPECT_GT(failure.Length(), 0u);
    EXPECT_TRUE(Rows().empty());
}

namespace {

// A file guard that notes the thread that tends the file after each batch: the thread of
// that batch's round.
class CTendingThreads : public IStoreFile {
  public:
    int Opened(CDatabase&) override { return 1; }
    int IsCurrent() override { return 1; }
    int Mend(CDatabase&, const char*, SDayColumns, int&, CByteString&) override { return 0; }
    void Tend(CDatabase&, uint32_t) override { threads.push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id> threads;  // each round's in turn; read after Stop
};

}  // namespace

TEST_F(CRowWriterTest, ALoneCallerWritesItsRowsOnItsOwnThreadOnceTheWriterHasMadeTheConnection) {
    CTendingThreads file;
    CRowWriter writer;  // after the file, so it ends first
    ASSERT_EQ(writer.StartWriting(&theDatabase, theTableName.Text(), SDayColumns(), &file), 1);
    constexpr int kRows = 20;
    CByteString failure;
    for (int i = 0; i < kRows; ++i) {
        ASSERT_EQ(writer.StoreRow(ItemsWithLast("lone " + std::to_string(i)), failure), 1)
            << failure.Text();
    }
    writer.Stop();
    ASSERT_EQ(file.threads.size(), static_cast<size_t>(kRows));
    // The first round is the writer's own; a round the caller leads leaves the turn free for
    // the caller's next row, so from some row on every round is the caller's.
    EXPECT_NE(file.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(file.threads.back(), std::this_thread::get_id());
    EXPECT_EQ(Rows().size(), static_cast<size_t>(kRows));
}

// SQLite lists the statements its connection holds compiled (sqlite_stmt), with how often
// each has run: the inserts stay compiled from one batch to the next instead of being
// compiled again at each execution.
TEST_F(CRowWriterTest, OnSqliteEachInsertStaysCompiledAcrossBatches) {
    CRowInserter inserter(64);
    ASSERT_EQ(inserter.Prepare(theDatabase, theTableName.Text()), 1)
        << theDatabase.LastError().Text();
    // Three batches of each shape: the single-row statement and a group of twenty.
    for (const uint32_t count : {1u, 20u}) {
        std::vector<STableRow> texts(count, TextWithLast("kept"));
        std::vector<const STableRow*> rows;
        for (const STableRow& text : texts) {
            rows.push_back(&text);
        }
        std::vector<int> results(count, 0);
        CByteString failure;
        for (int batch = 0; batch < 3; ++batch) {
            ASSERT_EQ(inserter.InsertBatch(rows.data(), count, results.data(), failure), count)
                << failure.Text();
        }
    }
    CReadStatement read;
    // The pattern is cut in two so that this query is not among the statements it finds.
    ASSERT_EQ(read.Execute(theDatabase,
                           "SELECT run FROM sqlite_stmt WHERE instr(sql, 'INSERT ' || 'INTO') > 0 "
                           "AND run > 0 ORDER BY run"),
              1)
        << theDatabase.LastError().Text();
    std::vector<std::string> runs;
    std::string text;
    while (read.Fetch() && read.GetText(1, text)) {
        runs.push_back(text);
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"3", "3"}));
    read.Release();
    EXPECT_EQ(Rows().size(), 63u);
}

namespace {

// A connection whose socket takes at most `takes` bytes of each answer the writer sends;
// it keeps what went, so the test can tell each row's "OK" apart, and its wait for what
// follows an answer ends at once.
class CTakingPeer : public IExchangePeer {
  public:
    explicit CTakingPeer(uint32_t takes) : takes_(takes) {}
    int Receive(CByteString&, uint32_t) override { return 0; }
    int WaitForMore(int) override { return 0; }
    int Send(CByteString& text, uint32_t) override {
        sent_.append(text.Data(), text.Length());
        text.Clear();
        return 1;
    }
    int CanSendNow() override { return 1; }
    uint32_t SendNow(const char* bytes, uint32_t length) override {
        const uint32_t n = length < takes_ ? length : takes_;
        sentNow_.append(bytes, n);
        ++sendNowCalls_;
        return n;
    }
    int WaitAnswered(int) override { return 0; }

    std::string sentNow_;  // by the writer's side
    std::string sent_;     // by the caller
    int sendNowCalls_ = 0;

  private:
    const uint32_t takes_;
};

}  // namespace

TEST_F(CRowWriterTest, ACommittedRowIsAnsweredOnceByTheWriterAndTheCallerSendsWhatTheSocketLeft) {
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 1);
    // Sixteen callers at once, so batches go both to the writer's own answers and to the
    // crew's; the socket takes the whole "OK", one byte of it, or none.
    const uint32_t takes[] = {2, 1, 0};
    constexpr int kThreads = 16;
    constexpr int kRowsEach = 20;
    int expected = 0;
    for (const uint32_t take : takes) {
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRowsEach; ++r) {
                    CTakingPeer peer(take);
                    uint32_t answered = 99;
                    CByteString failure;
                    const int stored = writer_.StoreRowAnswering(
                        ItemsWithLast(std::to_string(take) + ":" + std::to_string(t) + ":" +
                                      std::to_string(r)),
                        peer, answered, failure);
                    // What the caller sends after: the rest of the answer.
                    CByteString rest;
                    rest.AppendText(std::string("OK").substr(answered).c_str());
                    peer.Send(rest, 2);
                    if (!stored || answered != take || peer.sendNowCalls_ != 1 ||
                        peer.sentNow_ + peer.sent_ != "OK") {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        expected += kThreads * kRowsEach;
        EXPECT_EQ(wrong.load(), 0) << "socket taking " << take;
        EXPECT_EQ(writer_.RowsCommitted(), static_cast<uint64_t>(expected));
    }
    EXPECT_EQ(Rows().size(), static_cast<size_t>(expected));
}

TEST_F(CRowWriterTest, ARefusedRowGetsNoAnswerFromTheWriter) {
    RecreateTableRejectingBad();
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text()), 1);
    CTakingPeer peer(2);
    uint32_t answered = 99;
    CByteString failure;
    EXPECT_EQ(writer_.StoreRowAnswering(ItemsWithLast("bad"), peer, answered, failure), 0);
    EXPECT_EQ(answered, 0u);
    EXPECT_EQ(peer.sendNowCalls_, 0);
    EXPECT_GT(failure.Length(), 0u);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(CRowWriterTest, UnderASteadyTerminalTheLogBeginsAnewAndIsGoneAtTheEnd) {
    ASSERT_EQ(writer_.StartWriting(&theDatabase, theTableName.Text(), SDayColumns(), DayStoreFile()),
              1);
    // One row at a time, as one terminal sends them, at about the fastest pace one reaches
    // (a row each 0.2 ms): a commit follows the last closely, so the checkpoints that run
    // beside the commits must still let the log begin anew, and twice before its file grows
    // to DF_LOG_LIMIT (where the writer would empty it, and wait for that).
    const std::string log = DataFile() + "-wal";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rows = 0;
    int stored = 0;
    int begunAnew = 0;
    int64_t sequence = -1;
    uintmax_t largest = 0;
    while (begunAnew < 2 && rows < 1000000 && std::chrono::steady_clock::now() < until) {
        CByteString failure;
        const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        stored += writer_.StoreRow(ItemsWithLast(std::to_string(rows++)), failure);
        std::this_thread::sleep_until(next);
        std::error_code ignored;
        const uintmax_t size = std::filesystem::file_size(log, ignored);
        largest = size != static_cast<uintmax_t>(-1) && size > largest ? size : largest;
        const int64_t now = LogSequence(log);
        if (sequence >= 0 && now != sequence) {
            ++begunAnew;
        }
        sequence = now;
    }
    EXPECT_EQ(stored, rows);
    EXPECT_EQ(begunAnew, 2) << rows << " rows";
    EXPECT_LT(largest, CDatabaseFile::DF_LOG_LIMIT);
    writer_.Stop();
    EXPECT_EQ(Rows().size(), static_cast<size_t>(rows));
    // The writer's connection is the file's last: closing it takes the log in and removes it.
    CloseDayStore();
    EXPECT_FALSE(std::filesystem::exists(log));
}
