// Whole files for tests: read and written as bytes in one call, read as lines. No test
// framework needed (the fuzz targets use these too); any thread, one file at a time.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The file's bytes; whenUnreadable when it cannot be opened (a missing file).
inline std::string ReadFileBytes(const std::string& path, const std::string& whenUnreadable = "") {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return whenUnreadable;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes, or "<missing>": for the tests that tell an empty file from none.
inline std::string ReadFileOrMissing(const std::string& path) {
    return ReadFileBytes(path, "<missing>");
}

// Replaces the file with bytes. 1 when all were written; 0 otherwise.
inline int WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out.good() ? 1 : 0;
}

// The non-empty lines of a text file, without their line ends ("\r\n" or "\n").
inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}
