/*
 * Pins the storage rules of the byte string: when it allocates, how large the buffer becomes, and
 * which bytes remain after erasing, clearing or changing the length. Every test builds its own
 * strings, so no order between tests matters. Contents are mostly compared through Bytes, which
 * goes by the stored length, while Buffer and Capacity show whether storage was replaced. A string
 * without a buffer and one whose buffer is merely empty are kept apart, since both read as empty
 * text.
 */
#include "foundation/byte_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Goes by the length, not the first zero, so "ab\0cd" compares as five bytes. An unallocated
// string works too, because Text then gives "" and not null.
std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

CByteString Make(const char* text) {
    return CByteString(text);
}

TEST(ByteString, UnallocatedStringReadsAsEmpty) {
    CByteString s(0, 200);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Data(), nullptr);
    EXPECT_EQ(s.Buffer(), nullptr);
    EXPECT_EQ(s.CopyPrefix(5), nullptr);
    EXPECT_TRUE(s.Equals(CByteString("")));
}

TEST(ByteString, SizedConstructorAllocatesExactlyAndStepZeroMeans200) {
    CByteString s(1000, 0);
    EXPECT_EQ(s.Capacity(), 1000u);
    EXPECT_EQ(s.GrowStep(), 200u);
    ASSERT_NE(s.Buffer(), nullptr);
    EXPECT_EQ(s.Data(), nullptr);  // allocated but empty
}

struct GrowthCase {
    uint32_t step;
    uint32_t count;
    uint32_t capacity;
};

// The expected sizes follow (need / step + 1) * step, where need is length + count + 1 for the
// closing zero. So 199 bytes at step 200 need 200 and get 400, while 10 bytes at step 7 need 11
// and get 14. Appending zero bytes still allocates one step.
TEST(ByteString, AppendGrowsToSmallestStepMultipleAboveNeed) {
    const GrowthCase cases[] = {
        {200, 0, 200}, {200, 198, 200}, {200, 199, 400}, {200, 399, 600}, {7, 10, 14},
    };
    for (const auto& c : cases) {
        CByteString s(0, c.step);
        std::string data(c.count, 'x');
        s.Append(data.data(), c.count);
        EXPECT_EQ(s.Capacity(), c.capacity) << "step " << c.step << " count " << c.count;
        EXPECT_EQ(s.Length(), c.count);
        EXPECT_EQ(s.Text()[c.count], 0);
    }
}

TEST(ByteString, AppendThatExactlyFitsDoesNotReallocate) {
    CByteString s(10, 200);
    s.Append("abcd", 4);
    const char* before = s.Buffer();
    s.Append("abcde", 5);  // need = 4 + 5 + 1 = 10 = capacity
    EXPECT_EQ(s.Buffer(), before);
    EXPECT_EQ(s.Capacity(), 10u);
    EXPECT_EQ(Bytes(s), "abcdabcde");
}

TEST(ByteString, NullSourcesDoNothing) {
    CByteString s;
    // A null source wins over its count of 5: nothing is read and no buffer appears.
    s.Append(nullptr, 5);
    s.AppendText(nullptr);
    s.AppendWide(static_cast<const wchar_t*>(nullptr));
    s.Insert(nullptr, 0, 3);
    s.InsertText(nullptr, 0);
    EXPECT_EQ(s.Capacity(), 0u);
    CByteString fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.Capacity(), 0u);
}

TEST(ByteString, ZeroBytesAreHeldButAppendStringStopsAtTheFirst) {
    CByteString s;
    s.Append("ab\0cd", 5);
    EXPECT_EQ(s.Length(), 5u);
    CByteString appended("x");
    // AppendString treats its source as C text and takes only "ab"; the copy and the assignment
    // below take all five bytes.
    appended.AppendString(s);
    EXPECT_EQ(Bytes(appended), "xab");
    CByteString copy(s);
    EXPECT_EQ(Bytes(copy), std::string("ab\0cd", 5));
    CByteString assigned("zzzzzzzz");
    assigned = s;
    EXPECT_EQ(Bytes(assigned), std::string("ab\0cd", 5));
}

TEST(ByteString, AppendBytesTakesEveryByteOfAStandardString) {
    CByteString s("x");
    AppendBytes(s, std::string("ab\0cd", 5));
    AppendBytes(s, std::string());
    EXPECT_EQ(Bytes(s), std::string("xab\0cd", 6));
    EXPECT_EQ(s.Text()[6], 0);
}

TEST(ByteString, CopyOfEmptyStringAllocatesOneStep) {
    CByteString empty;
    CByteString copy(empty);
    EXPECT_EQ(copy.Capacity(), 200u);
    EXPECT_EQ(copy.Length(), 0u);
}

// A position equal to the length appends, one past it leaves the string alone, and the count
// limits how much of the source is taken: three of the six zeros.
TEST(ByteString, InsertFollowsPositionRules) {
    struct Case {
        const char* bytes;
        uint32_t pos;
        uint32_t count;
        const char* expected;
    } cases[] = {
        {"XY", 2, 2, "abXYcdef"},      {"XY", 6, 2, "abcdefXY"}, {"XY", 7, 2, "abcdef"},
        {"000000", 0, 3, "000abcdef"}, {"XY", 0, 0, "abcdef"},
    };
    for (const auto& c : cases) {
        CByteString s("abcdef");
        s.Insert(c.bytes, c.pos, c.count);
        EXPECT_EQ(Bytes(s), c.expected) << "pos " << c.pos << " count " << c.count;
    }
}

TEST(ByteString, InsertRebuildsWithCapacityFromGrowStep) {
    CByteString s(1000, 200);
    s.Append("0123456789", 10);
    // Insert sizes its buffer afresh from the grow step: 10 + 1 + 1 = 12 bytes fit in one step of
    // 200, so the capacity drops from 1000. Pointers taken earlier from Buffer must be fetched
    // again.
    s.Insert("x", 5, 1);
    EXPECT_EQ(s.Capacity(), 200u);
    EXPECT_EQ(Bytes(s), "01234x56789");
}

TEST(ByteString, AppendAndInsertFromOwnBufferWork) {
    CByteString s(0, 4);
    s.AppendText("abc");  // capacity 4: the next append must grow
    s.Append(s.Text(), s.Length());
    EXPECT_EQ(Bytes(s), "abcabc");
    // The source lies in the string being changed, so its bytes must stay readable until copied.
    // Here "bc" goes in front of "abcabc"; the next insert puts all eight bytes at the end,
    // doubling the text.
    s.Insert(s.Text() + 1, 0, 2);
    EXPECT_EQ(Bytes(s), "bcabcabc");
    s.InsertText(s.Text(), 8);
    EXPECT_EQ(Bytes(s), "bcabcabcbcabcabc");
}

// The whole range must lie within the text. With six bytes, 2 + 4 erases up to the end, but 2 + 10
// erases nothing, not even the four bytes that exist.
TEST(ByteString, EraseIsAllOrNothing) {
    struct Case {
        uint32_t pos;
        uint32_t count;
        const char* expected;
    } cases[] = {
        {2, 10, "abcdef"},          {2, 4, "ab"},   {6, 0, "abcdef"}, {0, 6, ""}, {1, 0, "abcdef"},
        {0, 0xFFFFFFFFu, "abcdef"}, {1, 2, "adef"},
    };
    for (const auto& c : cases) {
        CByteString s("abcdef");
        s.Erase(c.pos, c.count);
        EXPECT_EQ(Bytes(s), c.expected) << "pos " << c.pos << " count " << c.count;
        EXPECT_EQ(s.Capacity(), 200u);
        // Everything behind the end is zero after an erase.
        for (uint32_t i = s.Length(); i < s.Capacity(); ++i) {
            // The zero tail is checked only where the erase changed the text.
            if (std::string(c.expected) != "abcdef") {
                ASSERT_EQ(s.Buffer()[i], 0) << i;
            }
        }
    }
}

TEST(ByteString, SetLengthKeepsOldBytesBehindTheEnd) {
    CByteString s("abcdef");
    s.SetLength(3);
    EXPECT_EQ(Bytes(s), "abc");
    // Shortening to 3 wrote a zero over 'd' at index 3 but left 'e' at index 4, so growing to 5
    // brings 'e' back.
    s.SetLength(5);
    EXPECT_EQ(Bytes(s), std::string("abc\0e", 5));
}

TEST(ByteString, SetLengthAtOrPastCapacityReservesExactly) {
    CByteString s("abc");
    s.SetLength(500);
    EXPECT_EQ(s.Capacity(), 500u);
    EXPECT_EQ(s.Length(), 500u);
    EXPECT_EQ(std::memcmp(s.Buffer(), "abc", 3), 0);
    EXPECT_EQ(s.Buffer()[3], 0);
    s.Clear();
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 500u);
}

TEST(ByteString, ClearZeroesAndKeepsBufferReleaseFrees) {
    CByteString s("abc");
    const char* buffer = s.Buffer();
    s.Clear();
    EXPECT_EQ(s.Buffer(), buffer);
    EXPECT_EQ(s.Buffer()[0], 0);
    s.SetGrowStep(0);
    EXPECT_EQ(s.GrowStep(), 200u);
    s.SetGrowStep(16);
    s.Release();
    EXPECT_EQ(s.Buffer(), nullptr);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.GrowStep(), 16u);
}

TEST(ByteString, ReserveNeverShrinksAndIgnoresStep) {
    CByteString s("abc");
    s.Reserve(50);
    EXPECT_EQ(s.Capacity(), 200u);
    // Exactly 333, not rounded up to 400 as an append would do.
    s.Reserve(333);
    EXPECT_EQ(s.Capacity(), 333u);
    EXPECT_EQ(Bytes(s), "abc");
    CByteString empty;
    empty.Reserve(0);
    EXPECT_EQ(empty.Buffer(), nullptr);
}

TEST(ByteString, EqualsComparesEveryByte) {
    EXPECT_FALSE(Make("abc").Equals(Make("abC")));
    EXPECT_FALSE(Make("abc").Equals(Make("abcd")));
    // The two differ only behind a zero byte, so a comparison that stopped there would call them
    // equal.
    CByteString a, b;
    a.Append("a\0b", 3);
    b.Append("a\0c", 3);
    EXPECT_FALSE(a.Equals(b));
    EXPECT_TRUE(Make("abc") == Make("abc"));
    CByteString allocatedEmpty(10, 200);
    EXPECT_TRUE(allocatedEmpty.Equals(CByteString()));
}

// The block holds count + 1 bytes, the text followed by zeros, hence 11 bytes compared for a
// prefix of 10. The caller owns it and frees it with delete[]; a count of 0 gives null and leaves
// nothing to free.
TEST(ByteString, CopyPrefixPadsWithZeros) {
    CByteString s("abc");
    char* block = s.CopyPrefix(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abc\0\0\0\0\0\0\0\0", 11), 0);
    delete[] block;
    EXPECT_EQ(s.CopyPrefix(0), nullptr);
    char* shortBlock = s.CopyPrefix(2);
    EXPECT_EQ(std::memcmp(shortBlock, "ab\0", 3), 0);
    delete[] shortBlock;
}

TEST(ByteString, AppendWideNarrowsCyrillicToWindows1251) {
    const struct {
        char16_t unit;
        uint8_t byte;
    } cases[] = {
        {u'A', 'A'},    {0x0410, 0xC0}, {0x044F, 0xFF}, {0x0401, 0x31},
        {0x0451, 0x01}, {0x00E9, 0xE9}, {0x2116, 0xC6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CByteString::NarrowUnit(c.unit), c.byte) << std::hex << int(c.unit);
    }
    CByteString s(u"ВВОД");
    EXPECT_EQ(Bytes(s), "\xC2\xC2\xCE\xC4");
    CByteString w(L"ОТМЕНА");
    EXPECT_EQ(Bytes(w), "\xCE\xD2\xCC\xC5\xCD\xC0");
    CByteString counted;
    counted.AppendWide(u"abc", 2);
    counted.AppendWide(u"abc", 0);
    EXPECT_EQ(Bytes(counted), "ab");
}

TEST(ByteString, MovedFromStringIsUnallocated) {
    CByteString a("abc");
    CByteString b(std::move(a));
    EXPECT_EQ(Bytes(b), "abc");
    EXPECT_EQ(a.Capacity(), 0u);  // NOLINT(bugprone-use-after-move)
    // A moved-from string has lost its buffer but can be assigned to again.
    a = std::move(b);
    EXPECT_EQ(Bytes(a), "abc");
}

}  // namespace
