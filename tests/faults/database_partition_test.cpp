// The real collector-service on a PostgreSQL server across a network link that goes silent:
// two network namespaces of the test's own joined by a veth pair, the server in one, the
// collector, its terminals (the load generator) and this test in the other. The server's end
// of the link is taken down (packets are dropped without a word, as in a partition) for a
// few seconds while the terminals send, then up again; later it is taken down once more and
// the service is sent SIGTERM. The terminals must hear refusals, not silence; no row may be
// committed after its terminal gave up (withdrawn rows stay withdrawn); every acknowledged
// row is stored once; and the stop ends. Needs root (namespaces) and a PostgreSQL server;
// skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "tests/support/fault_helpers.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/programs.h"

namespace {

// Hang guards only.
constexpr int kStartGuardMs = 30000;
constexpr int kStopGuardMs = 20000;
// How long the link stays silent, and the terminals' wait for an answer (a real terminal's).
constexpr int kPartitionMs = 5000;
constexpr const char* kReplyWaitMs = "1000";
// The rows of one batch: the most whose commit may have reached the server just as the link
// went silent, so that their answers were lost on the way back.
constexpr size_t kInDoubtRows = 100;

CWinsockStartup theStartup;

// Runs a shell command line; its exit status.
int Shell(const std::string& line) {
    const int status = std::system(("{ " + line + "; } </dev/null >/dev/null 2>&1").c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (code != 0)
        std::fprintf(stderr, "partition test: exit %d from: %s\n", code, line.c_str());
    return code;
}

// Two namespaces of the test's own ("c" for the collector's side, "s" for the server's),
// joined by a veth pair on a private /30; removed at the end. The calling thread (and what
// it starts later) moves into "c".
class CPartitionedLink {
  public:
    CPartitionedLink() {
        const std::string id = std::to_string(getpid());
        client_ = "tvxc" + id;
        server_ = "tvxs" + id;
        clientEnd_ = "tvc" + id;
        serverEnd_ = "tvs" + id;
        const int net = static_cast<int>(getpid() % 250) + 1;
        clientAddress_ = "10.231." + std::to_string(net) + ".1";
        serverAddress_ = "10.231." + std::to_string(net) + ".2";
    }
    ~CPartitionedLink() {
        if (originalNamespace_ >= 0) {
            setns(originalNamespace_, CLONE_NEWNET);
            close(originalNamespace_);
        }
        Shell("ip netns del " + client_);
        Shell("ip netns del " + server_);
    }
    CPartitionedLink(const CPartitionedLink&) = delete;
    CPartitionedLink& operator=(const CPartitionedLink&) = delete;

    // 1 when both namespaces are made and this thread is in the collector's.
    int Make() {
        if (Shell("ip netns add " + client_) != 0 || Shell("ip netns add " + server_) != 0)
            return 0;
        const bool linked =
            Shell("ip link add " + clientEnd_ + " netns " + client_ + " type veth peer name " +
                  serverEnd_ + " netns " + server_) == 0 &&
            Shell("ip -n " + client_ + " addr add " + clientAddress_ + "/30 dev " + clientEnd_) ==
                0 &&
            Shell("ip -n " + server_ + " addr add " + serverAddress_ + "/30 dev " + serverEnd_) ==
                0 &&
            Shell("ip -n " + client_ + " link set lo up") == 0 &&
            Shell("ip -n " + server_ + " link set lo up") == 0 &&
            Shell("ip -n " + client_ + " link set " + clientEnd_ + " up") == 0 &&
            Shell("ip -n " + server_ + " link set " + serverEnd_ + " up") == 0;
        if (!linked)
            return 0;
        // The server's hardware address is known for good on the collector's side, so that
        // packets keep going out into the silent link instead of failing at once for want
        // of an answer to the address lookup: a partition, not an unreachable host.
        const std::vector<std::string> mac = RunCommand("ip -n " + server_ + " -br link show dev " +
                                                        serverEnd_ + " | awk '{print $3}'");
        if (mac.empty() || mac[0].empty() ||
            Shell("ip -n " + client_ + " neigh replace " + serverAddress_ + " lladdr " + mac[0] +
                  " dev " + clientEnd_ + " nud permanent") != 0)
            return 0;
        originalNamespace_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int inside = open(("/var/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
        const int moved =
            originalNamespace_ >= 0 && inside >= 0 && setns(inside, CLONE_NEWNET) == 0;
        if (!moved)
            std::fprintf(stderr, "partition test: setns: %s\n", std::strerror(errno));
        if (inside >= 0)
            close(inside);
        return moved ? 1 : 0;
    }
    // The server's end of the link down (silent) or up again.
    int SetServerEnd(bool up) {
        return Shell("ip -n " + server_ + " link set " + serverEnd_ + (up ? " up" : " down")) == 0;
    }
    const std::string& ServerNamespace() const { return server_; }
    const std::string& ServerAddress() const { return serverAddress_; }

  private:
    std::string client_, server_, clientEnd_, serverEnd_, clientAddress_, serverAddress_;
    int originalNamespace_ = -1;
};

// The loadgen summary's count of name ("timeouts": no answer within the terminal's wait;
// "peer_closes": the collector ended the connection without "OK", its refusal).
long SummaryCount(const std::string& log, const std::string& name) {
    const size_t at = log.rfind(" " + name + "=");
    return at == std::string::npos ? -1 : std::atol(log.c_str() + at + name.size() + 2);
}

}  // namespace

TEST(DatabasePartition, TerminalsHearRefusalsNoRowIsCommittedLateAndTheStopEnds) {
    if (*kService == 0 || *kLoadgen == 0 || *kPgServer == 0 || !std::filesystem::exists(kService))
        GTEST_SKIP() << "collector-service, loadgen or scripts/pg-server is not built";
    if (geteuid() != 0 || Shell("ip netns list") != 0)
        GTEST_SKIP() << "network namespaces need root and iproute2";
    CScratchFolder scratch("tarvex-partition");
    ASSERT_FALSE(scratch.Path().empty());
    chmod(scratch.Path().c_str(), 0755);
    CPartitionedLink link;
    ASSERT_EQ(link.Make(), 1) << "the namespaces and their link could not be made";

    // The server, inside its namespace, listening on its end of the link as well.
    const std::string pgDir = scratch.Path() + "/pg";
    const std::string pg = "ip netns exec " + link.ServerNamespace() +
                           " env TARVEX_PG_LISTEN=" + link.ServerAddress() + " bash " + kPgServer;
    std::string pgPort;
    for (const std::string& line : RunCommand(pg + " start " + pgDir)) {
        const size_t at = line.find("TARVEX_PG_PORT=");
        if (at != std::string::npos)
            pgPort = std::to_string(std::atoi(line.c_str() + at + 15));
    }
    ASSERT_FALSE(pgPort.empty()) << ReadWholeFile(pgDir + "/server.log");
    // The server as the collector reaches it, across the link.
    const std::string attributes = "Servername=" + link.ServerAddress() + ";Port=" + pgPort +
                                   ";Database=tarvex;Username=tarvex";
    struct SStopServer {
        std::string line;
        ~SStopServer() { Shell(line); }
    } stopServer{pg + " stop " + pgDir};

    // The service over that server, its terminals on this namespace's loopback.
    const std::string home = scratch.Path() + "/collector";
    const uint16_t port = TestListenPort();
    ASSERT_NE(port, 0);
    std::filesystem::create_directories(home + "/settings");
    std::filesystem::copy_file(kService, home + "/collector-service");
    {
        std::ofstream settings(home + "/settings/Tarvex_Data.$$$", std::ios::binary);
        settings << "SERVER_PORT=" << port << "\r\nDB_DRIVER=" << PgTestDriver()
                 << "\r\nDB_ATTRIBUTES=" << attributes << "\r\n";
    }
    setenv("ODBCINI", (scratch.Path() + "/odbc.ini").c_str(), 1);
    CChildProcess service;
    ASSERT_EQ(service.Start({home + "/collector-service"}, home, home + "/service.log"), 1);
    const auto start = TFaultClock::now();
    while (!PortAccepts(port) && MillisecondsSince(start) < kStartGuardMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(PortAccepts(port), 1) << ReadWholeFile(home + "/service.log");

    // Twenty terminals through a silent stretch of the link, each waiting a second for its
    // answer as a real one does.
    const std::string ackLog = scratch.Path() + "/acked.txt";
    CChildProcess load;
    ASSERT_EQ(load.Start({kLoadgen, "--connections", "20", "--seconds", "12", "--port",
                          std::to_string(port), "--unique", "--ack-log", ackLog, "--reply-timeout",
                          kReplyWaitMs, "--connect-timeout", "2000"},
                         scratch.Path(), scratch.Path() + "/loadgen.log"),
              1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_EQ(link.SetServerEnd(false), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPartitionMs));
    ASSERT_EQ(link.SetServerEnd(true), 1);
    int loadStatus = 0;
    ASSERT_EQ(load.WaitEnded(60000, loadStatus), 1) << "the load generator did not end";
    const std::string loadLog = ReadWholeFile(scratch.Path() + "/loadgen.log");

    // Silent once more, and the service is asked to stop meanwhile.
    ASSERT_EQ(link.SetServerEnd(false), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(service.Signal(SIGTERM), 1);
    int serviceStatus = 0;
    const int ended = service.WaitEnded(kStopGuardMs, serviceStatus);
    ASSERT_EQ(link.SetServerEnd(true), 1);
    ASSERT_EQ(ended, 1) << "SIGTERM did not end the service while the link was silent\n"
                        << ReadWholeFile(home + "/service.log");
    EXPECT_TRUE(WIFEXITED(serviceStatus) && WEXITSTATUS(serviceStatus) == 0)
        << ReadWholeFile(home + "/service.log");

    // What the server holds: every day table's rows.
    std::multiset<std::string> stored;
    for (const std::string& table :
         RunPsql(attributes, "SELECT tablename FROM pg_tables WHERE tablename LIKE 'tab%'")) {
        for (const TRow& row : ReadPgRows(attributes, table))
            stored.insert(row[7]);
    }
    const std::vector<std::string> acked = ReadLines(ackLog);
    const std::set<std::string> ackedSet(acked.begin(), acked.end());
    size_t late = 0;  // stored, but its terminal heard no "OK"
    for (const std::string& line : stored)
        late += ackedSet.count(line) == 0 ? 1 : 0;
    const long refused = SummaryCount(loadLog, "peer_closes");
    const long silent = SummaryCount(loadLog, "timeouts");
    std::printf(
        "[ figures ] a %d ms silent link under 20 terminals: %zu acknowledged, %zu stored, "
        "%zu stored without their OK, %ld refused, %ld unanswered\n",
        kPartitionMs, acked.size(), stored.size(), late, refused, silent);
    EXPECT_GT(acked.size(), 100u) << loadLog;
    EXPECT_EQ(CountNotStored(acked, stored, true), 0u) << "acknowledged rows lost";
    EXPECT_GT(refused, 0) << loadLog;
    // At most the one request of each terminal that was on its way when the link went silent,
    // whose batch waits for the network's bound (0.7 s for data not acknowledged).
    EXPECT_LE(silent, 20) << "terminals heard silence, not refusals\n" << loadLog;
    EXPECT_LE(late, kInDoubtRows) << "rows committed after their terminals gave up";
    // The log says that the server cannot be reached, and that rows are stored again, in a
    // few lines rather than one per refused row.
    const std::vector<std::string> logLines = ReadLines(home + "/service.log");
    size_t refusalLines = 0;
    size_t unreachableLines = 0;
    size_t againLines = 0;
    for (const std::string& line : logLines) {
        refusalLines += line.find("row not stored") != std::string::npos ? 1 : 0;
        unreachableLines += line.find("database server cannot be reached") != std::string::npos;
        againLines += line.find("rows are stored again") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(unreachableLines, 1u);
    EXPECT_LE(unreachableLines, 2u);  // once for each silence
    EXPECT_LE(refusalLines, 6u);
    EXPECT_GE(againLines, 1u);
    if (HasFailure())
        std::fprintf(stderr, "%s\n", ReadWholeFile(home + "/service.log").c_str());
}
