/*
 * Checks how a file name is cut at its last slash, and that an override takes the place of the
 * program's real folder. FolderOf works on the text it is given, while GetFolder answers for the
 * running program. The override is static and so shared by all CModulePath objects, which is why
 * the test that sets it must clear it again.
 */
#include "foundation/module_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

// Clears the override whatever a test did.
struct OverrideGuard {
    ~OverrideGuard() { CModulePath::SetFolderOverride(nullptr); }
};

// The Linux file names; Windows takes them as well ('/' ends a folder there too).
TEST(ModulePath, FolderIsEverythingBeforeTheLastSlash) {
    struct Case {
        const char* fileName;
        const char* folder;
        int found;
    };
    const Case cases[] = {
        {"/opt/scan/collector", "/opt/scan", 1},
        {"/collector", "", 1},  // the root folder: users' paths then start with "/"
        {"/a b/c.d/terminal (deleted)", "/a b/c.d", 1},
        {"/opt/scan/", "/opt/scan", 1},
        {"collector", "", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that a name without a slash empties the result: "collector"
        // gives 0 and "", not the old text.
        CByteString folder("stale");
        EXPECT_EQ(CModulePath::FolderOf(c.fileName, std::strlen(c.fileName), folder), c.found)
            << c.fileName;
        EXPECT_EQ(Bytes(folder), c.folder) << c.fileName;
    }
}

TEST(ModulePath, OverrideReplacesTheFolderUntilCleared) {
    OverrideGuard guard;
    const std::string real = Bytes(CModulePath().GetFolder());
    CModulePath resolvedBefore;
    // Resolved before the override is set, so the checks below show that even an object with an
    // answer already must follow it.
    resolvedBefore.GetFolder();

    CModulePath::SetFolderOverride("/tmp/tarvex-seam//");
    EXPECT_EQ(Bytes(CModulePath().GetFolder()), "/tmp/tarvex-seam");
    EXPECT_EQ(Bytes(resolvedBefore.GetFolder()), "/tmp/tarvex-seam");
    CModulePath::SetFolderOverride("/tmp/other");
    EXPECT_EQ(Bytes(CModulePath().GetFolder()), "/tmp/other");

    CModulePath::SetFolderOverride(nullptr);
    EXPECT_EQ(Bytes(CModulePath().GetFolder()), real);
    EXPECT_EQ(Bytes(resolvedBefore.GetFolder()), real);
}

}  // namespace
