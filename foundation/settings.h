// CSettingsStore: one section of settings in memory, an ordered list of key/value entries
// bound to the section's file by Load (settings_file.h holds the file's side). A store is
// created, used and discarded by one thread within one function; it is not thread-safe.
// Every operation but construction, destruction and Load needs a bound store.
#pragma once

#include "foundation/byte_string.h"
#include "foundation/typed_value.h"

#include <cstdint>
#include <memory>

class CDiskFile;

// One entry. The key ";" marks a comment; an empty key is never written to the file.
struct SettingsEntry {
    CByteString key;    // compared byte for byte: case and blanks count
    CTypedValue value;  // text after Load and AddDefault; Set keeps the type it is given
};

class CSettingsStore {
  public:
    static constexpr uint32_t kGrowStep = 200;

    CSettingsStore();  // unbound and empty
    ~CSettingsStore();
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    // Empties the store, then reads the file and binds the store to it: the path's length.
    // 0 when the file cannot be opened (another opener holds it, a folder is missing) or
    // read; the store then stays empty and unbound. *error (when given) gets the FE_ code
    // of the failure (disk_file.h; FE_SHARING_VIOLATION for a held file), or FE_NONE.
    // Defined in settings_file.cpp.
    int Load(CByteString path, int* error = nullptr);
    // The same for reading only: the file is opened for reading and never created, and
    // the store it binds never writes it (Save gives 0). For settings that may be read but
    // not written, and for a look that must leave no file behind. Defined in
    // settings_file.cpp.
    int LoadForReading(CByteString path, int* error = nullptr);
    // Replaces the bound file with every entry in order. 1 on success; 0 when unbound, bound
    // for reading only, when another opener holds the file, or when the new content cannot
    // be written whole, and then the file on disk is left exactly as it was. Defined in
    // settings_file.cpp.
    int Save();

    // 0 for a null key or an unbound store, else 1. Adds key with def's text form only when
    // no entry has that key (an existing entry keeps its value, whatever it holds).
    int AddDefault(const char* key, const CTypedValue& def);
    // The first entry with key (non-empty keys only), converted to type (see GetAt).
    // A missing key gives TV_NONE; a null key or an unbound store gives the integer 0.
    // Moves the cursor, as the iteration operations do.
    CTypedValue Get(const char* key, int32_t type);
    // 0 for a null key or an unbound store, else 1. Replaces the first entry's value (type
    // included) or appends a new entry; an empty key always appends.
    int Set(const char* key, const CTypedValue& value);
    // For settings that are read when present and never added as defaults: 1 with text =
    // the first entry's text form (it may be empty) when key is present; 0 with text empty
    // for a missing key, a null key or an unbound store. The cursor is not moved.
    int Find(const char* key, CByteString& text) const;

    uint32_t Count() const;  // 0 when unbound or nothing is allocated
    uint32_t Capacity() const { return capacity_; }
    bool IsBound() const { return path_.Length() > 0; }
    bool IsReadOnly() const { return readOnly_; }      // bound by LoadForReading
    const CByteString& Path() const { return path_; }  // the bound file; empty if unbound

    int First();  // cursor 0; 1 when bound
    int Next();   // 1 and cursor + 1 while cursor + 1 < Count(); else 0, cursor kept
    CByteString CurrentKey() const;
    CTypedValue CurrentValue(int32_t type) const;

    // A copy of the key; empty when unbound or index >= Count().
    CByteString KeyAt(uint32_t index) const;
    // The value converted to type: TV_BOOL (low 8 bits, nonzero is true), TV_SHORT (low
    // 16 bits), TV_INT and TV_BOOL32 by TextToInt; TV_FLOAT, TV_DOUBLE, TV_LONGDOUBLE by
    // TextToDouble; any other code an unchanged copy. A number stored by Set converts from
    // its text form. TV_NONE when unbound or index >= Count().
    CTypedValue GetAt(uint32_t index, int32_t type) const;
    // 1 after the entry's value became a copy of value (its type included); 0 when unbound
    // or index >= Count().
    int SetAt(uint32_t index, const CTypedValue& value);

  private:
    // Appends an entry, growing the array in whole steps of kGrowStep.
    void AppendEntry(const CByteString& key, const CTypedValue& value);
    // Load and LoadForReading: the file opened with access and disposition, read and bound.
    int LoadFile(CByteString path, int access, int disposition, int share, int* error);
    void Empty();
    // The file's side, in settings_file.cpp. ParseLines: 1 after the whole file was read as
    // raw lines, 0 on a read failure. WriteLines: 1 when every line was written whole.
    int ParseLines(CDiskFile& file);
    void SplitEntries();
    int WriteLines(CDiskFile& file) const;
    // Index of the first entry whose non-empty key equals key, or Count() when none does.
    uint32_t IndexOf(const char* key) const;

    uint32_t cursor_ = 0;
    uint32_t count_ = 0;
    std::unique_ptr<SettingsEntry[]> entries_;  // null when no array is allocated
    uint32_t capacity_ = 0;
    const uint32_t growStep_ = kGrowStep;
    CByteString path_;
    bool readOnly_ = false;
};
