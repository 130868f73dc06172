/*
 * Checks a value that carries a type code, a payload and a tag, by changing it and then looking at
 * its type, its text form and its payload. A typical test builds a value from a type code, a
 * number or a text, runs an assignment, a copy or a type change, and reads the result through
 * TextOf. Payload addresses are compared where it matters whether a text block is shared, reused
 * or absent. Tables of rows drive the plain assignments and the formatting of reals; the other
 * tests take the rules for copies, releases and raw reads.
 */
#include "foundation/typed_value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Copies by pointer and length, so a stray zero byte inside the text form would make a comparison
// fail instead of cutting the string short.
std::string TextOf(const CTypedValue& v) {
    const CByteString text = v.ToText();
    return std::string(text.Text(), text.Length());
}

TEST(TypedValue, TypeCodeConstructorGivesZeroPayloadOfThatType) {
    const struct {
        TvType type;
        // A long double is expected to take 8 bytes, like a double, whatever the platform's own
        // long double is. A text counts its characters, so an absent one gives 0.
        uint32_t size;
        const char* text;
    } cases[] = {
        {TV_NONE, 0, ""},           {TV_BOOL, 1, "false"},   {TV_SHORT, 2, "0"},
        {TV_INT, 4, "0"},           {TV_FLOAT, 4, "0.00"},   {TV_DOUBLE, 8, "0.00"},
        {TV_LONGDOUBLE, 8, "0.00"}, {TV_BOOL32, 4, "false"}, {TV_TEXT, 0, ""},
    };
    for (const auto& c : cases) {
        CTypedValue v(c.type);
        EXPECT_EQ(v.GetType(), c.type);
        EXPECT_EQ(v.PayloadSize(), c.size) << c.type;
        EXPECT_EQ(TextOf(v), c.text) << c.type;
        EXPECT_EQ(v.GetTag(), 0u);
        // Only the empty value and an absent text have no payload to point at.
        EXPECT_EQ(v.PayloadPointer() == nullptr, c.type == TV_NONE || c.type == TV_TEXT) << c.type;
    }
    EXPECT_EQ(CTypedValue().GetType(), TV_NONE);
}

// A code outside the known types is kept as it is, but with size 0 and an empty text. The payload
// pointer is still not null here, so callers must go by the size, not the pointer, to learn
// whether there is something to read.
TEST(TypedValue, UnknownCodesHaveNoSizeAndNoText) {
    CTypedValue v = CTypedValue::OfType(99);
    EXPECT_EQ(v.GetType(), 99);
    EXPECT_EQ(v.PayloadSize(), 0u);
    EXPECT_NE(v.PayloadPointer(), nullptr);
    EXPECT_EQ(TextOf(v), "");
    // A negative code, set on a live value this time, must end the same way as an unknown one
    // given at construction.
    v.SetType(-4);
    EXPECT_EQ(v.PayloadSize(), 0u);
    EXPECT_EQ(TextOf(v), "");
}

// An int and a TvType enumerator must pick different constructors, so a plain 0 is the number
// zero. If 5050 were taken for a type code, the value would have an unknown type and an empty
// text.
TEST(TypedValue, IntegerConstructorIsDistinctFromTypeCodeConstructor) {
    const CTypedValue port(5050);
    EXPECT_EQ(port.GetType(), TV_INT);
    EXPECT_EQ(TextOf(port), "5050");
    const CTypedValue zero(0);
    EXPECT_EQ(zero.GetType(), TV_INT);
    EXPECT_EQ(TextOf(zero), "0");
    const CTypedValue empty(TV_NONE);
    EXPECT_EQ(empty.GetType(), TV_NONE);
    EXPECT_EQ(TextOf(empty), "");
}

// A null pointer or an empty string still gives a text with a block of its own. That differs from
// CTypedValue(TV_TEXT), whose text is absent and whose payload pointer is null.
TEST(TypedValue, TextConstructorsAlwaysGivePresentText) {
    const CTypedValue fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetType(), TV_TEXT);
    ASSERT_NE(fromNull.PayloadPointer(), nullptr);
    EXPECT_EQ(fromNull.PayloadSize(), 0u);

    CByteString withZero;
    // The length is passed, so all five bytes go in, the zero among them; the cut to "ab" is then
    // the work of the value, not of the string.
    withZero.Append("ab\0cd", 5);
    const CTypedValue fromString(withZero);
    EXPECT_EQ(TextOf(fromString), "ab");  // up to the first zero byte
    EXPECT_EQ(fromString.PayloadSize(), 2u);

    // The braces matter: with parentheses this line would declare a function instead of building a
    // value.
    const CTypedValue fromEmpty{CByteString()};
    EXPECT_NE(fromEmpty.PayloadPointer(), nullptr);
    EXPECT_EQ(TextOf(CTypedValue("localhost")), "localhost");
}

// One row per assignment: the value starts in the given type, the assignment runs, and the
// result has the given type and text form.
struct AssignCase {
    const char* name;
    TvType start;
    // The assign methods hand back the value they changed, so one row can chain two of them and
    // test the second on the state left by the first.
    std::function<void(CTypedValue&)> assign;
    TvType type;
    const char* text;
};

TEST(TypedValue, PlainAssignmentGivesTypeAndTextForm) {
    // Storing the short -1 in an int leaves 0x0000FFFF, hence 65535 and not -1: the sign is not
    // extended. If the first word were not cleared beforehand, 7 stored over 0x12345678 would read
    // as 0x12340007, which is 305397767. A null text changes nothing, while a real text turns even
    // a typed number into a text.
    const AssignCase cases[] = {
        {"bool 0", TV_BOOL, [](CTypedValue& v) { v.AssignBool(false); }, TV_BOOL, "false"},
        {"bool 1", TV_BOOL, [](CTypedValue& v) { v.AssignBool(true); }, TV_BOOL, "true"},
        {"bool32", TV_NONE, [](CTypedValue& v) { v.AssignBool32(4); }, TV_BOOL32, "true"},
        {"bool32 0", TV_BOOL32, [](CTypedValue& v) { v.AssignBool32(0); }, TV_BOOL32, "false"},
        {"short -1", TV_SHORT, [](CTypedValue& v) { v.AssignShort(-1); }, TV_SHORT, "-1"},
        {"short -3", TV_NONE, [](CTypedValue& v) { v.AssignShort(-3); }, TV_SHORT, "-3"},
        {"int on empty", TV_NONE, [](CTypedValue& v) { v.AssignInt(7); }, TV_INT, "7"},
        {"int min", TV_INT, [](CTypedValue& v) { v.AssignInt(INT_MIN); }, TV_INT, "-2147483648"},
        // A typed value keeps its type: the short's bytes land in the low 16 bits, and
        // the rest of the first word has been cleared.
        {"short into int", TV_INT, [](CTypedValue& v) { v.AssignInt(0x12345678).AssignShort(7); },
         TV_INT, "7"},
        {"short -1 into int", TV_INT, [](CTypedValue& v) { v.AssignShort(-1); }, TV_INT, "65535"},
        {"float", TV_NONE, [](CTypedValue& v) { v.AssignFloat(12.25f); }, TV_FLOAT, "12.25"},
        {"double", TV_NONE, [](CTypedValue& v) { v.AssignDouble(12.5); }, TV_DOUBLE, "12.50"},
        {"long double", TV_NONE, [](CTypedValue& v) { v.AssignLongDouble(7.0); }, TV_LONGDOUBLE,
         "7.00"},
        // A text value releases its text and becomes the assigned kind.
        {"int into text", TV_TEXT, [](CTypedValue& v) { v.AssignText("abc").AssignInt(5); }, TV_INT,
         "5"},
        {"bool into text", TV_TEXT, [](CTypedValue& v) { v.AssignText("x").AssignBool(true); },
         TV_BOOL, "true"},
        {"double into text", TV_TEXT, [](CTypedValue& v) { v.AssignText("x").AssignDouble(2.5); },
         TV_DOUBLE, "2.50"},
        {"null text", TV_INT, [](CTypedValue& v) { v.AssignInt(9).AssignText(nullptr); }, TV_INT,
         "9"},
        {"text into int", TV_INT, [](CTypedValue& v) { v.AssignInt(9).AssignText("t"); }, TV_TEXT,
         "t"},
        {"string", TV_NONE, [](CTypedValue& v) { v.AssignString(CByteString("s")); }, TV_TEXT, "s"},
    };
    for (const auto& c : cases) {
        CTypedValue v(c.start);
        c.assign(v);
        EXPECT_EQ(v.GetType(), c.type) << c.name;
        EXPECT_EQ(TextOf(v), c.text) << c.name;
    }
}

// Decimals are cut, not rounded: 3.14159 gives 3.14 and 0.999 gives 0.99. The sign must survive an
// integer part of zero, as in -0.07, yet negative zero is written without one.
TEST(TypedValue, RealsAreWrittenWithTwoCutDecimals) {
    const struct {
        // The pair around 42949672 straddles what 32 unsigned bits can hold once multiplied by
        // 100: 42949672.5 gives 4294967250, below 4294967296, and 42949673 gives 4294967300, above
        // it. The double nearest to 123456789.99 lies slightly below it, so the cut leaves .98.
        double value;
        const char* text;
    } cases[] = {
        {12.5, "12.50"},
        {3.14159, "3.14"},
        {7, "7.00"},
        {0.07, "0.07"},
        {0.29, "0.28"},  // 100 x 0.29 is just below 29
        {0.999, "0.99"},
        {0, "0.00"},
        {-0.0, "0.00"},
        {42949672.5, "42949672.50"},
        // Outside the 32-bit integer part: written in full, still cut.
        {42949673, "42949673.00"},
        {123456789.99, "123456789.98"},
        {18446744073709551616.0, "18446744073709551616.00"},
        {1e20, "100000000000000000000.00"},
        {1e300,
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195"
         "7863713750804478640437044438328838781769425232353604305756447921847867069828483872"
         "0092657580373783023379478809005936895323497079994508111903896764088007465274278014"
         "2494579258788820056842838115669472196386865459400540160.00"},
        {-2.5, "-2.50"},
        {-0.07, "-0.07"},
        {-1e20, "-100000000000000000000.00"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {NAN, "nan"},
    };
    for (const auto& c : cases) {
        CTypedValue v(TV_DOUBLE);
        v.AssignDouble(c.value);
        EXPECT_EQ(TextOf(v), c.text) << c.value;
        // The same rows run through the long double kind, which must print exactly like the
        // double.
        CTypedValue other(TV_LONGDOUBLE);
        other.AssignLongDouble(c.value);
        EXPECT_EQ(TextOf(other), c.text) << c.value;
    }
    CTypedValue largest(TV_DOUBLE);
    largest.AssignDouble(DBL_MAX);
    // The largest double has 309 digits before the point; the point and two decimals add 3, so the
    // text form must have room for 312 characters.
    EXPECT_EQ(TextOf(largest).size(), 309u + 3u);
    CTypedValue single(TV_FLOAT);
    single.AssignFloat(0.29f);
    EXPECT_EQ(TextOf(single), "0.28");  // the float widens to 0.28999...
}

// A shorter text goes into the block already there, so a payload pointer taken earlier stays the
// same but shows the new text. A longer text needs more room, and then an old pointer must not be
// relied on.
TEST(TypedValue, AssignTextReusesABlockThatIsLongEnough) {
    CTypedValue v(TV_TEXT);
    v.AssignText("abc");
    const void* first = v.PayloadPointer();
    v.AssignText("x");
    EXPECT_EQ(v.PayloadPointer(), first);
    EXPECT_EQ(TextOf(v), "x");
    v.AssignText("abcdef");
    EXPECT_EQ(TextOf(v), "abcdef");
    EXPECT_EQ(v.PayloadSize(), 6u);
}

// The source may point into the block being written. A reused block must cope with that, and a
// replaced block may be freed only after the source has been copied out of it.
TEST(TypedValue, AssignTextMayReadFromItsOwnBlock) {
    CTypedValue v("hello world");
    v.AssignText(v.ReadText() + 6);  // reused block, overlapping copy
    EXPECT_EQ(TextOf(v), "world");

    CTypedValue w("abcdef");
    // Only the first byte becomes zero, so the current text has length 0 while the source one byte
    // further on has length 5. That makes the assignment take a new block although the old one had
    // the room.
    w.ClearPayload();  // "\0bcdef": the block now reads as shorter than the source
    w.AssignText(static_cast<const char*>(w.PayloadPointer()) + 1);
    EXPECT_EQ(TextOf(w), "bcdef");  // copied before the old block went

    CTypedValue self("same");
    self.AssignText(self.ReadText());
    EXPECT_EQ(TextOf(self), "same");
}

// A text source makes the target a text. With a number as source, an empty or text target takes
// over its type, but a target that already has a number type keeps it and reinterprets the copied
// bytes.
TEST(TypedValue, CopyFromFollowsTheTargetsType) {
    CTypedValue text("abc");
    CTypedValue number(TV_INT);
    number.AssignInt(3).CopyFrom(text);
    EXPECT_EQ(number.GetType(), TV_TEXT);
    EXPECT_EQ(TextOf(number), "abc");
    EXPECT_NE(number.PayloadPointer(), text.PayloadPointer());  // its own block

    CTypedValue empty;
    empty.CopyFrom(CTypedValue(70000));
    EXPECT_EQ(empty.GetType(), TV_INT);
    EXPECT_EQ(empty.ReadInt(), 70000);

    CTypedValue shortValue(TV_SHORT);
    // 70000 is 0x11170; its low 16 bits are 0x1170, which is 4464.
    shortValue.CopyFrom(CTypedValue(70000));  // keeps its type, reads the low 16 bits
    EXPECT_EQ(shortValue.GetType(), TV_SHORT);
    EXPECT_EQ(TextOf(shortValue), "4464");

    CTypedValue real(TV_DOUBLE);
    // 2.75 is 0x4006000000000000, so on a little-endian machine its first word is zero, and a copy
    // of that word alone would read back as 0.
    real.AssignDouble(2.75);
    CTypedValue realCopy;
    realCopy.CopyFrom(real);  // both payload words
    EXPECT_EQ(realCopy.ReadDouble(), 2.75);

    CTypedValue textTarget("old");
    textTarget.CopyFrom(CTypedValue(12));  // a text value becomes the copied kind
    EXPECT_EQ(textTarget.GetType(), TV_INT);
    EXPECT_EQ(TextOf(textTarget), "12");

    CTypedValue fromAbsent(TV_INT);
    fromAbsent.CopyFrom(CTypedValue(TV_TEXT));  // an absent text copies as an empty one
    EXPECT_EQ(fromAbsent.GetType(), TV_TEXT);
    EXPECT_NE(fromAbsent.PayloadPointer(), nullptr);
    EXPECT_EQ(fromAbsent.PayloadSize(), 0u);

    CTypedValue self("keep");
    // Releasing the target's text before reading the source would destroy the very text to be
    // copied.
    self.CopyFrom(self);
    EXPECT_EQ(TextOf(self), "keep");
}

// The tag belongs to the object, not to its contents: a copy-constructed value starts with tag 0,
// and an assigned one keeps the tag it had. A text gets a block of its own in the copy, so the two
// values can be changed and destroyed independently.
TEST(TypedValue, CopiesAreExactButNeverCopyTheTag) {
    CTypedValue original("text");
    original.SetTag(77);
    CTypedValue copy(original);
    EXPECT_EQ(copy.GetType(), TV_TEXT);
    EXPECT_EQ(TextOf(copy), "text");
    EXPECT_NE(copy.PayloadPointer(), original.PayloadPointer());
    EXPECT_EQ(copy.GetTag(), 0u);

    CTypedValue target(5);
    target.SetTag(3);
    target = original;  // assignment is an exact copy of type and payload
    EXPECT_EQ(target.GetType(), TV_TEXT);
    EXPECT_EQ(TextOf(target), "text");
    EXPECT_EQ(target.GetTag(), 3u);
    target = CTypedValue(TV_SHORT);
    EXPECT_EQ(target.GetType(), TV_SHORT);
    // Going through a reference avoids the warning some compilers give for a plain
    // self-assignment.
    CTypedValue& same = target;
    target = same;  // self-assignment keeps the value
    EXPECT_EQ(target.GetType(), TV_SHORT);

    CTypedValue moved(std::move(original));
    EXPECT_EQ(TextOf(moved), "text");
    EXPECT_EQ(original.GetType(), TV_NONE);  // NOLINT: the moved-from value is empty
    // A moved-from value is empty but still usable, so it can be assigned again.
    original = std::move(moved);
    EXPECT_EQ(TextOf(original), "text");
}

// A change of type must not let old bytes be read as the new kind: a text pointer must not show up
// as a number, nor a number as a pointer. Setting the text type on a value that is already a text
// keeps the text.
TEST(TypedValue, SetTypeReleasesOrAbsentsTheText) {
    CTypedValue v("abc");
    v.SetType(TV_INT);  // the text is released (ASan reports it otherwise)
    EXPECT_EQ(v.GetType(), TV_INT);
    EXPECT_EQ(v.ReadInt(), 0);
    v.AssignInt(1234);
    v.SetType(TV_TEXT);  // the number's bytes must not become a text pointer
    EXPECT_EQ(v.PayloadPointer(), nullptr);
    EXPECT_EQ(v.PayloadSize(), 0u);
    EXPECT_EQ(TextOf(v), "");
    v.SetType(TV_TEXT);
    v.AssignText("kept");
    v.SetType(TV_TEXT);
    EXPECT_EQ(TextOf(v), "kept");
}

// Clearing keeps the type and the block. A text becomes empty because its first byte is zeroed,
// and an absent text stays absent, as it has no byte to write to.
TEST(TypedValue, ClearPayloadEmptiesTextOrTheFirstWord) {
    CTypedValue text("abc");
    const void* block = text.PayloadPointer();
    text.ClearPayload();
    EXPECT_EQ(text.PayloadPointer(), block);
    EXPECT_EQ(TextOf(text), "");

    CTypedValue absent(TV_TEXT);
    absent.ClearPayload();
    EXPECT_EQ(absent.PayloadPointer(), nullptr);

    CTypedValue real(TV_DOUBLE);
    real.AssignDouble(1.5);
    unsigned char before[8];
    std::memcpy(before, real.PayloadPointer(), 8);
    // Only four bytes are cleared, so for an 8-byte kind this is not the same as assigning zero:
    // the second word stays.
    real.ClearPayload();
    unsigned char after[8];
    std::memcpy(after, real.PayloadPointer(), 8);
    EXPECT_EQ(std::memcmp(after, "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(after + 4, before + 4, 4), 0);
}

TEST(TypedValue, PayloadPointerGivesTheValueToReadStraight) {
    CTypedValue port(5050);
    int32_t read = 0;
    // The payload holds the value in the machine's own byte order and at its type's width. Copying
    // the bytes out needs no assumption about the alignment of the pointer.
    std::memcpy(&read, port.PayloadPointer(), sizeof read);
    EXPECT_EQ(read, 5050);
    CTypedValue device(TV_SHORT);
    device.AssignShort(-2);
    int16_t shortRead = 0;
    std::memcpy(&shortRead, device.PayloadPointer(), sizeof shortRead);
    EXPECT_EQ(shortRead, -2);
    EXPECT_EQ(device.ReadShort(), -2);
    // A number gives null here instead of having its bytes taken for a text pointer.
    EXPECT_EQ(device.ReadText(), nullptr);  // not a text
    CTypedValue text("ip");
    EXPECT_STREQ(static_cast<const char*>(text.PayloadPointer()), "ip");
    EXPECT_STREQ(text.ReadText(), "ip");
}

// The result is the length written. An empty value has to clear the string too, or the "42" of the
// call before would remain.
TEST(TypedValue, ToTextIntoStringReplacesItsContents) {
    CByteString out("stale contents");
    EXPECT_EQ(CTypedValue(42).ToText(out), 2);
    EXPECT_STREQ(out.Text(), "42");
    EXPECT_EQ(CTypedValue().ToText(out), 0);
    EXPECT_EQ(out.Length(), 0u);
}

}  // namespace
