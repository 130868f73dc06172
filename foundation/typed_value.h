// CTypedValue: a small tagged value, a type code with an 8-byte payload that holds a number
// of one of seven kinds or an owned zero-terminated text. Every setting is one.
// A value of type TV_TEXT owns its text block (or holds none); every other type owns nothing.
// Not thread-safe: a value is used by one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/byte_string.h"

// The type codes. An unscoped enum so that codes compare with GetType() as plain integers,
// and so that CTypedValue(TV_INT) (a type) and CTypedValue(3) (an integer) stay distinct.
enum TvType : int32_t {
    TV_NONE = 0,        // no payload; the empty value
    TV_BOOL = 1,        // 1-byte truth value
    TV_SHORT = 2,       // signed 16-bit integer
    TV_INT = 3,         // signed 32-bit integer
    TV_FLOAT = 4,       // single-precision real
    TV_DOUBLE = 5,      // double-precision real
    TV_LONGDOUBLE = 6,  // a second 8-byte real kind, same layout as TV_DOUBLE
    TV_BOOL32 = 7,      // 32-bit truth value
    TV_TEXT = 8,        // owned zero-terminated text, or absent (null)
};

class CTypedValue {
  public:
    CTypedValue();  // the empty value, TV_NONE
    // A value of that type with an all-zero payload (an absent text for TV_TEXT).
    // For a code held in an integer variable use OfType: CTypedValue(int) is the integer.
    explicit CTypedValue(TvType type);
    CTypedValue(int value);  // NOLINT: implicit; TV_INT holding value
    // A real has no constructor (it would silently become an integer): use AssignDouble.
    template <typename T>
    requires std::is_floating_point_v<T> CTypedValue(T)
    = delete;
    // TV_TEXT holding a copy of the text up to its first zero byte (empty gives empty text).
    CTypedValue(const CByteString& text);  // NOLINT: implicit
    // TV_TEXT holding a copy of the text; null gives an empty, present text.
    CTypedValue(const char* text);  // NOLINT: implicit
    // Same type as other, then CopyFrom: an exact copy (the tag is not copied).
    CTypedValue(const CTypedValue& other);
    // Takes other's payload and type; other is left TV_NONE.
    CTypedValue(CTypedValue&& other) noexcept;
    // An exact copy of other's type and payload (not CopyFrom's keep-my-type rule);
    // the tag is kept.
    CTypedValue& operator=(const CTypedValue& other);
    CTypedValue& operator=(CTypedValue&& other) noexcept;
    virtual ~CTypedValue();  // ReleasePayload

    // Any code, including ones outside TV_NONE..TV_TEXT (they behave as numbers of size 0).
    static CTypedValue OfType(int32_t type);

    // The slots of the value's operations, in their order.
    // Frees a text block in *slot when type is TV_TEXT; the slot becomes null in every case.
    virtual void FreePayload(void* slot, int32_t type);
    // Leaving TV_TEXT releases the text; entering TV_TEXT from another type gives an
    // absent text. Then the type becomes code.
    virtual void SetType(int32_t code);
    virtual int32_t GetType() const;
    // 0, 1, 2, 4, 4, 8, 8, 4 for codes 0..7; the text length for TV_TEXT (0 when absent);
    // 0 for any other code.
    virtual uint32_t PayloadSize() const;
    // TV_TEXT: a present text becomes empty (the block stays), an absent one stays absent.
    // Other types: the first 32-bit word becomes 0, the second keeps its bytes.
    virtual void ClearPayload();
    // TV_TEXT: the text (null when absent); TV_NONE: null; any other type: the payload.
    virtual void* PayloadPointer();
    virtual void SetTag(uint32_t tag);
    virtual uint32_t GetTag() const;

    const void* PayloadPointer() const { return const_cast<CTypedValue*>(this)->PayloadPointer(); }

    // Plain-value assignment: the bytes land at the start of the payload. An empty value
    // takes the operation's type; a numeric value keeps its own type (bytes stored without
    // conversion); a text value releases its text and takes the operation's type.
    // Each returns the value itself.
    CTypedValue& AssignBool(bool value);
    CTypedValue& AssignShort(int16_t value);
    CTypedValue& AssignInt(int32_t value);
    CTypedValue& AssignFloat(float value);
    CTypedValue& AssignDouble(double value);
    CTypedValue& AssignLongDouble(double value);
    CTypedValue& AssignBool32(int32_t value);

    // The value becomes TV_TEXT holding a copy of text; a block at least as long is reused.
    // A null text changes nothing. text may point into this value's own text.
    CTypedValue& AssignText(const char* text);
    // The string's text up to its first zero byte.
    CTypedValue& AssignString(const CByteString& text);

    // A text other makes this value TV_TEXT with a copy (an absent text copies as empty).
    // A numeric other: both payload words are copied; an empty value or a text value takes
    // other's type, a numeric value keeps its own. Copying from itself changes nothing.
    CTypedValue& CopyFrom(const CTypedValue& other);

    // The text form: "" for TV_NONE and unknown codes, "true"/"false", decimal integers,
    // reals as the integer part, "." and two cut (not rounded) decimals ("12.50", "-0.07",
    // "inf", "nan"), the text itself.
    CByteString ToText() const;
    // The same into out (cleared first); returns the text form's length.
    int ToText(CByteString& out) const;

    // The payload read as each kind, whatever the type (as a caller reading the payload
    // straight would). ReadText is null unless the type is TV_TEXT and a text is present.
    bool ReadBool() const;
    int16_t ReadShort() const;
    int32_t ReadInt() const;
    float ReadFloat() const;
    double ReadDouble() const;
    int32_t ReadBool32() const;
    const char* ReadText() const;

  private:
    // The owner's FreePayload on the payload with the current type.
    void ReleasePayload();
    char* TextBlock() const;
    void SetTextBlock(char* block);
    void StoreBytes(const void* bytes, uint32_t count, int32_t code);

    CTypedValue* owner_;                   // releases a text payload; always this value
    alignas(8) unsigned char payload_[8];  // the number's bytes, or the text pointer
    int32_t type_;
    uint32_t tag_ = 0;  // the holder's word; never copied
};
