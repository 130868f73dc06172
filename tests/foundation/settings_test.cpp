/*
 * Tests the settings store on real section files. The fixture writes given bytes to a temporary
 * file and loads the store from it; the tests then read, change and walk the entries in memory.
 * Loaded values are text that Get and GetAt convert to the requested type code, while a value
 * passed to Set or SetAt keeps the type it came with. Binding again in the middle of a test
 * replaces the entries with those of the new bytes. A store that was never loaded is tested
 * without the fixture.
 */
#include "foundation/settings.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed on, so a zero byte inside the string takes part in the comparison instead
// of ending it. The result is a copy and outlives a temporary argument.
std::string Bytes(const CByteString& s) {
    return std::string(s.Text(), s.Length());
}

std::string TextOf(const CTypedValue& v) {
    return Bytes(v.ToText());
}

// A store bound to a file holding bytes.
class BoundStore : public ::testing::Test {
  protected:
    // The ASSERT leaves only Bind itself: after a failed load in the middle of a test, the test
    // body still goes on.
    void Bind(const std::string& bytes) {
        WriteBytes(file_, bytes);
        ASSERT_NE(store_.Load(CByteString(file_.c_str())), 0);
    }
    // Tests that never call Bind themselves still get a bound store with no entries; an unbound
    // one would refuse their Set calls.
    void SetUp() override { Bind(""); }

    CTempFolder dir_;
    // dir_ must be declared before this member, because the initializer uses it. Destruction runs
    // in reverse, so the store goes before the folder.
    std::string file_ = dir_ / "section.$$$";
    CSettingsStore store_;
};

TEST_F(BoundStore, AddDefaultAddsTheTextFormOnlyForAMissingKey) {
    Bind("DEVICE_ID=abc\r\nEMPTY=\r\n");
    EXPECT_EQ(store_.AddDefault("SERVER_PORT", CTypedValue(5050)), 1);
    EXPECT_EQ(store_.AddDefault("SERVER_IP", CTypedValue("localhost")), 1);
    // The result 1 means that the key is present afterwards, not that it was added: DEVICE_ID
    // keeps "abc". The same holds for EMPTY, whose empty value counts as a value.
    EXPECT_EQ(store_.AddDefault("DEVICE_ID", CTypedValue(0)), 1);
    EXPECT_EQ(store_.AddDefault("EMPTY", CTypedValue(1)), 1);
    EXPECT_EQ(store_.AddDefault(nullptr, CTypedValue(1)), 0);

    ASSERT_EQ(store_.Count(), 4u);
    EXPECT_EQ(Bytes(store_.KeyAt(2)), "SERVER_PORT");
    EXPECT_EQ(store_.GetAt(2, TV_NONE).GetType(), TV_TEXT);  // added as text, not a number
    EXPECT_EQ(TextOf(store_.GetAt(2, TV_TEXT)), "5050");
    EXPECT_EQ(store_.Get("SERVER_PORT", TV_INT).ReadInt(), 5050);
    EXPECT_EQ(TextOf(store_.Get("DEVICE_ID", TV_TEXT)), "abc");
    EXPECT_EQ(TextOf(store_.Get("EMPTY", TV_TEXT)), "");
}

// Loading keeps both entries of a repeated key. Get and Set stop at the first, so the second is
// reached here by its index.
TEST_F(BoundStore, FirstOfDuplicateKeysIsFoundAndChanged) {
    Bind("A=1\r\nA=2\r\n");
    EXPECT_EQ(store_.Get("A", TV_INT).ReadInt(), 1);
    EXPECT_EQ(store_.Set("A", CTypedValue("9")), 1);
    EXPECT_EQ(TextOf(store_.GetAt(0, TV_TEXT)), "9");
    EXPECT_EQ(TextOf(store_.GetAt(1, TV_TEXT)), "2");
    EXPECT_EQ(store_.Count(), 2u);
}

TEST_F(BoundStore, KeysMatchOnlyByteForByte) {
    // The blank before the equals sign belongs to the key: "SERVER_IP " is found and "SERVER_IP"
    // is not.
    Bind("SERVER_PORT=5050\r\nSERVER_IP =h\r\n");
    const char* misses[] = {"server_port", "SERVER_PORT ", " SERVER_PORT",
                            "SERVER_POR",  "SERVER_IP",    ""};
    for (const char* key : misses) {
        EXPECT_EQ(store_.Get(key, TV_INT).GetType(), TV_NONE) << '"' << key << '"';
    }
    // The value "h" is no number, yet the result has type TV_INT. A type of TV_NONE therefore
    // tells a missing key from a value that does not convert.
    EXPECT_EQ(store_.Get("SERVER_IP ", TV_INT).GetType(), TV_INT);
}

TEST_F(BoundStore, GetConvertsTheTextByTheRequestedTypeCode) {
    struct Case {
        const char* text;
        int32_t type;
        int32_t resultType;
        std::string resultText;
    };
    // Numbers are read from the leading part of the text, so "12ab" gives 12 and "abc" gives 0.
    // Values too large for the type keep their low bits: 70000 - 65536 = 4464. A decimal comma is
    // read like a point, and an unknown type code such as 42 yields the text.
    const Case cases[] = {
        {"5050", TV_INT, TV_INT, "5050"},
        {"-12", TV_INT, TV_INT, "-12"},
        {"12ab", TV_SHORT, TV_SHORT, "12"},
        {"abc", TV_SHORT, TV_SHORT, "0"},
        {"70000", TV_SHORT, TV_SHORT, "4464"},  // low 16 bits
        {"-70000", TV_SHORT, TV_SHORT, "-4464"},
        {"257", TV_BOOL, TV_BOOL, "true"},    // low 8 bits: 1
        {"256", TV_BOOL, TV_BOOL, "false"},   // low 8 bits: 0
        {"true", TV_BOOL, TV_BOOL, "false"},  // not a number
        {"false", TV_BOOL32, TV_BOOL32, "false"},
        {"3.25", TV_DOUBLE, TV_DOUBLE, "3.25"},
        {"3,5", TV_FLOAT, TV_FLOAT, "3.50"},
        {"2.75", TV_LONGDOUBLE, TV_LONGDOUBLE, "2.75"},
        {" 7;x", TV_TEXT, TV_TEXT, " 7;x"},  // a copy, unchanged
        {"7", TV_NONE, TV_TEXT, "7"},
        {"7", 42, TV_TEXT, "7"},
    };
    for (const auto& c : cases) {
        Bind(std::string("K=") + c.text + "\r\n");
        const CTypedValue v = store_.Get("K", c.type);
        EXPECT_EQ(v.GetType(), c.resultType) << c.text << " as " << c.type;
        EXPECT_EQ(TextOf(v), c.resultText) << c.text << " as " << c.type;
    }
    Bind("K=3.25\r\n");
    EXPECT_DOUBLE_EQ(store_.Get("K", TV_DOUBLE).ReadDouble(), 3.25);
    EXPECT_FLOAT_EQ(store_.Get("K", TV_FLOAT).ReadFloat(), 3.25f);
}

TEST_F(BoundStore, NumberStoredBySetConvertsFromItsTextForm) {
    EXPECT_EQ(store_.Set("SERVER_PORT", CTypedValue(6000)), 1);
    EXPECT_EQ(store_.GetAt(0, TV_NONE).GetType(), TV_INT);  // keeps the type it was given
    EXPECT_EQ(store_.Get("SERVER_PORT", TV_INT).ReadInt(), 6000);
    EXPECT_EQ(store_.Get("SERVER_PORT", TV_SHORT).ReadShort(), 6000);
    EXPECT_EQ(TextOf(store_.Get("SERVER_PORT", TV_TEXT)), "6000");
}

TEST_F(BoundStore, SetAtReplacesTheValueAndItsType) {
    Bind("A=text\r\n");
    EXPECT_EQ(store_.SetAt(0, CTypedValue(17)), 1);
    EXPECT_EQ(store_.GetAt(0, TV_NONE).GetType(), TV_INT);
    EXPECT_EQ(store_.GetAt(0, TV_NONE).ReadInt(), 17);
    EXPECT_EQ(store_.SetAt(0, CTypedValue("back")), 1);
    EXPECT_EQ(TextOf(store_.GetAt(0, TV_NONE)), "back");
    // Index 1 equals Count here, one past the last entry; SetAt refuses it and does not append.
    EXPECT_EQ(store_.SetAt(1, CTypedValue(1)), 0);
    EXPECT_EQ(store_.Count(), 1u);
}

// Set does not match an empty key and so appends each time, while AddDefault finds the existing
// one and leaves the count at 2. Get reports the key as missing although two entries have it.
TEST_F(BoundStore, EmptyKeyIsAlwaysAppendedButFoundByAddDefault) {
    EXPECT_EQ(store_.Set("", CTypedValue("a")), 1);
    EXPECT_EQ(store_.Set("", CTypedValue("b")), 1);
    EXPECT_EQ(store_.Count(), 2u);
    EXPECT_EQ(store_.AddDefault("", CTypedValue("c")), 1);
    EXPECT_EQ(store_.Count(), 2u);
    EXPECT_EQ(store_.Get("", TV_TEXT).GetType(), TV_NONE);
}

TEST_F(BoundStore, IterationWalksEveryEntryInOrder) {
    Bind("A=1\r\nB=2\r\nC=3\r\n");
    std::string seen;
    ASSERT_EQ(store_.First(), 1);
    int steps = 0;
    // First already stands on an entry, so the body must run before Next. The step limit ends the
    // loop if Next should never return 0.
    do {
        seen += Bytes(store_.CurrentKey()) + TextOf(store_.CurrentValue(TV_INT));
    } while (store_.Next() != 0 && ++steps < 10);
    EXPECT_EQ(seen, "A1B2C3");
    EXPECT_EQ(store_.Next(), 0);
    EXPECT_EQ(Bytes(store_.CurrentKey()), "C");  // a failed Next keeps the cursor
    EXPECT_EQ(Bytes(store_.KeyAt(3)), "");
    EXPECT_EQ(store_.GetAt(3, TV_INT).GetType(), TV_NONE);
}

TEST_F(BoundStore, FindReportsPresenceWithoutAddingAnything) {
    Bind("DB_DRIVER=SQLite3\r\nDB_ATTRIBUTES=\r\n");
    struct Case {
        const char* key;
        int found;
        const char* text;
    };
    const Case cases[] = {
        {"DB_DRIVER", 1, "SQLite3"}, {"DB_ATTRIBUTES", 1, ""}, {"SERIAL_PORT", 0, ""},
        {"db_driver", 0, ""},        {nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        // The old content shows that a miss, even with a null key, empties the output string.
        CByteString text("stale");
        EXPECT_EQ(store_.Find(c.key, text), c.found) << (c.key ? c.key : "null");
        EXPECT_EQ(Bytes(text), c.text) << (c.key ? c.key : "null");
    }
    EXPECT_EQ(store_.Count(), 2u);
}

TEST_F(BoundStore, ArrayGrowsInStepsOf200AndKeepsTheOrder) {
    struct Case {
        uint32_t entries;
        uint32_t capacity;
    };
    // The capacity is the count rounded up to a multiple of 200: 200 entries still fit in the
    // first step, the 201st makes it 400.
    const Case cases[] = {{1, 200}, {200, 200}, {201, 400}, {401, 600}};
    for (const auto& c : cases) {
        Bind("");
        for (uint32_t i = 0; i < c.entries; ++i) {
            store_.Set(("K" + std::to_string(i)).c_str(), CTypedValue(static_cast<int>(i)));
        }
        EXPECT_EQ(store_.Capacity(), c.capacity) << c.entries;
        ASSERT_EQ(store_.Count(), c.entries);
        for (uint32_t i = 0; i < c.entries; ++i) {
            ASSERT_EQ(Bytes(store_.KeyAt(i)), "K" + std::to_string(i));
            ASSERT_EQ(store_.GetAt(i, TV_INT).ReadInt(), static_cast<int>(i));
        }
    }
}

TEST(SettingsStore, UnboundStoreRefusesEveryChangeAndYieldsEmptyResults) {
    CSettingsStore store;
    EXPECT_FALSE(store.IsBound());
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.First(), 0);
    EXPECT_EQ(store.Next(), 0);
    EXPECT_EQ(store.AddDefault("SERVER_PORT", CTypedValue(5050)), 0);
    EXPECT_EQ(store.Set("SERVER_PORT", CTypedValue(5050)), 0);
    EXPECT_EQ(store.SetAt(0, CTypedValue(1)), 0);
    EXPECT_EQ(store.Save(), 0);
    CByteString text;
    EXPECT_EQ(store.Find("SERVER_PORT", text), 0);
    // Unlike a miss in a bound store, which gives TV_NONE, Get on an unbound store gives an
    // integer 0 whatever type is asked for, even for a null key. GetAt still gives TV_NONE.
    const CTypedValue v = store.Get("SERVER_PORT", TV_INT);
    EXPECT_EQ(v.GetType(), TV_INT);
    EXPECT_EQ(v.ReadInt(), 0);
    EXPECT_EQ(store.Get(nullptr, TV_TEXT).GetType(), TV_INT);
    EXPECT_EQ(store.GetAt(0, TV_TEXT).GetType(), TV_NONE);
    EXPECT_EQ(Bytes(store.KeyAt(0)), "");
    EXPECT_EQ(store.KeyAt(0).GrowStep(), 200u);
    EXPECT_EQ(Bytes(store.CurrentKey()), "");
}

TEST_F(BoundStore, FailedLoadEmptiesAndUnbindsTheStore) {
    Bind("A=1\r\n");
    // The parent folders do not exist, so the load fails. The entry from the earlier successful
    // load must be gone too, not kept as a fallback.
    EXPECT_EQ(store_.Load(CByteString((dir_ / "no/such/file").c_str())), 0);
    EXPECT_FALSE(store_.IsBound());
    EXPECT_EQ(store_.Count(), 0u);
    EXPECT_EQ(store_.Capacity(), 0u);
}

}  // namespace
