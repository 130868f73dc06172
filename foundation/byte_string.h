// CByteString: the growable byte string that holds every text and byte buffer of both
// programs. It holds any bytes and always keeps a zero byte after the last byte held, so
// Text() can go to anything that expects a zero-terminated text. Memory is taken in whole
// multiples of the grow step (200 bytes by default).
//
// Out-of-range positions and null sources leave the string unchanged and report nothing;
// callers such as the record cutting rely on exactly these rules.
// Not thread-safe: a string is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

class CByteString {
  public:
    static constexpr uint32_t kDefaultGrowStep = 200;

    // growStep 0 means 200. initialCapacity > 0 allocates exactly that many zero bytes.
    explicit CByteString(uint32_t initialCapacity = 0, uint32_t growStep = kDefaultGrowStep);
    CByteString(const char* text);         // NOLINT: implicit, texts are strings
    CByteString(const wchar_t* wideText);  // narrowed as by AppendWide
    CByteString(const char16_t* wideText);
    // Grow step 200 (not the source's); copies every byte, zero bytes included.
    CByteString(const CByteString& other);
    CByteString(CByteString&& other) noexcept;
    ~CByteString();

    CByteString& operator=(const CByteString& other);  // Assign
    CByteString& operator=(CByteString&& other) noexcept;

    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t GrowStep() const { return growStep_; }
    // Never null: an empty string gives a shared constant empty text.
    const char* Text() const;
    // The buffer when something is held, otherwise null.
    const char* Data() const;
    // The buffer itself (null when unallocated), for an outside function to fill.
    char* Buffer() { return buffer_; }
    const char* Buffer() const { return buffer_; }
    bool Equals(const CByteString& other) const;
    bool operator==(const CByteString& other) const { return Equals(other); }
    // A new[]-allocated block of n + 1 bytes: min(n, Length()) bytes copied, the rest zero.
    // Null when unallocated or n is 0. The caller frees it with delete[].
    char* CopyPrefix(uint32_t n) const;

    // Appending from the string's own buffer is allowed: the source is copied first.
    void Append(const void* bytes, uint32_t count);
    void AppendText(const char* text);
    void AppendString(const CByteString& other);  // up to the other's first zero byte
    void AppendWide(const wchar_t* wideText);
    void AppendWide(const wchar_t* wideText, uint32_t count);
    void AppendWide(const char16_t* wideText);
    void AppendWide(const char16_t* wideText, uint32_t count);
    // Before position pos (pos == Length() appends); pos > Length() or count 0 does nothing.
    void Insert(const void* bytes, uint32_t pos, uint32_t count);
    void InsertText(const char* text, uint32_t pos);
    // All or nothing: a range that runs past the end is ignored whole.
    void Erase(uint32_t pos, uint32_t count);
    // n < Capacity(): truncates or extends over what the buffer holds. n >= Capacity():
    // reserves exactly n bytes and leaves no room for a terminator; the caller then calls
    // Clear or a smaller SetLength at once.
    void SetLength(uint32_t n);
    void Clear();
    void Assign(const CByteString& other);
    void Reserve(uint32_t n);
    void SetGrowStep(uint32_t n);
    void Release();

    // One 16-bit unit narrowed to a byte: the low byte when the high byte is 0, otherwise
    // the letters U+0410..U+044F land on Windows-1251 0xC0..0xFF.
    static uint8_t NarrowUnit(uint16_t unit);

  private:
    void Allocate(uint32_t n);
    void Grow(uint32_t n);
    template <typename Unit>
    void AppendUnits(const Unit* units, uint32_t count);
    template <typename Unit>
    void AppendUnits(const Unit* units);

    char* buffer_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint32_t growStep_ = kDefaultGrowStep;
};

// Appends every byte of bytes to out, zero bytes included: how a std::string (or any other
// run of bytes) becomes a string's contents. bytes must be shorter than 4 GiB.
void AppendBytes(CByteString& out, std::string_view bytes);
