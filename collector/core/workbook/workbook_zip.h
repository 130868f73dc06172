// CZipFile: writes a zip archive front to back, each entry compressed (deflate) as its bytes
// come, with its check sum and sizes in a data descriptor after it, so an entry of any size
// costs only a buffer and the compressor's state. Sizes and offsets must stay below 4 GiB
// (no ZIP64). One thread at a time uses a zip file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_string.h"
#include "foundation/disk_file.h"

class CZipFile {
  public:
    CZipFile() = default;
    ~CZipFile();  // ends the compressor; the file is closed, whatever it holds
    CZipFile(const CZipFile&) = delete;
    CZipFile& operator=(const CZipFile&) = delete;

    // Opens path, which must exist, and empties it. 1 on success; 0 with Reason and
    // LastError.
    int Open(const std::string& path);
    // Writes into stream instead, open for writing and the caller's: it must outlive the
    // zip file, and Finish leaves it open. 1 on success; 0 with Reason.
    int OpenStream(CDiskFile& stream);
    // Starts an entry named name (ASCII, at most 255 bytes); the previous one must be ended.
    int BeginEntry(const char* name);
    // Adds bytes to the entry begun. 1 on success; 0 on failure (Reason, LastError), and
    // every later call fails too.
    int Write(const char* data, size_t size);
    int EndEntry();
    // A whole entry at once: BeginEntry, Write, EndEntry.
    int AddEntry(const char* name, const std::string& bytes);
    // Writes the central directory after the last entry and closes the file (not a
    // stream), without forcing it onto the disk. 1 on success.
    int Finish();

    // Why the last call failed; LastError is the file's FE_ code, or FE_GENERIC when the
    // failure was not the file's (the 4 GiB limit, the compressor).
    const std::string& Reason() const { return reason_; }
    int LastError() const { return lastError_; }

  private:
    struct SEntry {
        std::string name;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
    };
    // Runs the compressor over input (flush: Z_NO_FLUSH or Z_FINISH), writing what it gives.
    int Deflate(const char* data, size_t size, int flush);
    // Appends raw bytes to the output, writing it to the file when full.
    int Put(const void* bytes, size_t size);
    int PutWord(uint16_t value);
    int PutLong(uint32_t value);
    int FlushOutput();
    int Fail(const std::string& reason, int code);
    // Starts the compressor once the file is open.
    int Start();

    CDiskFile own_;              // the file Open opened
    CDiskFile* file_ = &own_;    // own_, or the stream OpenStream was given
    z_stream stream_{};
    int streamReady_ = 0;  // deflateInit2 succeeded
    int inEntry_ = 0;
    int failed_ = 0;
    CByteString output_;    // bytes on their way to the file
    uint64_t written_ = 0;  // bytes of the archive so far (in the file or in output_)
    std::vector<SEntry> entries_;
    std::string reason_;
    int lastError_ = FE_NONE;
};
