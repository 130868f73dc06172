// Linux only: runs tarvex-export as a child process and reads its exit status (sys/wait.h),
// and makes FIFOs, socket and device nodes (sys/stat.h, sys/un.h).
// tarvex-export run as a program over the collector's own data source: the CSV form's
// quoting read back with an RFC 4180 reader, the default workbook in the current folder,
// the received_at and collector columns where the table has them, bad arguments or a missing table
// answered with a message and no file, an output that is not a regular file refused and
// left as it is, both forms written into a pipe with "--output -", and today's workbook
// written into the Documents folder (--to-documents) and that folder shown (--open-folder).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/workbook/workbook.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/xlsx_sheet.h"

#ifndef TARVEX_EXPORT_PROGRAM
#error "the build names the tarvex-export program"
#endif

namespace {

struct SRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CExportTest : public CCollectorCoreTest {
  protected:
    void SetUp() override {
        CCollectorCoreTest::SetUp();
        work_ = folder_ + "/work";
        std::filesystem::create_directory(work_);
    }

    // Runs the program in the work folder with arguments (already quoted for the shell),
    // and with environment ("NAME=value" and "-u NAME" for env(1)) when given.
    SRun Export(const std::string& arguments, const std::string& environment = "") {
        const std::string out = folder_ + "/stdout";
        const std::string err = folder_ + "/stderr";
        const std::string command = "cd '" + work_ + "' && env " + environment + " '" +
                                    TARVEX_EXPORT_PROGRAM "' " + arguments + " >'" + out + "' 2>'" +
                                    err + "'";
        SRun run;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = ReadFileBytes(out);
        run.err = ReadFileBytes(err);
        return run;
    }

    // Runs the program in the work folder with its standard output a pipe that this test
    // reads to the end; standard error goes to a file.
    SRun ExportToPipe(const std::string& arguments) {
        const std::string err = folder_ + "/stderr";
        const std::string command = "cd '" + work_ + "' && exec '" TARVEX_EXPORT_PROGRAM "' " +
                                    arguments + " 2>'" + err + "'";
        SRun run;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            run.out.append(buffer, n);
        }
        const int raw = pclose(pipe);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.err = ReadFileBytes(err);
        return run;
    }

    void Store(CTestTerminal& terminal, const std::string& request) {
        ASSERT_EQ(terminal.Send(request), 1);
        ASSERT_EQ(terminal.Read(2), "OK") << request;
    }

    std::string Day() const { return std::string(theTableName.Text()).substr(3); }

    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string work_;
};

TEST_F(CExportTest, CsvQuotesItemsThatHoldSeparatorsQuotesOrLineEnds) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    const struct {
        std::string request;
        std::string item8;    // as stored
        std::string written;  // as the CSV line carries it
    } cases[] = {
        {"4601234567890\r\n", "4601234567890", "4601234567890"},
        {"a,b\r\n", "a,b", "\"a,b\""},
        {"say \"hi\"\r\n", "say \"hi\"", "\"say \"\"hi\"\"\""},
        // Two lines in one request: the first line's CR LF stays inside the item.
        {"first\r\nsecond\r\n", "first\r\nsecond", "\"first\r\nsecond\""},
        {"\xC6\xF3\xEA\r\n", "Жук", "Жук"},
    };
    for (const auto& c : cases) {
        Store(terminal, c.request);
    }
    const SRun run = Export("--csv --day " + Day() + " --output out.csv");
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string bytes = ReadFileBytes(work_ + "/out.csv");
    const auto records = ParseCsv(bytes);
    ASSERT_EQ(records.size(), 1 + std::size(cases));
    EXPECT_EQ(records[0], (std::vector<std::string>{"item1", "item2", "item3", "item4", "item5",
                                                    "item6", "item7", "item8"}));
    const std::vector<TRow> stored = Rows();
    ASSERT_EQ(stored.size(), std::size(cases));
    for (size_t r = 0; r < std::size(cases); ++r) {
        EXPECT_EQ(stored[r][7], cases[r].item8) << "row " << r + 1;
        EXPECT_EQ(std::vector<std::string>(stored[r].begin(), stored[r].end()), records[r + 1])
            << "row " << r + 1;
        const std::string line = "00:00,000000,0000,0000,0000,00,0000," + cases[r].written + "\r\n";
        EXPECT_NE(bytes.find(line), std::string::npos) << "row " << r + 1 << " written as\n"
                                                       << bytes;
    }
}

// What anyone who reaches the collector's port can plant: by default a cell that starts
// like a formula gets a leading "'", and --raw writes it as stored.
TEST_F(CExportTest, CsvCellsThatWouldRunAsFormulasAreGuardedUnlessRaw) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    const struct {
        std::string item8;
        std::string guarded;  // the field as the default CSV line carries it
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"\t=1", "'\t=1"},
        {"4601234567890", "4601234567890"},
    };
    for (const auto& c : cases) {
        Store(terminal, c.item8 + "\r\n");
    }
    ASSERT_EQ(Rows().size(), std::size(cases));
    const SRun guarded = Export("--csv --day " + Day() + " --output guarded.csv");
    ASSERT_EQ(guarded.status, 0) << guarded.err;
    const SRun raw = Export("--csv --raw --day " + Day() + " --output raw.csv");
    ASSERT_EQ(raw.status, 0) << raw.err;

    const std::string bytes = ReadFileBytes(work_ + "/guarded.csv");
    const auto rawRecords = ParseCsv(ReadFileBytes(work_ + "/raw.csv"));
    ASSERT_EQ(rawRecords.size(), 1 + std::size(cases));
    for (size_t r = 0; r < std::size(cases); ++r) {
        const std::string line = "00:00,000000,0000,0000,0000,00,0000," + cases[r].guarded + "\r\n";
        EXPECT_NE(bytes.find(line), std::string::npos) << cases[r].item8 << " written as\n"
                                                       << bytes;
        EXPECT_EQ(rawRecords[r + 1].at(7), cases[r].item8) << "raw keeps it as stored";
    }
}

TEST_F(CExportTest, TheWorkbookOfTodayGoesToTheCurrentFolderByDefault) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");
    const SRun run = Export("");
    ASSERT_EQ(run.status, 0) << run.err;
    // The collector's table is today's; a run across midnight would name tomorrow.
    const std::string file = work_ + "/" + theTableName.Text() + ".xlsx";
    ASSERT_TRUE(std::filesystem::exists(file)) << run.out << run.err;
    EXPECT_NE(run.out.find("1 rows of " + std::string(theTableName.Text())), std::string::npos)
        << run.out;
    const TSheet sheet = ReadSheet(file);
    ASSERT_EQ(sheet.size(), 2u);
    EXPECT_EQ(sheet[1][7].text, "4601234567890");
    EXPECT_TRUE(sheet[1][7].isText);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{std::string(theTableName.Text()) + ".xlsx"});
}

TEST_F(CExportTest, BadArgumentsOrAMissingTableGiveAMessageAndLeaveTheFileAsItWas) {
    const std::string keep = work_ + "/TAB.xlsx";
    {
        std::FILE* f = std::fopen(keep.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier", f);
        std::fclose(f);
    }
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--bogus", 2, "unknown argument '--bogus'"},
        {"--dsn", 2, "--dsn needs a value"},
        {"--output", 2, "--output needs a value"},
        {"--day 2024", 2, "--day takes a date as yyyymmdd"},
        {"--day 20241301", 2, "--day takes a date as yyyymmdd"},
        {"--day 20230229", 2, "--day takes a date as yyyymmdd"},
        {"'--day=2024010x'", 2, "--day takes a date as yyyymmdd"},
        {"'--day=20240101 OR 1=1'", 2, "--day takes a date as yyyymmdd"},
        {"--day 20240101 --day 20240102", 2, "--day is given twice"},
        {"--raw", 2, "--raw goes with --csv"},
        {"--day 19990101", 1, "no table TAB19990101"},
        {"--dsn No_Such_Source", 1, "data source No_Such_Source"},
        {"--output /nonexistent-folder/x.xlsx", 1, "/nonexistent-folder"},
        {"--to-documents --output TAB.xlsx", 2, "--to-documents and --output name two places"},
        {"--open-folder --output -", 2, "--open-folder needs a file, not standard output"},
    };
    for (const auto& c : cases) {
        const SRun run =
            Export(c.arguments +
                   (c.arguments.find("--output") == std::string::npos ? " --output TAB.xlsx" : ""));
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(ReadFileBytes(keep), "earlier") << c.arguments;
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{"TAB.xlsx"}) << c.arguments;
    }
}

// What a node is and which one: a rename over it would make it another.
struct SNode {
    bool present = false;
    mode_t mode = 0;
    ino_t inode = 0;
    dev_t device = 0;  // the device a device node stands for
    bool operator==(const SNode& other) const {
        return present == other.present && mode == other.mode && inode == other.inode &&
               device == other.device;
    }
};

SNode LookAt(const std::string& path) {
    SNode node;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        node = {true, info.st_mode, info.st_ino, info.st_rdev};
    }
    return node;
}

// A socket node at path, as a program that listens there leaves it. 1 when made.
int MakeSocketNode(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);  // the node stays
    return bound;
}

// Each is refused in either form before anything is written: one line, exit 1, and the
// node as it was (a rename would have put a plain file in its place), with no temporary
// file beside it. A link is not followed, whatever it leads to.
TEST_F(CExportTest, AnOutputThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");
    const std::string kept = work_ + "/kept.csv";
    {
        std::FILE* f = std::fopen(kept.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("earlier", f);
        std::fclose(f);
    }
    const struct {
        const char* name;  // in the work folder
        const char* what;  // as the line names it
        std::function<int(const std::string&)> make;  // 1 when made
    } cases[] = {
        // The node of /dev/null, made here so that no fault can replace the system's own;
        // only root may make one.
        {"null-device", "a device",
         [](const std::string& p) {
             return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         }},
        {"fifo", "a pipe (FIFO)",
         [](const std::string& p) { return mkfifo(p.c_str(), 0666) == 0; }},
        {"socket", "a socket", MakeSocketNode},
        {"folder", "a folder",
         [](const std::string& p) { return std::filesystem::create_directory(p); }},
        {"link-to-file", "a symbolic link",
         [](const std::string& p) { return symlink("kept.csv", p.c_str()) == 0; }},
        {"link-to-null", "a symbolic link",
         [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }},
        {"dangling-link", "a symbolic link",
         [](const std::string& p) { return symlink("nowhere", p.c_str()) == 0; }},
    };
    int made = 0;
    for (const auto& c : cases) {
        const std::string path = work_ + "/" + c.name;
        if (!c.make(path)) {
            EXPECT_STREQ(c.name, "null-device") << "cannot make " << path;
            EXPECT_NE(geteuid(), 0u) << "root may make a device node";
            continue;
        }
        ++made;
        const SNode before = LookAt(path);
        const std::vector<std::string> files = WorkFiles();
        for (const char* form : {"--csv", "--csv --raw", ""}) {
            SCOPED_TRACE(std::string(c.name) + " " + form);
            const SRun run = Export(std::string(form) + " --day " + Day() + " --output " + c.name);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(std::string(c.name) + " not written: it is " + c.what +
                                   ", not a regular file, and is left as it is"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(LookAt(path) == before) << "the node was replaced";
            EXPECT_EQ(WorkFiles(), files) << "a file was left beside it";
            EXPECT_EQ(ReadFileBytes(kept), "earlier");
        }
    }
    EXPECT_GE(made, static_cast<int>(std::size(cases)) - 1);
}

// "--output -" into a pipe: the bytes are those of the file the same export writes, the
// workbook reads back as its sheet, and the count goes to standard error; a failure
// writes nothing there and ends with 1.
TEST_F(CExportTest, DashWritesEitherFormIntoAPipeWithNothingElse) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "a,b\r\n");
    Store(terminal, "=1+1\r\n");
    const struct {
        const char* form;
        const char* file;
    } cases[] = {
        {"--csv", "out.csv"},
        {"--csv --raw", "raw.csv"},
        {"", "out.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string day = " --day " + Day();
        const SRun file = Export(std::string(c.form) + day + " --output " + c.file);
        ASSERT_EQ(file.status, 0) << file.err;
        const std::string bytes = ReadFileBytes(work_ + "/" + c.file);
        ASSERT_FALSE(bytes.empty());
        const std::vector<std::string> files = WorkFiles();

        const SRun piped = ExportToPipe(std::string(c.form) + day + " --output -");
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == bytes) << piped.out.size() << " bytes, the file " << bytes.size();
        EXPECT_EQ(piped.err, "standard output: 2 rows of " + std::string(theTableName.Text()) +
                                 " written\n");
        EXPECT_EQ(WorkFiles(), files) << "no file is written for a pipe";
        if (*c.form == 0) {
            const std::string copy = folder_ + "/piped.xlsx";
            std::FILE* f = std::fopen(copy.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(piped.out.data(), 1, piped.out.size(), f);
            std::fclose(f);
            const TSheet sheet = ReadSheet(copy);
            ASSERT_EQ(sheet.size(), 3u);
            EXPECT_EQ(sheet[1][7].text, "a,b");
            EXPECT_EQ(sheet[2][7].text, "=1+1");
            EXPECT_TRUE(sheet[2][7].isText);
        }
    }
    const SRun missing = ExportToPipe("--day 19990101 --output=-");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("standard output not written in full: no table TAB19990101"),
              std::string::npos)
        << missing.err;
}

TEST_F(CExportTest, HelpDescribesEveryOption) {
    const SRun run = Export("--help");
    EXPECT_EQ(run.status, 0);
    for (const char* word :
         {"Usage: tarvex-export", "--dsn NAME", "--day yyyymmdd", "--csv", "--raw", "--output FILE",
          "Tarvex_Data", "=, +, -, @, TAB or CR", "--output -", "must be a regular file",
          "--to-documents", "$XDG_DOCUMENTS_DIR, else ~/Documents", "--open-folder"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(run.err, "");
}

// A stand-in for the desktop's xdg-open: it writes the folder it was given into a file.
class CExportToDocumentsTest : public CExportTest {
  protected:
    void SetUp() override {
        CExportTest::SetUp();
        bin_ = folder_ + "/bin";
        std::filesystem::create_directory(bin_);
        std::FILE* f = std::fopen((bin_ + "/xdg-open").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\nprintf '%%s\\n' \"$@\" >'%s.part' && mv '%s.part' '%s'\n",
                     Shown().c_str(), Shown().c_str(), Shown().c_str());
        std::fclose(f);
        ASSERT_EQ(chmod((bin_ + "/xdg-open").c_str(), 0755), 0);
    }
    std::string Shown() const { return folder_ + "/shown"; }
    // What the stand-in was given, once it has written it (bounded); "" when it never ran.
    std::string WaitShown() const {
        for (int round = 0; round < 500 && !std::filesystem::exists(Shown()); ++round) {
            usleep(10000);
        }
        return ReadFileBytes(Shown());
    }
    std::string WithViewer() const { return "PATH='" + bin_ + ":/usr/bin:/bin'"; }

    std::string bin_;
};

// Today's workbook goes into the Documents folder that the variables name, nothing into the
// current folder, and with --open-folder that folder is handed to xdg-open.
TEST_F(CExportToDocumentsTest, TodaysWorkbookGoesIntoDocumentsAndItsFolderIsShown) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");
    const struct {
        const char* what;
        std::string environment;
        std::string documents;
    } cases[] = {
        {"HOME's Documents", "-u XDG_DOCUMENTS_DIR HOME='" + folder_ + "/home'",
         folder_ + "/home/Documents"},
        {"XDG_DOCUMENTS_DIR, its end separator dropped",
         "XDG_DOCUMENTS_DIR='" + folder_ + "/papers/' HOME='" + folder_ + "/home'",
         folder_ + "/papers"},
        {"a relative XDG_DOCUMENTS_DIR passed over",
         "XDG_DOCUMENTS_DIR=papers HOME='" + folder_ + "/other'", folder_ + "/other/Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(c.documents);
        std::filesystem::remove(Shown());
        const SRun run = Export("--to-documents --open-folder", c.environment + " " + WithViewer());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string file = c.documents + "/" + theTableName.Text() + ".xlsx";
        ASSERT_TRUE(std::filesystem::exists(file)) << run.out << run.err;
        EXPECT_EQ(ReadSheet(file).at(1).at(7).text, "4601234567890");
        EXPECT_EQ(run.out, file + ": 1 rows of " + theTableName.Text() + " written\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(WaitShown(), c.documents + "\n");
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
        std::filesystem::remove(file);
    }
}

// A Documents folder that is missing, or none at all, gives one line that names the folder
// and why, exit 1, and nothing written or shown; a viewer that cannot start leaves the
// written file and says so.
TEST_F(CExportToDocumentsTest, ADocumentsFolderThatCannotBeWrittenIsNamedWithTheCause) {
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");
    const std::string name = std::string(theTableName.Text()) + ".xlsx";
    const std::string missing = folder_ + "/nobody/Documents";
    const struct {
        const char* what;
        std::string environment;
        std::string line;
    } cases[] = {
        {"a missing folder", "-u XDG_DOCUMENTS_DIR HOME='" + folder_ + "/nobody'",
         "tarvex-export: " + missing + "/" + name + " not written: cannot write in " + missing +
             ": the folder does not exist\n"},
        {"no home folder", "-u XDG_DOCUMENTS_DIR -u HOME",
         "tarvex-export: " + name + " not written: no Documents folder: HOME names no folder\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SRun run = Export("--to-documents --open-folder", c.environment + " " + WithViewer());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.line);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/nobody")) << "a folder was made";
        EXPECT_FALSE(std::filesystem::exists(Shown())) << "a folder was shown";
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
    }

    const std::string documents = folder_ + "/home/Documents";
    std::filesystem::create_directories(documents);
    const SRun unshown = Export("--to-documents --open-folder",
                                "-u XDG_DOCUMENTS_DIR HOME='" + folder_ + "/home' PATH=/nowhere");
    EXPECT_EQ(unshown.status, 0) << unshown.err;
    EXPECT_TRUE(std::filesystem::exists(documents + "/" + name));
    EXPECT_EQ(unshown.err, "tarvex-export: the folder " + documents + " could not be shown\n");
}

// The table with or without its optional columns: made with ROW_TIME off or on and with or
// without COLLECTOR_NAME, or made without a column and given it afterwards by another
// collector (the rows before have it empty, and so do the rows of this collector, whose
// writer started without it).
struct SRowTimeCase {
    const char* name;
    int rowTime;
    int addedLater;                   // received_at added after the first row
    const char* collector = nullptr;  // COLLECTOR_NAME; null: none
    int nameAddedLater = 0;           // collector added after the first row
};

const SRowTimeCase kRowTimeCases[] = {
    {"WithoutRowTime", 0, 0},
    {"WithRowTime", 1, 0},
    {"ColumnAddedByAnotherCollector", 0, 1},
    {"WithTheCollectorsName", 0, 0, "north-1"},
    {"WithRowTimeAndTheCollectorsName", 1, 0, "north-1"},
    {"NameColumnAddedByAnotherCollector", 1, 0, nullptr, 1},
};

class CExportRowTimeTest
    : public CExportTest,
      public ::testing::WithParamInterface<std::tuple<ETestBackEnd, SRowTimeCase>> {
  protected:
    bool ChooseBackEnd() override {
        const SRowTimeCase& c = std::get<1>(GetParam());
        config_.rowTime = c.rowTime;
        config_.collectorName = CByteString(c.collector != nullptr ? c.collector : "");
        return std::get<0>(GetParam()) == TB_SQLITE || UsePostgreSql();
    }
};

TEST_P(CExportRowTimeTest, TheCsvAndTheWorkbookShowReceivedAtWhereTheTableHasIt) {
    const SRowTimeCase& c = std::get<1>(GetParam());
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.IsConnected(), 1);
    Store(terminal, "4601234567890\r\n");
    if (c.addedLater) {
        RunSql("ALTER TABLE " + std::string(theTableName.Text()) + " ADD COLUMN received_at TEXT");
    }
    if (c.nameAddedLater) {
        RunSql("ALTER TABLE " + std::string(theTableName.Text()) + " ADD COLUMN collector TEXT");
    }
    Store(terminal, "4601234567891\r\n");
    const SDayColumns has = SDayColumns()
                                .With(DT_RECEIVED_AT, c.rowTime || c.addedLater)
                                .With(DT_COLLECTOR, c.collector != nullptr || c.nameAddedLater);
    std::vector<std::string> header = {"item1", "item2", "item3", "item4",
                                       "item5", "item6", "item7", "item8"};
    // Each optional column's text in each row as the table holds it (empty where it has
    // none), after the items in the order of DT_COLUMNS.
    std::vector<std::vector<std::string>> texts(2);
    for (uint32_t column = DT_COLUMN_COUNT; column < DT_MAX_COLUMN_COUNT; ++column) {
        if (!has.Has(column)) {
            continue;
        }
        header.push_back(DT_COLUMNS[column].name);
        const std::vector<std::string> lines = ColumnTexts(theTableName.Text(), header.back());
        ASSERT_EQ(lines.size(), 2u);
        for (size_t r = 0; r < 2; ++r) {
            const std::string text = lines[r].substr(lines[r].find('|') + 1);
            texts[r].push_back(text == "NULL" ? "" : text);
        }
    }
    if (has.Has(DT_RECEIVED_AT)) {
        EXPECT_EQ(texts[0][0].size(), c.rowTime ? DT_RECEIVED_AT_LENGTH : 0u);
    }
    if (has.Has(DT_COLLECTOR)) {
        EXPECT_EQ(texts[1].back(), c.collector != nullptr ? c.collector : "");
    }

    // As the program writes them (it takes only calendar days, which the PostgreSQL tests'
    // tables are not), and the same through the program on SQLite.
    CTableReader reader;
    CByteString failure;
    ASSERT_EQ(reader.Open(DS_NAME, failure), 1) << failure.Text();
    SExportReport report;
    const std::string csvFile = work_ + "/out.csv";
    const std::string bookFile = work_ + "/out.xlsx";
    ASSERT_EQ(ExportTable(reader, theTableName.Text(), EX_CSV, csvFile.c_str(), report, failure), 1)
        << failure.Text();
    const std::string csvBytes = ReadFileBytes(csvFile);
    ASSERT_EQ(
        ExportTable(reader, theTableName.Text(), EX_WORKBOOK, bookFile.c_str(), report, failure), 1)
        << failure.Text();
    if (std::get<0>(GetParam()) == TB_SQLITE) {
        const SRun run = Export("--csv --day " + Day() + " --output program.csv");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFileBytes(work_ + "/program.csv"), csvBytes);
    }

    const auto records = ParseCsv(csvBytes);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], header);
    const TSheet sheet = ReadSheet(bookFile);
    ASSERT_EQ(sheet.size(), 3u);
    ASSERT_EQ(sheet[0].size(), header.size());
    for (size_t col = 0; col < header.size(); ++col) {
        EXPECT_EQ(sheet[0][col].text, header[col]);
    }
    for (size_t r = 1; r <= 2; ++r) {
        ASSERT_EQ(records[r].size(), header.size()) << "row " << r;
        EXPECT_EQ(records[r][7], "460123456789" + std::to_string(r - 1)) << "row " << r;
        EXPECT_EQ(sheet[r][7].text, records[r][7]) << "row " << r;
        for (size_t k = 0; k < texts[r - 1].size(); ++k) {
            const std::string& text = texts[r - 1][k];
            EXPECT_EQ(records[r][8 + k], text) << "row " << r << ", " << header[8 + k];
            EXPECT_EQ(sheet[r][8 + k].text, text) << "row " << r << ", " << header[8 + k];
            EXPECT_TRUE(sheet[r][8 + k].isText || text.empty()) << "row " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CExportRowTimeTest,
                         ::testing::Combine(::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                                            ::testing::ValuesIn(kRowTimeCases)),
                         [](const ::testing::TestParamInfo<CExportRowTimeTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param) == TB_POSTGRESQL
                                                    ? "PostgreSQL"
                                                    : "SQLite") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
