// CModulePath on Windows: backslashes end folders (slashes as well), and the folder is the
// one GetModuleFileNameA names.
#include "foundation/module_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

TEST(ModulePath, FolderIsEverythingBeforeTheLastBackslashOrSlash) {
    struct Case {
        const char* fileName;
        const char* folder;
        int found;
    };
    const Case cases[] = {
        {"C:\\Apps\\scan\\collector.exe", "C:\\Apps\\scan", 1},
        {"D:\\collector.exe", "D:", 1},  // a drive's root: users' paths then start with "D:\"
        {"Z:\\opt\\tarvex/collector.exe", "Z:\\opt\\tarvex", 1},
        {"Z:/opt/tarvex\\terminal.exe", "Z:/opt/tarvex", 1},
        {"\\\\server\\share\\collector.exe", "\\\\server\\share", 1},
        {"collector.exe", "", 0},
    };
    for (const auto& c : cases) {
        CByteString folder("stale");
        EXPECT_EQ(CModulePath::FolderOf(c.fileName, std::strlen(c.fileName), folder), c.found)
            << c.fileName;
        EXPECT_EQ(Bytes(folder), c.folder) << c.fileName;
    }
}

TEST(ModulePath, GetFolderGivesTheFolderThatHoldsThisProgram) {
    CModulePath path;
    const std::string folder = Bytes(path.GetFolder());
    ASSERT_GT(folder.size(), 2u);
    EXPECT_EQ(folder[1], ':') << folder;  // a drive letter: Wine's Z: is the Linux root
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(std::filesystem::exists(folder + "\\foundation_module_path_win_test.exe"))
        << folder;
    EXPECT_EQ(Bytes(path.GetFolder()), folder);  // resolved once, same answer after
}

TEST(ModulePath, OverrideLosesTrailingBackslashesToo) {
    CModulePath::SetFolderOverride("C:\\tarvex-seam\\\\");
    EXPECT_EQ(Bytes(CModulePath().GetFolder()), "C:\\tarvex-seam");
    CModulePath::SetFolderOverride(nullptr);
    EXPECT_NE(Bytes(CModulePath().GetFolder()), "C:\\tarvex-seam");
}

// Paths the programs make (the data source's database file among them) read as Windows
// writes its own: backslashes throughout.
TEST(ModulePath, NamesAreAppendedWithABackslash) {
    CByteString path("C:\\Program Files\\Tarvex\\collector");
    CModulePath::AppendName(path, "Tarvex_Data");
    CModulePath::AppendName(path, "Tarvex_Data.sqlite");
    EXPECT_EQ(Bytes(path), "C:\\Program Files\\Tarvex\\collector\\Tarvex_Data\\Tarvex_Data.sqlite");
}

}  // namespace
