// Fuzzes the settings file: any bytes as a section file are loaded, saved and loaded
// again. The second load must give the same entries as the first, and a second save must
// write the same bytes as the first. Runs in a private folder set as the executable's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/module_path.h"
#include "foundation/settings_file.h"
#include "tests/support/files.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries EntriesOf(CSettingsStore& store) {
    Entries out;
    for (uint32_t i = 0; i < store.Count(); ++i) {
        const CByteString key = store.KeyAt(i);
        const CByteString value = store.GetAt(i, TV_TEXT).ToText();
        out.emplace_back(std::string(key.Text(), key.Length()),
                         std::string(value.Text(), value.Length()));
    }
    return out;
}

// The private folder, made once per run and standing in for the executable's folder;
// removed at exit (the name is never destroyed, so the exit handler may still read it).
const std::string& Home() {
    static const std::string* home = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvex-fuzz-XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr);
        std::filesystem::create_directory(pattern + "/" SF_FOLDER);
        CModulePath::SetFolderOverride(pattern.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Home(), ignored);
        });
        return new std::string(pattern);
    }();
    return *home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = Home() + "/" SF_FOLDER "/" SF_SECTION SF_EXTENSION;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CSettingsStore first;
    Check(OpenSection(SF_SECTION, first) != 0);
    const Entries loaded = EntriesOf(first);
    for (const auto& [key, value] : loaded) {
        Check(!key.empty());
        Check(key.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    }
    Check(first.Save() == 1);
    const std::string saved = ReadFileBytes(file);

    CSettingsStore second;
    Check(OpenSection(SF_SECTION, second) != 0);
    Check(EntriesOf(second) == loaded);
    Check(second.Save() == 1);
    Check(ReadFileBytes(file) == saved);
    return 0;
}
