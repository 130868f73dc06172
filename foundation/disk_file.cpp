// CDiskFile's own rules (what may be opened, read and written, and what each misuse
// leaves behind) over the system's file calls in port/<platform>/disk_file.cpp.
#include "foundation/disk_file.h"

#include "foundation/port/disk_file_port.h"
#include "foundation/system_error.h"

#include <utility>

namespace {
// The most one read(2) transfers on Linux; larger counts are cut to it on every platform,
// which also keeps count + 1 (the buffer Read prepares) from wrapping.
constexpr uint32_t kMaxTransfer = 0x7FFFF000u;
}  // namespace

CDiskFile::CDiskFile() = default;

CDiskFile::~CDiskFile() {
    if (IsOpen()) {
        Close();
    }
}

int CDiskFile::Open(CByteString path, int access, int disposition, int share) {
    if (IsOpen()) {
        lastError_ = FE_ALREADY_OPEN;
        return 0;
    }
    switch (disposition) {
        case FD_CREATE_NEW:
        case FD_CREATE_ALWAYS:
        case FD_OPEN_EXISTING:
        case FD_OPEN_ALWAYS:
            break;
        case FD_TRUNCATE_EXISTING:
            if (access == FA_READ) {
                lastError_ = FE_GENERIC;  // the original platform refuses it as a bad parameter
                return 0;
            }
            break;
        default:
            lastError_ = FE_GENERIC;
            return 0;
    }
    int error = FE_NONE;
    const intptr_t file = port::FileOpen(path.Text(), access, disposition, share, &error);
    if (file == port::kNoFile) {
        lastError_ = error;
        return 0;
    }
    handle_ = file;
    path_ = std::move(path);
    return 1;
}

int CDiskFile::OpenStandardOutput() {
    if (IsOpen()) {
        lastError_ = FE_ALREADY_OPEN;
        return 0;
    }
    int error = FE_NONE;
    const intptr_t file = port::FileStandardOutput(&error);
    if (file == port::kNoFile) {
        lastError_ = error;
        return 0;
    }
    handle_ = file;
    path_.Release();
    return 1;
}

uint32_t CDiskFile::Read(CByteString& out, uint32_t count) {
    if (!IsOpen() || count == 0) {
        lastError_ = FE_NOT_OPEN;
        return 0;
    }
    if (count > kMaxTransfer) {
        count = kMaxTransfer;
    }
    out.SetLength(count + 1);
    out.Clear();
    int error = FE_NONE;
    const int64_t n = port::FileRead(handle_, out.Buffer(), count, &error);
    if (n < 0) {
        lastError_ = error;
        out.Release();
        return 0;
    }
    out.SetLength(static_cast<uint32_t>(n));
    return static_cast<uint32_t>(n);
}

uint32_t CDiskFile::Write(const CByteString& data, uint32_t count) {
    if (!IsOpen() || count > data.Capacity()) {
        lastError_ = FE_NOT_OPEN;
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    // The buffer, not Text(): a count beyond the length writes what the buffer holds.
    int error = FE_NONE;
    const int64_t n = port::FileWrite(handle_, data.Buffer(), count, &error);
    if (n < 0) {
        lastError_ = error;
        return 0;
    }
    return static_cast<uint32_t>(n);
}

int CDiskFile::Flush() {
    if (!IsOpen()) {
        lastError_ = FE_NOT_OPEN;
        return 0;
    }
    int error = FE_NONE;
    if (port::FileFlush(handle_, &error) == 0) {
        lastError_ = error;
        return 0;
    }
    return 1;
}

int CDiskFile::Close() {
    if (!IsOpen()) {
        lastError_ = FE_NOT_OPEN;
        return 0;
    }
    port::FileClose(handle_);  // the lock or the sharing goes with the file
    handle_ = port::kNoFile;
    lastError_ = FE_NONE;
    path_.Release();
    return 1;
}

int CDiskFile::MapSystemError() {
    return MapErrorNumber(LastSystemError());
}
