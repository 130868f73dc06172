// Temporary folders for tests: MakeTempFolder makes one that stays (a whole program's
// private files); CTempFolder makes one for a scope and removes it with everything in it.
// Both live under the system's temporary folder, named by a prefix and a random tag. Used
// on one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/files.h"

// A new folder "<prefix>-<tag>" in the temporary folder; "" when none can be made
// (bounded tries, each name made in one step so two tests never share one).
inline std::string MakeTempFolder(const std::string& prefix) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char tag[20];
        std::snprintf(tag, sizeof tag, "%08x", entropy());
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / (prefix + "-" + tag);
        std::error_code failed;
        if (std::filesystem::create_directory(folder, failed)) {
            return folder.string();
        }
    }
    return "";
}

class CTempFolder {
  public:
    explicit CTempFolder(const std::string& prefix = "tarvex") : path_(MakeTempFolder(prefix)) {
        EXPECT_FALSE(path_.empty()) << "no temporary folder";
    }
    ~CTempFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // "" when the folder could not be made (the test has failed already).
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Replaces the file with bytes; a failure fails the test.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(WriteFileBytes(path, bytes), 1) << path;
}
