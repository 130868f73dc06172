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

// How long an open of a section waits for its file while another program holds it (on
// Linux an exclusive flock, on Windows a handle that shares what this opener needs; either
// way FE_SHARING_VIOLATION), and the pause between its tries. Every program opens the file
// only for a moment, so a longer hold is another program's doing: a reader that locks it.
constexpr int SF_HELD_WAIT_MS = 5000;
constexpr int SF_HELD_RETRY_MS = 50;
// How the programs' lines name the cause of that wait and of its failure.
#define SF_HELD_TEXT "held by another program"

// Told when an open finds the section's file held and begins to wait for it: once per
// open, on the opening thread, before the first pause.
class ISectionWaitListener {
  public:
    virtual ~ISectionWaitListener() = default;
    virtual void OnSectionHeld(const CByteString& path) = 0;
};

// The usual listener: one line on standard error, "<program>: the settings file <path> is
// held by another program; waiting up to 5 seconds for it", said once however many opens
// it hears of. Belongs to one thread.
class CSectionWaitLine : public ISectionWaitListener {
  public:
    explicit CSectionWaitLine(const char* program) : program_(program) {}
    void OnSectionHeld(const CByteString& path) override;

  private:
    const char* program_;  // not owned
    int told_ = 0;
};

// 1 when error, the FE_ code of a failed open, says that another program held the file.
int SectionWasHeld(int error);
// Why a section could not be opened, given the FE_ code of the failure, as the end of a
// line that begins "the settings file <path> ": "is held by another program" for
// FE_SHARING_VIOLATION, else "cannot be read".
const char* SectionFailureText(int error);

// Binds store to the section's file <executable folder>/settings/<section>.$$$, creating
// the folder when missing and the file empty when missing. While another opener holds the
// file it tries again every SF_HELD_RETRY_MS for up to SF_HELD_WAIT_MS, telling listener
// (when given) as it begins to wait. The result of Load: nonzero when bound; 0 when the
// folder cannot be made, the file is still held, or section is null, and the store is then
// empty and unbound, with *error (when given) the FE_ code of the last try's failure
// (FE_SHARING_VIOLATION: still held). *error is FE_NONE after a success.
int OpenSection(const char* section, CSettingsStore& store,
                ISectionWaitListener* listener = nullptr, int* error = nullptr);
// The same for reading only (CSettingsStore::LoadForReading): neither the folder nor the
// file is made, and the store never writes the file. 0 also when the file is missing.
int OpenSectionForReading(const char* section, CSettingsStore& store,
                          ISectionWaitListener* listener = nullptr, int* error = nullptr);
// <executable folder>/settings/<section>.$$$, as the opens bind it.
CByteString SectionFilePath(const char* section);
