// The loadgen program as a user or the bench script runs it: its exit status, its help,
// its refusal of bad options, and the summary line that the bench parses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "scripted_server.h"

namespace {

// Runs the loadgen binary through a shell and checks what a caller sees: its exit status and
// printed text. RunProgram collects both into one SProgramRun, and SummaryValue then picks single
// figures out of the text. The last two tests start an in-process CScriptedServer first, because
// its port goes on the command line, and stop it once the program has ended.
struct SProgramRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string output;
};

// Runs loadgen with arguments (shell words, quoted by the caller), stdout and stderr
// together. The program's own limits (--seconds, --requests) bound it.
SProgramRun RunProgram(const std::string& arguments) {
    SProgramRun run;
    // The shell parses this string, so quotes and $(...) in arguments take effect before loadgen
    // sees them.
    const std::string command = std::string(LOADGEN_PROGRAM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t n = 0;
    // Reads to end of file before pclose, so a program with much to print is not cut off by a
    // closed pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The value of key in the "loadgen: ..." summary line; "" when absent.
std::string SummaryValue(const std::string& output, const std::string& key) {
    // The last match is used, so earlier output cannot be taken for the summary.
    const size_t line = output.rfind("loadgen: connections=");
    if (line == std::string::npos) {
        return "";
    }
    // The leading space and the "=" make the match a whole key: "p99_us" does not match inside
    // "p999_us".
    const size_t at = output.find(" " + key + "=", line);
    if (at == std::string::npos) {
        return "";
    }
    // Skips the space, the key and the "=": for " ok=50" found at 10, start is 14, the "5".
    const size_t start = at + key.size() + 2;
    // When the value ends the output, find_first_of gives npos; the huge length left after
    // subtracting start is clamped by substr.
    return output.substr(start, output.find_first_of(" \n", start) - start);
}

}  // namespace

TEST(LoadgenProgram, HelpNamesEveryOptionAndExitsZero) {
    const SProgramRun run = RunProgram("--help");
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--connections", "--seconds", "--requests", "--port", "--host",
                               "--line", "--unique", "--ack-log", "--hold", "--help"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
}

TEST(LoadgenProgram, RefusesBadOptionsWithAReasonAndStatusTwo) {
    // The long --line case expands to 1023 letters; with CR LF that is 1025 bytes, one over the
    // 1024 the scripted server receives as a request.
    const struct {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"--connections 0", "bad value for --connections"},
        {"--connections many", "bad value for --connections"},
        {"--port 70000", "bad value for --port"},
        {"--seconds -1", "bad value for --seconds"},
        {"--requests", "needs a value"},
        {"--line ''", "must not be empty"},
        {"--line \"$(printf 'a%.0s' $(seq 1 1023))\"", "longer than one request"},
        {"--host ''", "bad value for --host"},
        {"--line 'a\nb'", "must not hold CR or LF"},
    };
    for (const auto& c : cases) {
        const SProgramRun run = RunProgram(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.arguments << "\n"
                                                                << run.output;
    }
}

TEST(LoadgenProgram, PrintsTheSummaryLineAndWritesTheAcknowledgementLog) {
    CScriptedServer server([](uint64_t) { return EAnswer::Ok; });
    ASSERT_EQ(server.Start(), 1);
    // The process id keeps test processes running at once from sharing a log.
    const std::string log =
        std::string(::testing::TempDir()) + "/loadgen_program_acks." + std::to_string(getpid());
    const SProgramRun run =
        RunProgram("--port " + std::to_string(server.Port()) +
                   " --connections 5 --requests 50 --unique --quiet --ack-log " + log);
    server.Stop();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(SummaryValue(run.output, "requests"), "50") << run.output;
    EXPECT_EQ(SummaryValue(run.output, "ok"), "50");
    EXPECT_EQ(SummaryValue(run.output, "errors"), "0");
    EXPECT_EQ(SummaryValue(run.output, "unanswered"), "0");
    // Timings differ from run to run, so only their presence is checked.
    for (const char* key : {"rps", "p50_us", "p99_us", "p999_us"}) {
        EXPECT_NE(SummaryValue(run.output, key), "") << key;
    }
    std::ifstream file(log);
    int lines = 0;
    for (std::string line; std::getline(file, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, 50);
    std::remove(log.c_str());
}

TEST(LoadgenProgram, ExitsOneWhenRequestsGoUnanswered) {
    // Requests are numbered over all connections, so exactly one of the ten is closed unanswered,
    // leaving nine "OK".
    CScriptedServer server([](uint64_t n) { return n == 3 ? EAnswer::Close : EAnswer::Ok; });
    ASSERT_EQ(server.Start(), 1);
    const SProgramRun run =
        RunProgram("--port " + std::to_string(server.Port()) + " --requests 10 --quiet");
    server.Stop();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(SummaryValue(run.output, "unanswered"), "1");
    EXPECT_EQ(SummaryValue(run.output, "ok"), "9");
}
