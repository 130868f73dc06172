/*
 * Checks how a settings section is loaded into a CSettingsStore, changed in memory and saved back,
 * on real files in a temporary folder. The fixture points CModulePath at that folder, so
 * OpenSection finds or makes the section there and binds the store to it. AddDefault and Set then
 * change the entries in memory, and Save puts them in the file by way of a temporary name beside
 * it. Most checks compare entries after a load or bytes after a save; others hold or block the
 * file and expect a refusal that leaves the old content whole.
 */
#include "foundation/settings_file.h"

#include "foundation/disk_file.h"
#include "foundation/module_path.h"
#include "tests/support/held_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Taken from the path of this source file as compiled, so the source tree must still be in place
// when the test runs.
const std::string kFixtures = (std::filesystem::path(__FILE__).parent_path() / "fixtures").string();

std::string Fixture(const std::string& name) {
    return ReadFileOrMissing(kFixtures + "/" + name);
}

std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Goes by index rather than by key, so the order of the entries and any duplicate keys are
// compared too.
Entries EntriesOf(CSettingsStore& store) {
    Entries out;
    for (uint32_t i = 0; i < store.Count(); ++i) {
        out.emplace_back(Bytes(store.KeyAt(i)), Bytes(store.GetAt(i, TV_TEXT).ToText()));
    }
    return out;
}

// A temporary folder standing in for the executable's folder, so OpenSection binds to
// <folder>/settings/Tarvex_Data.$$$.
class SettingsFolder : public ::testing::Test {
  protected:
    // The override is static, so it must be set before a test opens a section and cleared
    // afterwards, or later tests would look in a folder that is gone.
    void SetUp() override { CModulePath::SetFolderOverride(home_.Path().c_str()); }
    void TearDown() override { CModulePath::SetFolderOverride(nullptr); }

    // As the programs name them: with the platform's separator.
    std::string SettingsDir() const { return Named(home_.Path(), "settings"); }
    std::string SectionFile() const { return Named(SettingsDir(), "Tarvex_Data.$$$"); }
    // Uses AppendName, as the programs do, so that the path matches in separator and length: Load
    // returns the path's length and tests compare it with this string's size.
    static std::string Named(const std::string& folder, const char* name) {
        CByteString path(folder.c_str());
        CModulePath::AppendName(path, name);
        return path.Text();
    }
    // create_directories accepts a folder that is already there, so a loop may call this again for
    // each of its cases.
    void PlaceSection(const std::string& bytes) {
        std::filesystem::create_directories(SettingsDir());
        WriteBytes(SectionFile(), bytes);
    }
    // Used to show that a save leaves no temporary file behind. The iteration order is
    // unspecified, so a comparison with more than one name would need sorting first.
    std::vector<std::string> SettingsListing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(SettingsDir())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    CTempFolder home_;
};

// The order of these calls matters: a save writes the entries in the order the store holds them,
// and the result is compared byte for byte.
void AddTerminalDefaults(CSettingsStore& store) {
    store.AddDefault("SERVER_IP", CTypedValue("localhost"));
    store.AddDefault("SERVER_PORT", CTypedValue(5050));
    store.AddDefault("DEVICE_ID", CTypedValue(0));
}

void AddCollectorDefaults(CSettingsStore& store) {
    store.AddDefault("SERVER_PORT", CTypedValue(5050));
}

TEST_F(SettingsFolder, FirstStartCreatesTheFolderAndWritesTheDefaultsByteForByte) {
    struct Case {
        const char* program;
        std::function<void(CSettingsStore&)> addDefaults;
        const char* fixture;
    };
    const Case cases[] = {
        {"terminal", AddTerminalDefaults, "terminal_first_start.settings"},
        {"collector", AddCollectorDefaults, "collector_first_start.settings"},
    };
    for (const auto& c : cases) {
        // Without this the collector's case would load the file the terminal's case has just
        // written and would be no first start.
        std::filesystem::remove_all(SettingsDir());
        CSettingsStore store;
        ASSERT_NE(OpenSection(SF_SECTION, store), 0) << c.program;
        EXPECT_EQ(ReadFileOrMissing(SectionFile()), "") << c.program;  // created empty
        c.addDefaults(store);
        ASSERT_EQ(store.Save(), 1) << c.program;
        EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture(c.fixture)) << c.program;
        EXPECT_EQ(SettingsListing(), std::vector<std::string>{"Tarvex_Data.$$$"}) << c.program;
    }
}

TEST_F(SettingsFolder, CollectorSharingTheTerminalsFolderKeepsItsPortAndRewritesOnListen) {
    PlaceSection(Fixture("terminal_first_start.settings"));
    {
        CSettingsStore atStart;
        ASSERT_NE(OpenSection(SF_SECTION, atStart), 0);
        // The file already has SERVER_PORT, so the default must change nothing, and the save must
        // write back the terminal's other keys, which the collector never names.
        AddCollectorDefaults(atStart);
        ASSERT_EQ(atStart.Save(), 1);
    }
    EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture("terminal_first_start.settings"));
    CSettingsStore onListen;
    ASSERT_NE(OpenSection(SF_SECTION, onListen), 0);
    EXPECT_EQ(onListen.Set("SERVER_PORT", CTypedValue(6000)), 1);
    ASSERT_EQ(onListen.Save(), 1);
    EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture("shared_after_listen.settings"));
}

TEST_F(SettingsFolder, HandEditedFileKeepsItsCommentAndDropsItsNote) {
    PlaceSection(Fixture("hand_edited.settings"));
    CSettingsStore store;
    ASSERT_NE(OpenSection(SF_SECTION, store), 0);
    // Blanks are not trimmed: "SERVER_PORT " with its blank is another key than "SERVER_PORT". The
    // semicolon marks a comment only at the start of a line, so "7;shelf 3" is loaded whole.
    const Entries loaded = {
        {";", "terminal 2"},
        {"SERVER_IP", "localhost"},
        {"SERVER_PORT ", " 6000"},
        {"DEVICE_ID", "7;shelf 3"},
    };
    EXPECT_EQ(EntriesOf(store), loaded);
    AddTerminalDefaults(store);
    // Read as a number, "7;shelf 3" gives the digits it starts with.
    EXPECT_EQ(store.Get("DEVICE_ID", TV_INT).ReadInt(), 7);
    // The edited 6000 belongs to the key with the blank, so SERVER_PORT itself was missing and got
    // the default 5050.
    EXPECT_EQ(store.Get("SERVER_PORT", TV_INT).ReadInt(), 5050);
    ASSERT_EQ(store.Save(), 1);
    EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture("hand_edited_saved.settings"));
}

TEST_F(SettingsFolder, LineRulesDecideEntriesAndWhatASaveWritesBack) {
    struct Case {
        const char* fixture;
        Entries entries;
        std::string saved;
    };
    // Only CR LF ends a line. A file with LF alone is therefore one entry: the key ends at the
    // first "=", everything after it is the value, and the save adds one CR LF at the end. A line
    // whose key is empty is dropped, and in a comment line "=" separates nothing. "5050;old" goes
    // back whole here, as no default is added and no number is asked for before the save.
    const Case cases[] = {
        {"lf_only.settings",
         {{"SERVER_IP", "localhost\nSERVER_PORT=5050\nDEVICE_ID=0\n"}},
         "SERVER_IP=localhost\nSERVER_PORT=5050\nDEVICE_ID=0\n\r\n"},
        {"no_final_line_end.settings",
         {{"SERVER_IP", "localhost"}, {"DEVICE_ID", "3"}},
         "SERVER_IP=localhost\r\nDEVICE_ID=3\r\n"},
        {"zero_byte.settings",
         {{"SERVER_IP", "localhost"}, {"DEVICE_ID", "1"}},
         "SERVER_IP=localhost\r\nDEVICE_ID=1\r\n"},
        {"empty_key.settings", {{"SERVER_PORT", "6000"}}, "SERVER_PORT=6000\r\n"},
        {"comment_forms.settings",
         {{";", "comment=x"}, {";", "comment=y"}, {"SERVER_PORT", "5050;old"}},
         ";comment=x\r\n;comment=y\r\nSERVER_PORT=5050;old\r\n"},
    };
    for (const auto& c : cases) {
        PlaceSection(Fixture(c.fixture));
        CSettingsStore store;
        ASSERT_NE(OpenSection(SF_SECTION, store), 0) << c.fixture;
        EXPECT_EQ(EntriesOf(store), c.entries) << c.fixture;
        for (uint32_t i = 0; i < store.Count(); ++i) {
            // Loaded values are all text, even those that look like numbers, such as 6000; a
            // number comes about only when one is asked for.
            EXPECT_EQ(store.GetAt(i, TV_NONE).GetType(), TV_TEXT) << c.fixture;
        }
        ASSERT_EQ(store.Save(), 1) << c.fixture;
        EXPECT_EQ(ReadFileOrMissing(SectionFile()), c.saved) << c.fixture;
    }
}

TEST_F(SettingsFolder, InlineLinesFollowTheSameRules) {
    struct Case {
        const char* what;
        std::string bytes;
        Entries entries;
    };
    const Case cases[] = {
        {"an empty file", "", {}},
        {"line ends alone", "\r\n\r\n", {}},
        {"a CR without LF stays in the value", "A=1\rB=2\r\n", {{"A", "1\rB=2"}}},
        {"blanks belong to key and value", " K\t= v \r\n", {{" K\t", " v "}}},
        {"an empty value", "K=\r\n", {{"K", ""}}},
        {"a lone comment mark", ";\r\n", {{";", ""}}},
        {"duplicate keys all stay", "A=1\r\nA=2\r\n", {{"A", "1"}, {"A", "2"}}},
        {"Windows-1251 letters pass", "\xCF\xCE\xD0\xD2=\xE0\r\n", {{"\xCF\xCE\xD0\xD2", "\xE0"}}},
    };
    for (const auto& c : cases) {
        PlaceSection(c.bytes);
        CSettingsStore store;
        // Holds for the empty file as well, because the result is the length of the path and not a
        // count of entries.
        ASSERT_NE(OpenSection(SF_SECTION, store), 0) << c.what;
        EXPECT_EQ(EntriesOf(store), c.entries) << c.what;
    }
}

TEST_F(SettingsFolder, KeySetToCommentMarkIsWrittenWithoutSeparatorAndReadsBackAsComment) {
    CSettingsStore store;
    ASSERT_NE(OpenSection(SF_SECTION, store), 0);
    store.Set(";", CTypedValue("note"));
    // An entry with an empty key may be set but is left out of the file, as a line starting with
    // "=" would be dropped by the next load anyway.
    store.Set("", CTypedValue("never written"));
    store.Set("PORT", CTypedValue(6000));
    ASSERT_EQ(store.Save(), 1);
    EXPECT_EQ(ReadFileOrMissing(SectionFile()), ";note\r\nPORT=6000\r\n");
    CSettingsStore again;
    ASSERT_NE(OpenSection(SF_SECTION, again), 0);
    // The port was set as a number and comes back as the text "6000", since the file keeps no
    // types.
    EXPECT_EQ(EntriesOf(again), (Entries{{";", "note"}, {"PORT", "6000"}}));
}

TEST_F(SettingsFolder, HeldFileReadsAsZeroAndNothingIsWritten) {
    PlaceSection(Fixture("terminal_first_start.settings"));
    // Bound before the holder comes. That the holder can then open the file with FS_NONE shows
    // that a bound store does not keep it open.
    CSettingsStore bound;
    ASSERT_NE(OpenSection(SF_SECTION, bound), 0);
    {
        CDiskFile holder;  // the other program, inside its own Load or Save
        ASSERT_EQ(
            holder.Open(CByteString(SectionFile().c_str()), FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE),
            1);
        CSettingsStore store;
        int error = FE_NONE;
        EXPECT_EQ(OpenSection(SF_SECTION, store, nullptr, &error), 0);  // after SF_HELD_WAIT_MS
        EXPECT_FALSE(store.IsBound());
        EXPECT_EQ(error, FE_SHARING_VIOLATION);
        EXPECT_EQ(SectionWasHeld(error), 1);
        // An unbound store still answers in the type asked for, with zero. A caller must therefore
        // check the result of OpenSection, since a port of 0 does not tell a failed open from a
        // real value.
        const CTypedValue port = store.Get("SERVER_PORT", TV_INT);
        EXPECT_EQ(port.GetType(), TV_INT);
        EXPECT_EQ(port.ReadInt(), 0);
        EXPECT_EQ(store.AddDefault("SERVER_PORT", CTypedValue(5050)), 0);
        EXPECT_EQ(store.Set("SERVER_PORT", CTypedValue(6000)), 0);
        EXPECT_EQ(store.Save(), 0);

        // The change stays in memory when the save is refused, so the same store can save it once
        // the file is free.
        bound.Set("SERVER_PORT", CTypedValue(7000));
        EXPECT_EQ(bound.Save(), 0);  // a bound store is refused as well
    }
    // Checked after the block has closed the holder, which shared the file with nobody, and before
    // the last save changes it.
    EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture("terminal_first_start.settings"));
    EXPECT_EQ(SettingsListing(), std::vector<std::string>{"Tarvex_Data.$$$"});
    EXPECT_EQ(bound.Save(), 1);  // once the holder has gone
}

// Counts the notices of a wait, and lets the holder go a while after the first.
class CWaitCounter : public ISectionWaitListener {
  public:
    // With a null holder or a negative releaseMs the object only counts.
    CWaitCounter(CHeldFile* holder, int releaseMs) : holder_(holder), releaseMs_(releaseMs) {}
    void OnSectionHeld(const CByteString& path) override {
        ++told;
        told_path = Bytes(path);
        if (holder_ != nullptr && releaseMs_ >= 0) {
            // The time runs from the notice, not from the start of the test, so the open has
            // surely met the held file before it is let go, however slow the machine.
            holder_->ReleaseIn(std::chrono::milliseconds(releaseMs_));
        }
    }
    int told = 0;
    std::string told_path;

  private:
    // Not owned: the holder must outlive this object.
    CHeldFile* holder_;
    const int releaseMs_;
};

// A reader that holds the file (another open file description, as another program has):
// an open waits, tells its listener once, and reads the file when the holder lets go
// about a second later; held past SF_HELD_WAIT_MS, the open fails as held.
TEST_F(SettingsFolder, AFileHeldByAnotherProgramIsWaitedForAndReadOnceLetGo) {
    struct Case {
        const char* what;
        int reading;    // OpenSectionForReading, else OpenSection
        int releaseMs;  // after the first notice; -1: held throughout
    } cases[] = {
        {"a load, let go a second after it began to wait", 0, 1000},
        {"a look for reading, let go a second after it began to wait", 1, 1000},
        {"a look for reading, held throughout", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceSection(Fixture("hand_edited.settings"));
        // Three times the open's own wait, so in the case held throughout it is the open that
        // gives up first and not the holder.
        CHeldFile holder(SectionFile(), std::chrono::milliseconds(SF_HELD_WAIT_MS * 3));
        ASSERT_EQ(holder.IsHeld(), 1);
        CWaitCounter counter(&holder, c.releaseMs);
        CSettingsStore store;
        // Starts at a value that neither outcome expects, so a success has to write FE_NONE
        // itself.
        int error = -1;
        const int bound = c.reading ? OpenSectionForReading(SF_SECTION, store, &counter, &error)
                                    : OpenSection(SF_SECTION, store, &counter, &error);
        // Let go before the checks below read the file again; in the last case it is still held
        // here.
        holder.Release();
        EXPECT_EQ(counter.told, 1);
        EXPECT_EQ(counter.told_path, SectionFile());
        if (c.releaseMs >= 0) {
            EXPECT_EQ(bound, static_cast<int>(SectionFile().size()));
            EXPECT_EQ(error, FE_NONE);
            CSettingsStore again;
            ASSERT_NE(OpenSectionForReading(SF_SECTION, again), 0);
            // The same entries as a read with nobody holding the file: the wait must not end in a
            // partial load.
            EXPECT_EQ(EntriesOf(store), EntriesOf(again));
        } else {
            EXPECT_EQ(bound, 0);
            EXPECT_FALSE(store.IsBound());
            EXPECT_EQ(error, FE_SHARING_VIOLATION);
            EXPECT_STREQ(SectionFailureText(error), "is held by another program");
        }
        EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture("hand_edited.settings"));
    }
}

TEST_F(SettingsFolder, FailedSaveLeavesTheOldFileWhole) {
    const std::string old = Fixture("hand_edited.settings");
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> mend;
    };
    // The name Save writes to before the section file is replaced; both cases below make that step
    // fail.
    const std::string temp = SectionFile() + SF_TEMP_SUFFIX;
#ifndef _WIN32
    // Kept so that the limit can be put back. It holds for the whole process, so a low one left in
    // place would break every later write.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
#endif
    const Case cases[] = {
        {"the temporary name is taken by a folder",
         [&] { std::filesystem::create_directory(temp); }, [&] { std::filesystem::remove(temp); }},
#ifndef _WIN32  // LinuxOnlyCasesOfTheSaveTests
        {"the new content does not fit the file size limit",
         [&] {
             signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
             struct rlimit small = saved;
             // The first line, ";terminal 2" with its CR LF, takes 13 bytes, so the limit of 16 is
             // passed inside the second one and the write fails midway. Only the soft limit is
             // lowered, because a process may raise that again up to the hard one without special
             // rights.
             small.rlim_cur = 16;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &saved);
             signal(SIGXFSZ, SIG_DFL);
         }},
#endif
    };
    for (const auto& c : cases) {
        PlaceSection(old);
        CSettingsStore store;
        ASSERT_NE(OpenSection(SF_SECTION, store), 0) << c.what;
        store.Set("SERVER_PORT", CTypedValue(6001));
        // Broken only after the open and the change, so that Save alone meets the fault.
        c.breakIt();
        EXPECT_EQ(store.Save(), 0) << c.what;
        c.mend();
        EXPECT_EQ(ReadFileOrMissing(SectionFile()), old) << c.what;
        // In the first case mend has removed the folder itself. In the second nothing but Save can
        // have removed the part it wrote.
        EXPECT_FALSE(std::filesystem::exists(temp)) << c.what;
        EXPECT_EQ(store.Save(), 1) << c.what;  // the store itself is unharmed
    }
}

TEST_F(SettingsFolder, LeftoverOrLinkAtTheTemporaryNameIsReplacedNotFollowed) {
    const std::string temp = SectionFile() + SF_TEMP_SUFFIX;
    const std::string victim = home_ / "victim";
    struct Case {
        const char* what;
        std::function<void()> place;
    };
    const Case cases[] = {
        {"a leftover file", [&] { WriteBytes(temp, "half a save"); }},
#ifndef _WIN32  // LinuxOnlyCasesOfTheSaveTests
        {"a link to another file", [&] { std::filesystem::create_symlink(victim, temp); }},
        {"a dangling link", [&] { std::filesystem::create_symlink(home_ / "nowhere", temp); }},
#endif
    };
    for (const auto& c : cases) {
        // Written anew for each case, as the case before has left "B=2" in the section and may
        // have touched the victim.
        PlaceSection("A=1\r\n");
        WriteBytes(victim, "not yours");
        c.place();
        CSettingsStore store;
        ASSERT_NE(OpenSection(SF_SECTION, store), 0) << c.what;
        store.Set("B", CTypedValue(2));
        EXPECT_EQ(store.Save(), 1) << c.what;
        EXPECT_EQ(ReadFileOrMissing(SectionFile()), "A=1\r\nB=2\r\n") << c.what;
        // A save that wrote through the link would change the victim or create "nowhere", and one
        // that renamed the link into place would leave the section itself a link. The checks here
        // rule out each of these.
        EXPECT_FALSE(std::filesystem::is_symlink(SectionFile())) << c.what;
        EXPECT_EQ(ReadFileOrMissing(victim), "not yours") << c.what;
        EXPECT_FALSE(std::filesystem::exists(home_ / "nowhere")) << c.what;
        EXPECT_EQ(SettingsListing(), std::vector<std::string>{"Tarvex_Data.$$$"}) << c.what;
    }
}

#ifdef _WIN32
// Carries the name given at the #ifndef lines above, so that a Windows run reports those cases as
// skipped instead of passing over them in silence.
TEST_F(SettingsFolder, LinuxOnlyCasesOfTheSaveTests) {
    GTEST_SKIP() << "Linux only: a save beyond the file size limit (setrlimit), and links at "
                    "the temporary name (symbolic links need a right that Windows users lack)";
}
#endif

TEST_F(SettingsFolder, SectionCannotBeOpenedWithoutItsFolderOrName) {
    std::filesystem::create_directories(home_.Path());
    // A plain file takes the folder's name, so the folder cannot be made and no section can be
    // opened in it.
    WriteBytes(SettingsDir(), "a file where the folder should be");
    CSettingsStore store;
    CWaitCounter counter(nullptr, -1);
    int error = FE_NONE;
    EXPECT_EQ(OpenSection(SF_SECTION, store, &counter, &error), 0);
    EXPECT_FALSE(store.IsBound());
    EXPECT_EQ(counter.told, 0) << "only a held file is waited for";
    // The error must tell this failure from a held file, because callers choose their message by
    // it.
    EXPECT_NE(error, FE_NONE);
    EXPECT_STREQ(SectionFailureText(error), "cannot be read");
    EXPECT_EQ(OpenSection(nullptr, store), 0);
    // Load alone makes no folder, unlike OpenSection, so a path into a missing one fails.
    EXPECT_EQ(store.Load(CByteString((home_ / "missing/Tarvex_Data.$$$").c_str())), 0);
}

// A look at the settings for reading only makes nothing (no folder, no file) and never
// writes, even where the file could be written; a file that is there is read as Load
// reads it, and a later Load binds for writing again.
TEST_F(SettingsFolder, ReadingOnlyMakesNothingAndNeverWrites) {
    CSettingsStore store;
    // Zero because there is no file to read; the same call on a store bound for writing would have
    // made folder and file.
    EXPECT_EQ(OpenSectionForReading(SF_SECTION, store), 0);
    EXPECT_FALSE(store.IsBound());
    EXPECT_FALSE(std::filesystem::exists(SettingsDir()));

    PlaceSection(Fixture("hand_edited.settings"));
    ASSERT_EQ(OpenSectionForReading(SF_SECTION, store), static_cast<int>(SectionFile().size()));
    EXPECT_TRUE(store.IsReadOnly());
    CSettingsStore writable;
    ASSERT_NE(OpenSection(SF_SECTION, writable), 0);
    EXPECT_EQ(EntriesOf(store), EntriesOf(writable));
    EXPECT_EQ(store.AddDefault("NEW_KEY", CTypedValue(1)), 1);  // in memory
    // Refused because of how the store was opened: the file is free and could be written, as the
    // save at the end shows.
    EXPECT_EQ(store.Save(), 0);
    EXPECT_EQ(ReadFileOrMissing(SectionFile()), Fixture("hand_edited.settings"));
    EXPECT_EQ(SettingsListing(), std::vector<std::string>{"Tarvex_Data.$$$"});

    ASSERT_NE(OpenSection(SF_SECTION, store), 0);
    EXPECT_FALSE(store.IsReadOnly());
    EXPECT_EQ(store.Save(), 1);
}

TEST_F(SettingsFolder, LoadReturnsThePathLengthAndRebindsFromScratch) {
    PlaceSection("A=1\r\n");
    CSettingsStore store;
    const int length = OpenSection(SF_SECTION, store);
    EXPECT_EQ(length, static_cast<int>(SectionFile().size()));
    EXPECT_EQ(Bytes(store.Path()), SectionFile());
    // Outside the settings folder: Load takes any path, while OpenSection builds its own from the
    // section's name.
    const std::string other = home_ / "other.$$$";
    WriteBytes(other, "B=2\r\n");
    EXPECT_EQ(store.Load(CByteString(other.c_str())), static_cast<int>(other.size()));
    // The second load replaces the entries and does not add to them: A is gone.
    EXPECT_EQ(EntriesOf(store), (Entries{{"B", "2"}}));
}

}  // namespace

namespace {

// A file that opens but cannot be read: a store half-read would later be saved half, so
// Load refuses it whole. Needs a file whose read fails; the kernel offers one to root.
TEST(SettingsLoad, UnreadableFileLeavesTheStoreEmptyAndUnbound) {
    // Linux makes this file for writing only, so reading it fails even where root may open it for
    // both.
    const CByteString unreadable("/proc/self/clear_refs");
    {
        // The block closes the probe before Load runs; still open with FS_NONE, it would make Load
        // fail as on a held file and prove nothing about reading.
        CDiskFile probe;
        if (probe.Open(unreadable, FA_READ_WRITE, FD_OPEN_EXISTING, FS_NONE) == 0) {
            GTEST_SKIP() << "no file that opens read-write and fails to read";
        }
        CByteString out;
        if (probe.Read(out, 1) != 0 || out.Capacity() != 0) {
            GTEST_SKIP() << "the file reads after all";
        }
    }
    CSettingsStore store;
    EXPECT_EQ(store.Load(unreadable), 0);
    EXPECT_FALSE(store.IsBound());
    EXPECT_EQ(store.Count(), 0u);
    // Unbound, the store has no file to write to, so the failed load cannot be followed by a save
    // that empties the file.
    EXPECT_EQ(store.Save(), 0);
}

}  // namespace
