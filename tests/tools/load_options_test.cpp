// The load generator's command line in-process: each option reaches its own setting, the
// help lists exactly the options the parser takes, and --help ends the parsing.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "load_options.h"

namespace {

// Parses words as the program's arguments.
int Parse(const std::vector<std::string>& words, CLoadOptions& options, std::string& failure) {
    std::vector<const char*> argv{"loadgen"};
    // Taken by reference because argv keeps pointers into these strings; a copy made in each turn
    // would be gone before the call.
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    return ParseLoadOptions(static_cast<int>(argv.size()), argv.data(), options, failure);
}

// The option's name comes first in words, then its value if it takes one; took tells whether the
// setting arrived. The value should differ from the default, or took would hold even for an option
// the parser ignored.
struct SOptionCase {
    std::vector<std::string> words;
    std::function<bool(const CLoadOptions&)> took;
};

// The rows stand in the order of the help text, because the names are compared with it as a list.
// 9000000000 does not fit in 32 bits, so that row also shows that the request count is kept wider.
const SOptionCase kOptionCases[] = {
    {{"--connections", "7"}, [](const CLoadOptions& o) { return o.connections == 7; }},
    {{"--seconds", "2.5"}, [](const CLoadOptions& o) { return o.seconds == 2.5; }},
    {{"--requests", "9000000000"}, [](const CLoadOptions& o) { return o.requests == 9000000000; }},
    {{"--host", "localhost"}, [](const CLoadOptions& o) { return o.host == "localhost"; }},
    {{"--port", "65535"}, [](const CLoadOptions& o) { return o.port == 65535; }},
    {{"--line", "abc"}, [](const CLoadOptions& o) { return o.line == "abc"; }},
    {{"--unique"}, [](const CLoadOptions& o) { return o.unique; }},
    {{"--hold"}, [](const CLoadOptions& o) { return o.hold; }},
    {{"--ack-log", "acks.txt"}, [](const CLoadOptions& o) { return o.ackLog == "acks.txt"; }},
    {{"--threads", "3"}, [](const CLoadOptions& o) { return o.threads == 3; }},
    {{"--reply-timeout", "250"}, [](const CLoadOptions& o) { return o.replyTimeoutMs == 250; }},
    {{"--connect-timeout", "125"}, [](const CLoadOptions& o) { return o.connectTimeoutMs == 125; }},
    {{"--ready-seconds", "0.5"}, [](const CLoadOptions& o) { return o.readySeconds == 0.5; }},
    {{"--quiet"}, [](const CLoadOptions& o) { return o.quiet; }},
    {{"--help"}, [](const CLoadOptions& o) { return o.help; }},
};

// The option names at the start of the help's option lines.
std::vector<std::string> OptionsInTheHelp() {
    std::vector<std::string> names;
    std::istringstream help(LoadUsage());
    std::string line;
    while (std::getline(help, line)) {
        if (line.rfind("  --", 0) == 0) {
            // For "  --port N" the search from index 2 finds the space at 8, and 8 - 2 = 6
            // characters give "--port". With no space after the name the count is huge, and substr
            // takes the rest of the line.
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

}  // namespace

TEST(LoadOptions, EachOptionSetsItsOwnSettingAndNoOther) {
    const CLoadOptions defaults;
    for (const SOptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.words[0]);
        CLoadOptions options;
        std::string failure;
        ASSERT_EQ(Parse(c.words, options, failure), 1) << failure;
        EXPECT_TRUE(c.took(options));
        // Every other case's setting kept its default.
        for (const SOptionCase& other : kOptionCases) {
            if (&other != &c) {
                // Compared with what the defaults answer, not with false, so a row whose value
                // equals a default does not fail all the other cases.
                EXPECT_EQ(other.took(options), other.took(defaults)) << other.words[0];
            }
        }
    }
}

TEST(LoadOptions, TheHelpListsExactlyTheOptionsTheParserTakes) {
    std::vector<std::string> cased;
    for (const SOptionCase& c : kOptionCases) {
        cased.push_back(c.words[0]);
    }
    // Vector equality covers order and number too: an option added to the help needs a row at the
    // same place in kOptionCases.
    EXPECT_EQ(OptionsInTheHelp(), cased);
    // The one name the help leaves out.
    CLoadOptions options;
    std::string failure;
    ASSERT_EQ(Parse({"-h"}, options, failure), 1);
    EXPECT_TRUE(options.help);
}

TEST(LoadOptions, HelpEndsTheParsingAndAnyRefusalNamesItsReason) {
    // Words are taken from left to right and the first that decides ends the parsing: --help
    // before --bogus succeeds, --bogus before --help fails. With --unique, a line of 990 bytes
    // passes and one of 991 is refused. A row with result 1 also expects the failure text to stay
    // empty.
    const struct {
        std::vector<std::string> words;
        int result;
        const char* failure;
    } cases[] = {
        {{"--help", "--bogus"}, 1, ""},
        {{"--bogus", "--help"}, 0, "unknown option --bogus (see --help)"},
        {{"--port"}, 0, "option --port needs a value (see --help)"},
        {{"--threads", "257"}, 0, "bad value for --threads: \"257\""},
        {{"--seconds", "86401"}, 0, "bad value for --seconds: \"86401\""},
        {{"--ack-log", ""}, 0, "bad value for --ack-log: \"\""},
        {{"--unique", "--line", std::string(991, 'x')},
         0,
         "--line is longer than one request allows (990 bytes here)"},
        {{"--line", std::string(990, 'x'), "--unique"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        CLoadOptions options;
        std::string failure;
        EXPECT_EQ(Parse(c.words, options, failure), c.result);
        EXPECT_EQ(failure, c.failure);
    }
}
