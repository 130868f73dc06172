// The day's workbook: rows stored through the record exchange, on SQLite and (when the test
// command started a server) PostgreSQL, read back from the written file; the cell text
// rules; and failures to write that leave the collector storing rows.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/workbook/cell_text.h"
#include "collector/core/workbook/day_workbook.h"
#include "collector/core/workbook/workbook.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/xlsx_sheet.h"

namespace {

const std::vector<std::string> kHeader = {"item1", "item2", "item3", "item4",
                                          "item5", "item6", "item7", "item8"};

struct SBackEnd {
    const char* name;
    bool postgres;
};

// The collector core over one back end, with the day's table emptied first.
class CWorkbookTest : public CDayStoreTest, public ::testing::WithParamInterface<SBackEnd> {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        if (GetParam().postgres && !UsePostgreSql()) {
            GTEST_SKIP() << kNoPgServer;
        }
        ASSERT_EQ(OpenDayStore(config_), 1);
        ASSERT_EQ(core_.StartWriting(), 1);
        ASSERT_EQ(core_.Listen(0, "127.0.0.1"), 1);
        ASSERT_EQ(workbook_.BindToDayStore(config_.folder), 1);
    }
    void TearDown() override {
        core_.StopWriting();
        CDayStoreTest::TearDown();
    }

    // Sends one request and expects its "OK".
    void Store(CTestTerminal& terminal, const std::string& request) {
        ASSERT_EQ(terminal.Send(request), 1);
        ASSERT_EQ(terminal.Read(2), "OK") << "request " << request;
    }

    std::string WorkbookFile() const {
        return folder_ + "/Tarvex_Data/" + theTableName.Text() + ".xlsx";
    }

    static CWinsockStartup startup_;
    CCollectorCore core_;
    CDayWorkbook workbook_;
};

CWinsockStartup CWorkbookTest::startup_;

void ExpectRow(const std::vector<SSheetCell>& cells, const std::vector<std::string>& want,
               const std::string& what) {
    ASSERT_EQ(cells.size(), 8u) << what;
    for (size_t c = 0; c < 8; ++c) {
        EXPECT_EQ(cells[c].text, want[c]) << what << ", item" << c + 1;
        EXPECT_TRUE(cells[c].isText || want[c].empty()) << what << ", item" << c + 1;
    }
}

TEST_P(CWorkbookTest, StoredRowsAppearInOrderUnderTheHeaderAsTextWithLetters) {
    struct SCase {
        std::string request;
        std::vector<std::string> row;
    };
    const std::vector<SCase> cases = {
        {"46012345678907\r\n",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", "46012345678907"}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\n",
         {"AB:CD", "EFGHIJ", "KLMN", "OPQR", "STUV", "WX", "YZ01", "23"}},
        // Windows-1251 letters from the terminal: the workbook shows the letters.
        {"\xC6\xF3\xEA \xB8\xE6\r\n",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", "Жук ёж"}},
        // A record long enough to be cut: the 13-digit barcode is item8, still text.
        {std::string(28, '0') + "4601234567890\r\n",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", "4601234567890"}},
        {"it's <&> \"quoted\"\r\n",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", "it's <&> \"quoted\""}},
        // An item longer than the reader's buffer for it comes whole all the same.
        {std::string(28, '0') + std::string(700, 'w') + "\xC6\r\n",
         {"00:00", "000000", "0000", "0000", "0000", "00", "0000", std::string(700, 'w') + "Ж"}},
    };
    CTestTerminal terminal(core_.Port());
    ASSERT_EQ(terminal.IsConnected(), 1);
    for (const SCase& c : cases) {
        Store(terminal, c.request);
    }
    // A run of numbered scans shows the stored order beyond a handful of rows.
    constexpr int kNumbered = 60;
    for (int n = 0; n < kNumbered; ++n) {
        Store(terminal, "4600000000" + std::to_string(1000 + n) + "1\r\n");
    }
    ASSERT_EQ(workbook_.Write(), 1) << workbook_.LastFailure().Text();
    EXPECT_EQ(workbook_.LastReport().rows, cases.size() + kNumbered);

    EXPECT_EQ(SheetNames(WorkbookFile()), std::vector<std::string>{theTableName.Text()});
    const TSheet sheet = ReadSheet(WorkbookFile());
    ASSERT_EQ(sheet.size(), 1 + cases.size() + kNumbered);
    ExpectRow(sheet[0], kHeader, "header");
    for (size_t r = 0; r < cases.size(); ++r) {
        ExpectRow(sheet[r + 1], cases[r].row, "row " + std::to_string(r + 1));
    }
    for (int n = 0; n < kNumbered; ++n) {
        EXPECT_EQ(sheet[1 + cases.size() + n][7].text,
                  "4600000000" + std::to_string(1000 + n) + "1")
            << "numbered scan " << n;
    }
}

TEST_P(CWorkbookTest, TheTimerWritesOnlyWhenRowsWereAdded) {
    CTestTerminal terminal(core_.Port());
    ASSERT_EQ(terminal.IsConnected(), 1);
    EXPECT_EQ(workbook_.HasNewRows(), 1) << "never written";
    ASSERT_EQ(workbook_.WriteIfChanged(), 1);
    EXPECT_EQ(ReadSheet(WorkbookFile()).size(), 1u) << "an empty day gives the header";
    EXPECT_EQ(workbook_.HasNewRows(), 0);

    Store(terminal, "4601234567890\r\n");
    EXPECT_EQ(workbook_.HasNewRows(), 1);
    ASSERT_EQ(workbook_.WriteIfChanged(), 1);
    EXPECT_EQ(ReadSheet(WorkbookFile()).size(), 2u);
    EXPECT_EQ(workbook_.HasNewRows(), 0);

    // Nothing new: the file is left alone (its contents would be the same anyway, so
    // replace it by a marker and see that it stays).
    std::filesystem::remove(WorkbookFile());
    ASSERT_EQ(workbook_.WriteIfChanged(), 1);
    EXPECT_FALSE(std::filesystem::exists(WorkbookFile()));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CWorkbookTest,
                         ::testing::Values(SBackEnd{"SQLite", false}, SBackEnd{"PostgreSQL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures to write: each leaves the earlier workbook whole, leaves no temporary file,
// reports one line, and the collector goes on storing and acknowledging rows.
class CWorkbookFailureTest : public CWorkbookTest {};

TEST_P(CWorkbookFailureTest, AFailedWriteIsOneLineAndTheCollectorGoesOn) {
    struct SCase {
        const char* name;
        int how;  // 0 folder missing, 1 folder read-only, 2 no room for the file
    };
#ifdef _WIN32
    // A read-only folder attribute does not stop writes there, and no file-size limit can be
    // set: only the missing folder shows on Windows.
    const SCase cases[] = {{"missing folder", 0}};
#else
    const SCase cases[] = {{"missing folder", 0}, {"read-only folder", 1}, {"no room", 2}};
#endif
    CTestTerminal terminal(core_.Port());
    ASSERT_EQ(terminal.IsConnected(), 1);
    const std::string outside = folder_ + "/out";
    std::filesystem::create_directory(outside);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = (c.how == 0 ? folder_ + "/gone" : outside) + "/TAB.xlsx";
        CDayWorkbook book;
        ASSERT_EQ(book.Bind(DS_NAME, theTableName.Text(), target.c_str()), 1);
        Store(terminal, "4601234567889\r\n");
        std::string before;
        if (c.how != 0) {
            ASSERT_EQ(book.Write(), 1);
            before = ReadFileBytes(target);
            Store(terminal, "4601234567890\r\n");
        }
#ifndef _WIN32
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (c.how == 1) {
            std::filesystem::permissions(
                outside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            if (access(outside.c_str(), W_OK) == 0) {
                std::filesystem::permissions(outside, std::filesystem::perms::owner_all);
                continue;  // root writes into a read-only folder: nothing to see here
            }
        } else if (c.how == 2) {
            std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
            rlimit small = saved;
            small.rlim_cur = 512;
            setrlimit(RLIMIT_FSIZE, &small);
        }
#endif
        testing::internal::CaptureStderr();
        const int written = book.Write();
        const std::string err = testing::internal::GetCapturedStderr();
#ifndef _WIN32
        setrlimit(RLIMIT_FSIZE, &saved);
        std::filesystem::permissions(outside, std::filesystem::perms::owner_all);
#endif

        EXPECT_EQ(written, 0);
        // Ours is one line, the last; the spreadsheet library may put its own before it.
        const std::string ours = "Tarvex workbook: " + target + " not written: ";
        const size_t at = err.find(ours);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << err;
        EXPECT_EQ(err.find('\n', at), err.size() - 1) << err;
        EXPECT_EQ(err.find(ours, at + 1), std::string::npos) << err;
        if (c.how != 0) {
            EXPECT_EQ(ReadFileBytes(target), before) << "the earlier workbook is kept";
            for (const auto& entry : std::filesystem::directory_iterator(outside)) {
                EXPECT_EQ(entry.path().extension(), ".xlsx") << entry.path();
            }
        }
        const size_t rows = Rows().size();
        Store(terminal, "4601234567891\r\n");
        EXPECT_EQ(Rows().size(), rows + 1) << "rows are still stored";
    }
    // Once the place is writable again the workbook is whole.
    CDayWorkbook book;
    ASSERT_EQ(book.Bind(DS_NAME, theTableName.Text(), (outside + "/TAB.xlsx").c_str()), 1);
    ASSERT_EQ(book.Write(), 1);
    EXPECT_EQ(ReadSheet(outside + "/TAB.xlsx").size(), 1 + Rows().size());
}

INSTANTIATE_TEST_SUITE_P(SQLite, CWorkbookFailureTest, ::testing::Values(SBackEnd{"SQLite", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes no collector would store (another program may write the table) still make a
// valid workbook; what had to change is counted and reported, and CSV keeps every byte.
TEST_P(CWorkbookFailureTest, OddBytesInTheTableStillGiveAValidWorkbook) {
    const std::string longText(40000, 'z');
    RunSqlite(DataFile(),
              "INSERT INTO " + std::string(theTableName.Text()) +
                  " (item1,item2,item3,item4,item5,item6,item7,item8) VALUES "
                  "(CAST(X'610162' AS TEXT), CAST(X'FF41' AS TEXT), '_x0041_', "
                  "CAST(X'EFBFBF' AS TEXT), 'tab' || char(9) || 'cr' || char(13), NULL, '', "
                  "'" +
                  longText + "')");
    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure), 1) << failure.Text();
    SExportReport report;
    const std::string file = folder_ + "/odd.xlsx";
    ASSERT_EQ(ExportTable(reader, theTableName.Text(), EX_WORKBOOK, file.c_str(), report, failure),
              1)
        << failure.Text();
    EXPECT_EQ(report.cellsRepaired, 2u);
    EXPECT_EQ(report.cellsCut, 1u);
    EXPECT_EQ(report.firstChangedRow, 1u);
    EXPECT_EQ(report.firstChangedColumn, 2u);
    CByteString line;
    DescribeChanges(theTableName.Text(), report, line);
    EXPECT_NE(std::string(line.Text()).find("first at data row 1, item2"), std::string::npos);

    const TSheet sheet = ReadSheet(file);
    ASSERT_EQ(sheet.size(), 2u);
    ExpectRow(sheet[1],
              {"a\x01"
               "b",
               "\xEF\xBF\xBD"
               "A",
               "_x0041_", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "tab\tcr\r", "", "",
               std::string(CT_MAX_CELL_CHARACTERS, 'z')},
              "odd row");

    const std::string csv = folder_ + "/odd.csv";
    ASSERT_EQ(ExportTable(reader, theTableName.Text(), EX_CSV, csv.c_str(), report, failure), 1);
    const auto records = ParseCsv(ReadFileBytes(csv));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][1],
              "\xFF"
              "A");
    EXPECT_EQ(records[1][7], longText);
}

}  // namespace

TEST(CellText, KeepsTextAndRepairsOrCutsOnlyWhatAWorkbookCannotHold) {
    const std::string atLimit(CT_MAX_CELL_CHARACTERS, 'a');
    const std::string letters(CT_MAX_CELL_CHARACTERS, 'x');
    std::string cyrillic;
    for (uint32_t i = 0; i < CT_MAX_CELL_CHARACTERS + 5; ++i) {
        cyrillic += "Ж";
    }
    const struct {
        const char* name;
        std::string item;
        std::string cell;
        int flags;
    } cases[] = {
        {"plain digits", "4601234567890", "4601234567890", CT_UNCHANGED},
        {"letters", "Жук ёж", "Жук ёж", CT_UNCHANGED},
        {"control characters are the writer's", "a\x01\tb\r\n", "a\x01\tb\r\n", CT_UNCHANGED},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", CT_UNCHANGED},
        {"lone byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         CT_REPAIRED},
        {"cut character", "a\xD0", "a\xEF\xBF\xBD", CT_REPAIRED},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", CT_REPAIRED},
        {"over-long form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", CT_REPAIRED},
        {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", CT_REPAIRED},
        {"zero byte", std::string("a\0b", 3),
         "a\xE2\x90\x80"
         "b",
         CT_REPAIRED},
        {"escape-like text", "_x0041_", "_x005F_x0041_", CT_UNCHANGED},
        {"not an escape", "_x004_ _xZZZZ_", "_x004_ _xZZZZ_", CT_UNCHANGED},
        {"at the limit", atLimit, atLimit, CT_UNCHANGED},
        {"one past the limit", atLimit + "b", atLimit, CT_CUT},
        {"cut between letters", cyrillic, cyrillic.substr(0, 2 * CT_MAX_CELL_CHARACTERS), CT_CUT},
        {"cut before an escape", letters.substr(0, CT_MAX_CELL_CHARACTERS - 3) + "_x0041_",
         letters.substr(0, CT_MAX_CELL_CHARACTERS - 3), CT_CUT},
    };
    for (const auto& c : cases) {
        std::string cell;
        EXPECT_EQ(MakeCellText(c.item, cell), c.flags) << c.name;
        EXPECT_EQ(cell, c.cell) << c.name;
    }
}

TEST(CsvField, QuotesFieldsHoldingSeparatorsQuotesOrLineEnds) {
    const struct {
        std::string field;
        std::string written;
    } cases[] = {
        {"4601234567890", "4601234567890"},
        {"", ""},
        {"Жук", "Жук"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\r\nnext", "\"line\r\nnext\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"lf\nonly", "\"lf\nonly\""},
        {" padded ", "\" padded \""},
        {"semi;colon\ttab", "semi;colon\ttab"},
    };
    for (const auto& c : cases) {
        for (const int guard : {CT_CSV_RAW, CT_CSV_GUARD_FORMULAS}) {
            std::string line = "x,";
            AppendCsvField(line, c.field, guard);
            EXPECT_EQ(line, "x," + c.written) << c.field << ", guard " << guard;
            EXPECT_EQ(ParseCsv(line + "\r\n").at(0).at(1), c.field) << "read back: " << c.field;
        }
    }
}

// A cell a spreadsheet program would run as a formula gets a leading "'" unless the export
// is raw; the quoting then applies to what is written.
TEST(CsvField, CellsThatWouldBeFormulasGetALeadingQuoteUnlessRaw) {
    const struct {
        std::string field;
        std::string guarded;  // as written by default
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"=a,b", "\"'=a,b\""},
        {"= padded ", "\"'= padded \""},
        {"-", "'-"},
        // Not at the start, or not a lead: as stored.
        {"a=b", "a=b"},
        {"4601234567890-1", "4601234567890-1"},
        {" =1", "\" =1\""},
        {"'=1", "'=1"},
    };
    for (const auto& c : cases) {
        std::string guarded;
        AppendCsvField(guarded, c.field, CT_CSV_GUARD_FORMULAS);
        EXPECT_EQ(guarded, c.guarded) << c.field;
        std::string raw;
        AppendCsvField(raw, c.field, CT_CSV_RAW);
        EXPECT_EQ(ParseCsv(raw + "\r\n").at(0).at(0), c.field) << "raw keeps it: " << c.field;
        const std::string read = ParseCsv(guarded + "\r\n").at(0).at(0);
        EXPECT_TRUE(read == c.field || read == "'" + c.field) << c.field << " read as " << read;
    }
}
