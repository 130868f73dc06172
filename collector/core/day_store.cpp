#include "collector/core/day_store.h"

#include <cstdio>
#include <ctime>

#include "collector/core/data_source.h"
#include "foundation/disk_file.h"
#include "foundation/format.h"
#include "foundation/message_report.h"
#include "foundation/module_path.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"

CDatabase theDatabase;
CByteString theTableName;
int theTableHasReceivedAt = 0;

namespace {

void ReportLine(const char* what, const CByteString& detail) {
    std::fprintf(stderr, "Tarvex collector: %s: %s\n", what, detail.Text());
}

// The SQLite driver makes a missing database file with mode 0644 whatever the umask, and
// its journal files beside it with the database file's mode. Made here first, empty (which
// SQLite takes as a new database), the file has the mode the umask gives, so a group that
// shares the data folder (the service runs with umask 0002) can write it too.
void MakeDatabaseFile(const CByteString& dataFolder) {
    CDiskFile file;
    if (file.Open(CByteString(SqliteDatabaseFile(dataFolder.Text()).c_str()), FA_READ_WRITE,
                  FD_OPEN_ALWAYS, FS_READ_WRITE)) {
        file.Close();
    }  // otherwise the driver's own open reports what is wrong
}

}  // namespace

int32_t LocalDateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void MakeDataFolder(const CByteString& folder, CByteString& dataFolder) {
    dataFolder = folder;
    dataFolder.AppendText("/");
    dataFolder.AppendText(DS_DATA_FOLDER);
}

int OpenDayStore(const SDayStoreConfig& config) {
    CByteString dataFolder;
    MakeDataFolder(config.folder, dataFolder);
    CreateFolder(dataFolder);  // an existing folder, or one that cannot be made, goes on
    if (config.driver.Length() == 0) {
        MakeDatabaseFile(dataFolder);
    }

    CByteString attributes;
    CByteString failure;
    if (!ComposeDataSourceAttributes(dataFolder.Text(), config.driver.Text(),
                                     config.attributes.Text(), attributes, failure) ||
        !RegisterDataSource(config.driver.Text(), attributes, failure)) {
        ReportLine("the data source could not be registered", failure);
        ReportMessage("ERROR OPEN DB", "ERROR", MB_OK_CANCEL);
        return 0;
    }

    const int32_t date = config.date != 0 ? config.date : LocalDateNow();
    MakeDayTableName(date, theTableName);
    theTableHasReceivedAt = 0;

    if (!theDatabase.Open(DS_NAME)) {
        ReportLine("the database could not be opened", theDatabase.LastError());
        return 0;
    }
    // Reported there; the start goes on.
    CreateDayTable(theDatabase, theTableName, config.rowTime, theTableHasReceivedAt, failure);
    return 1;
}

void ReadDayStoreSettings(const CSettingsStore& settings, SDayStoreConfig& config) {
    CByteString text;
    if (settings.Find("DB_DRIVER", text)) {
        config.driver = text;
    }
    if (settings.Find("DB_ATTRIBUTES", text)) {
        config.attributes = text;
    }
    if (settings.Find("ROW_TIME", text)) {
        config.rowTime = TextToInt(text.Text()) != 0 ? 1 : 0;
    }
}

int OpenDayStore() {
    SDayStoreConfig config;
    config.folder = CModulePath().GetFolder();
    CSettingsStore settings;
    if (OpenSection(SF_SECTION, settings)) {
        ReadDayStoreSettings(settings, config);
    }
    return OpenDayStore(config);
}

void CloseDayStore() {
    theDatabase.Close();
}
