// CLogFile: lines appended with their time, the file set aside as <path>.1 past its bound.
#include "foundation/log_file.h"

#include <cstdio>
#include <cstring>

#include "foundation/process.h"

namespace {

// Why an open failed, for the end of "the log file <path> cannot be opened (...)".
const char* OpenFailureText(int error) {
    switch (error) {
        case FE_BAD_PATH:
            return "its folder is missing";
        case FE_NOT_FOUND:
            return "its folder is missing";
        case FE_ACCESS_DENIED:
            return "access is denied";
        case FE_SHARING_VIOLATION:
            return "another program holds it";
        case FE_DISK_FULL:
            return "the disk is full";
        case FE_TOO_MANY_OPEN:
            return "too many files are open";
        default:
            return "the system refused it";
    }
}

}  // namespace

CLogFile::CLogFile(uint64_t limit) : limit_(limit > 0 ? limit : 1) {}

CLogFile::~CLogFile() {
    Close();
}

void CLogFile::FormatTime(std::time_t time, char* text) {
    std::tm local{};
    LocalTimeOf(time, local);  // a time the system cannot convert reads 1900-01-00
    char made[64];             // room for any int, though each field has its digits
    std::snprintf(made, sizeof made, "%04d-%02d-%02d %02d:%02d:%02d ",
                  (local.tm_year + 1900) % 10000, (local.tm_mon + 1) % 100, local.tm_mday % 100,
                  local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
    std::memcpy(text, made, LF_TIME_LENGTH);
    text[LF_TIME_LENGTH] = '\0';
}

int CLogFile::Open(const CByteString& path, CByteString& failure) {
    std::lock_guard<std::mutex> hold(lock_);
    file_.Close();
    path_ = path;
    size_ = 0;
    skipped_ = 0;
    if (!file_.Open(path_, FA_APPEND, FD_OPEN_ALWAYS, FS_READ_WRITE)) {
        char code[64];
        std::snprintf(code, sizeof code, " (%s, code %d)", OpenFailureText(file_.LastError()),
                      file_.LastError());
        failure.Clear();
        failure.AppendText("the log file ");
        failure.AppendString(path_);
        failure.AppendText(" cannot be opened");
        failure.AppendText(code);
        return 0;
    }
    SFileState state;
    if (GetFileState(path_, state)) {
        size_ = state.size;
    }
    return 1;
}

int CLogFile::Write(const char* line, size_t length) {
    if (line == nullptr) {
        return 0;
    }
    CByteString text(static_cast<uint32_t>(LF_TIME_LENGTH + length + 2));
    char time[LF_TIME_LENGTH + 1];
    FormatTime(std::time(nullptr), time);
    text.Append(time, LF_TIME_LENGTH);
    text.Append(line, static_cast<uint32_t>(length));
    if (length == 0 || line[length - 1] != '\n') {
        text.AppendText("\n");
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (size_ >= limit_) {
        SetAsideLocked();
    }
    if (!file_.IsOpen()) {
        return 0;
    }
    if (size_ >= 2 * limit_) {
        ++skipped_;  // the file could not be set aside: the bound holds, the count is told
        return 0;
    }
    return AppendLocked(text);
}

int CLogFile::AppendLocked(const CByteString& text) {
    const uint32_t written = file_.Write(text, text.Length());
    size_ += written;
    return written == text.Length() ? 1 : 0;
}

void CLogFile::SetAsideLocked() {
    if (!file_.IsOpen()) {
        return;
    }
    CByteString old(path_);
    old.AppendText(LF_OLD_SUFFIX);
    // Windows renames no open file: closed first, and opened again as it was when the
    // rename is refused (the next line tries again).
    file_.Close();
    const int setAside = RenameDiskFile(path_, old);
    if (!file_.Open(path_, FA_APPEND, FD_OPEN_ALWAYS, FS_READ_WRITE)) {
        return;  // lines now go nowhere in the file; Write says so
    }
    if (!setAside) {
        return;
    }
    size_ = 0;
    if (skipped_ > 0) {
        char time[LF_TIME_LENGTH + 1];
        FormatTime(std::time(nullptr), time);
        char count[96];
        std::snprintf(count, sizeof count, "%llu lines were left out of this log before here: ",
                      static_cast<unsigned long long>(skipped_));
        skipped_ = 0;
        CByteString text;
        text.AppendText(time);
        text.AppendText(count);
        text.AppendString(path_);
        text.AppendText(" could not be set aside as ");
        text.AppendString(old);
        text.AppendText(" (another program held it open)\n");
        AppendLocked(text);
    }
}

void CLogFile::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    file_.Close();
}

int CLogFile::IsOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    return file_.IsOpen() ? 1 : 0;
}
