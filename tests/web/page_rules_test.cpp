// The day page's rules in-process: its three settings read from a real settings file (a
// page only when asked for, a refusal quoting the value), which addresses may read it, and
// the JSON text it makes of any stored bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "collector/web/address_rules.h"
#include "collector/web/page_settings.h"
#include "collector/web/page_text.h"
#include "foundation/settings.h"
#include "tests/support/odbc_fixture.h"

namespace {

// Drives the page's settings reader, address rules and text helpers through tables of input and
// expected result. The settings cases each write a real file into a temporary folder, load it into
// a store and pass that store to ReadPageSettings, which fills the settings and a failure text.
// The address cases must parse a list before asking which addresses it allows. The text cases call
// the helpers directly and compare bytes. No state passes from one case to the next.
struct SSettingsCase {
    const char* name;
    const char* file;  // the settings file's whole content
    // The expected result of ReadPageSettings: 1 also for a file that asks for no page, 0 only for
    // a refused value.
    int usable;
    int32_t port;          // 0: no page
    const char* address;   // where it listens
    const char* allow;     // PAGE_ALLOW kept
    // When this is null the failure text must stay empty.
    const char* quoted;    // in the failure when refused
};

const SSettingsCase kSettingsCases[] = {
    {"no key, no page", "SERVER_PORT=5050\r\n", 1, 0, "127.0.0.1", "", nullptr},
    {"a port alone listens on loopback", "PAGE_PORT=8080\r\n", 1, 8080, "127.0.0.1", "",
     nullptr},
    {"an address and networks", "PAGE_PORT=8080\r\nPAGE_ADDRESS=0.0.0.0\r\nPAGE_ALLOW=10.1.0.0/16\r\n",
     1, 8080, "0.0.0.0", "10.1.0.0/16", nullptr},
    {"networks without an address still listen on loopback",
     "PAGE_PORT=8080\r\nPAGE_ALLOW=10.1.0.0/16\r\n", 1, 8080, "127.0.0.1", "10.1.0.0/16", nullptr},
    {"port 0 is no port", "PAGE_PORT=0\r\n", 0, 0, "127.0.0.1", "", "PAGE_PORT \"0\""},
    {"above the highest port", "PAGE_PORT=65536\r\n", 0, 0, "127.0.0.1", "", "\"65536\""},
    {"a name is no address", "PAGE_PORT=8080\r\nPAGE_ADDRESS=localhost\r\n", 0, 0, "127.0.0.1",
     "", "PAGE_ADDRESS \"localhost\""},
    {"a network of 33 bits", "PAGE_PORT=8080\r\nPAGE_ALLOW=10.0.0.0/33\r\n", 0, 0, "127.0.0.1",
     "", "\"10.0.0.0/33\""},
    {"a second entry that is no network", "PAGE_PORT=8080\r\nPAGE_ALLOW=10.0.0.1, all\r\n", 0,
     0, "127.0.0.1", "", "\"all\""},
};

class CPageSettingsTest : public ::testing::TestWithParam<SSettingsCase> {
  protected:
    void SetUp() override {
        file_ = MakeTempFolder("tarvex-page-settings") + "/Tarvex_Data.$$$";
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(file_).parent_path(), ignored);
    }
    std::string file_;
};

TEST_P(CPageSettingsTest, EachFileGivesItsPageOrARefusalQuotingTheValue) {
    const SSettingsCase& c = GetParam();
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before Load reads it. Binary mode keeps the CR LF pairs as the table writes them.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.file;
    CSettingsStore store;
    ASSERT_NE(store.Load(CByteString(file_.c_str())), 0);
    SPageSettings settings;
    CByteString failure;
    EXPECT_EQ(ReadPageSettings(store, settings, failure), c.usable);
    EXPECT_EQ(settings.port, c.port);
    EXPECT_STREQ(settings.address.Text(), c.address);
    EXPECT_STREQ(settings.allow.Text(), c.allow);
    if (c.quoted != nullptr) {
        // Only the quoted part is sought, so the wording around it may change without breaking the
        // case.
        EXPECT_NE(std::string(failure.Text()).find(c.quoted), std::string::npos) << failure.Text();
    } else {
        EXPECT_EQ(failure.Length(), 0u) << failure.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CPageSettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SSettingsCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // Test names cannot hold spaces or punctuation, so "no key, no
                                 // page" becomes "no_key__no_page". Case names that differ only in
                                 // such characters would collide. The cast is needed because
                                 // isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(PageSettings, AreNeverAddedAsDefaults) {
    const std::string file = MakeTempFolder("tarvex-page-defaults") + "/Tarvex_Data.$$$";
    std::ofstream(file, std::ios::binary) << "SERVER_PORT=5050\r\n";
    CSettingsStore store;
    ASSERT_NE(store.Load(CByteString(file.c_str())), 0);
    SPageSettings settings;
    CByteString failure;
    // The result is not checked here: the call matters because looking up the absent keys must not
    // put them into the store that is saved next.
    ReadPageSettings(store, settings, failure);
    ASSERT_EQ(store.Save(), 1);
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("PAGE_"), std::string::npos) << content;
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

struct SAddressCase {
    const char* list;
    const char* address;
    int allowed;
};

TEST(AddressRules, LoopbackAlwaysTheListedNetworksAndNothingElse) {
    const SAddressCase cases[] = {
        {"", "127.0.0.1", 1},
        {"", "127.8.9.10", 1},
        {"", "::ffff:127.0.0.1", 1},
        {"", "192.168.1.20", 0},
        {"", "::1", 0},  // the page listens on IPv4 only
        {"", "", 0},
        {"", "not an address", 0},
        {"192.168.1.0/24", "192.168.1.20", 1},
        {"192.168.1.0/24", "192.168.2.20", 0},
        {"192.168.1.7/24", "192.168.1.200", 1},  // the host bits of a network are ignored
        {" 10.0.0.7 , 172.16.0.0/12", "10.0.0.7", 1},
        {" 10.0.0.7 , 172.16.0.0/12", "10.0.0.8", 0},
        {" 10.0.0.7 , 172.16.0.0/12", "172.31.255.255", 1},
        {"0.0.0.0/0", "8.8.8.8", 1},
        {"192.168.1.0/24", "192.168.1.256", 0},
        {"192.168.1.0/24", "192.168.1", 0},
        {"192.168.1.0/24", "192.168.1.20.5", 0},
    };
    for (const SAddressCase& c : cases) {
        CAddressRules rules;
        CByteString failure;
        ASSERT_EQ(rules.Parse(c.list, failure), 1) << c.list << ": " << failure.Text();
        EXPECT_EQ(rules.Allows(c.address), c.allowed) << "\"" << c.list << "\" " << c.address;
    }
}

TEST(AddressRules, AListWithABadEntryNamesItAndAllowsLoopbackOnly) {
    for (const char* list : {"10.0.0.0/8,", "10.0.0.0/8,,1.2.3.4"}) {
        CAddressRules rules;
        CByteString failure;
        EXPECT_EQ(rules.Parse(list, failure), 1) << "empty entries are skipped: " << list;
    }
    // In turn: no bit count, a second slash, a negative count, five parts and a wildcard.
    for (const char* list : {"10.0.0.0/", "10.0.0.0/8/8", "10.0.0.0/-1", "010.0.0.0.1", "*"}) {
        CAddressRules rules;
        CByteString failure;
        EXPECT_EQ(rules.Parse(list, failure), 0) << list;
        EXPECT_NE(std::string(failure.Text()).find('"'), std::string::npos) << failure.Text();
        EXPECT_EQ(rules.Allows("10.0.0.1"), 0) << list;
        EXPECT_EQ(rules.Allows("127.0.0.1"), 1) << list;
    }
}

TEST(PageText, JsonStringsAreValidWhateverTheStoredBytes) {
    // Both sides are std::string because stored bytes may include a zero; the explicit lengths in
    // the table keep what follows it. Each byte of a malformed sequence becomes its own U+FFFD (EF
    // BF BD), so F5 80 80 80 gives four. The escaped slash in "<\/script>" is valid JSON and
    // cannot close a script element.
    const struct {
        std::string stored;
        std::string json;
    } cases[] = {
        {"4601234567890", "\"4601234567890\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("tab\there\x01", 9), "\"tab\\u0009here\\u0001\""},
        {std::string("zero\0byte", 9), "\"zero\\u0000byte\""},
        {"</script>", "\"<\\/script>\""},
        {"\xD0\x9E\xD0\x9A", "\"\xD0\x9E\xD0\x9A\""},       // Cyrillic, as stored
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"\xCE", "\"\xEF\xBF\xBD\""},                       // a cut character
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // an overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xF5\x80\x80\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\""},
    };
    for (const auto& c : cases) {
        // AppendJsonString adds to the string it is given, so each case starts with an empty one.
        std::string json;
        AppendJsonString(json, c.stored);
        EXPECT_EQ(json, c.json);
    }
}

TEST(PageText, LoggedPathsArePrintableAndShort) {
    EXPECT_EQ(LoggablePath("/etc/passwd"), "/etc/passwd");
    // Each control byte becomes one '?', so the ten bytes stay ten characters and a path can
    // neither start a new log line nor send an escape sequence to a terminal.
    EXPECT_EQ(LoggablePath(std::string("/a\r\nb\x1b[31m", 10)), "/a??b?[31m");
    // The cut keeps 80 characters and the dots come on top, 83 in all.
    EXPECT_EQ(LoggablePath(std::string(200, 'x')), std::string(80, 'x') + "...");
}

}  // namespace
