/*
 * Holds counted bytes in one heap buffer per object: length_ counts the text, capacity_ the whole
 * buffer, closing zero included. Text, wide characters and insertions all end in Append, which
 * asks Reserve for room; Reserve calls Allocate for a first buffer and Grow for a larger one, and
 * both hand out zeroed memory. Growing and inserting replace the buffer, so a pointer from Text or
 * Data must not be kept across such a call.
 */
#include "foundation/byte_string.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {
const char kEmptyText[1] = {0};

// Whether [p, p + n) overlaps [base, base + size).
bool Overlaps(const void* p, uint32_t n, const char* base, uint32_t size) {
    if (base == nullptr || p == nullptr || n == 0) {
        return false;
    }
    auto* c = static_cast<const char*>(p);
    // Both ranges are half-open, so bytes that start exactly at base + size do not overlap.
    return c < base + size && base < c + n;
}
}  // namespace

// A grow step of 0 is replaced, because Append and Insert divide by it.
CByteString::CByteString(uint32_t initialCapacity, uint32_t growStep)
    : growStep_(growStep == 0 ? kDefaultGrowStep : growStep) {
    if (initialCapacity > 0) {
        Allocate(initialCapacity);
    }
}

CByteString::CByteString(const char* text) {
    AppendText(text);
}

CByteString::CByteString(const wchar_t* wideText) {
    if (wideText != nullptr) {
        AppendWide(wideText);
    }
}

CByteString::CByteString(const char16_t* wideText) {
    if (wideText != nullptr) {
        AppendWide(wideText);
    }
}

// Copies the text only: the other string's capacity and grow step are not taken over.
CByteString::CByteString(const CByteString& other) {
    Append(other.Text(), other.Length());
}

CByteString::CByteString(CByteString&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      growStep_(other.growStep_) {}

CByteString::~CByteString() {
    Release();
}

CByteString& CByteString::operator=(const CByteString& other) {
    Assign(other);
    return *this;
}

// Takes the buffer and leaves other empty but usable; this string keeps its own grow step. Without
// the self test, Release would free the very buffer about to be taken.
CByteString& CByteString::operator=(CByteString&& other) noexcept {
    if (this != &other) {
        Release();
        buffer_ = std::exchange(other.buffer_, nullptr);
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// Never null, so it can go straight to C functions; Data is the variant that tells an empty string
// by null.
const char* CByteString::Text() const {
    return (buffer_ != nullptr && length_ > 0) ? buffer_ : kEmptyText;
}

const char* CByteString::Data() const {
    return (buffer_ != nullptr && length_ > 0) ? buffer_ : nullptr;
}

bool CByteString::Equals(const CByteString& other) const {
    if (length_ != other.length_) {
        return false;
    }
    // Two empty strings are equal without memcmp, since either buffer may be null.
    return length_ == 0 || std::memcmp(buffer_, other.buffer_, length_) == 0;
}

// The caller must delete[] the block. It has n + 1 zeroed bytes, so the copy is closed by a zero
// even when n reaches past the text.
char* CByteString::CopyPrefix(uint32_t n) const {
    if (buffer_ == nullptr || n == 0) {
        return nullptr;
    }
    char* block = new char[static_cast<size_t>(n) + 1]();
    if (length_ > 0) {
        std::memcpy(block, buffer_, n < length_ ? n : length_);
    }
    return block;
}

void CByteString::Append(const void* bytes, uint32_t count) {
    if (bytes == nullptr) {
        return;
    }
    // Growing frees the old buffer; a source inside it is copied first.
    std::vector<char> own;
    if (Overlaps(bytes, count, buffer_, capacity_)) {
        own.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + count);
        bytes = own.data();
    }
    const uint32_t need = length_ + count + 1;
    if (buffer_ == nullptr || capacity_ < need) {
        // Rounds to the multiple of growStep_ above need, even when need is a multiple itself:
        // with a step of 16, a need of 17 gives 32, and so does a need of 16.
        Reserve(growStep_ * (need / growStep_ + 1));
        if (buffer_ == nullptr) {
            return;
        }
    }
    std::memcpy(buffer_ + length_, bytes, count);
    buffer_[length_ + count] = 0;
    length_ += count;
}

void CByteString::AppendText(const char* text) {
    if (text != nullptr) {
        Append(text, static_cast<uint32_t>(std::strlen(text)));
    }
}

// Measured with strlen, so other is taken up to its first zero byte; Append with Length() takes
// all of it.
void CByteString::AppendString(const CByteString& other) {
    AppendText(other.Text());
}

uint8_t CByteString::NarrowUnit(uint16_t unit) {
    const uint8_t high = unit >> 8;
    const uint8_t low = unit & 0xFF;
    if (high == 0) {
        return low;
    }
    if (low >= 0x10 && low <= 0x7F) {
        // Moves a run of letters to the place windows-1251 gives them: U+0410 has the low byte
        // 0x10 and becomes 0xC0, U+044F becomes 0xFF. The high byte counts only as zero or not.
        return static_cast<uint8_t>(low + 0xB0);
    }
    return static_cast<uint8_t>(low + 0x30);
}

template <typename Unit>
void CByteString::AppendUnits(const Unit* units, uint32_t count) {
    if (units == nullptr || count == 0) {
        return;
    }
    std::vector<char> bytes(count);
    for (uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(NarrowUnit(static_cast<uint16_t>(units[i])));
    }
    Append(bytes.data(), count);
}

template <typename Unit>
void CByteString::AppendUnits(const Unit* units) {
    if (units == nullptr) {
        return;
    }
    uint32_t n = 0;
    while (units[n] != 0) {
        ++n;
    }
    // The count is held in 16 bits, as the original interface did.
    AppendUnits(units, static_cast<uint16_t>(n));
}

void CByteString::AppendWide(const wchar_t* wideText) {
    AppendUnits(wideText);
}
void CByteString::AppendWide(const wchar_t* wideText, uint32_t count) {
    AppendUnits(wideText, count);
}
void CByteString::AppendWide(const char16_t* wideText) {
    AppendUnits(wideText);
}
void CByteString::AppendWide(const char16_t* wideText, uint32_t count) {
    AppendUnits(wideText, count);
}

void CByteString::Insert(const void* bytes, uint32_t pos, uint32_t count) {
    // A pos equal to length_ is allowed and appends; beyond it nothing changes.
    if (bytes == nullptr || pos > length_ || count == 0) {
        return;
    }
    // The rebuild releases the old buffer before the source would be read: copy it first.
    std::vector<char> source(static_cast<const char*>(bytes),
                             static_cast<const char*>(bytes) + count);
    const uint32_t oldLength = length_;
    // Sized for the finished text, so the three appends below never grow the buffer. Inserting
    // "cd" at 2 into "abef" appends "ab", then "cd", then "ef".
    const uint32_t newCapacity = growStep_ * ((oldLength + count + 1) / growStep_ + 1);
    char* old = CopyPrefix(oldLength);
    Release();
    Allocate(newCapacity);
    if (old != nullptr) {
        Append(old, pos);
    }
    Append(source.data(), count);
    if (old != nullptr) {
        Append(old + pos, oldLength - pos);
        delete[] old;
    }
}

void CByteString::InsertText(const char* text, uint32_t pos) {
    if (text != nullptr) {
        Insert(text, pos, static_cast<uint32_t>(std::strlen(text)));
    }
}

void CByteString::Erase(uint32_t pos, uint32_t count) {
    // Added in 64 bits: pos 1 with count 0xFFFFFFFF would wrap to 0 in 32 bits and pass. A range
    // reaching past the end is refused whole, not shortened.
    if (buffer_ == nullptr || pos >= length_ || static_cast<uint64_t>(pos) + count > length_) {
        return;
    }
    std::memmove(buffer_ + pos, buffer_ + pos + count, length_ - pos - count);
    const uint32_t newLength = length_ - count;
    std::memset(buffer_ + newLength, 0, capacity_ - newLength);
    length_ = newLength;
}

void CByteString::SetLength(uint32_t n) {
    // Strictly less, which leaves a byte for the closing zero. Shortening does not wipe what lies
    // behind that zero, so a later, longer SetLength within the capacity shows those bytes again.
    if (n < capacity_) {
        length_ = n;
        buffer_[n] = 0;
        return;
    }
    Reserve(n);
    length_ = n;
}

void CByteString::Clear() {
    if (buffer_ != nullptr) {
        // Wipes the whole buffer but keeps it, so the next Append can reuse the room.
        std::memset(buffer_, 0, capacity_);
        length_ = 0;
    }
}

void CByteString::Assign(const CByteString& other) {
    // Clear would wipe the source before it is read if a string were assigned to itself.
    if (this == &other) {
        return;
    }
    Clear();
    Append(other.Text(), other.Length());
}

// Here n is the full buffer size, closing zero included; a smaller n never shrinks the buffer.
void CByteString::Reserve(uint32_t n) {
    if (buffer_ == nullptr) {
        Allocate(n);
    }
    if (capacity_ < n) {
        Grow(n);
    }
}

void CByteString::SetGrowStep(uint32_t n) {
    if (n != 0) {
        growStep_ = n;
    }
}

void CByteString::Release() {
    delete[] buffer_;
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

void CByteString::Allocate(uint32_t n) {
    if (n == 0) {
        return;
    }
    // The old text is lost here, so Grow and Insert copy it beforehand. A size of 0 returns
    // earlier and leaves the buffer as it was.
    Release();
    buffer_ = new char[n]();
    capacity_ = n;
    length_ = 0;
}

void CByteString::Grow(uint32_t n) {
    // Only the text is carried over: everything behind it becomes zero.
    const uint32_t oldLength = length_;
    char* copy = CopyPrefix(oldLength);
    Allocate(n);
    if (copy != nullptr) {
        // Cannot lead back into Grow: Append needs oldLength + 1 bytes, and n is larger than the
        // old capacity, which was at least oldLength.
        Append(copy, oldLength);
        delete[] copy;
    }
}

void AppendBytes(CByteString& out, std::string_view bytes) {
    // A default-made view has null data, which Append ignores.
    out.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}
