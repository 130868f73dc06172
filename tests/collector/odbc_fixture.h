// Test helpers over the real SQLite3 ODBC driver: a private $ODBCINI for the whole test
// program (set before the first ODBC call), a temporary executable folder per test, the
// day store opened over it, and the stored rows read back byte for byte with the sqlite3
// tool. Used on the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "collector/core/day_store.h"
#include "foundation/message_report.h"

// Sets $ODBCINI to a file in a folder of its own, once per process; returns its path.
inline const std::string& TestOdbcIni() {
    static const std::string path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "tarvex-odbcini-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            return std::string();
        }
        std::string file = folder + "/odbc.ini";
        setenv("ODBCINI", file.c_str(), 1);
        return file;
    }();
    return path;
}

// Records the message boxes that code below the dialogs asks for, answering OK.
class CRecordingReporter : public IMessageReporter {
public:
    int ShowMessage(const char* text, const char* caption, int buttons) override {
        shown.push_back(std::string(text) + "|" + caption + "|" + std::to_string(buttons));
        return MR_OK;
    }
    std::vector<std::string> shown;
};

using TRow = std::array<std::string, 8>;

// Runs sql on the SQLite file with the sqlite3 tool and gives its output lines.
inline std::vector<std::string> RunSqlite(const std::string& file, const std::string& sql) {
    std::vector<std::string> lines;
    const std::string command =
        "sqlite3 -batch -noheader -separator '|' '" + file + "' \"" + sql + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "sqlite3 could not be started";
        return lines;
    }
    std::string line;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(buffer[i]);
            }
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Every row of table in insertion order, each item as its stored bytes (UTF-8).
inline std::vector<TRow> ReadRows(const std::string& file, const std::string& table) {
    std::vector<TRow> rows;
    std::string sql = "SELECT ";
    for (int i = 1; i <= 8; ++i) {
        sql += "hex(item" + std::to_string(i) + ")" + (i < 8 ? "||'|'||" : "");
    }
    sql += " FROM " + table + " ORDER BY rowid";
    for (const std::string& line : RunSqlite(file, sql)) {
        TRow row;
        size_t start = 0;
        for (size_t i = 0; i < 8; ++i) {
            const size_t end = line.find('|', start);
            row[i] = FromHex(line.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? line.size() : end + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// A temporary executable folder and the day store opened over it; closed and removed at
// the end of the test. The message reporter records instead of showing.
class CDayStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestOdbcIni().empty());
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvex-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        config_.folder = CByteString(folder_.c_str());
        previousReporter_ = SetMessageReporter(&reporter_);
    }
    void TearDown() override {
        CloseDayStore();
        SetMessageReporter(previousReporter_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string DataFile() const { return folder_ + "/Tarvex_Data/Tarvex_Data.sqlite"; }
    std::vector<TRow> Rows() const { return ReadRows(DataFile(), theTableName.Text()); }
    std::vector<TRow> Rows(const std::string& table) const { return ReadRows(DataFile(), table); }

    std::string folder_;
    SDayStoreConfig config_;
    CRecordingReporter reporter_;
    IMessageReporter* previousReporter_ = nullptr;
};
