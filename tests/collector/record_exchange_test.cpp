// The record exchange: the cutting rules as a table, then whole exchanges between real
// terminals on loopback and the collector core, on each back end (the SQLite3 file and the
// PostgreSQL server), read back through the database's own tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/core/connections/record_exchange.h"
#include "collector/core/store/row_writer.h"
#include "tests/support/collector_fixture.h"

namespace {

// The first seven items hold these fixed texts when a request is too short to split. Only item8
// then differs from row to row, so Short fills in just that one.
const TRow kZeros = {"00:00", "000000", "0000", "0000", "0000", "00", "0000", ""};

// Expected row of a request stored whole, which the table below shows for up to 28 characters
// after the last two bytes are dropped. Short("7") is the seven fixed items followed by "7".
TRow Short(const std::string& item8) {
    TRow row = kZeros;
    row[7] = item8;
    return row;
}

// One request as a terminal sends it, the items it is cut into (the record's bytes) and
// the row stored from them (UTF-8, where it differs from the items). A request of two
// bytes or fewer is answered but stores nothing, and its connection ends.
struct SCuttingCase {
    const char* name;
    // A std::string rather than a C string, because one case carries a zero byte and has to be
    // built with an explicit length of 5.
    std::string request;
    // False also means the expected items are all empty, not the fixed texts of kZeros, and that
    // the collector closes the connection after its answer.
    bool stored;
    TRow items;
    // Left unset when the stored text equals the items. The cutting test compares items alone,
    // while the test over real terminals prefers this value when it is set.
    std::optional<TRow> utf8 = std::nullopt;
};

// A split takes 4, 6, 4, 4, 4, 2 and 4 characters, 28 in all, and leaves the rest to item8; the
// first four gain a colon. Of the 30 characters in the first case, "ABCD" becomes "AB:CD" and "23"
// is left for item8. The cases of 28 and 29 characters pin the boundary: at 28 nothing would be
// left for item8, so the text stays whole, and at 29 item8 gets one character.
const SCuttingCase kCuttingCases[] = {
    {"the 30-character worked example",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\n",
     true,
     {"AB:CD", "EFGHIJ", "KLMN", "OPQR", "STUV", "WX", "YZ01", "23"}},
    {"the 14-character worked example", "46012345678907\r\n", true, Short("46012345678907")},
    {"29 characters are split",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ012\r\n",
     true,
     {"AB:CD", "EFGHIJ", "KLMN", "OPQR", "STUV", "WX", "YZ01", "2"}},
    {"28 characters go whole into item8", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01\r\n", true,
     Short("ABCDEFGHIJKLMNOPQRSTUVWXYZ01")},
    {"a 3-byte request", "7\r\n", true, Short("7")},
    {"the last two bytes go whatever they are", "4601234567890xy", true, Short("4601234567890")},
    {"two lines in one receive keep the first line end", "123\r\n456\r\n", true,
     Short("123\r\n456")},
    {"a single quote is an ordinary byte", "O'Brien'; DROP TABLE x;--7\r\n", true,
     Short("O'Brien'; DROP TABLE x;--7")},
    {"a single quote and a parenthesis", "O'Brien'); DROP TABLE x;--7\r\n", true,
     Short("O'Brien'); DROP TABLE x;--7")},
    {"bytes above 0x7F are cut unchanged and stored as their letters",
     "\xCF\xF0\xE8\xE2\xE5\xF2\x98\xFF\r\n", true, Short("\xCF\xF0\xE8\xE2\xE5\xF2\x98\xFF"),
     Short("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xC2\x98\xD1\x8F")},
    {"Windows-1251 letters arrive as the same letters",
     "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8\x98"
     "7\r\n",
     true,
     Short("\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8\x98"
           "7"),
     Short("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81\xD1\x91\xC2\x98"
           "7")},
    {"zero bytes are cut unchanged and stored as a visible symbol", std::string("1\0002\r\n", 5),
     true, Short(std::string("1\0002", 3)),
     Short("1\xE2\x90\x80"
           "2")},
    {"a bare CR LF", "\r\n", false, {}},
    {"a single byte", "x", false, {}},
    {"a bare CR", "\r", false, {}},
    {"two bytes", "ab", false, {}},
};

// Turns the items into comparable strings by length, so a zero byte inside an item survives. An
// item whose Data() is null becomes an empty string, as building a std::string from a null pointer
// is undefined.
std::vector<std::string> Items(const SRecordItems& items) {
    std::vector<std::string> out;
    for (const CByteString& item : items.item) {
        out.emplace_back(item.Data() != nullptr ? item.Data() : "", item.Length());
    }
    return out;
}

// A peer whose receives hand out the given pieces one by one and whose sends succeed or
// fail as told; it records what was sent. With stopping set, a wait for more reports the
// collector's stop instead.
class CScriptedPeer : public IExchangePeer {
  public:
    CScriptedPeer(std::vector<std::string> pieces, int sendWorks, int stopping = 0)
        : pieces_(std::move(pieces)), sendWorks_(sendWorks), stopping_(stopping) {}
    // Each call uses up one piece, however many bytes fit, so a piece longer than size loses its
    // tail. Keep scripted pieces shorter than the exchange's receive size. Returns 0 once the
    // pieces run out.
    int Receive(CByteString& into, uint32_t size) override {
        if (next_ >= pieces_.size()) {
            return 0;
        }
        const std::string piece = pieces_[next_++].substr(0, size);
        into.Append(piece.data(), static_cast<uint32_t>(piece.size()));
        return 1;
    }
    // Answers at once instead of waiting the given time, so split lines are tested without delay.
    // A 0 has two causes, no more pieces or a stop, and WaitStopped is what tells them apart.
    int WaitForMore(int) override { return !stopping_ && next_ < pieces_.size() ? 1 : 0; }
    int WaitStopped() override { return stopping_; }
    // A failed send leaves both the text and the record of sent bytes untouched; a successful one
    // moves the text into sent and clears the caller's buffer.
    int Send(CByteString& text, uint32_t) override {
        if (!sendWorks_) {
            return 0;
        }
        sent += std::string(text.Data(), text.Length());
        text.Clear();
        return 1;
    }
    // Collects the answers of all sends on this peer end to end, so an empty string proves that
    // nothing was answered.
    std::string sent;

  private:
    std::vector<std::string> pieces_;
    size_t next_ = 0;
    int sendWorks_;
    int stopping_;
};

// A store that takes or refuses every row and keeps item8 of each row it takes. Given
// reasons, it refuses one row for each of them first (with that reason), then takes rows.
class CScriptedStore : public IRowStore {
  public:
    explicit CScriptedStore(int takes) : takes_(takes) {}
    // An empty string among the refusals means the row is taken. This lets a script mix both
    // results: {"full", "", "full"} refuses, stores, refuses, and then stores everything that
    // follows.
    explicit CScriptedStore(std::vector<std::string> refusals)
        : takes_(1), refusals_(std::move(refusals)) {}
    // Picks the outcome under the lock, so that with many workers each scripted reason is handed
    // out exactly once. A script entry overrides the general answer from takes_; an empty reason
    // means the row is stored.
    int StoreRow(const SRecordItems& items, CByteString& failure) override {
        std::string reason = takes_ ? "" : "the disk is full";
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (next_ < refusals_.size()) {
                reason = refusals_[next_++];
            }
            if (reason.empty()) {
                // Relies on item8 not being empty, which holds for rows that were cut: a request
                // of three bytes still leaves one character, and so does a split of 29.
                stored.emplace_back(items.item[7].Data(), items.item[7].Length());
                return 1;
            }
        }
        failure = reason.c_str();
        return 0;
    }
    // Tests read it without the lock, so they may do so only after their worker threads have been
    // joined.
    std::vector<std::string> stored;  // guarded by lock_ while exchanges run

  private:
    int takes_;
    std::mutex lock_;
    std::vector<std::string> refusals_;  // guarded by lock_
    size_t next_ = 0;                    // guarded by lock_
};


// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F can be.
std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

using RecordExchange = CCollectorCoreOnBackEnd;
INSTANTIATE_TEST_SUITE_P(BackEnds, RecordExchange, ::testing::Values(TB_SQLITE, TB_POSTGRESQL),
                         BackEndName);

TEST(RecordCutting, RequestsAreCutAtTheFixedPositions) {
    for (const SCuttingCase& c : kCuttingCases) {
        SRecordItems items;
        // Text from an earlier request is put into item8 first. If the cut appended to it or left
        // it there, the comparison would show it, including in the cases that store nothing.
        items.item[7].AppendText("left over");
        EXPECT_EQ(CutRecord(c.request.data(), static_cast<uint32_t>(c.request.size()), items),
                  c.stored ? 1 : 0)
            << c.name;
        const TRow cut = c.stored ? c.items : TRow{};
        EXPECT_EQ(Items(items), std::vector<std::string>(cut.begin(), cut.end())) << c.name;
    }
}

TEST(RecordCutting, AnEmptyOrMissingRequestGivesNothingToStore) {
    SRecordItems items;
    items.item[7].AppendText("left over");
    EXPECT_EQ(CutRecord("", 0, items), 0);
    EXPECT_EQ(Items(items), std::vector<std::string>(8));
    // A missing buffer gives nothing to store even when a length is claimed, so the length alone
    // must not decide whether bytes are read.
    EXPECT_EQ(CutRecord(nullptr, 5, items), 0);
}

// Drives one exchange per case against scripted peers and stores, and checks four things together:
// the result, the rows kept, the bytes sent and the log. Checking them together catches an "OK"
// sent for a refused row, or a lost answer reported as a lost row.
TEST(RecordExchangeOutcome, EachOutcomeIsAnsweredAndReportedAsItHappened) {
    struct Case {
        const char* name;
        // Each string arrives as one receive. "46", "01\r" and "\n" must be joined before cutting,
        // and the line end itself is spread over two pieces.
        std::vector<std::string> pieces;
        int storeTakes;
        int sendWorks;
        // 1 means the row was stored and its answer sent. A bare line end gives 0 although "OK"
        // was sent, so the result cannot be read as "answered".
        int result;
        std::vector<std::string> stored;
        const char* sent;
        const char* reported;  // a part of the one line on standard error; null: no line
        int stopping = 0;      // the collector stops while the exchange waits for more
    } cases[] = {
        {"a stored row is answered", {"7\r\n"}, 1, 1, 1, {"7"}, "OK", nullptr},
        {"a line in pieces is one row", {"46", "01\r", "\n"}, 1, 1, 1, {"4601"}, "OK", nullptr},
        {"a refused row gets no answer", {"7\r\n"}, 0, 1, 0, {}, "", "row not stored"},
        {"a stored row whose answer cannot be sent says the row is stored and the answer lost",
         {"7\r\n"},
         1,
         0,
         0,
         {"7"},
         "",
         "row stored, but its \"OK\" could not be sent: the answer is lost"},
        {"nothing to store is answered and ends the connection",
         {"\r\n"},
         1,
         1,
         0,
         {},
         "OK",
         nullptr},
        {"a stop during the wait for the rest drops the request unanswered and untold",
         {"46", "01\r\n"},
         1,
         1,
         0,
         {},
         "",
         nullptr,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer(c.pieces, c.sendWorks, c.stopping);
        CScriptedStore store(c.storeTakes);
        // Made anew for each case, because a refusal already told in one episode is not told again
        // and would hide the line a later case expects.
        SExchangeEpisodes episodes;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ExchangeRecord(peer, store, episodes), c.result);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.stored, c.stored);
        EXPECT_EQ(peer.sent, c.sent);
        if (c.reported == nullptr) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find(c.reported), std::string::npos) << errors;
            // The count of line ends matters as well as the text: one failure has to give one
            // complete line, not two, and not a line without its end.
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        }
    }
}

namespace {

// Milliseconds of the clock used by the lost-answer test. It is only moved forward, so tests must
// rely on differences and not on its starting value.
std::atomic<int64_t> theFakeMs{0};

// A plain function without captures, so its address can be handed to SExchangeEpisodes in place of
// the real clock.
std::chrono::steady_clock::time_point FakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(theFakeMs.load()));
}

// The lines on standard error, one string each.
std::vector<std::string> SplitLines(const std::string& text) {
    // Text after the last line end is dropped: "a\nb\nc" gives "a" and "b". An unfinished log line
    // therefore shows up as a missing one in the tests that count lines.
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

}  // namespace

// One SExchangeEpisodes lives through all requests of a case, as the episode state is what is
// tested. In the second case the reasons run locked, full, locked, full, yet only two refusal
// lines appear: a reason already told in this episode is not repeated when it returns. All 7
// refusals are counted in the closing line.
TEST(RecordExchangeEpisodes, RefusedRowsAreToldWhenRefusingBeginsAndWhenARowIsStoredAgain) {
    const std::string full = "disk full";
    const std::string locked = "the database is locked by another program (a reader)";
    struct Case {
        const char* name;
        std::vector<std::string> outcomes;  // one per request: the refusal's reason, or ""
                                            // for a row stored
        std::vector<std::string> lines;     // a part of each line, in order
    } cases[] = {
        {"a full disk refusing 40 rows is one line, and one when a row is stored",
         std::vector<std::string>(40, full),
         {"row not stored, no \"OK\" sent, connection closed: disk full",
          "rows are stored again; rows refused without \"OK\": 40 in"}},
        {"each new reason is told, the count runs on over the whole episode",
         {locked, locked, full, full, full, locked, full},
         {"connection closed: " + locked, "connection closed: disk full",
          "rows refused without \"OK\": 7 in"}},
        {"refusing that begins again after a stored row is told again",
         {full, full, "", "", full},
         {"connection closed: disk full", "rows refused without \"OK\": 2 in",
          "connection closed: disk full", "rows refused without \"OK\": 1 in"}},
        {"rows stored with nothing refused are not told", {"", "", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedStore store(c.outcomes);
        SExchangeEpisodes episodes;
        testing::internal::CaptureStderr();
        // Every scripted outcome, then one row stored.
        for (size_t i = 0; i <= c.outcomes.size(); ++i) {
            CScriptedPeer peer({"7\r\n"}, 1);
            // The index test has to come first, since on the last pass i equals the size and
            // outcomes[i] would be out of range. In the third case the results run 0, 0, 1, 1, 0
            // and then 1.
            const int stored = i == c.outcomes.size() || c.outcomes[i].empty();
            EXPECT_EQ(ExchangeRecord(peer, store, episodes), stored);
            EXPECT_EQ(peer.sent, stored ? "OK" : "");
        }
        const std::vector<std::string> lines = SplitLines(testing::internal::GetCapturedStderr());
        // Stops the case when the counts differ, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(lines.size(), c.lines.size()) << testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
            // rfind with position 0 can match only at the very start, so this checks that the line
            // begins with the prefix.
            EXPECT_EQ(lines[i].rfind("Tarvex collector: ", 0), 0u) << lines[i];
        }
    }
}

TEST(RecordExchangeEpisodes, RowsRefusedOnManyWorkersAtOnceAreOneLineAndOneCount) {
    constexpr int kWorkers = 8;
    constexpr int kEach = 50;
    // The script holds 8 * 50 = 400 refusals, exactly as many as the workers make exchanges.
    // Whatever order they run in, all 400 are refused and the next row is the first one stored.
    CScriptedStore store(std::vector<std::string>(kWorkers * kEach, "disk full"));
    SExchangeEpisodes episodes;
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Each exchange has its own peer, which has no lock. Only the store and the
                // episodes are shared between the threads.
                CScriptedPeer peer({"7\r\n"}, 1);
                ExchangeRecord(peer, store, episodes);
            }
        });
    }
    for (std::thread& worker : workers) {
        // All workers must end before the row "8" is sent; otherwise it could take one of the
        // scripted refusals and leave the episode open.
        worker.join();
    }
    CScriptedPeer peer({"8\r\n"}, 1);
    EXPECT_EQ(ExchangeRecord(peer, store, episodes), 1);
    const std::vector<std::string> lines = SplitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("row not stored"), std::string::npos) << lines[0];
    // The text around the number pins the whole of it, so a count lost or doubled between threads
    // fails here.
    EXPECT_NE(lines[1].find("rows refused without \"OK\": " + std::to_string(kWorkers * kEach) +
                            " in"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(store.stored, std::vector<std::string>{"8"});
}

// Uses the fake clock, so the quiet time that ends an episode passes without sleeping. An answer
// that gets through does not end the episode by itself; it takes a quiet stretch as well.
TEST(RecordExchangeEpisodes, AnswersLostWhileOthersAreAnsweredAreOneEpisode) {
    CScriptedStore store(1);
    SExchangeEpisodes episodes(&FakeNow);
    testing::internal::CaptureStderr();
    // Terminals vanishing one after another, the others answered in between.
    for (int i = 0; i < 30; ++i) {
        CScriptedPeer vanished({"7\r\n"}, 0);
        EXPECT_EQ(ExchangeRecord(vanished, store, episodes), 0);
        CScriptedPeer answered({"8\r\n"}, 1);
        EXPECT_EQ(ExchangeRecord(answered, store, episodes), 1);
        theFakeMs.fetch_add(100);
    }
    // The one line tells of the first loss. The 29 later losses and the 30 answers in between add
    // nothing.
    EXPECT_EQ(SplitLines(testing::internal::GetCapturedStderr()).size(), 1u);
    // Answered for a while with none lost: the episode ends with the next answer.
    testing::internal::CaptureStderr();
    // Time passing writes nothing by itself here: the closing line comes with the next exchange
    // that is answered. Its 2.9 s are the 29 steps of 100 ms between the first and the thirtieth
    // loss.
    theFakeMs.fetch_add(CLogEpisode::LE_CLEAR_MS);
    CScriptedPeer answered({"8\r\n"}, 1);
    EXPECT_EQ(ExchangeRecord(answered, store, episodes), 1);
    const std::vector<std::string> lines = SplitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("answers reach their terminals again; rows stored whose \"OK\" was "
                            "lost: 30 in 2.9 s, none in the last 2.0 s"),
              std::string::npos)
        << lines[0];
    // 30 rows whose answers were lost, 30 answered in between and the last one. A lost answer does
    // not take its row back.
    EXPECT_EQ(store.stored.size(), 61u);
}

TEST_P(RecordExchange, ALineSplitByAGapWithinTheWaitIsOneRowAndOnePastItTwo) {
    const struct Case {
        // Pause between the two halves of one line. The first three values must stay below
        // WF_SPLIT_WAIT_MS, and the last is derived from it so that it stays above.
        int gapMs;
        const char* answers;
        std::vector<std::string> item8s;
    } cases[] = {
        {100, "OK", {"46012345678907"}},
        {300, "OK", {"46012345678907"}},
        {650, "OK", {"46012345678907"}},
        // Past the wait the first piece is a request of its own, losing its last two bytes.
        {static_cast<int>(WF_SPLIT_WAIT_MS) + 200, "OKOK", {"46012345", "8907"}},
    };
    // The cases share one table, so each looks only at the rows added since the case before it.
    size_t storedBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        CTestTerminal terminal(port_);
        ASSERT_EQ(terminal.IsConnected(), 1);
        ASSERT_EQ(terminal.Send("4601234567"), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        ASSERT_EQ(terminal.Send("8907\r\n"), 1);
        // Reads as many bytes as the case expects, 2 or 4. An unexpected second "OK" would be left
        // over and upset the next reads and the row comparison.
        EXPECT_EQ(terminal.Read(std::string(c.answers).size()), c.answers);
        // Still served: the next request on the connection is a row of its own.
        ASSERT_EQ(terminal.Send("9\r\n"), 1);
        EXPECT_EQ(terminal.Read(2), "OK");
        std::vector<std::string> expected = c.item8s;
        expected.push_back("9");
        const std::vector<TRow> rows = Rows();
        std::vector<std::string> item8s;
        for (size_t i = storedBefore; i < rows.size(); ++i) {
            item8s.push_back(rows[i][7]);
        }
        EXPECT_EQ(item8s, expected);
        storedBefore = rows.size();
    }
}

// Runs the cutting table through real connections and reads the rows back, so it also covers the
// text conversion that the cutting test cannot see. Rows are read only after "OK" has arrived, so
// a row missing at that moment means the answer came too early.
TEST_P(RecordExchange, EachRequestIsStoredAndThenAnsweredOk) {
    size_t storedBefore = 0;
    for (const SCuttingCase& c : kCuttingCases) {
        CTestTerminal terminal(port_);
        ASSERT_EQ(terminal.IsConnected(), 1) << c.name;
        ASSERT_EQ(terminal.Send(c.request), 1) << c.name;
        EXPECT_EQ(terminal.Read(2), "OK") << c.name;
        std::vector<TRow> expected;
        if (c.stored) {
            // Still served: a second request on the same connection is answered too.
            ASSERT_EQ(terminal.Send("9\r\n"), 1);
            EXPECT_EQ(terminal.Read(2), "OK") << c.name;
            // The row of the case and the follow-up "9". When nothing is stored, expected stays
            // empty and the table must not have grown.
            expected = {c.utf8.value_or(c.items), Short("9")};
        } else {
            EXPECT_EQ(terminal.ClosedByCollector(), 1) << c.name;
        }
        const std::vector<TRow> rows = Rows();
        ASSERT_EQ(rows.size(), storedBefore + expected.size()) << c.name;
        EXPECT_EQ(
            std::vector<TRow>(rows.begin() + static_cast<std::ptrdiff_t>(storedBefore), rows.end()),
            expected)
            << c.name;
        storedBefore = rows.size();
    }
}

TEST_P(RecordExchange, MoreThan1024BytesWaitingAreTwoRequestsWithTwoAnswers) {
    std::string burst;
    for (int i = 0; i < 1100; ++i) {
        // Letters only, with no line end anywhere, so it is the receive size and not the content
        // that divides the 1100 bytes.
        burst.push_back(static_cast<char>('A' + i % 26));
    }
    CTestTerminal terminal(port_);
    ASSERT_EQ(terminal.Send(burst), 1);
    EXPECT_EQ(terminal.Read(4), "OKOK");
    const std::vector<TRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The first 1024 bytes less their last two; then the 76 left, less their last two.
    EXPECT_EQ(rows[0][0], "AB:CD");
    // 1024 bytes less the two dropped and the 28 of the first seven items leave 994 for item8.
    EXPECT_EQ(rows[0][7], burst.substr(28, 1024 - 2 - 28));
    // Position 1024 is 10 letters into the alphabet, so the second request begins with "KLMN" and
    // its item1 is "KL:MN". Its item8 is the 46 bytes from position 1052.
    EXPECT_EQ(rows[1][0], burst.substr(1024, 2) + ":" + burst.substr(1026, 2));
    EXPECT_EQ(rows[1][7], burst.substr(1024 + 28, 76 - 2 - 28));
}

TEST_P(RecordExchange, ARejectedRowGetsNoOkAndEndsOnlyThatConnection) {
    const std::string table = theTableName.Text();
    // Replaces the day's table under the same name with one that refuses the item "bad", so the
    // refusal comes from the database itself.
    RunSql("DROP TABLE " + table + "; " + DayTableRejecting(table, "bad"));
    // Connected and served before the refusal and used again after it, which shows that the
    // refusal closes no other connection.
    CTestTerminal other(port_);
    ASSERT_EQ(other.Send("before\r\n"), 1);
    ASSERT_EQ(other.Read(2), "OK");

    testing::internal::CaptureStderr();
    CTestTerminal rejected(port_);
    ASSERT_EQ(rejected.Send("bad\r\n"), 1);
    EXPECT_EQ(rejected.ClosedByCollector(), 1);
    // The capture ends before "after" is sent, because a row stored after a refusal can write a
    // line of its own and would spoil the count of one.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("row not stored"), std::string::npos) << errors;
    // Compared in lower case, since the two back ends need not write the word for the broken
    // constraint with the same capitals.
    EXPECT_NE(Lowered(errors).find("check"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

    ASSERT_EQ(other.Send("after\r\n"), 1);
    EXPECT_EQ(other.Read(2), "OK");
    CTestTerminal later(port_);
    ASSERT_EQ(later.Send("later\r\n"), 1);
    EXPECT_EQ(later.Read(2), "OK");
    std::vector<std::string> stored;
    for (const TRow& row : Rows()) {
        stored.push_back(row[7]);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"before", "after", "later"}));
}

TEST_P(RecordExchange, TerminalsInParallelGetOneStoredRowPerOk) {
    constexpr int kTerminals = 24;
    constexpr int kRequestsEach = 25;
    // Each thread writes only its own element, and the vector is never resized, so no lock is
    // needed; the counts are read after the joins.
    std::vector<int> answered(kTerminals, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTerminals; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            CTestTerminal terminal(port_);
            for (int r = 0; r < kRequestsEach && terminal.IsConnected(); ++r) {
                const std::string line = "T" + std::to_string(t) + "R" + std::to_string(r);
                // A failed exchange ends this terminal's loop without counting. The shortfall is
                // then reported once, by the main thread, as a count below 25.
                if (!terminal.Send(line + "\r\n") || terminal.Read(2) != "OK") {
                    break;
                }
                ++answered[t];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    size_t oks = 0;
    for (const int count : answered) {
        EXPECT_EQ(count, kRequestsEach);
        oks += static_cast<size_t>(count);
    }
    // Equal totals, 600 when all goes well, rule out both an "OK" without a row and a row without
    // an "OK". The writer's own counter has to agree with the table.
    EXPECT_EQ(Rows().size(), oks);
    EXPECT_EQ(core_.Writer().RowsCommitted(), oks);
}
