// The texts the day page makes: JSON strings from stored items (valid UTF-8 whatever the
// bytes), local clock times, and a request's path made safe for one log line. Pure
// functions over caller-owned strings; any thread.
#pragma once

#include <ctime>
#include <string>

// Appends text as a JSON string, quotes included: '"', '\\' and control characters
// escaped, "</" written "<\/" (safe inside a page), bytes that are no UTF-8 character
// as U+FFFD.
void AppendJsonString(std::string& out, const std::string& text);
// "hh:mm:ss" of when in local time; empty for 0 or a time without a local form.
std::string ClockText(std::time_t when);
// At most 80 bytes of path for a log line, every byte outside printable ASCII as '?'.
std::string LoggablePath(const std::string& path);
