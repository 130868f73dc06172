// The collector's reading of SERVER_PORT, which the window and the service share: what
// each value as written in the settings file gives, and what the refusal says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "collector/core/collector_settings.h"
#include "foundation/settings.h"

namespace {

// One row of the table. The file text goes to disk as it stands, line ends included, and the
// remaining fields are what ReadPortSetting must give for it.
struct SPortCase {
    const char* name;
    const char* file;  // the settings file's whole content
    int valid;
    // Compared for refused rows too. A number that was read but lies outside 1 to 65535 is still
    // reported, such as 65536 or -1, while text that gives no 32-bit number leaves 0.
    int32_t port;
    const char* quoted;  // in the failure when refused: the value as written, quoted
};

// Digits count up to the first other character, so "6105;old" gives 6105, and "0x17d9" gives 0
// rather than its value 6105. The long numbers show that nothing is cut to 32 bits: 4294973401 -
// 4294967296 = 6105, which would otherwise pass as a port.
const SPortCase kPortCases[] = {
    {"the default", "SERVER_PORT=5050\r\n", 1, 5050, nullptr},
    {"the lowest port", "SERVER_PORT=1\r\n", 1, 1, nullptr},
    {"the highest port", "SERVER_PORT=65535\r\n", 1, 65535, nullptr},
    {"a plus sign", "SERVER_PORT=+80\r\n", 1, 80, nullptr},
    {"letters after the digits are not read", "SERVER_PORT=6105;old\r\n", 1, 6105, nullptr},
    {"port 0", "SERVER_PORT=0\r\n", 0, 0, "\"0\""},
    {"one above the highest", "SERVER_PORT=65536\r\n", 0, 65536, "\"65536\""},
    {"a negative number", "SERVER_PORT=-1\r\n", 0, -1, "\"-1\""},
    {"a blank before the digits", "SERVER_PORT= 6105\r\n", 0, 0, "\" 6105\""},
    {"hexadecimal", "SERVER_PORT=0x17d9\r\n", 0, 0, "\"0x17d9\""},
    {"an empty value", "SERVER_PORT=\r\n", 0, 0, "\"\""},
    {"beyond 32 bits, not what is left of it (6105)", "SERVER_PORT=4294973401\r\n", 0, 0,
     "\"4294973401\""},
    {"beyond 32 bits, not 1215752191", "SERVER_PORT=99999999999\r\n", 0, 0, "\"99999999999\""},
    {"one past the largest 32-bit number", "SERVER_PORT=2147483648\r\n", 0, 0, "\"2147483648\""},
    {"the smallest 32-bit number fits", "SERVER_PORT=-2147483648\r\n", 0, INT32_MIN,
     "\"-2147483648\""},
    {"the first of two lines counts", "SERVER_PORT=6000\r\nSERVER_PORT=7000\r\n", 1, 6000, nullptr},
};

class CPortSettingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from sharing one file.
        file_ = (std::filesystem::temp_directory_path() /
                 ("tarvex-port-" + std::to_string(getpid()) + ".$$$"))
                    .string();
    }
    // A test that never wrote the file ends here as well; remove reports a missing file through
    // its result and does not throw.
    void TearDown() override { std::filesystem::remove(file_); }
    // A store bound to a file holding content.
    void Bind(CSettingsStore& store, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is written
        // before Load reads it. Binary mode keeps "\r\n" as given, and trunc lets a test bind a
        // second content.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << content;
        ASSERT_NE(store.Load(CByteString(file_.c_str())), 0);
    }
    std::string file_;
};

}  // namespace

TEST_F(CPortSettingTest, EachValueAsWrittenGivesItsPortOrARefusalQuotingIt) {
    for (const SPortCase& c : kPortCases) {
        SCOPED_TRACE(c.name);
        // A new store for each row, so no value from the row before can be read.
        CSettingsStore store;
        Bind(store, c.file);
        SPortSetting setting;
        CByteString failure;
        EXPECT_EQ(ReadPortSetting(store, setting, failure), c.valid);
        EXPECT_EQ(setting.valid, c.valid);
        EXPECT_EQ(setting.port, c.port);
        if (c.valid) {
            EXPECT_EQ(failure.Length(), 0u);
        } else {
            const std::string line = failure.Text();
            EXPECT_NE(line.find(std::string("SERVER_PORT ") + c.quoted + " is not a port"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("1 to 65535"), std::string::npos) << line;
        }
    }
}

TEST_F(CPortSettingTest, AMissingKeyIsAddedAsTheDefaultAndAKeptOneIsNot) {
    CSettingsStore store;
    Bind(store, "; site 4\r\n");
    SPortSetting setting;
    CByteString failure;
    EXPECT_EQ(ReadPortSetting(store, setting, failure), 0);
    EXPECT_NE(std::string(failure.Text()).find("missing"), std::string::npos);
    EXPECT_EQ(AddCollectorDefaults(store), 1);
    EXPECT_EQ(ReadPortSetting(store, setting, failure), 1);
    EXPECT_EQ(setting.port, CS_DEFAULT_SERVER_PORT);

    // The kept value has to be one that is refused: had the default replaced it, the read below
    // would give 1.
    Bind(store, "SERVER_PORT=0x17d9\r\n");
    AddCollectorDefaults(store);
    EXPECT_EQ(ReadPortSetting(store, setting, failure), 0) << "a present key keeps its value";
}

TEST_F(CPortSettingTest, AnUnboundStoreIsRefusedWithPortZero) {
    CSettingsStore store;
    SPortSetting setting;
    CByteString failure;
    EXPECT_EQ(ReadPortSetting(store, setting, failure), 0);
    EXPECT_EQ(setting.port, 0);
    EXPECT_NE(std::string(failure.Text()).find("not open"), std::string::npos);
}
