// The first line a shell command prints, without its line end; empty when the command cannot
// be run or prints nothing. For the benches' figures of the machine (its load, a server's
// answer), read once per run. Linux (popen).
#pragma once

#include <cstdio>
#include <string>

inline std::string FirstLine(const std::string& command) {
    std::string line;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            line = buffer;
        }
        pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}
