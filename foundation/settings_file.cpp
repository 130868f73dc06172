// CSettingsStore's file side: Load and LoadForReading (ParseLines, SplitEntries) and Save
// (WriteLines).
#include "foundation/settings_file.h"

#include "foundation/disk_file.h"
#include "foundation/log_line.h"
#include "foundation/module_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace {
// Bytes asked of the file per read; the lines are cut byte by byte all the same.
constexpr uint32_t kReadChunk = 512;

// The folder part of a file path, for flushing its entries after a rename.
CByteString FolderOfPath(const CByteString& path) {
    CByteString folder;
    if (CModulePath::FolderOf(path.Text(), path.Length(), folder) == 0) {
        return CByteString(".");
    }
    return folder.Length() > 0 ? folder : CByteString("/");
}

// <executable folder>/settings, and in it the section's file.
void SectionPaths(const char* section, CByteString& folder, CByteString& file) {
    folder = CModulePath().GetFolder();
    CModulePath::AppendName(folder, SF_FOLDER);
    file = folder;
    CModulePath::AppendName(file, section);
    file.AppendText(SF_EXTENSION);
}

// Loads path into store by load (Load or LoadForReading) until the file is no longer held
// by another opener, or SF_HELD_WAIT_MS has passed; listener hears of the wait once.
int LoadWaiting(CSettingsStore& store, const CByteString& path, ISectionWaitListener* listener,
                int* error, int (CSettingsStore::*load)(CByteString, int*)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(SF_HELD_WAIT_MS);
    // The time bounds the wait; the count bounds it as well should the clock not move.
    constexpr int kTries = SF_HELD_WAIT_MS / SF_HELD_RETRY_MS + 1;
    int bound = 0;
    int failure = FE_NONE;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        failure = FE_NONE;
        bound = (store.*load)(CByteString(path), &failure);
        const Clock::time_point now = Clock::now();
        if (bound != 0 || failure != FE_SHARING_VIOLATION || now >= end) {
            break;
        }
        if (attempt == 0 && listener != nullptr) {
            listener->OnSectionHeld(path);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(
            std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(SF_HELD_RETRY_MS)));
    }
    if (error != nullptr) {
        *error = bound != 0 ? FE_NONE : failure;
    }
    return bound;
}

}  // namespace

void CSectionWaitLine::OnSectionHeld(const CByteString& path) {
    if (told_++ == 0) {
        WriteLogFormat("%s: the settings file %s is " SF_HELD_TEXT
                       "; waiting up to %d seconds for it\n",
                       program_ != nullptr ? program_ : "", path.Text(), SF_HELD_WAIT_MS / 1000);
    }
}

int SectionWasHeld(int error) {
    return error == FE_SHARING_VIOLATION ? 1 : 0;
}

const char* SectionFailureText(int error) {
    return SectionWasHeld(error) ? "is " SF_HELD_TEXT : "cannot be read";
}

CByteString SectionFilePath(const char* section) {
    CByteString folder;
    CByteString path;
    SectionPaths(section != nullptr ? section : "", folder, path);
    return path;
}

int OpenSection(const char* section, CSettingsStore& store, ISectionWaitListener* listener,
                int* error) {
    if (section == nullptr) {
        return store.Load(CByteString(), error);  // empties and unbinds it
    }
    CByteString folder;
    CByteString path;
    SectionPaths(section, folder, path);
    CreateFolder(folder);  // usually there already; a real failure shows in Load
    return LoadWaiting(store, path, listener, error, &CSettingsStore::Load);
}

int OpenSectionForReading(const char* section, CSettingsStore& store,
                          ISectionWaitListener* listener, int* error) {
    if (section == nullptr) {
        return store.LoadForReading(CByteString(), error);
    }
    CByteString folder;
    CByteString path;
    SectionPaths(section, folder, path);
    return LoadWaiting(store, path, listener, error, &CSettingsStore::LoadForReading);
}

int CSettingsStore::Load(CByteString path, int* error) {
    return LoadFile(std::move(path), FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE, error);
}

int CSettingsStore::LoadForReading(CByteString path, int* error) {
    // A shared lock: readers admit each other, and a writer's exclusive one keeps them out.
    const int bound = LoadFile(std::move(path), FA_READ, FD_OPEN_EXISTING, FS_READ, error);
    readOnly_ = bound != 0;
    return bound;
}

int CSettingsStore::LoadFile(CByteString path, int access, int disposition, int share, int* error) {
    Empty();
    CDiskFile file;
    if (file.Open(path, access, disposition, share) == 0) {
        if (error != nullptr) {
            *error = file.LastError();
        }
        return 0;
    }
    // A file read only in part would be saved back in part: refuse it whole instead.
    if (ParseLines(file) == 0) {
        Empty();
        if (error != nullptr) {
            *error = file.LastError() != FE_NONE ? file.LastError() : FE_GENERIC;
        }
        return 0;
    }
    SplitEntries();
    path_ = std::move(path);
    file.Close();
    if (error != nullptr) {
        *error = FE_NONE;
    }
    return static_cast<int>(path_.Length());
}

int CSettingsStore::ParseLines(CDiskFile& file) {
    CByteString line;
    CByteString chunk;
    for (;;) {
        const uint32_t n = file.Read(chunk, kReadChunk);
        if (n == 0) {
            if (chunk.Capacity() == 0) {
                return 0;  // a failed read releases the chunk; the end of file does not
            }
            break;
        }
        const char* bytes = chunk.Text();
        for (uint32_t i = 0; i < n; ++i) {
            if (bytes[i] == 0) {
                continue;
            }
            line.Append(&bytes[i], 1);
            const uint32_t len = line.Length();
            if (len >= 2 && line.Text()[len - 2] == '\r' && line.Text()[len - 1] == '\n') {
                line.SetLength(len - 2);
                if (line.Length() > 0) {
                    AppendEntry(line, CTypedValue());
                }
                line.Clear();
            }
        }
    }
    if (line.Length() > 0) {
        AppendEntry(line, CTypedValue());
    }
    return 1;
}

void CSettingsStore::SplitEntries() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        const CByteString& raw = entries_[i].key;
        const char* text = raw.Text();
        uint32_t mark = 0;
        while (mark < raw.Length() && text[mark] != SF_KEY_SEPARATOR &&
               text[mark] != SF_COMMENT_MARK) {
            ++mark;
        }
        if (mark == raw.Length() || (text[mark] == SF_KEY_SEPARATOR && mark == 0)) {
            continue;  // no "=" or ";", or an empty key: the line is dropped
        }
        CByteString key;
        if (text[mark] == SF_COMMENT_MARK) {
            key.AppendText(SF_COMMENT_KEY);  // bytes before the ";" are not kept
        } else {
            key.Append(text, mark);
        }
        CByteString value;
        value.Append(text + mark + 1, raw.Length() - mark - 1);
        entries_[kept].value = CTypedValue(value);
        entries_[kept].key = std::move(key);
        ++kept;
    }
    for (uint32_t i = kept; i < count_; ++i) {
        entries_[i] = SettingsEntry();
    }
    count_ = kept;
}

int CSettingsStore::WriteLines(CDiskFile& file) const {
    for (uint32_t i = 0; i < count_; ++i) {
        const SettingsEntry& entry = entries_[i];
        if (entry.key.Length() == 0) {
            continue;
        }
        CByteString line(entry.key);
        const bool comment = entry.key.Length() == 1 && entry.key.Text()[0] == SF_COMMENT_MARK;
        if (!comment) {
            line.Append(&SF_KEY_SEPARATOR, 1);
        }
        line.AppendString(entry.value.ToText());
        line.AppendText(SF_LINE_END);
        // One write per line; a short one means the disk could not take it all.
        if (file.Write(line, line.Length()) != line.Length()) {
            return 0;
        }
    }
    return 1;
}

int CSettingsStore::Save() {
    if (!IsBound() || readOnly_) {
        return 0;
    }
    // Holding the section's file keeps out the other program, as the file's sharing rule
    // asks; the new content then replaces it in one rename, so a failure leaves it whole.
    CDiskFile section;
    if (section.Open(path_, FA_READ_WRITE, FD_OPEN_ALWAYS, FS_NONE) == 0) {
        return 0;
    }
    CByteString tempPath(path_);
    tempPath.AppendText(SF_TEMP_SUFFIX);
    // A leftover (or a planted link) is removed, and the new file must be created afresh:
    // a create-new open never follows a link to write somewhere else.
    DeleteDiskFile(tempPath);
    CDiskFile temp;
    if (temp.Open(tempPath, FA_READ_WRITE, FD_CREATE_NEW, FS_NONE) == 0) {
        return 0;
    }
    const int written = WriteLines(temp) != 0 && temp.Flush() != 0;
    temp.Close();
    if (!written || ReplaceHeldFile(section, tempPath) == 0) {
        DeleteDiskFile(tempPath);
        return 0;
    }
    // The new content is in place; a failure to flush the folder entry leaves it so.
    FlushFolder(FolderOfPath(path_));
    return 1;
}
