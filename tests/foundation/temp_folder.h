// A fresh folder under the system's temporary folder for one test, removed with
// everything in it when the object goes. Helpers read and write whole files as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class CTempFolder {
  public:
    CTempFolder() {
#ifdef _WIN32
        // No mkdtemp there: a random name that is not taken yet, made in one step.
        std::random_device seed;
        std::mt19937 pick(seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::string name = "tarvex-" + std::to_string(pick() % 1000000000u);
            const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
            std::error_code failed;
            if (std::filesystem::create_directory(candidate, failed)) {
                path_ = candidate.string();
            }
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
#endif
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

    const std::string& Path() const {
        return path_;
    }
    std::string operator/(const std::string& name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The file's bytes; "<missing>" when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
