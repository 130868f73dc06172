/*
 * Keeps one value as raw bytes in an 8-byte payload beside a type code, and writes it out as text
 * on request. Numeric assignments funnel through StoreBytes and texts through AssignText, while
 * CopyFrom decides between a raw byte copy and AssignText. The type code alone tells whether the
 * payload is a number or a pointer to a heap block, so a text must be released while the code
 * still says TV_TEXT. ToText picks a reader by type and relies on the file-local helpers for
 * reals.
 */
#include "foundation/typed_value.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/format.h"

namespace {

// Reals below this are written with 32-bit integer parts, so that 100 x i fits in 32 bits.
constexpr double kSmallRealLimit = 42949673.0;
static_assert(sizeof(char*) <= 8, "the text pointer lives in the 8-byte payload");

void AppendTyped(CByteString& out, const char* format, uint32_t value) {
    CByteString part;
    FormatTyped(part, format, value);
    out.AppendString(part);
}

// The decimal digits of a whole, finite, non-negative double, exactly: its 53-bit mantissa
// times a power of two, worked in base-10^9 limbs (a double below 2^1024 needs at most 35).
void AppendWholeNumber(CByteString& out, double whole) {
    int exponent = 0;
    // frexp gives a mantissa in [0.5, 1), so scaling by 2^53 yields an integer without loss. For 5
    // it gives 0.625 and exponent 3: bits is 5 x 2^50, shift is -50, and the right shift brings
    // back 5.
    const double mantissa = std::frexp(whole, &exponent);
    uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    int shift = exponent - 53;
    if (shift < 0) {
        bits >>= -shift;  // whole has no fraction, so no set bit is lost
        shift = 0;
    }
    constexpr uint32_t kLimbBase = 1000000000u;
    uint32_t limbs[40] = {};
    int used = 0;
    // Runs at least once, so zero still gets one limb and limbs[used - 1] below is valid. Limbs
    // are stored lowest first.
    do {
        limbs[used++] = static_cast<uint32_t>(bits % kLimbBase);
        bits /= kLimbBase;
    } while (bits != 0);
    // Each pass doubles the whole number. A doubled limb plus carry is at most 1999999999, so the
    // carry is 0 or 1: a single limb 600000000 becomes 200000000 with a new top limb 1.
    for (int s = 0; s < shift; ++s) {
        uint32_t carry = 0;
        for (int i = 0; i < used; ++i) {
            const uint64_t twice = static_cast<uint64_t>(limbs[i]) * 2 + carry;
            limbs[i] = static_cast<uint32_t>(twice % kLimbBase);
            carry = static_cast<uint32_t>(twice / kLimbBase);
        }
        if (carry != 0 && used < 40) {
            limbs[used++] = carry;
        }
    }
    AppendTyped(out, "%L", limbs[used - 1]);
    // Limbs below the top one need their leading zeros: 5000000007 is held as limbs 7 and 5, and
    // without padding it would come out as "57".
    for (int i = used - 2; i >= 0; --i) {
        CByteString part;
        FormatTyped(part, "%L", limbs[i]);
        for (uint32_t pad = part.Length(); pad < 9; ++pad) {
            out.Append("0", 1);
        }
        out.AppendString(part);
    }
}

// The library's way of writing a real: the integer part, ".", then two decimals cut toward
// zero, never rounded (0.29 gives 0.28, as 100 x 0.29 is just below 29 in double precision).
// Negative values carry a "-"; values too large for 32-bit integer parts are written in full.
void AppendReal(CByteString& out, double x) {
    if (std::isnan(x)) {
        out.AppendText("nan");
        return;
    }
    // The sign is written on its own because the integer part of -0.07 is 0 and cannot carry it.
    // Negative zero fails this test and gets no sign, while -0.001 gives "-0.00".
    if (x < 0) {
        out.Append("-", 1);
        x = -x;
    }
    if (std::isinf(x)) {
        out.AppendText("inf");
        return;
    }
    double f = 0;
    if (x < kSmallRealLimit) {
        const uint32_t i = static_cast<uint32_t>(x);
        AppendTyped(out, "%L", i);
        // For 12.5, i is 12 and f is 1250 - 1200 = 50.
        f = std::trunc(100.0 * x - static_cast<double>(100u * i));
    } else {
        const double whole = std::trunc(x);
        AppendWholeNumber(out, whole);
        f = std::trunc((x - whole) * 100.0);  // x - whole is exact
    }
    // The product may round up to the next whole hundred; the decimals stay two digits.
    const uint32_t decimals = f < 0 ? 0 : f > 99 ? 99 : static_cast<uint32_t>(f);
    out.Append(".", 1);
    // Without the extra zero, 7 hundredths would read as ".7" instead of ".07".
    AppendTyped(out, decimals < 10 ? "0%L" : "%L", decimals);
}

}  // namespace

CTypedValue::CTypedValue() : CTypedValue(TV_NONE) {}

// The other constructors, except the move, delegate here, so the payload is null or zero before
// anything is assigned over it. owner_ is this object's own address and must never be taken from
// another value.
CTypedValue::CTypedValue(TvType type) : owner_(this), payload_{}, type_(type) {}

CTypedValue::CTypedValue(int value) : CTypedValue(TV_INT) {
    StoreBytes(&value, 4, TV_INT);
}

CTypedValue::CTypedValue(const CByteString& text) : CTypedValue(TV_TEXT) {
    AssignText(text.Text());
}

CTypedValue::CTypedValue(const char* text) : CTypedValue(TV_TEXT) {
    // AssignText ignores null, which would leave the text absent, so an empty string is passed
    // instead.
    AssignText(text != nullptr ? text : "");
}

CTypedValue::CTypedValue(const CTypedValue& other) : CTypedValue(TV_NONE) {
    // Taking the type first matters because CopyFrom lets a numeric value keep its own type.
    SetType(other.type_);
    CopyFrom(other);
}

CTypedValue::CTypedValue(CTypedValue&& other) noexcept : owner_(this), type_(other.type_) {
    std::memcpy(payload_, other.payload_, sizeof payload_);
    // Both values now hold the same block pointer; resetting other keeps its destructor from
    // freeing the block a second time.
    std::memset(other.payload_, 0, sizeof other.payload_);
    other.type_ = TV_NONE;
}

CTypedValue& CTypedValue::operator=(const CTypedValue& other) {
    if (this != &other) {
        ClearPayload();
        SetType(other.type_);
        CopyFrom(other);
    }
    return *this;
}

CTypedValue& CTypedValue::operator=(CTypedValue&& other) noexcept {
    if (this != &other) {
        // Must come before type_ is overwritten, since the release uses the old type to decide
        // whether there is a block to delete.
        ReleasePayload();
        std::memcpy(payload_, other.payload_, sizeof payload_);
        type_ = other.type_;
        std::memset(other.payload_, 0, sizeof other.payload_);
        other.type_ = TV_NONE;
    }
    return *this;
}

CTypedValue::~CTypedValue() {
    // During destruction the virtual FreePayload resolves to this class's version, so an override
    // in a derived class is not reached from here.
    ReleasePayload();
}

CTypedValue CTypedValue::OfType(int32_t type) {
    CTypedValue value;
    value.type_ = type;  // the payload is all zero: an absent text for TV_TEXT
    return value;
}

void CTypedValue::FreePayload(void* slot, int32_t type) {
    if (slot == nullptr) {
        return;
    }
    if (type == TV_TEXT) {
        char* block = nullptr;
        std::memcpy(&block, slot, sizeof block);
        delete[] block;
    }
    // Nulling the slot makes a repeated release harmless, as deleting null does nothing.
    std::memset(slot, 0, sizeof(char*));
}

// A change between two numeric types leaves the bytes alone, so they are reinterpreted, not
// converted. The release has to precede the change of type_.
void CTypedValue::SetType(int32_t code) {
    if (type_ == TV_TEXT && code != TV_TEXT) {
        ReleasePayload();
    } else if (type_ != TV_TEXT && code == TV_TEXT) {
        SetTextBlock(nullptr);  // the numeric bytes must not be read as a text pointer
    }
    type_ = code;
}

int32_t CTypedValue::GetType() const {
    return type_;
}

uint32_t CTypedValue::PayloadSize() const {
    switch (type_) {
        case TV_BOOL:
            return 1;
        case TV_SHORT:
            return 2;
        case TV_INT:
        case TV_FLOAT:
        case TV_BOOL32:
            return 4;
        case TV_DOUBLE:
        case TV_LONGDOUBLE:
            return 8;
        case TV_TEXT:
            return TextLength(TextBlock());
        default:
            return 0;
    }
}

void CTypedValue::ClearPayload() {
    if (type_ == TV_TEXT) {
        if (char* block = TextBlock()) {
            block[0] = 0;
        }
        return;
    }
    std::memset(payload_, 0, 4);
}

void* CTypedValue::PayloadPointer() {
    if (type_ == TV_TEXT) {
        return TextBlock();
    }
    return type_ == TV_NONE ? nullptr : payload_;
}

void CTypedValue::SetTag(uint32_t tag) {
    tag_ = tag;
}

uint32_t CTypedValue::GetTag() const {
    return tag_;
}

CTypedValue& CTypedValue::AssignBool(bool value) {
    const uint8_t byte = value ? 1 : 0;
    StoreBytes(&byte, 1, TV_BOOL);
    return *this;
}

CTypedValue& CTypedValue::AssignShort(int16_t value) {
    StoreBytes(&value, 2, TV_SHORT);
    return *this;
}

CTypedValue& CTypedValue::AssignInt(int32_t value) {
    StoreBytes(&value, 4, TV_INT);
    return *this;
}

CTypedValue& CTypedValue::AssignFloat(float value) {
    StoreBytes(&value, 4, TV_FLOAT);
    return *this;
}

CTypedValue& CTypedValue::AssignDouble(double value) {
    StoreBytes(&value, 8, TV_DOUBLE);
    return *this;
}

CTypedValue& CTypedValue::AssignLongDouble(double value) {
    StoreBytes(&value, 8, TV_LONGDOUBLE);
    return *this;
}

CTypedValue& CTypedValue::AssignBool32(int32_t value) {
    StoreBytes(&value, 4, TV_BOOL32);
    return *this;
}

CTypedValue& CTypedValue::AssignText(const char* text) {
    if (text == nullptr) {
        return *this;
    }
    const uint32_t length = TextLength(text);
    char* current = type_ == TV_TEXT ? TextBlock() : nullptr;
    // The block's size is not recorded, so the current text's length serves as a lower bound for
    // it. After "abcdef" is replaced by "ab" in place, assigning "abc" allocates a new block.
    if (current != nullptr && TextLength(current) >= length) {
        std::memmove(current, text, length + 1);  // text may lie inside the block
    } else {
        // The new block is filled before the old one is freed: text may lie inside it.
        char* block = new (std::nothrow) char[length + 1];
        // When memory runs out the value keeps its former type and contents, and the return value
        // does not show it.
        if (block == nullptr) {
            return *this;
        }
        std::memcpy(block, text, length + 1);
        if (type_ == TV_TEXT) {
            ReleasePayload();
        }
        SetTextBlock(block);
    }
    type_ = TV_TEXT;
    return *this;
}

CTypedValue& CTypedValue::AssignString(const CByteString& text) {
    return AssignText(text.Text());
}

CTypedValue& CTypedValue::CopyFrom(const CTypedValue& other) {
    if (this == &other) {
        return *this;  // clearing first would lose the very text to be copied
    }
    // Noted now because the type itself changes only after the bytes are copied.
    bool takeType = type_ == TV_NONE;
    if (type_ == TV_TEXT && other.type_ != TV_TEXT) {
        ReleasePayload();
        takeType = true;  // a text value becomes the copied kind
    } else {
        ClearPayload();
    }
    if (other.type_ == TV_TEXT) {
        const char* text = other.TextBlock();
        AssignText(text != nullptr ? text : "");
        return *this;
    }
    std::memcpy(payload_, other.payload_, sizeof payload_);
    // A TV_INT that copies a TV_FLOAT of 1.0 stays TV_INT and then reads as 1065353216, the
    // float's bit pattern.
    if (takeType) {
        type_ = other.type_;
    }
    return *this;
}

CByteString CTypedValue::ToText() const {
    CByteString text;
    ToText(text);
    return text;
}

int CTypedValue::ToText(CByteString& out) const {
    CByteString text;
    switch (type_) {
        case TV_BOOL:
        case TV_BOOL32:
            // TV_BOOL is also read as four bytes. This works after AssignBool because StoreBytes
            // zeroes the first word before writing the single byte.
            text.AppendText(ReadBool32() != 0 ? "true" : "false");
            break;
        case TV_SHORT:
            FormatText(text, "%d", static_cast<int>(ReadShort()));
            break;
        case TV_INT:
            FormatText(text, "%d", ReadInt());
            break;
        case TV_FLOAT:
            AppendReal(text, static_cast<double>(ReadFloat()));
            break;
        case TV_DOUBLE:
        case TV_LONGDOUBLE:
            AppendReal(text, ReadDouble());
            break;
        case TV_TEXT:
            text.AppendText(TextBlock());
            break;
        default:
            break;
    }
    out.Clear();
    if (text.Length() > 0) {
        out.AppendString(text);
    }
    return static_cast<int>(out.Length());
}

bool CTypedValue::ReadBool() const {
    return payload_[0] != 0;
}

int16_t CTypedValue::ReadShort() const {
    int16_t value;
    std::memcpy(&value, payload_, sizeof value);
    return value;
}

int32_t CTypedValue::ReadInt() const {
    int32_t value;
    std::memcpy(&value, payload_, sizeof value);
    return value;
}

float CTypedValue::ReadFloat() const {
    float value;
    std::memcpy(&value, payload_, sizeof value);
    return value;
}

// Copying the bytes out avoids reading the char array through a double pointer, which the aliasing
// rules forbid. All eight bytes are read, even if the last store wrote fewer.
double CTypedValue::ReadDouble() const {
    double value;
    std::memcpy(&value, payload_, sizeof value);
    return value;
}

int32_t CTypedValue::ReadBool32() const {
    return ReadInt();
}

const char* CTypedValue::ReadText() const {
    return type_ == TV_TEXT ? TextBlock() : nullptr;
}

// Leaves type_ as it is: a released TV_TEXT value is an absent text until the caller sets a new
// type or block.
void CTypedValue::ReleasePayload() {
    owner_->FreePayload(payload_, type_);
}

char* CTypedValue::TextBlock() const {
    char* block = nullptr;
    std::memcpy(&block, payload_, sizeof block);
    return block;
}

void CTypedValue::SetTextBlock(char* block) {
    std::memcpy(payload_, &block, sizeof block);
}

// count must not exceed the 8-byte payload. Clearing first matters for short stores: on a
// little-endian machine, AssignShort(5) on a TV_INT holding -1 reads as 5, where stale upper bytes
// would give a negative number.
void CTypedValue::StoreBytes(const void* bytes, uint32_t count, int32_t code) {
    if (type_ == TV_TEXT) {
        ReleasePayload();  // a text value becomes the assigned kind
        type_ = code;
    } else {
        ClearPayload();
    }
    std::memcpy(payload_, bytes, count);
    if (type_ == TV_NONE) {
        type_ = code;
    }
}
