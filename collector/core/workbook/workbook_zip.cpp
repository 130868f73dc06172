/*
 * Writes a zip archive strictly front to back, so it can go to a pipe as well as a file. After
 * Open or OpenStream, each entry takes BeginEntry, any number of Write calls and EndEntry, or
 * AddEntry for all three; Finish then writes the directory. Headers and compressed data share one
 * buffer, output_, which FlushOutput empties into the file, while written_ counts all bytes
 * produced and so gives the offsets. The first failure sets failed_, and from then on the entry
 * calls and Finish fail too.
 */
#include "collector/core/workbook/workbook_zip.h"

#include <cstring>

namespace {

// PutLong stores the low byte first, so this signature appears in the file as 50 4B 03 04, the
// letters "PK" followed by 3 and 4.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDataDescriptor = 0x08074b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint16_t kVersion = 20;           // 2.0: deflate, data descriptors
constexpr uint16_t kFlagDescriptor = 0x08;  // sizes and check sum follow the data
constexpr uint16_t kMethodDeflate = 8;
// The year since 1980 sits from bit 9 up, the month from bit 5 and the day from bit 0, giving 33.
// Being fixed, it keeps the clock out of the archive's bytes.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the format's first day
constexpr uint16_t kDosTime = 0;
constexpr uint64_t kLimit = 0xFFFFFFFFu;  // the largest size or offset without ZIP64
// The end record holds the number of entries in 16 bits.
constexpr uint16_t kMaxEntries = 0xFFFF;
// Bytes gathered before a write to the file: few system calls, little memory.
constexpr uint32_t kOutputBytes = 1 << 18;
// The fastest compression: the sheet's XML is repetitive and large, so a higher level costs
// several times the time for a fifth less file.
constexpr int kLevel = Z_BEST_SPEED;

}  // namespace

CZipFile::~CZipFile() {
    // deflateEnd may run only on a stream that deflateInit2 set up. Bytes still in output_ are not
    // written here: without Finish the archive stays incomplete.
    if (streamReady_) {
        deflateEnd(&stream_);
    }
}

int CZipFile::Fail(const std::string& reason, int code) {
    // Keeps the first reason and code, since later failures mostly follow from it. FE_NONE is
    // replaced so that a failure does not carry the code for success.
    if (!failed_) {
        reason_ = reason;
        lastError_ = code == FE_NONE ? FE_GENERIC : code;
    }
    failed_ = 1;
    return 0;
}

int CZipFile::Open(const std::string& path) {
    if (!own_.Open(CByteString(path.c_str()), FA_WRITE, FD_TRUNCATE_EXISTING, FS_READ_WRITE)) {
        return Fail("the file could not be opened", own_.LastError());
    }
    file_ = &own_;
    return Start();
}

int CZipFile::OpenStream(CDiskFile& stream) {
    if (!stream.IsOpen()) {
        return Fail("the stream is not open", FE_NOT_OPEN);
    }
    file_ = &stream;
    return Start();
}

int CZipFile::Start() {
    // The negative window size asks for raw deflate data without zlib's own header and check sum;
    // a zip entry holds the data in that form, with its CRC-32 kept separately.
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Fail("the compressor could not be started", FE_GENERIC);
    }
    streamReady_ = 1;
    output_.Reserve(kOutputBytes + 1);  // room for the buffer's own zero byte
    return 1;
}

int CZipFile::FlushOutput() {
    if (output_.Length() == 0) {
        return 1;
    }
    const uint32_t want = output_.Length();
    // A short write counts as a failure. The buffer is emptied only after the whole of it was
    // taken.
    if (file_->Write(output_, want) != want) {
        return Fail("the file could not be written", file_->LastError());
    }
    output_.SetLength(0);
    return 1;
}

int CZipFile::Put(const void* bytes, size_t size) {
    if (failed_) {
        return 0;
    }
    // written_ includes the bytes still in the buffer, so it is the position in the archive
    // whatever has reached the file. The test comes first, leaving the count unchanged on refusal.
    if (written_ + size > kLimit) {
        return Fail("the workbook would be larger than 4 GB", FE_GENERIC);
    }
    // With 262,140 bytes gathered, 4 more fit exactly and 5 cause a flush first. There is no
    // splitting, so size must not exceed kOutputBytes; the callers pass fixed fields and names of
    // at most 255 bytes.
    if (output_.Length() + size > kOutputBytes && !FlushOutput()) {
        return 0;
    }
    output_.Append(bytes, static_cast<uint32_t>(size));
    written_ += size;
    return 1;
}

int CZipFile::PutWord(uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    return Put(bytes, sizeof bytes);
}

int CZipFile::PutLong(uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return Put(bytes, sizeof bytes);
}

int CZipFile::BeginEntry(const char* name) {
    if (failed_ || !streamReady_ || inEntry_) {
        return Fail("an entry was begun out of turn", FE_GENERIC);
    }
    const size_t length = std::strlen(name);
    if (length == 0 || length > 255 || entries_.size() >= kMaxEntries) {
        return Fail("an entry name or count out of range", FE_GENERIC);
    }
    SEntry entry;
    entry.name = name;
    // Taken before the header goes out: the directory has to point at the header's first byte.
    entry.offset = written_;
    entries_.push_back(entry);
    inEntry_ = 1;
    // Starts a fresh deflate stream while keeping zlib's memory, so that each entry can be
    // unpacked without the ones before it.
    deflateReset(&stream_);
    // The three zero longs stand where check sum and sizes would be; they are unknown until the
    // data has passed, and kFlagDescriptor tells readers to look after it. The fields before the
    // name add up to 30 bytes, a figure EndEntry relies on.
    return PutLong(kLocalHeader) && PutWord(kVersion) && PutWord(kFlagDescriptor) &&
           PutWord(kMethodDeflate) && PutWord(kDosTime) && PutWord(kDosDate) && PutLong(0) &&
           PutLong(0) && PutLong(0) && PutWord(static_cast<uint16_t>(length)) && PutWord(0) &&
           Put(name, length);
}

int CZipFile::Deflate(const char* data, size_t size, int flush) {
    // zlib takes at most 4 GiB per call; larger inputs go in parts.
    constexpr size_t kPart = 1u << 30;
    // The body runs once even for size 0, which EndEntry needs to finish a stream without giving
    // new input.
    do {
        const size_t part = size < kPart ? size : kPart;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(part);
        // The caller's flush mode applies to the last part only; finishing earlier would end the
        // stream with input left over.
        const int mode = part == size ? flush : Z_NO_FLUSH;
        // Each round fills what room the output has; it ends when zlib has taken all the
        // input (and, finishing, has written the stream's end).
        for (;;) {
            // Guarantees some room, because deflate can make no progress without it. The
            // compressor writes straight into the buffer behind the gathered bytes, and SetLength
            // below takes them in.
            if (output_.Length() == kOutputBytes && !FlushOutput()) {
                return 0;
            }
            const uint32_t room = kOutputBytes - output_.Length();
            stream_.next_out = reinterpret_cast<Bytef*>(output_.Buffer() + output_.Length());
            stream_.avail_out = room;
            const int rc = deflate(&stream_, mode);
            if (rc == Z_STREAM_ERROR) {
                return Fail("the compressor failed", FE_GENERIC);
            }
            const uint32_t produced = room - stream_.avail_out;
            if (written_ + produced > kLimit) {
                return Fail("the workbook would be larger than 4 GB", FE_GENERIC);
            }
            output_.SetLength(output_.Length() + produced);
            written_ += produced;
            // A completely filled output may mean zlib still holds bytes, so the loop goes round
            // again even with all input taken. If nothing was left, that round returns Z_BUF_ERROR
            // with room to spare, which is no failure and ends the loop.
            const bool done = mode == Z_FINISH ? rc == Z_STREAM_END
                                               : stream_.avail_in == 0 && stream_.avail_out > 0;
            if (done) {
                break;
            }
        }
        data += part;
        size -= part;
    } while (size > 0);
    return 1;
}

int CZipFile::Write(const char* data, size_t size) {
    if (failed_ || !inEntry_) {
        return Fail("bytes written outside an entry", FE_GENERIC);
    }
    SEntry& entry = entries_.back();
    // The size before compression has its own 32-bit field and needs its own test: repetitive text
    // can pass 4 GB here while the archive is still small.
    if (entry.size + size > kLimit) {
        return Fail("the workbook would be larger than 4 GB", FE_GENERIC);
    }
    // crc32 takes a 32-bit count: larger inputs in parts, as above.
    for (size_t at = 0; at < size;) {
        const size_t part = size - at < (1u << 30) ? size - at : (1u << 30);
        // The check sum covers the bytes before compression and carries on from the previous call,
        // so an entry may arrive in pieces of any length.
        entry.crc = static_cast<uint32_t>(
            crc32(entry.crc, reinterpret_cast<const Bytef*>(data + at), static_cast<uInt>(part)));
        at += part;
    }
    entry.size += size;
    // With no bytes there is nothing to hand on; EndEntry still produces a valid empty stream.
    return size == 0 ? 1 : Deflate(data, size, Z_NO_FLUSH);
}

int CZipFile::EndEntry() {
    if (failed_ || !inEntry_) {
        return Fail("an entry was ended out of turn", FE_GENERIC);
    }
    // Pushes out what zlib still holds; until then the compressed size is not final.
    if (!Deflate("", 0, Z_FINISH)) {
        return 0;
    }
    inEntry_ = 0;
    SEntry& entry = entries_.back();
    // Must be worked out before the descriptor moves written_ on. For "xl/styles.xml" (13 bytes)
    // at offset 1000 the data starts at 1043, so with written_ at 1500 the compressed size is 457.
    entry.compressed = written_ - (entry.offset + 30 + entry.name.size());  // after the header
    return PutLong(kDataDescriptor) && PutLong(entry.crc) &&
           PutLong(static_cast<uint32_t>(entry.compressed)) &&
           PutLong(static_cast<uint32_t>(entry.size));
}

int CZipFile::AddEntry(const char* name, const std::string& bytes) {
    return BeginEntry(name) && Write(bytes.data(), bytes.size()) && EndEntry();
}

int CZipFile::Finish() {
    if (failed_ || inEntry_ || !file_->IsOpen()) {
        return Fail(failed_ ? reason_ : "the archive was finished out of turn", lastError_);
    }
    // The end record gives the directory's offset and length, so the position is noted before its
    // first record and subtracted after the last.
    const uint64_t directory = written_;
    for (const SEntry& entry : entries_) {
        // Here the check sum and sizes stand in the header itself, as EndEntry has filled them in
        // for each entry by now.
        if (!(PutLong(kCentralHeader) && PutWord(kVersion) && PutWord(kVersion) &&
              PutWord(kFlagDescriptor) && PutWord(kMethodDeflate) && PutWord(kDosTime) &&
              PutWord(kDosDate) && PutLong(entry.crc) &&
              PutLong(static_cast<uint32_t>(entry.compressed)) &&
              PutLong(static_cast<uint32_t>(entry.size)) &&
              PutWord(static_cast<uint16_t>(entry.name.size())) && PutWord(0) && PutWord(0) &&
              PutWord(0) && PutWord(0) && PutLong(0) &&
              PutLong(static_cast<uint32_t>(entry.offset)) &&
              Put(entry.name.data(), entry.name.size()))) {
            return 0;
        }
    }
    const uint64_t size = written_ - directory;
    const uint16_t count = static_cast<uint16_t>(entries_.size());
    // FlushOutput comes last because the end record is still in the buffer at that point; without
    // it the file would lack its tail.
    if (!(PutLong(kEndOfDirectory) && PutWord(0) && PutWord(0) && PutWord(count) &&
          PutWord(count) && PutLong(static_cast<uint32_t>(size)) &&
          PutLong(static_cast<uint32_t>(directory)) && PutWord(0) && FlushOutput())) {
        return 0;
    }
    // Only a file opened by Open is closed; a caller's stream stays open. A failed close counts as
    // a failed archive, since some file systems report a lost write only then.
    if (file_ == &own_ && !own_.Close()) {
        return Fail("the file could not be closed", own_.LastError());
    }
    return 1;
}
