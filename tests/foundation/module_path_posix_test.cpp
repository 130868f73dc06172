// Linux only: the executable's folder as /proc/self/exe names it.
#include "foundation/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

TEST(ModulePath, GetFolderGivesTheRunningExecutablesFolderWithoutTrailingSlash) {
    const std::string expected =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    CModulePath path;
    const CByteString first = path.GetFolder();
    EXPECT_EQ(Bytes(first), expected);
    ASSERT_GT(first.Length(), 0u);
    EXPECT_NE(first.Text()[first.Length() - 1], '/');
    EXPECT_EQ(Bytes(path.GetFolder()), expected);  // resolved once, same answer after
}

}  // namespace
