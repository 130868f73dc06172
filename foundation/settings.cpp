/*
 * Keeps a section's entries in one array, in order, and converts values only when they are read.
 * Searches run from the front, so the first of several equal keys wins. Get and Set walk with the
 * shared cursor and leave it on the match, while Find goes through IndexOf and leaves it alone.
 * Range checks rest on Count, which is 0 for an unbound store, so indexed access then fails like
 * an index past the end.
 */
#include "foundation/settings.h"

#include "foundation/format.h"

#include <cstring>
#include <utility>

namespace {
// Same length, same bytes: no case folding, no trimming.
bool KeyEquals(const CByteString& stored, const char* key, uint32_t keyLength) {
    // The length test comes first, so memcmp never reads past either key; for zero length it is
    // skipped, whatever pointer Text gives.
    return stored.Length() == keyLength &&
           (keyLength == 0 || std::memcmp(stored.Text(), key, keyLength) == 0);
}

// The text a stored value converts from. A text value gives its text; a number that Set
// stored gives its text form, never its raw payload bytes (they hold no terminator).
CByteString SourceText(const CTypedValue& value) {
    if (value.GetType() == TV_TEXT) {
        const char* text = value.ReadText();
        return CByteString(text != nullptr ? text : "");
    }
    return value.ToText();
}
}  // namespace

CSettingsStore::CSettingsStore() : path_(0, CByteString::kDefaultGrowStep) {}

CSettingsStore::~CSettingsStore() = default;

// Runs at the start of each load and again after a failed read. It also clears readOnly_, which is
// why LoadForReading sets that flag only after LoadFile returns.
void CSettingsStore::Empty() {
    path_.Release();
    entries_.reset();
    count_ = 0;
    capacity_ = 0;
    cursor_ = 0;
    readOnly_ = false;
}

void CSettingsStore::AppendEntry(const CByteString& key, const CTypedValue& value) {
    if (count_ + 1 > capacity_) {
        // Rounds up to a whole step above the new count: the first append gives 200 * (1 / 200 +
        // 1) = 200 slots, the 201st gives 200 * (201 / 200 + 1) = 400.
        const uint32_t grown = growStep_ * ((count_ + 1) / growStep_ + 1);
        std::unique_ptr<SettingsEntry[]> fresh(new SettingsEntry[grown]);
        for (uint32_t i = 0; i < count_; ++i) {
            fresh[i].key = std::move(entries_[i].key);
            fresh[i].value = std::move(entries_[i].value);
        }
        entries_ = std::move(fresh);
        capacity_ = grown;
    }
    entries_[count_].key = key;
    entries_[count_].value = value;
    ++count_;
}

// Count() doubles as the "not found" result, so callers must compare with it before using the
// index.
uint32_t CSettingsStore::IndexOf(const char* key) const {
    const uint32_t n = Count();
    if (key == nullptr || n == 0) {
        return n;
    }
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(key));
    for (uint32_t i = 0; i < n; ++i) {
        if (entries_[i].key.Length() > 0 && KeyEquals(entries_[i].key, key, keyLength)) {
            return i;
        }
    }
    return n;
}

int CSettingsStore::AddDefault(const char* key, const CTypedValue& def) {
    if (key == nullptr || !IsBound()) {
        return 0;
    }
    // Every key counts here, the empty one too (Get and Set skip empty keys).
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(key));
    for (uint32_t i = 0; i < Count(); ++i) {
        if (KeyEquals(entries_[i].key, key, keyLength)) {
            return 1;
        }
    }
    // Set scans again, finds no match and appends. The scan above is what keeps an empty key from
    // being added twice, since Set would append it every time.
    return Set(key, CTypedValue(def.ToText()));
}

CTypedValue CSettingsStore::Get(const char* key, int32_t type) {
    if (key == nullptr || !IsBound()) {
        return CTypedValue(0);
    }
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(key));
    First();
    do {
        const CByteString current = CurrentKey();
        if (current.Length() > 0 && KeyEquals(current, key, keyLength)) {
            // The cursor stays on this entry, so CurrentKey and CurrentValue then refer to it.
            return CurrentValue(type);
        }
    } while (Next() != 0);
    return CTypedValue();
}

int CSettingsStore::Set(const char* key, const CTypedValue& value) {
    if (key == nullptr || !IsBound()) {
        return 0;
    }
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(key));
    First();
    do {
        const CByteString current = CurrentKey();
        if (current.Length() > 0 && KeyEquals(current, key, keyLength)) {
            // The walk stopped on the match, so cursor_ is its index; SetAt replaces the value in
            // place and the entry keeps its position.
            return SetAt(cursor_, value);
        }
    } while (Next() != 0);
    AppendEntry(CByteString(key), value);
    return 1;
}

int CSettingsStore::Find(const char* key, CByteString& text) const {
    text.Clear();
    if (key == nullptr || !IsBound()) {
        return 0;
    }
    const uint32_t i = IndexOf(key);
    if (i >= Count()) {
        return 0;
    }
    text = entries_[i].value.ToText();
    return 1;
}

uint32_t CSettingsStore::Count() const {
    // Loading sets path_ last, so this is 0 while lines are still being read; AppendEntry
    // therefore works with count_ directly.
    return (IsBound() && entries_ != nullptr) ? count_ : 0;
}

// Gives 1 for a bound store even without entries; a do-while walk then runs once with an empty
// key, which Get and Set skip.
int CSettingsStore::First() {
    cursor_ = 0;
    return IsBound() ? 1 : 0;
}

int CSettingsStore::Next() {
    if (IsBound() && cursor_ + 1 < Count()) {
        ++cursor_;
        return 1;
    }
    return 0;
}

CByteString CSettingsStore::CurrentKey() const {
    return KeyAt(cursor_);
}

CTypedValue CSettingsStore::CurrentValue(int32_t type) const {
    return GetAt(cursor_, type);
}

CByteString CSettingsStore::KeyAt(uint32_t index) const {
    if (index >= Count()) {
        return CByteString(0, CByteString::kDefaultGrowStep);
    }
    return entries_[index].key;
}

CTypedValue CSettingsStore::GetAt(uint32_t index, int32_t type) const {
    CTypedValue result;
    if (index >= Count()) {
        return result;
    }
    const CTypedValue& stored = entries_[index].value;
    switch (type) {
        case TV_BOOL:
            // The temporary from SourceText lives until the statement ends, so its Text pointer
            // holds during the conversion. Only the low 8 bits count: "256" gives false, "257"
            // true.
            result.AssignBool(static_cast<uint8_t>(TextToInt(SourceText(stored).Text())) != 0);
            break;
        case TV_SHORT:
            // Keeps the low 16 bits: "70000" becomes 70000 - 65536 = 4464.
            result.AssignShort(static_cast<int16_t>(TextToInt(SourceText(stored).Text())));
            break;
        case TV_INT:
            result.AssignInt(TextToInt(SourceText(stored).Text()));
            break;
        case TV_FLOAT:
            result.AssignFloat(static_cast<float>(TextToDouble(SourceText(stored).Text())));
            break;
        case TV_DOUBLE:
            result.AssignDouble(TextToDouble(SourceText(stored).Text()));
            break;
        case TV_LONGDOUBLE:
            result.AssignLongDouble(TextToDouble(SourceText(stored).Text()));
            break;
        case TV_BOOL32:
            result.AssignBool32(TextToInt(SourceText(stored).Text()));
            break;
        default:
            // TV_TEXT lands here too, so a number stored by Set comes back as a number, not as
            // text.
            result = stored;
            break;
    }
    return result;
}

int CSettingsStore::SetAt(uint32_t index, const CTypedValue& value) {
    if (index >= Count()) {
        return 0;
    }
    CTypedValue& target = entries_[index].value;
    // The old payload goes before the type changes, so it is never left under a type it was not
    // stored for.
    target.ClearPayload();
    target.SetType(value.GetType());
    target.CopyFrom(value);
    return 1;
}
