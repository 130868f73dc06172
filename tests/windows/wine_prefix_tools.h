// What the Windows tests read of a Wine prefix beside its programs: the registry as the
// 64-bit programs see it (`wine reg query`), the prefix's processes (from /proc, where Wine's
// processes carry their Windows command lines), the prefix user's Documents folder, and
// texts as the Windows side stores them. Every wait is bounded. Used from the test's main
// thread.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "wine_program.h"

// `wine reg query <key> [/v value]` in the 64-bit view; its output, "" when it failed.
inline std::string RegistryQuery(const std::string& key, const std::string& value = "") {
    CWinePrefix& prefix = CWinePrefix::Shared();
    const std::string file = prefix.Scratch() + "/reg-query.txt";
    const std::string command = "wine reg query " + WineQuoted(key) +
                                (value.empty() ? "" : " /v " + WineQuoted(value)) + " /reg:64 >" +
                                file + " 2>&1";
    // A value that is there can still fail to be read on a loaded machine, now and then
    // (the reg program's own start under Wine): asked up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (prefix.Shell(command, WP_TOOL_SECONDS) == 0)
            return ReadFileBytes(file);
    }
    return "";
}

// The process ids of this prefix's Wine processes whose command line holds every one of
// words (read from /proc: Wine's processes carry their Windows command line).
inline std::vector<int> WineProcesses(const std::vector<std::string>& words) {
    std::vector<int> found;
    const std::string mark = "WINEPREFIX=" + CWinePrefix::Shared().Path() + std::string(1, '\0');
    DIR* folder = opendir("/proc");
    if (folder == nullptr)
        return found;
    for (int entries = 0; entries < 100000; ++entries) {
        const dirent* entry = readdir(folder);
        if (entry == nullptr)
            break;
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        const std::string line = ReadFileBytes(base + "/cmdline");
        const std::string environment = ReadFileBytes(base + "/environ") + '\0';
        bool all = environment.find(mark) != std::string::npos;
        for (const std::string& word : words)
            all = all && line.find(word) != std::string::npos;
        if (all)
            found.push_back(pid);
    }
    closedir(folder);
    return found;
}

// 1 once no process of the prefix has words in its command line (bounded by waitMs).
inline int NoWineProcessWithin(const std::vector<std::string>& words, int waitMs) {
    const auto end = TWineClock::now() + std::chrono::milliseconds(waitMs);
    for (int round = 0; round < 10000; ++round) {
        if (WineProcesses(words).empty())
            return 1;
        if (TWineClock::now() >= end)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The prefix user's Documents folder, made a folder of the prefix's own: Wine links it to
// the Linux home, where no test may write.
inline std::string PrefixDocuments(std::string& windowsPath) {
    const std::string users = CWinePrefix::Shared().Path() + "/drive_c/users";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(users, error)) {
        const std::string user = entry.path().filename().string();
        if (user == "Public" || !entry.is_directory())
            continue;
        const std::string documents = entry.path().string() + "/Documents";
        if (std::filesystem::is_symlink(documents, error))
            std::filesystem::remove(documents, error);  // the link, not where it leads
        std::filesystem::create_directories(documents, error);
        windowsPath = "C:\\users\\" + user + "\\Documents";
        return documents;
    }
    return "";
}

// text as UTF-16LE, as a shortcut file holds its arguments and working folder.
inline std::string Utf16Of(const std::string& text) {
    std::string wide;
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}
