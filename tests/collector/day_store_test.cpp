// The day store on the real SQLite3 ODBC driver: registration, the day's table, second
// starts, and the failures that end the start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "collector/core/store/day_table.h"
#include "collector/core/store/plain_name.h"
#include "collector/core/store/row_writer.h"
#include "foundation/settings.h"
#include "tests/support/odbc_fixture.h"

namespace {

// The installer list as readable text: each zero byte shown as '|'.
std::string Shown(const CByteString& list) {
    std::string text(list.Data() != nullptr ? list.Data() : "", list.Length());
    for (char& c : text) {
        if (c == 0) {
            c = '|';
        }
    }
    return text;
}

// Stores one row through a writer over theDatabase and the day's table.
int StoreOne(const char* item8) {
    CRowWriter writer;
    if (!writer.StartWriting(&theDatabase, theTableName.Text())) {
        return 0;
    }
    SRecordItems items;
    items.item[7].AppendText(item8);
    CByteString failure;
    return writer.StoreRow(items, failure);
}

}  // namespace

TEST(DayStoreNames, TableNameIsTabAndTheDateDigits) {
    struct Case {
        int32_t date;
        const char* name;
    } cases[] = {{20240303, "TAB20240303"}, {19991231, "TAB19991231"}, {21000101, "TAB21000101"}};
    for (const Case& c : cases) {
        CByteString name;
        EXPECT_EQ(MakeDayTableName(c.date, name), 1);
        EXPECT_STREQ(name.Text(), c.name);
    }
    const int32_t today = LocalDateNow();
    EXPECT_GE(today, 20240101);
    EXPECT_GE(today % 100, 1);
    EXPECT_LE(today % 10000 / 100, 12);
}

TEST(DayStoreNames, OnlyTabAndACalendarDayNameADayTable) {
    struct Case {
        const char* day;
        const char* name;  // null: not a day
    } cases[] = {
        {"20240303", "TAB20240303"}, {"20240229", "TAB20240229"},
        {"20000229", "TAB20000229"}, {"19991231", "TAB19991231"},
        {"20230229", nullptr},       {"19000229", nullptr},
        {"20241301", nullptr},       {"20240431", nullptr},
        {"20240100", nullptr},       {"00000101", nullptr},
        {"2024033", nullptr},        {"202403031", nullptr},
        {"2024-3-3", nullptr},       {"", nullptr},
    };
    for (const Case& c : cases) {
        CByteString name("untouched");
        EXPECT_EQ(MakeTableNameForDay(c.day, name), c.name != nullptr ? 1 : 0) << c.day;
        EXPECT_STREQ(name.Text(), c.name != nullptr ? c.name : "untouched") << c.day;
    }
    CByteString name;
    EXPECT_EQ(MakeTableNameForDay(nullptr, name), 0);

    for (const char* name : {"TAB20240303", "TAB00000000", "TAB10000001"}) {
        EXPECT_EQ(IsDayTableName(name), 1) << name;
    }
    for (const char* name : {"TAB2024030", "TAB202403031", "tab20240303", "TAB2024030x",
                             "XTAB20240303", "TAB20240303;", "", "TAB"}) {
        EXPECT_EQ(IsDayTableName(name), 0) << name;
    }
    EXPECT_EQ(IsDayTableName(nullptr), 0);
}

TEST(PlainNames, OnlyAsciiLettersDigitsAndUnderscorePass) {
    for (const char* name : {"TAB20240303", "Servername", "use_server_side_prepare", "_", "9"}) {
        EXPECT_EQ(IsPlainName(name), 1) << name;
    }
    for (const char* name :
         {"", "Pass word", "a-b", "a;b", "\"quoted\"", "a.b", "\xC0\xC1", "name\n"}) {
        EXPECT_EQ(IsPlainName(name), 0) << name;
    }
    EXPECT_EQ(IsPlainName(std::string_view("a\0b", 3)), 0);
}

// The data folder as the platform names it; the database file is named the same way.
#ifdef _WIN32
constexpr const char* kDataFolder = "C:\\x\\Tarvex_Data";
#define DATA_FILE "C:\\x\\Tarvex_Data\\Tarvex_Data.sqlite"
#else
constexpr const char* kDataFolder = "/x/Tarvex_Data";
#define DATA_FILE "/x/Tarvex_Data/Tarvex_Data.sqlite"
#endif
// The network bounds a PostgreSQL data source's pqopt gets where the site's names none.
#define NET_BOUNDS_AFTER_CONNECT                                                  \
    " tcp_user_timeout=700 keepalives=1 keepalives_idle=1 keepalives_interval=1 " \
    "keepalives_count=2"
#define NET_BOUNDS "pqopt=connect_timeout=2" NET_BOUNDS_AFTER_CONNECT

TEST(DataSourceAttributes, ListsAreComposedOrRefused) {
    struct Case {
        const char* driver;
        const char* extra;
        const char* list;  // null: refused
    } cases[] = {
        {"", "ignored=1",
         "DSN=Tarvex_Data|Description=Tarvex_Data|Database=" DATA_FILE "|"
         "JournalMode=WAL|SyncPragma=NORMAL|Timeout=300||"},
        {"PostgreSQL Unicode", " Servername = db1 ;Port=5432;;Database=shop ",
         "DSN=Tarvex_Data|Description=Tarvex_Data|Servername=db1|Port=5432|Database="
         "shop|" NET_BOUNDS "|CommLog=0|Debug=0|UseServerSidePrepare=1|Protocol=7.4-1||"},
        {"PostgreSQL ANSI", "",
         "DSN=Tarvex_Data|Description=Tarvex_Data|" NET_BOUNDS "|CommLog=0|Debug=0|"
         "UseServerSidePrepare=1|Protocol=7.4-1||"},
        // The driver's own settings stay as DB_ATTRIBUTES gives them, in any case.
        {"PostgreSQL Unicode", "commlog=1;DEBUG=1;UseServerSidePrepare=0",
         "DSN=Tarvex_Data|Description=Tarvex_Data|commlog=1|DEBUG=1|UseServerSidePrepare="
         "0|" NET_BOUNDS "|Protocol=7.4-1||"},
        // Another driver gets only what DB_ATTRIBUTES says.
        {"SQLite3", "Database=/x/other.sqlite",
         "DSN=Tarvex_Data|Description=Tarvex_Data|"
         "Database=/x/other.sqlite||"},
        {"PostgreSQL Unicode", "Servername", nullptr},
        {"PostgreSQL Unicode", "=5432", nullptr},
        {"PostgreSQL Unicode", "Pass word=x", nullptr},
        {"PostgreSQL Unicode", "Username=a;PWD=secret", nullptr},
        {"PostgreSQL Unicode", "password=secret", nullptr},
        {"PostgreSQL ANSI", "Servername=db1;Pwd=secret;CommLog=0", nullptr},
        {"PostgreSQL Unicode", "Driver=/tmp/evil.so", nullptr},
        {"PostgreSQL Unicode", "dsn=Other", nullptr},
        {"PostgreSQL Unicode", "Servername=db1\n[Other]\nDriver=x", nullptr},
        // Only the keys a site needs to reach its server pass: an attribute that runs SQL
        // at connect, or any other the collector does not name, is refused by its key.
        {"PostgreSQL Unicode", "Servername=db1;ConnSettings=DROP TABLE secret", nullptr},
        {"PostgreSQL Unicode", "ReadOnly=secret", nullptr},
        // How an error rolls back is the collector's: its batches rely on it.
        {"PostgreSQL Unicode", "Protocol=7.4-2", nullptr},
        // libpq's options pass when they are the allowed ones, and never with a password.
        {"PostgreSQL Unicode", "pqopt=sslmode=require connect_timeout=2 sslrootcert='/a b/ca'",
         "DSN=Tarvex_Data|Description=Tarvex_Data|"
         // The site's own time-out stays; the bounds it does not name are added.
         "pqopt=sslmode=require connect_timeout=2 sslrootcert='/a b/ca'" NET_BOUNDS_AFTER_CONNECT
         "|CommLog=0|Debug=0|UseServerSidePrepare=1|Protocol=7.4-1||"},
        {"PostgreSQL Unicode", "pqopt=password=secret", nullptr},
        {"PostgreSQL Unicode", "pqopt=host=db1 PASSWORD = 'se cret' port=5432", nullptr},
        {"PostgreSQL Unicode", "pqopt=sslpassword=secret", nullptr},
        {"PostgreSQL Unicode", "pqopt=options='-c secret=1'", nullptr},
        {"PostgreSQL Unicode", "pqopt=host=db1 secret", nullptr},
        {"PostgreSQL Unicode", "pqopt=sslkey='secret", nullptr},
        // A password without its key is not repeated either.
        {"PostgreSQL Unicode", "Servername=db1;secret", nullptr},
        {"PostgreSQL Unicode;PWD=secret", "Servername=db1", nullptr},
    };
    for (const Case& c : cases) {
        CByteString list;
        CByteString failure;
        const int ok = ComposeDataSourceAttributes(kDataFolder, c.driver, c.extra, list, failure);
        if (c.list == nullptr) {
            EXPECT_EQ(ok, 0) << c.extra;
            EXPECT_GT(failure.Length(), 0u) << c.extra;
            EXPECT_EQ(std::string(failure.Text()).find("secret"), std::string::npos);
        } else {
            EXPECT_EQ(ok, 1) << c.extra << ": " << failure.Text();
            EXPECT_EQ(Shown(list), c.list);
        }
    }
    // The refusing line names the key, so the site knows what to take out.
    for (const char* key : {"ConnSettings", "sslpassword", "options"}) {
        CByteString list;
        CByteString failure;
        const std::string extra =
            std::string(key == std::string("ConnSettings") ? "" : "pqopt=") + key + "=x";
        EXPECT_EQ(ComposeDataSourceAttributes(kDataFolder, "PostgreSQL Unicode", extra.c_str(),
                                              list, failure),
                  0);
        EXPECT_NE(std::string(failure.Text()).find(key), std::string::npos) << failure.Text();
    }
}

namespace {

// The day store on each back end, the day's table made through the real driver; its
// columns read from the back end's own catalog with the back end's own tool.
class DayTable : public CDayStoreTest, public ::testing::WithParamInterface<ETestBackEnd> {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        if (GetParam() == TB_POSTGRESQL && !UsePostgreSql()) {
            GTEST_SKIP() << kNoPgServer;
        }
        ASSERT_EQ(OpenDayStore(config_), 1) << theDatabase.LastError().Text();
    }
    // Makes the day's table anew as a table of one column, item1.
    void ReplaceTableByOneColumn() {
        const std::string table = theTableName.Text();
        RunSql("DROP TABLE " + table);
        RunSql("CREATE TABLE " + table + " (item1 TEXT)");
        ASSERT_EQ(Columns(table), std::vector<std::string>{"item1|TEXT"});
    }
};

const std::vector<std::string> kDayColumns = {"item1|TEXT", "item2|TEXT", "item3|TEXT",
                                              "item4|TEXT", "item5|TEXT", "item6|TEXT",
                                              "item7|TEXT", "item8|TEXT"};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BackEnds, DayTable, ::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                         BackEndName);

TEST_P(DayTable, TheDaysTableHasTheEightTextColumnsAndOnPostgreSqlTheKeyOfItsOrder) {
    EXPECT_EQ(Columns(theTableName.Text()), kDayColumns);
    if (GetParam() == TB_POSTGRESQL) {
        // Besides them (Columns leaves it out) the key of the stored order, numbered by the
        // server (no insert names it) and the primary key.
        EXPECT_EQ(
            RunSql("SELECT a.attidentity::text || '|' || i.indisprimary::text FROM pg_attribute a "
                   "JOIN pg_index i ON i.indrelid = a.attrelid AND i.indkey[0] = a.attnum "
                   "WHERE a.attrelid = to_regclass('" +
                   std::string(theTableName.Text()) + "') AND a.attname = '" + DT_STORED_ORDER +
                   "'"),
            std::vector<std::string>{"a|true"});
    }
}

TEST_P(DayTable, AnExistingDayTableIsTakenAsItIsWithItsRows) {
    ASSERT_EQ(StoreOne("kept"), 1);
    // Starts of the day one after another over the same table: each optional column asked
    // for is added after those there, and a column there stays whatever is asked.
    const SDayColumns none;
    const SDayColumns name = none.With(DT_COLLECTOR);
    const SDayColumns time = none.With(DT_RECEIVED_AT);
    struct Case {
        SDayColumns wanted;
        SDayColumns has;
        std::vector<std::string> added;  // the columns after the items, in table order
    } cases[] = {
        {none, none, {}},
        {name, name, {"collector|TEXT"}},
        {none, name, {"collector|TEXT"}},
        {time, name.Union(time), {"collector|TEXT", "received_at|TEXT"}},
        {name.Union(time), name.Union(time), {"collector|TEXT", "received_at|TEXT"}},
    };
    int step = 0;
    for (const Case& c : cases) {
        ++step;
        testing::internal::CaptureStderr();
        CByteString failure("earlier text");
        SDayColumns has = SDayColumns().With(DT_RECEIVED_AT).With(DT_COLLECTOR);
        EXPECT_EQ(CreateDayTable(theDatabase, theTableName, c.wanted, has, failure), 1) << step;
        EXPECT_EQ(has, c.has) << step;
        EXPECT_EQ(DayTableColumns(theDatabase, theTableName), c.has) << step;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << step;
        EXPECT_EQ(failure.Length(), 0u) << step << ": " << failure.Text();
        std::vector<std::string> columns = kDayColumns;
        columns.insert(columns.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(Columns(theTableName.Text()), columns) << step;
        ASSERT_EQ(Rows().size(), 1u) << step;
        EXPECT_EQ(Rows()[0][7], "kept") << step;
    }
}

TEST_P(DayTable, ATableOfTheNameWithoutEveryColumnFailsWithItsReason) {
    ReplaceTableByOneColumn();
    testing::internal::CaptureStderr();
    CByteString failure;
    SDayColumns has = SDayColumns().With(DT_RECEIVED_AT);
    EXPECT_EQ(CreateDayTable(theDatabase, theTableName, has, has, failure), 0);
    EXPECT_EQ(has, SDayColumns());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports it";
    EXPECT_GT(failure.Length(), 0u);
    EXPECT_EQ(Columns(theTableName.Text()), std::vector<std::string>{"item1|TEXT"});
}

TEST_P(DayTable, ANameThatIsNotPlainMakesNoTable) {
    // Quoted, the name would be taken by the database as it is.
    const std::string quoted = "\"TAB" + std::string(theTableName.Text() + 3) + "x\"";
    testing::internal::CaptureStderr();
    CByteString failure;
    SDayColumns has;
    EXPECT_EQ(CreateDayTable(theDatabase, CByteString(quoted.c_str()), SDayColumns(), has, failure),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports it";
    EXPECT_NE(std::string(failure.Text()).find("not letters, digits and '_'"), std::string::npos)
        << failure.Text();
    EXPECT_EQ(Columns(std::string(theTableName.Text()) + "x"), std::vector<std::string>{});
}

TEST_F(CDayStoreTest, FirstStartMakesTheFolderTheDataSourceAndTheTable) {
#ifdef _WIN32
    GTEST_SKIP()
        << "reads the data source back from the odbc.ini file; Windows keeps it in the registry";
#endif
    config_.date = 20240303;
    ASSERT_EQ(OpenDayStore(config_), 1);
    EXPECT_EQ(theDatabase.IsOpen(), 1);
    EXPECT_STREQ(theTableName.Text(), "TAB20240303");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/Tarvex_Data"));

    const std::string ini = ReadFileBytes(TestOdbcIni());
    EXPECT_NE(ini.find("[Tarvex_Data]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Driver=SQLite3"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Database=" + DataFile()), std::string::npos) << ini;
    EXPECT_NE(ini.find("JournalMode=WAL"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SyncPragma=NORMAL"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Timeout=" + std::to_string(DS_LOCK_WAIT_MS)), std::string::npos) << ini;

    EXPECT_EQ(RunSqlite(DataFile(), "SELECT name, type FROM pragma_table_info('TAB20240303')"),
              (std::vector<std::string>{"item1|TEXT", "item2|TEXT", "item3|TEXT", "item4|TEXT",
                                        "item5|TEXT", "item6|TEXT", "item7|TEXT", "item8|TEXT"}));
    EXPECT_EQ(RunSqlite(DataFile(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_TRUE(reporter_.shown.empty());
}

TEST_F(CDayStoreTest, SecondStartOnTheSameDayAddsRowsToTheSameTable) {
    ASSERT_EQ(OpenDayStore(config_), 1);
    ASSERT_EQ(StoreOne("first"), 1);
    CloseDayStore();

    ASSERT_EQ(OpenDayStore(config_), 1);
    ASSERT_EQ(StoreOne("second"), 1);
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][7], "first");
    EXPECT_EQ(rows[1][7], "second");
}

TEST_F(CDayStoreTest, TheDatabaseAndItsJournalTakeTheModeOfTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes and the umask are POSIX";
#endif
    // As the service runs: a group that shares the data folder may write the new files.
    const mode_t previous = umask(0002);
    const int opened = OpenDayStore(config_);
    const int stored = opened ? StoreOne("shared") : 0;
    umask(previous);
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(stored, 1);
    for (const std::string& file : {DataFile(), DataFile() + "-wal"}) {
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mode & 0777, 0664u) << file;
    }
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(CDayStoreTest, StartOnAnotherDayMakesItsTableAndKeepsTheEarlierOne) {
    config_.date = 20240303;
    ASSERT_EQ(OpenDayStore(config_), 1);
    ASSERT_EQ(StoreOne("monday"), 1);
    CloseDayStore();

    config_.date = 20240304;
    ASSERT_EQ(OpenDayStore(config_), 1);
    EXPECT_STREQ(theTableName.Text(), "TAB20240304");
    ASSERT_EQ(StoreOne("tuesday"), 1);
    ASSERT_EQ(Rows("TAB20240303").size(), 1u);
    EXPECT_EQ(Rows("TAB20240303")[0][7], "monday");
    ASSERT_EQ(Rows("TAB20240304").size(), 1u);
    EXPECT_EQ(Rows("TAB20240304")[0][7], "tuesday");
}

TEST_F(CDayStoreTest, EveryStartRegistersTheDataSourceAnew) {
#ifdef _WIN32
    GTEST_SKIP()
        << "reads the data source back from the odbc.ini file; Windows keeps it in the registry";
#endif
    config_.driver = CByteString("SQLite3");
    const std::string other = "Database=" + folder_ + "/else.sqlite;Timeout=5";
    config_.attributes = CByteString(other.c_str());
    ASSERT_EQ(OpenDayStore(config_), 1);
    CloseDayStore();
    EXPECT_NE(ReadFileBytes(TestOdbcIni()).find("Timeout=5"), std::string::npos);

    config_.driver.Clear();
    config_.attributes.Clear();
    ASSERT_EQ(OpenDayStore(config_), 1);
    const std::string ini = ReadFileBytes(TestOdbcIni());
    EXPECT_EQ(ini.find("Timeout=5"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("/else.sqlite"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Database=" + DataFile()), std::string::npos) << ini;
}

TEST_F(CDayStoreTest, FailuresToRegisterShowErrorOpenDbAndEndTheStart) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the host's drivers cannot be listed, so a missing driver shows "
                    "only when the database is opened";
#endif
    struct Case {
        const char* driver;
        const char* attributes;
    } cases[] = {{"No Such Driver", ""}, {"SQLite3", "PWD=secret"}};
    for (const Case& c : cases) {
        reporter_.shown.clear();
        CloseDayStore();
        config_.driver = CByteString(c.driver);
        config_.attributes = CByteString(c.attributes);
        EXPECT_EQ(OpenDayStore(config_), 0) << c.driver;
        EXPECT_EQ(theDatabase.IsOpen(), 0);
        EXPECT_EQ(reporter_.shown, std::vector<std::string>{"ERROR OPEN DB|ERROR|1"});
        EXPECT_EQ(ReadFileBytes(TestOdbcIni()).find("secret"), std::string::npos);
    }
}

TEST_F(CDayStoreTest, ADatabaseThatCannotBeOpenedEndsTheStartWithoutAMessage) {
    // A regular file where the data folder should be: the driver cannot make its file.
    std::ofstream(folder_ + "/Tarvex_Data") << "not a folder";
    EXPECT_EQ(OpenDayStore(config_), 0);
    EXPECT_EQ(theDatabase.IsOpen(), 0);
    EXPECT_TRUE(reporter_.shown.empty());
}

TEST_F(CDayStoreTest, DriverAndAttributesComeFromTheSettingsWhenPresent) {
    const std::string file = folder_ + "/settings.$$$";
    std::ofstream(file, std::ios::binary)
        << "SERVER_PORT=5050\r\nDB_DRIVER=SQLite3\r\nDB_ATTRIBUTES=Database=" << folder_
        << "/other.sqlite\r\n";
    CSettingsStore settings;
    ASSERT_GT(settings.Load(CByteString(file.c_str())), 0);
    ReadDayStoreSettings(settings, config_);
    EXPECT_STREQ(config_.driver.Text(), "SQLite3");
    ASSERT_EQ(OpenDayStore(config_), 1);
    ASSERT_EQ(StoreOne("elsewhere"), 1);
    EXPECT_EQ(ReadRows(folder_ + "/other.sqlite", theTableName.Text()).size(), 1u);
}

TEST_F(CDayStoreTest, APostgreSqlDataSourceKeepsNoLogFileAndNoPassword) {
    if (!UsePostgreSql()) {
        GTEST_SKIP() << kNoPgServer;
    }
    ASSERT_EQ(OpenDayStore(config_), 1) << theDatabase.LastError().Text();
    ASSERT_EQ(StoreOne("central"), 1);
    CloseDayStore();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][7], "central");

    const std::string ini = ReadFileBytes(TestOdbcIni());
    for (const std::string& line :
         {"Driver=" + PgTestDriver(), std::string("CommLog=0"), std::string("Debug=0"),
          "Servername=" + AttributeOf(PgTestAttributes(), "Servername")}) {
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
    }
    EXPECT_EQ(ini.find("Password"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("PWD"), std::string::npos) << ini;
    // The driver names its log files after the process id. With the communication log off
    // for the connection, the only line left is the one the driver writes after a
    // connection has ended, under its own driver-wide setting (Debian's CommLog=1 in
    // odbcinst.ini); no statement and no row goes there.
    const std::string pid = std::to_string(TestProcessId()) + ".log";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored)) {
        const std::string name = entry.path().filename().string();
        const bool driverLog = name.rfind("psqlodbc_", 0) == 0 || name.rfind("mylog_", 0) == 0;
        if (!driverLog || name.size() <= pid.size() ||
            name.compare(name.size() - pid.size(), pid.size(), pid) != 0) {
            continue;
        }
        std::istringstream lines(ReadFileBytes(entry.path().string()));
        std::string line;
        for (int n = 0; n < 1000 && std::getline(lines, line); ++n) {
            EXPECT_EQ(line.rfind("PQfinish:", 0), 0u) << entry.path() << ": " << line;
        }
    }
}
