// The settings file: where a section's file lives and the constants of its line format
// (described in docs/settings-file.md). CSettingsStore::Load and Save (settings.h) read
// and write it. OpenSection is called on the thread that then uses the store.
#pragma once

#include "foundation/settings.h"

// The folder beside the executable that holds every section's file.
#define SF_FOLDER "settings"
// A section's file is the section name followed by this extension.
#define SF_EXTENSION ".$$$"
// Save writes the new content to the section's file name followed by this, then renames it.
#define SF_TEMP_SUFFIX ".tmp"
// The section both programs use.
#define SF_SECTION "Tarvex_Data"

constexpr char SF_KEY_SEPARATOR = '=';  // between key and value
constexpr char SF_COMMENT_MARK = ';';   // starts a comment; the key of a comment entry
constexpr const char* SF_COMMENT_KEY = ";";
constexpr const char* SF_LINE_END = "\r\n";  // every line written ends so

// Binds store to the section's file <executable folder>/settings/<section>.$$$, creating
// the folder when missing and the file empty when missing. The result of Load: nonzero
// when bound; 0 when the folder cannot be made, another opener holds the file, or section
// is null, and the store is then empty and unbound.
int OpenSection(const char* section, CSettingsStore& store);
// The same for reading only (CSettingsStore::LoadForReading): neither the folder nor the
// file is made, and the store never writes the file. 0 also when the file is missing.
int OpenSectionForReading(const char* section, CSettingsStore& store);
